#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace zelvo {

// Reads an overlay picture for a conversion, keeping only the part that can land on a
// frame of the given size when its top-left corner is at (x, y): the columns and rows
// past the frame's right and bottom edges are never drawn. A plain 8-bit PNG is read
// row by row and the file is left as soon as the last needed row is in, so a huge
// picture costs what its visible part costs; other files are read whole. The result is
// 24-bit BGR, pixel for pixel what LoadOverlayImage gives for that part. Throws
// std::runtime_error when the file cannot be read as a picture.
QImage LoadOverlayPart(const QString& path, int x, int y, QSize frame);

} // namespace zelvo
