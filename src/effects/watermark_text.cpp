/*
 * Turns the job's font values into a QFont, flattens the text to one line, and paints it with
 * QPainter. DrawWatermarkText chains these per call after making the frame 24-bit. TTextStamp
 * resolves the font and line once and reuses PaintWatermarkLine.
 */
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
    // A missing or empty family falls back to a sans-serif style hint.
    if (!font.Name.isEmpty() && QFontDatabase::hasFamily(font.Name)) {
        f.setFamily(font.Name);
    } else {
        f.setStyleHint(QFont::SansSerif);
        f.setFamily(QStringLiteral("sans-serif"));
    }
    // Points become pixels at 96 per inch: size 8 gives 8 × 96 / 72 = 10.67, rounded to 11 pixels.
    // A non-positive size uses 8.
    const int points = font.Size > 0 ? font.Size : 8;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0))));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    return f;
}

QString WatermarkLine(const QString& text)
{
    // One line: breaks typed or pasted into the text must not start further lines.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

void PaintWatermarkLine(QImage& frame, const QString& line, const QFont& font, const QColor& color,
                        int x, int y)
{
    QPainter painter(&frame);
    // If painting cannot start on this frame, the frame is left untouched.
    if (!painter.isActive())
        return;
    painter.setFont(font);
    painter.setPen(color);
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(font, &frame);
    // y marks the top of the text; adding the ascent gives the baseline that drawText takes.
    painter.drawText(QPoint(x, y + metrics.ascent()), line);
}

void DrawWatermarkText(QImage& frame, const QString& text, const TWatermarkFont& font, int x, int y)
{
    if (text.isEmpty() || !Ensure24Bit(frame))
        return;
    PaintWatermarkLine(frame, WatermarkLine(text), WatermarkQFont(font), font.Color, x, y);
}

} // namespace zelvo
