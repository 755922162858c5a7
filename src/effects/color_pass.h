#pragma once

#include <QImage>

#include <array>
#include <cstdint>

namespace zelvo {

// The adjustment step of a job (AdjustColors unless neutral, then ApplyExposure unless
// the exposure is 0) with its tables built once: they depend only on the settings. When
// both passes run, the exposure table is folded into the last table of the colour pass,
// so the frame is walked once; the bytes are those of the two passes in turn.
class TColorPass {
public:
    TColorPass(int brightness, int contrast, int saturation, int exposure);

    // Neither pass runs: the frame is left as it is.
    bool empty() const { return !colors_ && !exposure_; }
    void apply(QImage& frame) const;

private:
    static constexpr int kOffset = 512; // grey + saturation lies in -257..767

    bool colors_ = false;
    bool exposure_ = false;
    std::array<int, 256> sat_{};
    std::array<int, 768> grey_{};
    // Level after brightness, contrast (and exposure when it runs) for grey + saturation
    // + kOffset, clamped; or the exposure table alone in the first 256 entries.
    std::array<std::uint8_t, 1536> out_{};
};

} // namespace zelvo
