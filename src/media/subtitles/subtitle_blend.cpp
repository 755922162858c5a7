/*
 * Draws palette-indexed bitmap subtitles onto 8-bit planar YUV 4:2:0 pictures. BlendSubtitleRects
 * walks the rectangles of a decoded AVSubtitle. For each one it converts the ARGB palette to
 * studio-range YUV with RgbaToYuva. When the subtitle canvas differs from the picture size, it
 * first rescales the index bitmap by nearest neighbour into the caller's scratch buffer. It then
 * hands each rectangle to BlendSubtitle, which blends luma per pixel and chroma per 2x2 block
 * using the mean alpha of the covered pixels. CanBlendSubtitles tells callers which pixel formats
 * this path accepts; pictures in other formats are left untouched.
 */
#include "subtitle_blend.h"

#include "media/loader/ffmpeg_api.h"

#include <algorithm>

namespace zelvo {

TYuva RgbaToYuva(std::uint32_t argb)
{
    const int a = int(argb >> 24) & 0xff;
    const int r = int(argb >> 16) & 0xff;
    const int g = int(argb >> 8) & 0xff;
    const int b = int(argb) & 0xff;
    // BT.601 studio range in 10-bit fixed point, rounded.
    const int y = ((263 * r + 516 * g + 100 * b + 512) >> 10) + 16;
    // The coefficients are the BT.601 weights scaled by 1024, and +512 rounds before the shift;
    // white (255,255,255) gives Y = (224145 + 512) >> 10 + 16 = 235, and since both chroma weight
    // rows sum to zero, U and V are exactly 128.
    const int u = ((-152 * r - 298 * g + 450 * b + 512) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 73 * b + 512) >> 10) + 128;
    // Clamping keeps rounding overshoot and extreme colours inside one byte.
    auto clip = [](int x) { return std::uint8_t(std::clamp(x, 0, 255)); };
    return TYuva{clip(y), clip(u), clip(v), std::uint8_t(a)};
}

void BlendSubtitle(std::uint8_t* const planes[3], const int strides[3], int pictureWidth,
                   int pictureHeight, const TSubtitleBitmap& rect)
{
    if (!rect.Indexes || !rect.Palette || rect.Width <= 0 || rect.Height <= 0 ||
        pictureWidth <= 0 || pictureHeight <= 0)
        return;
    // Clip the size to the picture first, then move the rectangle inside.
    const int w = std::min(rect.Width, pictureWidth);
    const int h = std::min(rect.Height, pictureHeight);
    // An oversize rectangle is pinned rather than cut: a 720-wide rectangle at X = 100 on a
    // 640-wide picture gets w = 640 and x0 = clamp(100, 0, 0) = 0.
    const int x0 = std::clamp(rect.X, 0, pictureWidth - w);
    const int y0 = std::clamp(rect.Y, 0, pictureHeight - h);

    auto entry = [&](int x, int y) -> const TYuva& {
        // Picture coordinates are mapped back relative to x0 and y0, so a rectangle moved by
        // clipping is still read from its bitmap's own top-left corner.
        return rect.Palette[rect.Indexes[std::ptrdiff_t(y - y0) * rect.LineSize + (x - x0)]];
    };
    for (int y = y0; y < y0 + h; ++y) {
        std::uint8_t* row = planes[0] + std::ptrdiff_t(y) * strides[0];
        for (int x = x0; x < x0 + w; ++x) {
            const TYuva& p = entry(x, y);
            // With A = 255 the palette Y replaces the pixel, and with A = 0 the pixel is kept; for
            // a pixel of 100 under Y 235 at A 128, (100*127 + 235*128) / 255 = 167.
            row[x] = std::uint8_t((row[x] * (255 - p.A) + p.Y * p.A) / 255);
        }
    }
    // Each chroma sample covers a 2x2 luma block; these bounds visit every chroma sample the
    // rectangle touches, including blocks that are only partly covered at odd edges.
    for (int cy = y0 / 2; cy <= (y0 + h - 1) / 2; ++cy) {
        for (int cx = x0 / 2; cx <= (x0 + w - 1) / 2; ++cx) {
            int n = 0, alpha = 0, u = 0, v = 0;
            // Only the pixels of the block that lie inside the rectangle are gathered, so n is 1,
            // 2 or 4.
            for (int y = std::max(2 * cy, y0); y <= std::min(2 * cy + 1, y0 + h - 1); ++y)
                for (int x = std::max(2 * cx, x0); x <= std::min(2 * cx + 1, x0 + w - 1); ++x) {
                    const TYuva& p = entry(x, y);
                    ++n;
                    alpha += p.A;
                    u += p.U;
                    v += p.V;
                }
            // s scales the old chroma value to match a sum of n samples (shift 2 for four, 1 for
            // two, 0 for one), so the next lines compute old*(255-a)/255 + mean*a/255 in a single
            // division.
            const int s = n == 4 ? 2 : n == 2 ? 1 : 0;
            const int a = alpha / n;
            std::uint8_t& cu = planes[1][std::ptrdiff_t(cy) * strides[1] + cx];
            std::uint8_t& cv = planes[2][std::ptrdiff_t(cy) * strides[2] + cx];
            cu = std::uint8_t(((cu << s) * (255 - a) + u * a) / (255 << s));
            cv = std::uint8_t(((cv << s) * (255 - a) + v * a) / (255 << s));
        }
    }
}

