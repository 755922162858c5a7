/*
 * Converts between decoded pictures and a 24-bit BGR bitmap through two swscale contexts that are
 * kept between calls. sws_getCachedContext returns the old context when sizes and formats match
 * and builds a new one otherwise. ToBitmap converts into a padded scratch buffer and then copies
 * row by row. FromBitmap reads the bitmap rows straight into a YUV 4:2:0 frame. Reset drops the
 * image, both contexts and the scratch buffer.
 */
#include "picture_converter.h"

#include <cstring>

namespace zelvo {

bool TPictureConverter::ToBitmap(const AVFrame* picture, int width, int height)
{
    // The bitmap must already be at least width x height; nothing here resizes it.
    if (width <= 0 || height <= 0 || Bitmap.width() < width || Bitmap.height() < height)
        return false;
    // The old context is released to sws_getCachedContext, which returns it or frees it and
    // returns another, so ownership comes back through the reset on the next line.
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        toRgb_.release(), width, height, AVPixelFormat(picture->format), width, height,
        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    toRgb_.reset(ctx);
    if (!ctx)
        return false;
    // The packed 24-bit writers store whole blocks and run up to 40 bytes past the last
    // row (a 120 pixel wide picture: 24), and the bitmap's rows end exactly: convert into
    // a padded copy.
    const int stride = int(Bitmap.image.bytesPerLine());
    // For example, a stride of 360 bytes (120 pixels) and 100 rows need 36000 + 64 bytes; the
    // buffer only ever grows.
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    if (padded_.size() < bytes + kWritePadding)
        padded_.resize(bytes + kWritePadding);
    uint8_t* dst[4] = {padded_.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    ff::swscale.sws_scale(ctx, picture->data, picture->linesize, 0, height, dst, dstStride);
    // Only width*3 bytes of each row are copied, so anything past the picture in a bitmap row
    // keeps what it held.
    for (int y = 0; y < height; ++y)
        std::memcpy(Bitmap.scanLine(y), padded_.data() + std::size_t(stride) * y,
                    std::size_t(width) * 3);
    return true;
}

bool TPictureConverter::FromBitmap(AVFrame* picture, int width, int height)
{
    if (width <= 0 || height <= 0 || Bitmap.width() < width || Bitmap.height() < height)
        return false;
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        fromRgb_.release(), width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
        SWS_BICUBIC, nullptr, nullptr, nullptr);
    fromRgb_.reset(ctx);
    if (!ctx)
        return false;
    // Source rows are read in place at the bitmap's own stride; a single packed plane needs only
    // the first pointer.
    const uint8_t* src[4] = {Bitmap.image.constScanLine(0), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(Bitmap.image.bytesPerLine()), 0, 0, 0};
    ff::swscale.sws_scale(ctx, src, srcStride, 0, height, picture->data, picture->linesize);
    return true;
}

void TPictureConverter::Reset()
{
    Bitmap.image = QImage();
    toRgb_.reset();
    fromRgb_.reset();
    padded_ = {};
}

} // namespace zelvo
