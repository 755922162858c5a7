/*
 * Precomputes lookup tables once in the constructor so apply only indexes them per pixel. With
 * neutral colours, each byte passes through the exposure table alone. Otherwise every channel is
 * mixed with the pixel's average through the saturation tables, then mapped through the
 * brightness, contrast and exposure table.
 */
#include "effects/color_pass.h"

#include "effects/color_tables.h"

#include <algorithm>

namespace zelvo {

// Brightness 255, contrast 0 and saturation 255 count as neutral colours.
TColorPass::TColorPass(int brightness, int contrast, int saturation, int exposure)
    : colors_(!(brightness == 255 && contrast == 0 && saturation == 255)), exposure_(exposure != 0)
{
    const TLevelTable e = exposure_ ? ExposureTable(exposure) : TLevelTable{};
    if (!colors_) {
        std::copy(e.begin(), e.end(), out_.begin());
        return;
    }
    saturation = std::clamp(saturation, 0, 512);
    const TLevelTable bc = BrightnessContrastTable(brightness, contrast);
    // For example, saturation 256 gives sat_[j] = j + 1, and saturation 0 gives 0.
    for (int j = 0; j < 256; ++j)
        sat_[j] = (j + 1) * saturation / 256;
    // grey_ is indexed by the sum of the three channels, and each index gives the channel average
    // j minus sat_[j]. At saturation 256 the per-channel result m + sat_[p] = j - (j + 1) + (p +
    // 1) = p, so the pixel is unchanged.
    for (int j = 0; j < 256; ++j)
        grey_[3 * j] = grey_[3 * j + 1] = grey_[3 * j + 2] = j - sat_[j];
    for (int v = 0; v < static_cast<int>(out_.size()); ++v) {
        // The mix can fall outside 0..255, so each index is shifted by kOffset and clamped before
        // it reaches the brightness and contrast table.
        const std::uint8_t level = bc[std::clamp(v - kOffset, 0, 255)];
        out_[v] = exposure_ ? e[level] : level;
    }
}

void TColorPass::apply(QImage& frame) const
{
    if (empty() || !Ensure24Bit(frame))
        return;
    const int w = frame.width();
    if (!colors_) {
        const int rowBytes = w * 3;
        for (int y = 0; y < frame.height(); ++y) {
            uchar* p = frame.scanLine(y);
            for (int x = 0; x < rowBytes; ++x)
                p[x] = out_[p[x]];
        }
        return;
    }
    // Offsetting the pointer lets a negative mix value index into the table.
    const std::uint8_t* outAt = out_.data() + kOffset;
    for (int y = 0; y < frame.height(); ++y) {
        uchar* p = frame.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int m = grey_[p[0] + p[1] + p[2]];
            p[0] = outAt[m + sat_[p[0]]];
            p[1] = outAt[m + sat_[p[1]]];
            p[2] = outAt[m + sat_[p[2]]];
        }
    }
}

} // namespace zelvo
