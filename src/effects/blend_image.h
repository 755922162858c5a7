#pragma once

#include <QImage>
#include <QString>

namespace zelvo {

// Lays a 24-bit image over the frame with its top-left corner at (x, y). Style 1 mixes
// by alpha (0..255, in 1/256 steps), any other style multiplies. The image is clipped
// to the frame on every side.
void BlendImage(QImage& frame, const QImage& image, int x, int y, int alpha, int style);

// Reads the overlay file and converts it to 24 bits; throws std::runtime_error when the
// file cannot be read, so a hook fails for that frame.
QImage LoadOverlayImage(const QString& path);

} // namespace zelvo
