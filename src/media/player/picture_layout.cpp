/*
 * Fits a centred rectangle of the chosen aspect into the window, first at full height and
 * otherwise at full width.
 */
#include "picture_layout.h"

#include <cmath>

namespace zelvo {

QRect PictureRect(double aspectRatio, double pixelAspect, int slotWidth, int slotHeight,
                  int windowWidth, int windowHeight)
{
    // Any zero or negative size gives an empty rectangle.
    if (slotWidth <= 0 || slotHeight <= 0 || windowWidth <= 0 || windowHeight <= 0)
        return QRect();
    double aspect;
    if (aspectRatio > 0)
        aspect = aspectRatio;
    else if (aspectRatio < 0)
        aspect = double(windowWidth) / windowHeight;
    else
        aspect = (pixelAspect > 0 ? pixelAspect : 1.0) * slotWidth / slotHeight;

    int height = windowHeight;
    // In a 1280x720 window, aspect 2.35 gives 1692, which is too wide. Width becomes 1280, and
    // height 544.68 rounds to 545, which is cleared to the even 544, placed at y 88.
    int width = int(std::lround(height * aspect)) & ~1;
    if (width > windowWidth) {
        width = windowWidth;
        height = int(std::lround(width / aspect)) & ~1;
    }
    return QRect((windowWidth - width) / 2, (windowHeight - height) / 2, width, height);
}

} // namespace zelvo
