#include "effects/watermark_text.h"

#include "effects/color_tables.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelvo {

QFont WatermarkQFont(const TWatermarkFont& font)
{
    QFont f;
    if (!font.Name.isEmpty() && QFontDatabase::hasFamily(font.Name)) {
        f.setFamily(font.Name);
    } else {
        f.setStyleHint(QFont::SansSerif);
        f.setFamily(QStringLiteral("sans-serif"));
    }
    const int points = font.Size > 0 ? font.Size : 8;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0))));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    return f;
}

void DrawWatermarkText(QImage& frame, const QString& text, const TWatermarkFont& font, int x, int y)
{
    if (text.isEmpty() || !Ensure24Bit(frame))
        return;
    // One line: breaks typed or pasted into the text must not start further lines.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));

    QPainter painter(&frame);
    if (!painter.isActive())
        return;
    const QFont qfont = WatermarkQFont(font);
    painter.setFont(qfont);
    painter.setPen(font.Color);
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(qfont, &frame);
    painter.drawText(QPoint(x, y + metrics.ascent()), line);
}

} // namespace zelvo
