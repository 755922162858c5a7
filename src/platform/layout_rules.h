#pragma once

#include <QRect>
#include <QSize>
#include <QString>

namespace zelvo {

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int roundHalfEven(double value);

// Where a picture is drawn stretched inside r keeping its shape: the full width or the
// full height of r, centred on the other axis, the margins rounded halves to even. An
// empty picture or rectangle gives an empty rectangle.
QRect fitPicture(QSize picture, const QRect& r);

// A path of 51 characters or more as its first 44, ".." and its extension (with its dot,
// so three dots show); shorter paths as they are.
QString shortenedPath(const QString& path);

} // namespace zelvo
