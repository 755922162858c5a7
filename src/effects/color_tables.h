#pragma once

#include <QImage>

#include <array>
#include <cstdint>

namespace zelvo {

// The per-level tables of the two adjustment passes, rebuilt for every frame (they are
// cheap next to the pixel loop) so no state is kept between frames.
using TLevelTable = std::array<std::uint8_t, 256>;

TLevelTable ExposureTable(double amount);
// Brightness then contrast, applied after the saturation mix.
TLevelTable BrightnessContrastTable(int brightness, int contrast);

// Exposure on every byte of every pixel; amount 0 leaves the frame as it is.
void ApplyExposure(QImage& frame, double amount);
// Saturation, brightness and contrast in one pass; values as the job stores them.
void AdjustColors(QImage& frame, int brightness, int contrast, int saturation);

// Frames are 24-bit; anything else is converted first so the byte loops stay valid.
// Returns false for an empty frame.
bool Ensure24Bit(QImage& frame);

} // namespace zelvo