bool CanBlendSubtitles(int pixelFormat)
{
    // Only 8-bit planar 4:2:0, limited or full range: BlendSubtitle assumes one byte per sample
    // and chroma planes of half size in both directions.
    return pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P;
}

void BlendSubtitleRects(AVFrame* picture, const AVSubtitle& subtitle, int canvasWidth,
                        int canvasHeight, std::vector<std::uint8_t>& scratch)
{
    if (!picture || !CanBlendSubtitles(picture->format) || picture->width <= 0 ||
        picture->height <= 0)
        return;
    const int width = picture->width;
    const int height = picture->height;
    // When no canvas size is given, the rectangle coordinates are taken as picture coordinates and
    // no stretching happens.
    if (canvasWidth <= 0 || canvasHeight <= 0) {
        canvasWidth = width;
        canvasHeight = height;
    }
    const bool stretched = canvasWidth != width || canvasHeight != height;
    const int strides[3] = {picture->linesize[0], picture->linesize[1], picture->linesize[2]};
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* r = subtitle.rects[i];
        // Text and ASS rectangles are skipped, as are bitmaps without index data or palette and
        // rectangles of zero size.
        if (!r || r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1] || r->w <= 0 ||
            r->h <= 0)
            continue;
        // The default TYuva has alpha 0, so indexes past nb_colors blend as nothing.
        TYuva palette[256]; // entries past the stream's colours stay transparent
        const auto* argb = reinterpret_cast<const std::uint32_t*>(r->data[1]);
        // The count is clamped to the 256-entry local palette, so a larger nb_colors cannot read
        // past it.
        const int colors = std::clamp(r->nb_colors, 0, 256);
        for (int c = 0; c < colors; ++c)
            palette[c] = RgbaToYuva(argb[c]);
        // Unstretched, the bitmap points straight into the subtitle's own index data and line
        // size.
        TSubtitleBitmap bitmap{r->x, r->y, r->w, r->h, r->data[0], r->linesize[0], palette};
        if (stretched) {
            // Nearest index: the palette stays as the stream drew it.
            const auto scale = [](int v, int to, int from) {
                // Widened to 64 bits so v * to cannot overflow on large frame sizes; the division
                // truncates toward zero.
                return int(std::int64_t(v) * to / from);
            };
            // Edges are scaled rather than sizes, so neighbouring rectangles stay abutting: a
            // canvas of 1920 onto a picture of 1280 maps x = 300, w = 600 to X = 200 and right
            // edge 600, so Width = 400; the max(1, ...) keeps at least one pixel.
            bitmap.X = scale(r->x, width, canvasWidth);
            bitmap.Y = scale(r->y, height, canvasHeight);
            bitmap.Width = std::max(1, scale(r->x + r->w, width, canvasWidth) - bitmap.X);
            bitmap.Height = std::max(1, scale(r->y + r->h, height, canvasHeight) - bitmap.Y);
            // One scratch buffer serves every rectangle in turn; each rectangle is blended before
            // the next one overwrites it.
            scratch.resize(std::size_t(bitmap.Width) * std::size_t(bitmap.Height));
            for (int y = 0; y < bitmap.Height; ++y) {
                // The nearest source row for this target row; min keeps rounding from reaching
                // past the last row.
                const int sy = std::min(r->h - 1, scale(y, r->h, bitmap.Height));
                const std::uint8_t* from = r->data[0] + std::ptrdiff_t(sy) * r->linesize[0];
                std::uint8_t* to = scratch.data() + std::ptrdiff_t(y) * bitmap.Width;
                for (int x = 0; x < bitmap.Width; ++x)
                    to[x] = from[std::min(r->w - 1, scale(x, r->w, bitmap.Width))];
            }
            bitmap.Indexes = scratch.data();
            bitmap.LineSize = bitmap.Width;
        }
        BlendSubtitle(picture->data, strides, width, height, bitmap);
    }
}

} // namespace zelvo
