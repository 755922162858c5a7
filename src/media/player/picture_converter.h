#pragma once

#include "media/engine/av_holders.h"
#include "platform/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo {

// A 24-bit bitmap with the cached converters between it and pictures: the hook's and
// the snapshot's context. Reset at every file opening.
class TPictureConverter {
public:
    TBitmap Bitmap;

    // Converts the top-left width x height of picture (any format) into the bitmap's
    // top-left corner; false when no converter can be made.
    bool ToBitmap(const AVFrame* picture, int width, int height);
    // Converts the bitmap's top-left width x height into the planar YUV 4:2:0 picture.
    bool FromBitmap(AVFrame* picture, int width, int height);
    void Reset();

private:
    static constexpr std::size_t kWritePadding = 64;
    std::vector<uint8_t> padded_; // what ToBitmap converts into before the copy
    ScalerContextPtr toRgb_;
    ScalerContextPtr fromRgb_;
};

} // namespace zelvo
