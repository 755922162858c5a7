/*
 * Checks AdjustColors, which applies brightness, contrast and saturation, and ApplyExposure on
 * 24-bit frames by reading back bytes. greyRamp puts every level 0..255 in one row, so each case
 * maps chosen input levels to expected outputs. Further tests cover contrast past its limit,
 * saturation on a coloured pixel, and row padding.
 */
#include "effects/color_tables.h"

#include "effects_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using test::bgr;
using test::greyRamp;

struct GreyCase {
    int brightness, contrast, saturation;
    std::vector<int> in, out;
};

class AdjustGreyLevels : public ::testing::TestWithParam<GreyCase> {};

TEST_P(AdjustGreyLevels, MapsLevels)
{
    const GreyCase& c = GetParam();
    QImage frame = greyRamp();
    AdjustColors(frame, c.brightness, c.contrast, c.saturation);
    for (size_t k = 0; k < c.in.size(); ++k) {
        const auto px = bgr(frame, c.in[k], 0);
        EXPECT_EQ(px, (std::array<int, 3>{c.out[k], c.out[k], c.out[k]})) << "level " << c.in[k];
    }
}

// Contrast pivots on level 170: at 50, 170 stays while 64 drops to 20 and 200 rises to 212, and at
// -100 every level becomes 170. Brightness 0 sends every level to 1, and 512 nearly doubles, 64
// giving 127, with 128 and above clamped at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustGreyLevels,
    ::testing::Values(
        // 255 is the factor 255/256 once the pass runs, 256 the identity.
        GreyCase{255, 10, 255, {64, 128, 200}, {62, 126, 199}},
        GreyCase{256, 10, 256, {64, 128, 200}, {63, 127, 200}},
        GreyCase{256, 50, 256, {0, 64, 128, 170, 200, 255}, {0, 20, 111, 170, 212, 255}},
        GreyCase{256, -100, 256, {0, 100, 170, 255}, {170, 170, 170, 170}},
        GreyCase{255, 0, 255, {0, 1, 2, 100, 255}, {0, 1, 1, 99, 254}},
        GreyCase{256, 0, 256, {0, 1, 77, 255}, {0, 1, 77, 255}},
        GreyCase{0, 0, 256, {0, 128, 255}, {1, 1, 1}},
        GreyCase{512, 0, 256, {0, 1, 64, 128, 200}, {0, 1, 127, 255, 255}}));

TEST(AdjustColors, ContrastHundredIsNinetyNineAndBeyondIsClamped)
{
    QImage a = greyRamp(), b = greyRamp(), c = greyRamp();
    AdjustColors(a, 256, 100, 256);
    AdjustColors(b, 256, 99, 256);
    AdjustColors(c, 256, 150, 256); // past the slider: must not invert the picture
    // Contrast is capped at 99, so 100 and 150 give the bytes of 99, and black and white stay at 0
    // and 255.
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, b);
    EXPECT_EQ(bgr(a, 0, 0)[0], 0);
    EXPECT_EQ(bgr(a, 255, 0)[0], 255);
}

TEST(AdjustColors, SaturationMixesBeforeBrightnessAndContrast)
{
    struct Row {
        int saturation;
        QColor in;
        std::array<int, 3> out; // blue, green, red
    };
    // Saturation 0 gives the truncated grey 230/3 = 76. Saturation 512 moves each channel twice as
    // far from that grey, so red 76+2·124 = 324 clamps to 255 while green and blue fall below 0
    // and clamp to 0. Brightness 256 and contrast 0 leave the other steps neutral.
    const Row rows[] = {
        {0, QColor(200, 20, 10), {76, 76, 76}},    // grey (R+G+B)/3 = 230/3
        {512, QColor(200, 20, 10), {0, 0, 255}},   // doubled distance from grey, clamped
        {256, QColor(200, 20, 10), {10, 20, 200}}, // identity
        {255, QColor(200, 20, 10), {10, 20, 200}},
    };
    for (const Row& r : rows) {
        QImage frame = test::solid(3, 2, r.in);
        AdjustColors(frame, 256, 0, r.saturation);
        EXPECT_EQ(bgr(frame, 2, 1), r.out) << "saturation " << r.saturation;
    }
}

TEST(Exposure, MapsLevels)
{
    struct Row {
        double amount;
        std::vector<int> in, out;
    };
    // Positive amounts lift dark levels, 64 reaching 125, and negative ones push them down, 192
    // falling to 52. In every row 0 and 255 stay fixed.
    const Row rows[] = {
        {100, {0, 1, 64, 128, 192, 254, 255}, {0, 2, 125, 196, 235, 254, 255}},
        {-100, {0, 64, 128, 192, 255}, {0, 0, 0, 52, 255}},
        {-255, {0, 255}, {0, 255}},
        {512, {0, 255}, {0, 255}},
        {-1e9, {0, 100, 255}, {0, 0, 255}}, // far outside the slider: saturates, no overflow
    };
    for (const Row& r : rows) {
        QImage frame = greyRamp();
        ApplyExposure(frame, r.amount);
        for (size_t k = 0; k < r.in.size(); ++k)
            EXPECT_EQ(bgr(frame, r.in[k], 0)[1], r.out[k])
                << "amount " << r.amount << " level " << r.in[k];
    }
}

TEST(Exposure, ZeroLeavesFrame)
{
    QImage frame = greyRamp();
    const QImage before = frame;
    ApplyExposure(frame, 0);
    EXPECT_EQ(frame, before);
}

// Rows are addressed through the image's own stride: a width of 5 pixels leaves a
// padding byte at the end of each row, which the passes must neither read as a pixel
// nor write.
TEST(ColorPasses, KeepRowPadding)
{
    // Five pixels take 15 bytes, and the assertion ensures each row has at least one padding byte
    // after them.
    QImage frame(5, 3, QImage::Format_BGR888);
    ASSERT_GT(frame.bytesPerLine(), 15);
    for (int y = 0; y < 3; ++y) {
        uchar* row = frame.scanLine(y);
        for (int x = 0; x < frame.bytesPerLine(); ++x)
            row[x] = static_cast<uchar>(40 + x);
    }
    // Brightness 0 turns every pixel byte into 1. Exposure then writes ExposureTable(300)[1],
    // which byte 14, the last pixel's red, must show, while bytes from 15 on keep 40+x.
    AdjustColors(frame, 0, 0, 256);
    ApplyExposure(frame, 300);
    for (int y = 0; y < 3; ++y) {
        for (int x = 15; x < frame.bytesPerLine(); ++x)
            EXPECT_EQ(frame.constScanLine(y)[x], 40 + x) << "row " << y;
        EXPECT_EQ(frame.constScanLine(y)[14], ExposureTable(300)[1]);
    }
}

} // namespace
} // namespace zelvo
