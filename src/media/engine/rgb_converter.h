#pragma once

#include "media/engine/av_holders.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo {

class TBitmap;

// Converts pictures to and from the 24-bit bitmap the hooks and previews see. The
// scaler contexts are cached and reused while sizes and formats stay the same.
class TRGBConverter {
public:
    // Fills bitmap (resized to the picture) from the picture; false when no scaler exists
    // for the picture's format.
    bool ToRGB(const AVFrame* picture, TBitmap& bitmap);
    // Writes the bitmap back into a writable picture of the same size.
    bool FromRGB(const TBitmap& bitmap, AVFrame* picture);

    // Whether the last ToRGB copied the picture's rows as they were (BGR24, even size,
    // matching row length) rather than converting it.
    bool LastUsedInPlace() const { return lastInPlace_; }

private:
    static constexpr std::size_t kWritePadding = 64;
    std::vector<uint8_t> scratch_; // ToRGB's padded buffer for widths the writers overrun
    ScalerContextPtr toRgb_;
    ScalerContextPtr fromRgb_;
    bool lastInPlace_ = false;
};

} // namespace zelvo
