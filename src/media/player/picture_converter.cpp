#include "picture_converter.h"

namespace zelvo {

bool TPictureConverter::ToBitmap(const AVFrame* picture, int width, int height)
{
    if (width <= 0 || height <= 0 || Bitmap.width() < width || Bitmap.height() < height)
        return false;
    SwsContext* ctx = ff::swscale.sws_getCachedContext(
        toRgb_.release(), width, height, AVPixelFormat(picture->format), width, height,
        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    toRgb_.reset(ctx);
    if (!ctx)
        return false;
    uint8_t* dst[4] = {Bitmap.scanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(Bitmap.image.bytesPerLine()), 0, 0, 0};
    ff::swscale.sws_scale(ctx, picture->data, picture->linesize, 0, height, dst, dstStride);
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
}

} // namespace zelvo
