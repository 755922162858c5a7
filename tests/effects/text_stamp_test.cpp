// The text measured once and stamped by tables against the painter drawing it on every
// frame (DrawWatermarkText): the same bytes for fonts, sizes, colours, styles and places,
// on several frames in a row.
#include "effects/text_stamp.h"
#include "effects/watermark_text.h"

#include "effects_test_support.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using test::noiseFrame;
using test::solid;

// Draws with both on copies of each frame; false at the first frame that differs.
::testing::AssertionResult sameOnFrames(TTextStamp& stamp, const QString& text,
                                        const TWatermarkFont& font, int x, int y,
                                        const std::vector<QImage>& frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        QImage expected = frames[i].copy();
        QImage actual = frames[i].copy();
        DrawWatermarkText(expected, text, font, x, y);
        stamp.draw(actual);
        if (actual != expected) {
            int bytes = 0;
            for (int row = 0; row < expected.height(); ++row)
                for (int b = 0; b < expected.width() * 3; ++b)
                    bytes += expected.constScanLine(row)[b] != actual.constScanLine(row)[b];
            return ::testing::AssertionFailure()
                   << "frame " << i << ": " << bytes << " bytes differ";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<QImage> framesOf(int w, int h)
{
    QImage gradient(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            gradient.setPixelColor(x, y, QColor(x * 255 / w, y * 255 / h, (x + y) % 256));
    return {noiseFrame(w, h, 1), solid(w, h, Qt::black), gradient, noiseFrame(w, h, 2),
            solid(w, h, Qt::white)};
}

struct Style {
    bool bold, italic, underline, strikeOut;
};

TEST(TextStamp, SameBytesAsThePainterForFontsSizesColoursAndStyles)
{
    const char* families[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono",
                              "MS Sans Serif" /* missing: the default sans-serif face */};
    // 8 pt is the new job's size; 48 pt (64 px) the largest the painter keeps as glyphs,
    // 49 and 72 pt are filled as outlines.
    const int sizes[] = {6, 8, 12, 24, 48, 49, 72};
    const QColor colours[] = {Qt::white, Qt::black, QColor(255, 200, 30), QColor(0, 128, 255)};
    const Style styles[] = {{false, false, false, false}, {true, false, false, false},
                            {false, true, false, false},  {false, false, true, false},
                            {false, false, false, true},  {true, true, true, true}};
    const std::vector<QImage> frames = framesOf(641, 181);
    int row = 0;
    for (const char* family : families) {
        for (const int size : sizes) {
            // Not every combination: each size meets every colour and every style once
            // over the families.
            const QColor colour = colours[row % 4];
            const Style style = styles[row % 6];
            ++row;
            TWatermarkFont font;
            font.Name = QString::fromLatin1(family);
            font.Size = size;
            font.Color = colour;
            font.Bold = style.bold;
            font.Italic = style.italic;
            font.Underline = style.underline;
            font.StrikeOut = style.strikeOut;
            const QString text = QStringLiteral("Zelvo Wq ÄÖ 2026 fi");
            SCOPED_TRACE(testing::Message()
                         << family << " " << size << " pt " << colour.name().toStdString() << " b"
                         << style.bold << " i" << style.italic << " u" << style.underline << " s"
                         << style.strikeOut);
            TTextStamp stamp(text, font, 17, 9, TTextStamp::Use::Always);
            EXPECT_TRUE(sameOnFrames(stamp, text, font, 17, 9, frames));
            EXPECT_TRUE(stamp.stamping());
        }
    }
}

// Text cut by every edge of the frame, wholly outside it, with a line break, with
// characters the font lacks, and in a colour that is not opaque.
TEST(TextStamp, SameBytesAtTheEdgesAndForUnusualTexts)
{
    const struct Row {
        const char* name;
        QString text;
        int x, y, size;
        QColor colour;
    } rows[] = {
        {"left and top", QStringLiteral("Edge text"), -15, -8, 24, Qt::white},
        {"right and bottom", QStringLiteral("Edge text"), 300, 100, 30, Qt::yellow},
        {"outlines cut at the right", QStringLiteral("Big"), 280, 10, 72, Qt::white},
        {"right of the frame", QStringLiteral("gone"), 400, 10, 12, Qt::white},
        {"below the frame", QStringLiteral("gone"), 10, 500, 12, Qt::white},
        {"line break", QStringLiteral("one\ntwo\r\nthree"), 5, 5, 14, Qt::red},
        {"missing glyphs", QStringLiteral("日本語 ✓ Ω"), 5, 40, 18, Qt::white},
        {"half transparent", QStringLiteral("Glass"), 20, 20, 28, QColor(255, 255, 255, 128)},
    };
    const std::vector<QImage> frames = framesOf(321, 131);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TWatermarkFont font;
        font.Name = QStringLiteral("DejaVu Sans");
        font.Size = r.size;
        font.Color = r.colour;
        TTextStamp stamp(r.text, font, r.x, r.y, TTextStamp::Use::Always);
        EXPECT_TRUE(sameOnFrames(stamp, r.text, font, r.x, r.y, frames));
        EXPECT_TRUE(stamp.stamping());
    }
}

// A new frame size measures the text again; the tables of one size never reach frames of
// another. Frames of another format get the painter, converted as before.
TEST(TextStamp, FrameSizeChangesAreMeasuredAgain)
{
    TWatermarkFont font;
    font.Name = QStringLiteral("DejaVu Serif");
    font.Size = 20;
    font.Color = Qt::white;
    const QString text = QStringLiteral("Resize");
    TTextStamp stamp(text, font, 40, 30, TTextStamp::Use::Always);
    for (const QSize size : {QSize(200, 100), QSize(401, 203), QSize(200, 100), QSize(60, 40)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        EXPECT_TRUE(sameOnFrames(stamp, text, font, 40, 30,
                                 {noiseFrame(size.width(), size.height(), 4),
                                  noiseFrame(size.width(), size.height(), 5)}));
    }

    QImage expected = noiseFrame(90, 50, 6).convertToFormat(QImage::Format_RGB32);
    QImage actual = expected;
    DrawWatermarkText(expected, text, font, 4, 4);
    TTextStamp(text, font, 4, 4, TTextStamp::Use::Always).draw(actual);
    EXPECT_EQ(actual.format(), QImage::Format_BGR888);
    EXPECT_EQ(actual, expected);

    QImage untouched = noiseFrame(30, 20, 7).convertToFormat(QImage::Format_RGB32);
    TTextStamp(QString(), font, 0, 0, TTextStamp::Use::Always).draw(untouched);
    EXPECT_EQ(untouched.format(), QImage::Format_RGB32); // an empty text changes nothing
}

// Left to itself the stamp keeps the painter for text it draws quickly and takes the
// tables for text that is filled as outlines, after measuring the first frames.
TEST(TextStamp, LargeTextTurnsToTablesAfterTheFirstFrames)
{
    TWatermarkFont font;
    font.Name = QStringLiteral("DejaVu Sans");
    font.Size = 110; // about 147 px
    font.Bold = true;
    font.Color = Qt::white;
    const QString text = QStringLiteral("WATERMARK");
    TTextStamp stamp(text, font, 10, 10);
    std::vector<QImage> frames;
    for (quint32 seed = 1; seed <= 5; ++seed)
        frames.push_back(noiseFrame(1280, 240, seed));
    EXPECT_TRUE(sameOnFrames(stamp, text, font, 10, 10, frames));
    EXPECT_TRUE(stamp.stamping());
}

} // namespace
} // namespace zelvo
