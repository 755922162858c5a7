#pragma once

#include "effects/watermark_font.h"

#include <QFont>
#include <QImage>
#include <QString>

namespace zelvo {

// The Qt font for a watermark font. The size is in points at 96 dots per inch, the
// resolution the positions were measured at, so a given size covers the same pixels on
// every frame whatever the image's own resolution. A family the system lacks falls back
// to the default sans-serif face at the same size.
QFont WatermarkQFont(const TWatermarkFont& font);

// The text as the one line that is drawn: line breaks become blanks.
QString WatermarkLine(const QString& text);

// The painter's drawing of one line with its top-left corner at (x, y) on a 24-bit frame.
void PaintWatermarkLine(QImage& frame, const QString& line, const QFont& font, const QColor& color,
                        int x, int y);

// Draws the text as one line with its top-left corner at (x, y), without a background.
void DrawWatermarkText(QImage& frame, const QString& text, const TWatermarkFont& font, int x,
                       int y);

} // namespace zelvo
