#include "effects/blend_image.h"

#include "effects/color_tables.h"

#include <QImageReader>

#include <algorithm>
#include <stdexcept>

namespace zelvo {

void BlendImage(QImage& frame, const QImage& image, int x, int y, int alpha, int style)
{
    if (image.isNull() || !Ensure24Bit(frame))
        return;
    QImage src = image;
    if (src.format() != frame.format())
        src = src.convertToFormat(frame.format());

    // Positions come from stored job records: a negative corner is clipped like the
    // right and bottom edges instead of addressing memory before the row.
    const int srcX = std::max(0, -x);
    const int srcY = std::max(0, -y);
    const int dstX = std::max(0, x);
    const int dstY = std::max(0, y);
    const long long cols =
        std::min<long long>(src.width() - srcX, static_cast<long long>(frame.width()) - dstX);
    const long long rows =
        std::min<long long>(src.height() - srcY, static_cast<long long>(frame.height()) - dstY);
    if (cols <= 0 || rows <= 0)
        return;

    const int bytes = static_cast<int>(cols) * 3;
    if (style == 1) {
        const int a = std::clamp(alpha, 0, 255);
        if (a == 0)
            return;
        const int keep = 256 - a;
        for (int r = 0; r < rows; ++r) {
            const uchar* p = src.constScanLine(srcY + r) + srcX * 3;
            uchar* f = frame.scanLine(dstY + r) + dstX * 3;
            for (int i = 0; i < bytes; ++i)
                f[i] = static_cast<uchar>((f[i] * keep + p[i] * a) >> 8);
        }
        return;
    }
    // Multiply: a 64K table of F*P/255 would not fit the cache as well as one division
    // by a constant, which compilers turn into a multiply and shift.
    for (int r = 0; r < rows; ++r) {
        const uchar* p = src.constScanLine(srcY + r) + srcX * 3;
        uchar* f = frame.scanLine(dstY + r) + dstX * 3;
        for (int i = 0; i < bytes; ++i)
            f[i] = static_cast<uchar>(static_cast<unsigned>(f[i]) * p[i] / 255u);
    }
}

QImage LoadOverlayImage(const QString& path)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(QStringLiteral("Cannot load the image %1: %2")
                                     .arg(path, reader.errorString())
                                     .toStdString());
    image.convertTo(QImage::Format_BGR888);
    return image;
}

} // namespace zelvo
