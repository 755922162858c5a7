/*
 * Tests ApplyEffects and the watermark text helpers on small in-memory images. Default settings
 * must leave a random frame bit-identical. Font fallback and text drawing are checked through font
 * queries and by counting changed pixels. The EffectOrder fixture sets brightness 0 and reads the
 * result by colour to learn which of text, adjustment and image come before the others under
 * ProcessText and ProcessImage. The last tests check that exposure follows the colour steps, and
 * that the image file is read on every call and its absence throws.
 */
#include "effects/apply_effects.h"
#include "effects/watermark_text.h"

#include "effects_test_support.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

using test::bgr;
using test::countPixels;
using test::solid;

// An exact match, so antialiased or adjusted pixels do not count.
bool isWhite(QColor c)
{
    return c == QColor(Qt::white);
}

// The fixed seed 7 keeps the frame the same on every run. Only the w * 3 pixel bytes of each row
// are filled, not any row padding.
QImage noise(int w, int h)
{
    QImage frame(w, h, QImage::Format_BGR888);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            frame.scanLine(y)[x] = static_cast<uchar>(rng.bounded(256));
    return frame;
}

TEST(ApplyEffects, DefaultSettingsLeaveFrameBitIdentical)
{
    QImage frame = noise(33, 17);
    // The copy shares pixels until ApplyEffects writes to frame and detaches it, so before keeps
    // the original.
    const QImage before = frame;
    ApplyEffects(frame, TEffectSettings{});
    EXPECT_EQ(frame, before);

    // Contrast alone starts the pass, and with it brightness 255 takes one level off.
    TEffectSettings s;
    s.Contrast = 1;
    QImage grey = solid(2, 2, QColor(100, 100, 100));
    ApplyEffects(grey, s);
    // Blue is the first of the three values bgr returns.
    EXPECT_LT(bgr(grey, 0, 0)[0], 100);
}

TEST(WatermarkText, MissingFamilyFallsBackToDefaultSansAtSameSize)
{
    TWatermarkFont font; // "MS Sans Serif", 8 points
    font.Bold = true;
    font.Underline = true;
    const QFont q = WatermarkQFont(font);
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    sans.setFamily(QStringLiteral("sans-serif"));
    EXPECT_EQ(QFontInfo(q).family(), QFontInfo(sans).family());
    // 8 points at 96 dpi is 8 * 96 / 72 = 10.67 pixels, rounded to 11.
    EXPECT_EQ(q.pixelSize(), 11); // 8 pt at 96 dpi
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.underline());
    EXPECT_FALSE(q.italic());
    EXPECT_FALSE(q.strikeOut());

    // Only checked when at least one font is installed; the first family listed is used.
    const QString installed = QFontDatabase::families().value(0);
    if (!installed.isEmpty()) {
        font.Name = installed;
        EXPECT_EQ(WatermarkQFont(font).family(), installed);
    }
}

TEST(WatermarkText, DrawsOneLineFromTopLeftWithoutBackground)
{
    TWatermarkFont font;
    font.Size = 24;
    font.Color = QColor(255, 0, 0);
    QImage frame = solid(300, 120, Qt::black);
    // The text is drawn with its top-left near (40, 30). A 24-point size is 24 * 96 / 72 = 32
    // pixels.
    DrawWatermarkText(frame, QStringLiteral("Wq\nWq"), font, 40, 30);

    QRect touched;
    int red = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c != QColor(Qt::black)) {
                touched |= QRect(x, y, 1, 1);
                EXPECT_EQ(c.green(), 0);
                EXPECT_EQ(c.blue(), 0);
                // Only fully red pixels are counted; softer edge pixels may have less red.
                red += c.red() == 255;
            }
        }
    ASSERT_FALSE(touched.isEmpty());
    EXPECT_GT(red, 20);
    // A few pixels of slack around the requested point allow for glyph edges.
    EXPECT_GE(touched.left(), 39);
    EXPECT_LE(touched.left(), 44);
    EXPECT_GE(touched.top(), 30);
    EXPECT_LE(touched.top(), 40);
    // One line of a 32-pixel font, and no box: most of the covered rectangle stays black.
    EXPECT_LT(touched.bottom(), 30 + 2 * 32);
    // Wider than twice its height means "Wq\nWq" came out as a single line.
    EXPECT_GT(touched.width(), 2 * touched.height());
    EXPECT_LT(red, touched.width() * touched.height() / 2);

    QImage untouched = solid(50, 50, Qt::black);
    // Empty text changes no pixel.
    DrawWatermarkText(untouched, QString(), font, 0, 0);
    EXPECT_EQ(untouched, solid(50, 50, Qt::black));
}

