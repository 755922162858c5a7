#pragma once

#include <cstdint>

namespace zelvo {

struct TYuva {
    std::uint8_t Y = 0, U = 128, V = 128, A = 0;
};

// A palette entry 0xAARRGGBB as studio-range BT.601 Y'CbCr with its alpha.
TYuva RgbaToYuva(std::uint32_t argb);

// A bitmap subtitle rectangle: one palette index per pixel.
struct TSubtitleBitmap {
    int X = 0, Y = 0, Width = 0, Height = 0;
    const std::uint8_t* Indexes = nullptr;
    int LineSize = 0;
    const TYuva* Palette = nullptr; // at least as many entries as the largest index + 1
};

// Blends the rectangle into a planar YUV 4:2:0 picture, clipped into it.
void BlendSubtitle(std::uint8_t* const planes[3], const int strides[3], int pictureWidth,
                   int pictureHeight, const TSubtitleBitmap& rect);

} // namespace zelvo
