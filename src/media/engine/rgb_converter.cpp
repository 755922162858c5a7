/*
 * Converts decoded frames to and from a 24-bit BGR TBitmap. When the frame is already suitable
 * BGR24 its rows are copied directly; otherwise it uses bicubic scaler contexts, one cached per
 * direction through sws_getCachedContext.
 */
#include "rgb_converter.h"

#include "platform/bitmap.h"

#include <cstring>

namespace zelvo {
namespace {
constexpr int kBicubic = SWS_BICUBIC;
}

bool TRGBConverter::ToRGB(const AVFrame* picture, TBitmap& bitmap)
{
    const int w = picture->width;
    const int h = picture->height;
    bitmap.setSize(w, h);
    const int stride = int(bitmap.image.bytesPerLine());
    // Copying the whole image with one memcpy works only when the picture's row length equals the
    // bitmap's, because both buffers are then laid out byte for byte alike.
    lastInPlace_ = picture->format == AV_PIX_FMT_BGR24 && w % 2 == 0 && h % 2 == 0 &&
                   picture->linesize[0] == stride;
    if (lastInPlace_) {
        std::memcpy(bitmap.scanLine(0), picture->data[0], std::size_t(stride) * h);
        return true;
    }
    // release hands the old context to sws_getCachedContext, which either reuses it or frees it
    // and makes a new one. reset takes back whatever comes out, so a null result leaves toRgb_
    // empty.
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        toRgb_.release(), w, h, AVPixelFormat(picture->format), w, h, AV_PIX_FMT_BGR24,
        kBicubic, nullptr, nullptr, nullptr);
    toRgb_.reset(ctx);
    if (!ctx)
        return false;
    // The packed 24-bit writers store whole blocks and run up to 40 bytes past the last row
    // unless the width is a multiple of 16; the bitmap's rows end exactly, so such a
    // picture goes through a padded copy. Otherwise the bitmap's own rows are the buffer.
    const std::size_t bytes = std::size_t(stride) * std::size_t(h);
    const bool padded = w % 16 != 0;
    if (padded && scratch_.size() < bytes + kWritePadding)
        scratch_.resize(bytes + kWritePadding);
    // Example: width 100 is not a multiple of 16, so the scaler writes into scratch_. scratch_
    // only grows and holds at least stride*h plus 64 bytes; the rows are copied over afterwards.
    uint8_t* dst[4] = {padded ? scratch_.data() : bitmap.scanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    ff::swscale.sws_scale(ctx, picture->data, picture->linesize, 0, h, dst, dstStride);
    if (padded)
        std::memcpy(bitmap.scanLine(0), scratch_.data(), bytes);
    return true;
}

bool TRGBConverter::FromRGB(const TBitmap& bitmap, AVFrame* picture)
{
    const int w = picture->width;
    const int h = picture->height;
    const int stride = int(bitmap.image.bytesPerLine());
    const uint8_t* rows = bitmap.image.constScanLine(0);
    // A BGR24 target needs no scaler. Each row copies w*3 bytes, so differing strides on the two
    // sides are fine and the frame's row padding is left as it was.
    if (picture->format == AV_PIX_FMT_BGR24) {
        for (int y = 0; y < h; ++y)
            std::memcpy(picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0],
                        rows + std::ptrdiff_t(y) * stride, std::size_t(w) * 3);
        return true;
    }
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        fromRgb_.release(), w, h, AV_PIX_FMT_BGR24, w, h, AVPixelFormat(picture->format),
        kBicubic, nullptr, nullptr, nullptr);
    fromRgb_.reset(ctx);
    if (!ctx)
        return false;
    const uint8_t* src[4] = {rows, nullptr, nullptr, nullptr};
    const int srcStride[4] = {stride, 0, 0, 0};
    ff::swscale.sws_scale(ctx, src, srcStride, 0, h, picture->data, picture->linesize);
    return true;
}

} // namespace zelvo
