#include "effects/blend_image.h"
#include "effects/overlay_image.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvo {
namespace {

// 64x48 with every pixel different and, where the format has it, changing alpha.
QImage pattern(QImage::Format format)
{
    QImage argb(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            argb.setPixel(x, y, qRgba(x * 4, y * 5, (x * y) % 256, 255 - (x + y) * 2));
    if (format == QImage::Format_Indexed8)
        return argb.convertToFormat(format, Qt::ThresholdDither);
    return argb.convertToFormat(format);
}

// The part read for a conversion is exactly the same part of the whole picture, for every
// kind of PNG (those read row by row and those read whole) and every place of the corner.
TEST(OverlayPart, SamePixelsAsTheWholePicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    const struct {
        const char* name;
        QImage::Format format;
    } kinds[] = {{"rgb", QImage::Format_RGB888},          {"rgba", QImage::Format_ARGB32},
                 {"gray", QImage::Format_Grayscale8},     {"palette", QImage::Format_Indexed8},
                 {"gray16", QImage::Format_Grayscale16},  {"rgba64", QImage::Format_RGBA64},
                 {"mono", QImage::Format_Mono}};
    for (const auto& k : kinds) {
        const QString file = dir.filePath(QString::fromLatin1(k.name) + ".png");
        ASSERT_TRUE(pattern(k.format).save(file, "PNG")) << k.name;
        files << file;
    }
    // Interlaced rows come in passes; a JPEG is no PNG at all.
    const QString interlaced = dir.filePath("interlaced.png");
    QProcess convert;
    convert.start("convert", {files[1], "-interlace", "PNG", interlaced});
    ASSERT_TRUE(convert.waitForFinished(30000) && convert.exitCode() == 0);
    files << interlaced;
    const QString jpeg = dir.filePath("photo.jpg");
    ASSERT_TRUE(pattern(QImage::Format_RGB888).save(jpeg, "JPG", 90));
    files << jpeg;

    const struct {
        int x, y;
        QSize frame;
        QSize kept;
    } places[] = {
        {10, 5, QSize(40, 30), QSize(30, 25)},   // cut at the right and bottom edges
        {0, 0, QSize(640, 480), QSize(64, 48)},  // smaller than the frame: all of it
        {-8, -4, QSize(40, 30), QSize(48, 34)},  // left of and above the frame
        {100, 0, QSize(40, 30), QSize(1, 30)},   // right of the frame: nothing to draw
        {0, 0, QSize(), QSize(64, 48)},          // frame size unknown: the whole picture
    };
    for (const QString& file : files) {
        const QImage whole = LoadOverlayImage(file);
        for (const auto& p : places) {
            SCOPED_TRACE(file.toStdString() + " at " + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            const QImage part = LoadOverlayPart(file, p.x, p.y, p.frame);
            ASSERT_EQ(part.size(), p.kept);
            EXPECT_EQ(part.format(), QImage::Format_BGR888);
            EXPECT_EQ(part, whole.copy(0, 0, p.kept.width(), p.kept.height()));
        }
    }
}

TEST(OverlayPart, FilesThatAreNoPictureThrowWithTheirName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath("notes.png");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture\n");
    f.close();
    // A PNG cut off inside the rows that are needed.
    const QString whole = dir.filePath("whole.png");
    ASSERT_TRUE(pattern(QImage::Format_RGB888).save(whole, "PNG", 0));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = dir.filePath("cut.png");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 3));
    out.close();

    for (const QString& file : {text, cut, dir.filePath("missing.png")}) {
        try {
            LoadOverlayPart(file, 0, 0, QSize(64, 48));
            ADD_FAILURE() << "no error for " << file.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(file)) << e.what();
        }
    }
}

} // namespace
} // namespace zelvo
