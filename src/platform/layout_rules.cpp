/*
 * Geometry and text helpers for fitting a picture into a rectangle and shortening long paths for
 * display.
 */
#include "layout_rules.h"

#include <QFileInfo>

#include <cmath>

namespace zelvo {

int roundHalfEven(double value)
{
    // Works on the fraction above the floor, so negative numbers round half-even too: -2.5 has
    // floor -3 and fraction 0.5, and fmod(-3, 2) is -1, giving -2.
    const double f = std::floor(value);
    const double diff = value - f;
    if (diff > 0.5)
        return int(f) + 1;
    if (diff < 0.5)
        return int(f);
    return std::fmod(f, 2.0) == 0.0 ? int(f) : int(f) + 1;
}

QRect fitPicture(QSize picture, const QRect& r)
{
    if (picture.width() <= 0 || picture.height() <= 0 || r.width() <= 0 || r.height() <= 0)
        return {};
    const double a = double(picture.width()) / r.width();
    const double b = double(picture.height()) / r.height();
    // a >= b means width limits the picture. A 200x100 picture in a 100x100 rectangle gives a=2
    // and b=1, so the picture's height is 50 and the inset is 25 at top and bottom.
    if (a >= b) {
        const int inset = roundHalfEven((r.height() - picture.height() / a) / 2);
        return r.adjusted(0, inset, 0, -inset);
    }
    const int inset = roundHalfEven((r.width() - picture.width() / b) / 2);
    return r.adjusted(inset, 0, -inset, 0);
}

QString shortenedPath(const QString& path)
{
    // A 60-character "...movie.mp4" path keeps its first 44 characters, then adds ".." and ".mp4".
    if (path.size() < 51)
        return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(44) + QStringLiteral("..") +
           (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
}

} // namespace zelvo
