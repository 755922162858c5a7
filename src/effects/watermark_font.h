#pragma once

#include <QColor>
#include <QString>

namespace zelvo {

// The watermark text's font as plain values, so the job record stays copyable and the
// command-line converter needs no widgets. A family the system lacks falls back to the
// default sans-serif face at the same size when the text is drawn.
struct TWatermarkFont {
    QString Name = QStringLiteral("MS Sans Serif");
    int Size = 8; // points
    QColor Color = QColor(0, 0, 0);
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    bool operator==(const TWatermarkFont&) const = default;
};

} // namespace zelvo
