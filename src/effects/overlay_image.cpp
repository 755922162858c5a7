/*
 * Checks the file's PNG signature, rewinds, and hands the open file to readPngRows, which drives
 * libpng under a setjmp. libpng errors reach pngError, which copies the message into a PngError
 * and jumps back, so the reader returns Failed and the caller throws with that text. Files that
 * are not plain 8-bit PNGs, or that cannot be opened, come back as NotThisWay. They are then
 * loaded whole through LoadOverlayImage and cropped to the same bounds.
 */
#include "effects/overlay_image.h"

#include "effects/blend_image.h"

#include <QFile>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelvo {

namespace {

// Done means the image is filled, NotThisWay sends the caller to the whole-file loader, and Failed
// makes it throw.
enum class PngResult { Done, NotThisWay, Failed };

struct PngError {
    char text[200] = "";
};

// Must not return to libpng: after copying the message it jumps to the setjmp, where result still
// holds Failed.
extern "C" void pngError(png_structp png, png_const_charp message)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void pngWarning(png_structp, png_const_charp) {}

// The libpng part, kept free of objects with destructors: an error jumps back to the
// setjmp below. `image` belongs to the caller and is only assigned here.
PngResult readPngRows(std::FILE* file, int keepWidth, int keepHeight, QImage* image,
                      PngError* error)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
    if (!png)
        return PngResult::NotThisWay;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PngResult::NotThisWay;
    }
    // Volatile because both are changed after setjmp and read after a jump; row must still be
    // freed if png_read_row fails.
    png_bytep volatile row = nullptr;
    volatile PngResult result = PngResult::Failed;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = 0, interlace = 0;
        png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
        // Interlaced rows arrive in passes, 16-bit samples round differently: read whole.
        if (interlace != PNG_INTERLACE_NONE || depth > 8 || png_get_valid(png, info, PNG_INFO_gAMA)) {
            result = PngResult::NotThisWay;
        } else {
            // Expanding palettes and low depths, greying to RGB, dropping alpha and swapping to
            // BGR make each row 3 bytes per pixel, matching Format_BGR888.
            png_set_expand(png);
            png_set_gray_to_rgb(png);
            png_set_strip_alpha(png);
            png_set_bgr(png);
            png_read_update_info(png, info);
            // For example, a 4000-pixel-wide picture at x = 100 on a 1920-wide frame keeps 1820
            // columns; a corner past the edge still keeps 1.
            const int w = std::min<long long>(width, std::max(1, keepWidth));
            const int h = std::min<long long>(height, std::max(1, keepHeight));
            *image = QImage(w, h, QImage::Format_BGR888);
            row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
            if (image->isNull() || !row) {
                // The result stays Failed, so the caller throws with this text.
                std::snprintf(error->text, sizeof error->text, "out of memory");
            } else {
                // Only the first h rows are read; the rest of the file is never decoded.
                for (int r = 0; r < h; ++r) {
                    png_read_row(png, row, nullptr);
                    std::memcpy(image->scanLine(r), row, size_t(w) * 3);
                }
                result = PngResult::Done;
            }
        }
    }
    if (row)
        png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

} // namespace

QImage LoadOverlayPart(const QString& path, int x, int y, QSize frame)
{
    // A frame without a positive size skips the PNG path and the crop, so the picture comes back
    // whole.
    const bool sized = frame.width() > 0 && frame.height() > 0;
    // Past the frame's right and bottom edges nothing is drawn, whatever the corner.
    const int keepWidth = sized ? frame.width() - x : 0;
    const int keepHeight = sized ? frame.height() - y : 0;
    if (sized) {
        if (std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb")) {
            unsigned char signature[8] = {};
            const bool png = std::fread(signature, 1, 8, file) == 8 && !png_sig_cmp(signature, 0, 8);
            QImage image;
            PngError error;
            PngResult result = PngResult::NotThisWay;
            // The reader starts at the signature, so the file is rewound; if that fails, the
            // result stays NotThisWay.
            if (png && std::fseek(file, 0, SEEK_SET) == 0)
                result = readPngRows(file, keepWidth, keepHeight, &image, &error);
            std::fclose(file);
            if (result == PngResult::Done)
                return image;
            if (result == PngResult::Failed)
                throw std::runtime_error(QStringLiteral("Cannot load the image %1: %2")
                                             .arg(path, QString::fromLocal8Bit(error.text))
                                             .toStdString());
        }
    }
    QImage image = LoadOverlayImage(path);
    // The same bounds as the PNG path, at least 1 by 1.
    if (sized)
        image = image.copy(0, 0, std::max(1, std::min(image.width(), keepWidth)),
                           std::max(1, std::min(image.height(), keepHeight)));
    return image;
}

} // namespace zelvo
