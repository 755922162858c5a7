#pragma once

#include <QRect>

namespace zelvo {

// Where a picture of slotWidth x slotHeight goes inside a window: as large as fits at
// the chosen aspect, centred, with even width and height. aspectRatio above 0 forces an
// aspect, 0 keeps the picture's own (pixelAspect x width / height), below 0 fills the
// window.
QRect PictureRect(double aspectRatio, double pixelAspect, int slotWidth, int slotHeight,
                  int windowWidth, int windowHeight);

} // namespace zelvo
