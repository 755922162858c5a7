#include "effects/color_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvo {

namespace {

// Halves go to the even neighbour, independent of the thread's rounding mode.
double roundHalfEven(double v)
{
    const double lower = std::floor(v);
    const double diff = v - lower;
    if (diff > 0.5)
        return lower + 1;
    if (diff < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::uint8_t clampLevel(std::int64_t v)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

} // namespace

bool Ensure24Bit(QImage& frame)
{
    if (frame.isNull())
        return false;
    if (frame.format() != QImage::Format_BGR888 && frame.format() != QImage::Format_RGB888)
        frame.convertTo(QImage::Format_BGR888);
    return true;
}

TLevelTable ExposureTable(double amount)
{
    TLevelTable table{};
    if (std::isnan(amount))
        amount = 0;
    for (int i = 0; i < 256; ++i) {
        double k = (1.0 - std::exp((i / -128.0) * (amount / 128.0))) * 256.0;
        // Past ±65536 every level saturates anyway; the bound keeps wild amounts from
        // overflowing the integer maths below.
        k = std::clamp(roundHalfEven(k), -65536.0, 65536.0);
        const auto ki = static_cast<std::int64_t>(k);
        const std::int64_t rest = 255 - i;
        const std::int64_t t = amount >= 0 ? i + (ki * rest) / 256 : i - ((-ki) * rest) / 256;
        table[i] = clampLevel(t);
    }
    return table;
}

TLevelTable BrightnessContrastTable(int brightness, int contrast)
{
    // The dialog's ranges; beyond them the factors turn meaningless (1/cos changes sign
    // past 100) or the products overflow.
    contrast = std::clamp(contrast, -100, 100);
    brightness = std::clamp(brightness, 0, 512);
    if (contrast == 100)
        contrast = 99;
    const double f = contrast > 0 ? 1.0 / std::cos(contrast * std::numbers::pi / 200.0)
                                  : std::cos(contrast * 0.015708);
    TLevelTable c{};
    for (int i = 0; i < 256; ++i)
        c[i] = clampLevel(static_cast<std::int64_t>(roundHalfEven((i - 170) * f + 170)));
    TLevelTable bc{};
    for (int i = 0; i < 256; ++i) {
        const int t = std::clamp(((i - 1) * brightness + 256) / 256, 0, 255);
        bc[i] = c[t];
    }
    return bc;
}

void ApplyExposure(QImage& frame, double amount)
{
    if (amount == 0 || !Ensure24Bit(frame))
        return;
    const TLevelTable t = ExposureTable(amount);
    const int rowBytes = frame.width() * 3;
    for (int y = 0; y < frame.height(); ++y) {
        uchar* p = frame.scanLine(y);
        for (int x = 0; x < rowBytes; ++x)
            p[x] = t[p[x]];
    }
}

void AdjustColors(QImage& frame, int brightness, int contrast, int saturation)
{
    if (!Ensure24Bit(frame))
        return;
    saturation = std::clamp(saturation, 0, 512);
    const TLevelTable bc = BrightnessContrastTable(brightness, contrast);

    std::array<int, 256> sat{};
    for (int j = 0; j < 256; ++j)
        sat[j] = (j + 1) * saturation / 256;
    std::array<int, 768> grey{};
    for (int j = 0; j < 256; ++j)
        grey[3 * j] = grey[3 * j + 1] = grey[3 * j + 2] = j - sat[j];

    // The clamp to 0..255 folded into the final table: grey + sat lies in -257..767
    // for saturation 0..512, so one offset table replaces two compares per byte.
    constexpr int kOffset = 512;
    std::array<std::uint8_t, 1536> out{};
    for (int v = 0; v < static_cast<int>(out.size()); ++v)
        out[v] = bc[std::clamp(v - kOffset, 0, 255)];
    const std::uint8_t* outAt = out.data() + kOffset;

    const int w = frame.width();
    for (int y = 0; y < frame.height(); ++y) {
        uchar* p = frame.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int m = grey[p[0] + p[1] + p[2]];
            p[0] = outAt[m + sat[p[0]]];
            p[1] = outAt[m + sat[p[1]]];
            p[2] = outAt[m + sat[p[2]]];
        }
    }
}

} // namespace zelvo