// The order of text (T), adjustments (A) and image (I). Brightness 0 turns every level
// into 1, so whatever is drawn before A disappears into the background, and whatever is
// drawn after keeps its colour. The red image covers the right half of the white text.
class EffectOrder : public ::testing::Test {
protected:
    // The opaque 100x60 red image at x = 100 covers the right half of the 200x60 frame, and the
    // text starts at (5, 5) in the left half and runs under the image.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        imagePath = dir.filePath(QStringLiteral("red.bmp"));
        ASSERT_TRUE(solid(100, 60, QColor(255, 0, 0)).save(imagePath, "BMP"));
        s.WatermarkText = QStringLiteral("MMMMMMMM");
        s.WatermarkFont.Size = 30;
        s.WatermarkFont.Bold = true;
        s.WatermarkFont.Color = Qt::white;
        s.TextX = 5;
        s.TextY = 5;
        s.WatermarkImage = imagePath;
        s.ImageX = 100;
        s.ImageY = 0;
        s.ImageAlpha = 255;
        s.Brightness = 0;
    }

    // The four counts are: white in the left half, white in the right half, pure red in the right
    // half, and level (1, 1, 1) in the right half.
    struct Counts {
        int whiteLeft, whiteUnderImage, redImage, darkImage;
    };
    Counts run(bool processText, bool processImage)
    {
        s.ProcessText = processText;
        s.ProcessImage = processImage;
        QImage frame = solid(200, 60, QColor(128, 128, 128));
        ApplyEffects(frame, s);
        const QRect left(0, 0, 100, 60), image(100, 0, 100, 60);
        return {
            countPixels(frame, left, isWhite), countPixels(frame, image, isWhite),
            countPixels(frame, image,
                        [](QColor c) { return c.red() >= 254 && c.green() == 0 && c.blue() == 0; }),
            countPixels(frame, image, [](QColor c) { return c == QColor(1, 1, 1); })};
    }

    QTemporaryDir dir;
    QString imagePath;
    TEffectSettings s;
};

TEST_F(EffectOrder, BothOffAdjustsFirstAndImageCoversText)
{
    // The adjustment runs first, then the text, then the image, so the text stays white on the
    // left and is hidden under the image.
    const Counts c = run(false, false);
    EXPECT_GT(c.whiteLeft, 0);
    EXPECT_EQ(c.whiteUnderImage, 0);
    EXPECT_EQ(c.redImage, 100 * 60);
}

TEST_F(EffectOrder, ProcessTextAdjustsTextOnly)
{
    // The text is drawn before the adjustment and goes dark, while the image is still drawn after
    // it and keeps its colour.
    const Counts c = run(true, false);
    EXPECT_EQ(c.whiteLeft, 0);
    EXPECT_EQ(c.redImage, 100 * 60);
}

TEST_F(EffectOrder, ProcessImageAdjustsImageAndTextCoversIt)
{
    // The image goes dark before the text is drawn over it. The text covers part of the image, so
    // only more than half of it is dark.
    const Counts c = run(false, true);
    EXPECT_GT(c.whiteLeft, 0);
    EXPECT_GT(c.whiteUnderImage, 0);
    EXPECT_EQ(c.redImage, 0);
    EXPECT_GT(c.darkImage, 100 * 60 / 2);
}

TEST_F(EffectOrder, BothOnAdjustsEverything)
{
    // All 6000 pixels of the right half end up at (1, 1, 1).
    const Counts c = run(true, true);
    EXPECT_EQ(c.whiteLeft + c.whiteUnderImage + c.redImage, 0);
    EXPECT_EQ(c.darkImage, 100 * 60);
}

TEST_F(EffectOrder, ExposureRunsAfterColours)
{
    s.WatermarkText.clear();
    s.WatermarkImage.clear();
    s.Brightness = 256;
    s.Saturation = 0;
    s.Exposure = 100;
    QImage frame = solid(2, 2, QColor(192, 0, 0)); // grey 64, then exposed to 125
    ApplyEffects(frame, s);
    // All three channels are equal, which shows the saturation step ran before the exposure step.
    EXPECT_EQ(bgr(frame, 1, 1), (std::array<int, 3>{125, 125, 125}));
}

TEST_F(EffectOrder, ImageIsReadForEveryFrameAndAMissingFileFails)
{
    // At brightness 255 the image loses one level, so full red reads back as 254, in B, G, R
    // order.
    s.Brightness = 255;
    s.WatermarkText.clear();
    QImage frame = solid(200, 60, Qt::black);
    ApplyEffects(frame, s);
    EXPECT_EQ(bgr(frame, 150, 30), (std::array<int, 3>{0, 0, 254}));

    // The image file is replaced between calls, and the next call shows the new blue.
    ASSERT_TRUE(solid(100, 60, QColor(0, 0, 255)).save(imagePath, "BMP"));
    frame = solid(200, 60, Qt::black);
    ApplyEffects(frame, s);
    EXPECT_EQ(bgr(frame, 150, 30), (std::array<int, 3>{254, 0, 0}));

    ASSERT_TRUE(QFile::remove(imagePath));
    frame = solid(200, 60, Qt::black);
    // A missing image file must throw, not be skipped.
    EXPECT_THROW(ApplyEffects(frame, s), std::runtime_error);
}

} // namespace
} // namespace zelvo
