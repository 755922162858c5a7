/*
 * Checks BlendImage, which draws a small picture into a 24-bit frame at a given corner, and
 * LoadOverlayImage, which reads a picture file into 24-bit form. Each case blends onto a frame
 * from solid and reads back blue, green and red bytes with bgr.
 */
#include "effects/blend_image.h"

#include "effects_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

using test::bgr;
using test::solid;

TEST(BlendImage, StylesPerChannel)
{
    struct Row {
        int style, alpha;
        QColor frame, image;
        std::array<int, 3> out; // blue, green, red
    };
    // The expected bytes follow two rules. Style 1 mixes frame and image by alpha out of 256: 100
    // with 200 at 168 gives (8800+33600)/256 = 165, and at 255 white reaches only 254. Every other
    // style multiplies each frame channel by the image channel and ignores alpha: red 200 under
    // 128 gives 100, and under 255 stays 200.
    const Row rows[] = {
        {1, 0, QColor(10, 20, 30), QColor(200, 200, 200), {30, 20, 10}},
        {1, 168, QColor(100, 100, 100), QColor(200, 200, 200), {165, 165, 165}},
        {1,
         255,
         QColor(0, 0, 0),
         QColor(255, 255, 255),
         {254, 254, 254}}, // 1/256 of the frame stays
        {1, 255, QColor(255, 255, 255), QColor(0, 0, 0), {0, 0, 0}},
        {2, 0, QColor(200, 100, 50), QColor(128, 128, 128), {25, 50, 100}}, // alpha ignored
        {2, 168, QColor(200, 100, 50), QColor(255, 255, 255), {50, 100, 200}},
        {2, 168, QColor(200, 100, 50), QColor(0, 0, 0), {0, 0, 0}},
        {7, 168, QColor(200, 100, 50), QColor(128, 128, 128), {25, 50, 100}}, // any style but 1
    };
    for (const Row& r : rows) {
        QImage frame = solid(4, 4, r.frame);
        // The 2x2 image at (1,1) covers pixels 1..2, so (2,2) is blended while (0,0) and (3,3)
        // must keep the frame colour.
        BlendImage(frame, solid(2, 2, r.image), 1, 1, r.alpha, r.style);
        EXPECT_EQ(bgr(frame, 2, 2), r.out) << "style " << r.style << " alpha " << r.alpha;
        EXPECT_EQ(frame.pixelColor(0, 0), r.frame);
        EXPECT_EQ(frame.pixelColor(3, 3), r.frame);
    }
}

TEST(BlendImage, ClipsToTheFrame)
{
    struct Row {
        int x, y;
        QRect covered; // frame pixels the image reaches; empty = none
    };
    // Each covered rectangle is the overlap of the 6x4 image with the 10x10 frame. At (7,8) only 3
    // columns and 2 rows remain, and at (-2,-1) columns 0..3 and rows 0..2 remain.
    const Row rows[] = {
        {7, 8, QRect(7, 8, 3, 2)}, // wider and taller than what is left: cut right and bottom
        {10, 0, QRect()},          // at 100 % of the width: zero columns
        {0, 10, QRect()},
        {-2, -1, QRect(0, 0, 4, 3)}, // a stored negative corner is clipped, not read before the row
        {-6, 0, QRect()},
        {2, 3, QRect(2, 3, 6, 4)},
    };
    QImage image = solid(6, 4, Qt::white);
    image.setPixelColor(5, 3, QColor(0, 0, 255)); // bottom-right corner marks the alignment
    for (const Row& r : rows) {
        QImage frame = solid(10, 10, Qt::black);
        BlendImage(frame, image, r.x, r.y, 255, 1);
        // White at alpha 255 becomes 254, never black, so a count over the whole frame catches any
        // write outside the covered area.
        const int changed =
            test::countPixels(frame, frame.rect(), [](QColor c) { return c != Qt::black; });
        EXPECT_EQ(changed, r.covered.width() * r.covered.height()) << r.x << "," << r.y;
        if (!r.covered.isEmpty()) {
            EXPECT_EQ(test::countPixels(frame, r.covered, [](QColor c) { return c != Qt::black; }),
                      r.covered.width() * r.covered.height());
            // The marked pixel sits at offset (5,3) and is checked only where clipping keeps it:
            // at (-2,-1) it lands on (3,2), while at (7,8) it would be at (12,11).
            const int cornerX = r.x + 5, cornerY = r.y + 3;
            if (frame.rect().contains(cornerX, cornerY)) {
                EXPECT_EQ(bgr(frame, cornerX, cornerY), (std::array<int, 3>{254, 0, 0}));
            }
        }
    }
}

TEST(BlendImage, TakesAnImageOfAnotherFormat)
{
    QImage frame = solid(4, 4, Qt::black);
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(QColor(0, 255, 0));
    BlendImage(frame, image, 0, 0, 255, 1);
    EXPECT_EQ(bgr(frame, 1, 1), (std::array<int, 3>{0, 254, 0}));
}

TEST(LoadOverlayImage, ReadsBitmapAs24BitAndRefusesMissingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("logo.bmp"));
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(QColor(10, 20, 30));
    ASSERT_TRUE(source.save(path, "BMP"));

    // The BMP saved from ARGB32 comes back as BGR888 of the same size, with red 10, green 20 and
    // blue 30 stored as bytes 30, 20, 10.
    const QImage loaded = LoadOverlayImage(path);
    EXPECT_EQ(loaded.format(), QImage::Format_BGR888);
    EXPECT_EQ(loaded.size(), QSize(3, 2));
    EXPECT_EQ(bgr(loaded, 2, 1), (std::array<int, 3>{30, 20, 10}));

    // A missing file and a file whose bytes are no picture both throw std::runtime_error.
    EXPECT_THROW(LoadOverlayImage(dir.filePath(QStringLiteral("missing.bmp"))), std::runtime_error);
    QFile junk(dir.filePath(QStringLiteral("junk.bmp")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_THROW(LoadOverlayImage(junk.fileName()), std::runtime_error);
}

} // namespace
} // namespace zelvo
