// Effects prepared once per job against ApplyEffects, which builds everything per frame:
// the same bytes for every combination of steps, on several frames in a row.
#include "effects/apply_effects.h"
#include "effects/blend_image.h"
#include "effects/color_pass.h"
#include "effects/prepared_effects.h"

#include "effects_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

using test::noiseFrame;
using test::solid;

struct Adjust {
    int brightness, contrast, saturation, exposure;
};

// Every kind of adjustment step: each pass alone, both together (folded into one walk),
// the slider ends and the values past them.
TEST(PreparedEffects, AdjustmentsGiveTheBytesOfTheTwoPasses)
{
    const Adjust rows[] = {
        {255, 0, 255, 0},    {256, 0, 256, 0},   {255, 10, 255, 0},   {255, 0, 255, 100},
        {255, 0, 255, -100}, {255, 0, 255, 1},   {255, 0, 255, -255}, {255, 0, 255, 512},
        {255, 30, 300, 100}, {0, 0, 256, 50},    {512, -100, 0, -30}, {128, 100, 512, 7},
        {255, 150, 255, 0},  {-5, -150, 900, 0}, {300, 20, 200, -1},  {256, 99, 1, 255}};
    // An odd width leaves padding at the end of every row.
    const QImage source = noiseFrame(33, 17, 11);
    for (const Adjust& r : rows) {
        SCOPED_TRACE(testing::Message() << r.brightness << " " << r.contrast << " " << r.saturation
                                        << " " << r.exposure);
        TEffectSettings s;
        s.Brightness = r.brightness;
        s.Contrast = r.contrast;
        s.Saturation = r.saturation;
        s.Exposure = r.exposure;
        TPreparedEffects prepared(s);
        const TColorPass pass(r.brightness, r.contrast, r.saturation, r.exposure);
        EXPECT_EQ(pass.empty(), s.adjustmentsNeutral() && s.Exposure == 0);
        for (int frameNo = 0; frameNo < 2; ++frameNo) {
            QImage expected = frameNo ? source.mirrored() : source.copy();
            QImage actual = expected.copy();
            ApplyEffects(expected, s);
            prepared.apply(actual);
            EXPECT_EQ(actual, expected) << "frame " << frameNo;
        }
    }
}

// A frame that is not 24-bit is converted first, as the passes and ApplyEffects do.
TEST(PreparedEffects, OtherFormatsAreConvertedAsBefore)
{
    QImage source = noiseFrame(20, 9, 3).convertToFormat(QImage::Format_RGB32);
    TEffectSettings s;
    s.Contrast = 20;
    s.Exposure = -40;
    QImage expected = source, actual = source;
    ApplyEffects(expected, s);
    TPreparedEffects(s).apply(actual);
    EXPECT_EQ(actual.format(), expected.format());
    EXPECT_EQ(actual, expected);
}

class PreparedOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("logo.bmp"));
        ASSERT_TRUE(noiseFrame(50, 30, 5).save(path, "BMP"));
    }
    QTemporaryDir dir;
    QString path;
};

// Text, image and adjustments in every order of the two flags, with the overlay read once
// beforehand and read per frame, each on three frames in a row: the bytes of ApplyEffects.
TEST_F(PreparedOverlay, EveryOrderGivesTheBytesOfApplyEffects)
{
    struct Row {
        bool processText, processImage, adjust, readBefore;
        TTextStamp::Use text;
    };
    std::vector<Row> rows;
    for (int bits = 0; bits < 16; ++bits)
        for (TTextStamp::Use use : {TTextStamp::Use::Always, TTextStamp::Use::WhenCostly})
            rows.push_back({bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8), use});
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "text " << r.processText << " image " << r.processImage
                                        << " adjust " << r.adjust << " read before " << r.readBefore
                                        << " always " << (r.text == TTextStamp::Use::Always));
        TEffectSettings s;
        s.WatermarkText = QStringLiteral("Wq Zelvo");
        s.WatermarkFont.Name = QStringLiteral("DejaVu Sans");
        s.WatermarkFont.Size = 20;
        s.WatermarkFont.Color = QColor(250, 220, 40);
        s.TextX = 30;
        s.TextY = 12;
        s.WatermarkImage = path;
        if (r.readBefore)
            s.WatermarkPicture = LoadOverlayImage(path);
        s.ImageX = 60;
        s.ImageY = 20;
        s.ImageAlpha = 150;
        if (r.adjust) {
            s.Contrast = 25;
            s.Saturation = 320;
            s.Exposure = 60;
        }
        s.ProcessText = r.processText;
        s.ProcessImage = r.processImage;
        TPreparedEffects prepared(s, r.text);
        for (quint32 seed = 1; seed <= 3; ++seed) {
            QImage expected = noiseFrame(161, 71, seed);
            QImage actual = expected.copy();
            ApplyEffects(expected, s);
            prepared.apply(actual);
            ASSERT_EQ(actual, expected) << "frame " << seed;
        }
        if (r.text == TTextStamp::Use::Always) {
            EXPECT_TRUE(prepared.textStamped());
        }
    }
}

// The overlay read at queue time is neither read again nor converted per frame: with the
// file gone frames still get it, and a picture in another format gives the bytes the
// per-frame conversion gave.
TEST_F(PreparedOverlay, PictureReadBeforeIsUsedAsItIs)
{
    TEffectSettings s;
    s.WatermarkImage = path;
    s.WatermarkPicture = LoadOverlayImage(path).convertToFormat(QImage::Format_RGB32);
    s.ImageX = 3;
    s.ImageY = 4;
    s.TransparentStyle = 2;
    TPreparedEffects prepared(s);
    ASSERT_TRUE(QFile::remove(path));
    for (quint32 seed = 1; seed <= 2; ++seed) {
        QImage expected = noiseFrame(64, 40, seed);
        QImage actual = expected.copy();
        ApplyEffects(expected, s);
        prepared.apply(actual);
        EXPECT_EQ(actual, expected);
        EXPECT_NE(actual, noiseFrame(64, 40, seed));
    }

    // Without a picture read before, a missing file fails every frame, as before.
    s.WatermarkPicture = QImage();
    TPreparedEffects unread(s);
    QImage frame = solid(10, 10, Qt::black);
    EXPECT_THROW(unread.apply(frame), std::runtime_error);
    EXPECT_THROW(ApplyEffects(frame, s), std::runtime_error);
}

} // namespace
} // namespace zelvo
