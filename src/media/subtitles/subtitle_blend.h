#pragma once

// Drawing bitmap subtitles (DVD, PGS, DVB) onto pictures: one implementation for the
// preview and for the conversion, so both show the same thing.

#include <cstdint>
#include <vector>

struct AVFrame;
struct AVSubtitle;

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

// Whether BlendSubtitleRects draws on pictures of this AVPixelFormat (8-bit 4:2:0).
bool CanBlendSubtitles(int pixelFormat);

// Blends the bitmap rectangles of a decoded subtitle into a writable 8-bit 4:2:0 picture.
// The rectangles lie on a canvas of canvasWidth x canvasHeight (the subtitle stream's
// frame size; 0 or less: the picture's own size), which is stretched over the picture.
// scratch holds the stretched bitmaps; pass the same one again to reuse its memory.
void BlendSubtitleRects(AVFrame* picture, const AVSubtitle& subtitle, int canvasWidth,
                        int canvasHeight, std::vector<std::uint8_t>& scratch);

} // namespace zelvo
