#pragma once

#include "effects/watermark_font.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

namespace zelvo {

// The watermark text of one job, drawn on frame after frame with exactly the pixels
// DrawWatermarkText gives. The font is resolved once. Where the painter's drawing is
// costly (large text is filled as outlines on every frame), the text is measured once per
// frame geometry instead: every pixel the painter touches and, for each kind of pixel, the
// level each colour channel comes out at for every level it goes in with. A frame then
// takes one table look-up per touched byte. The tables are used only when drawing both
// ways on two noise frames of that geometry gave the same bytes; otherwise, and for frames
// that are not 24-bit BGR, the painter draws.
class TTextStamp {
public:
    enum class Use {
        WhenCostly, // tables once the painter has proved slow on the first frames
        Always,     // tables from the first frame whenever they are exact
    };

    TTextStamp(const QString& text, const TWatermarkFont& font, int x, int y,
               Use use = Use::WhenCostly);

    // Same contract as DrawWatermarkText: nothing for an empty text, else the frame is made
    // 24-bit and the text drawn at (x, y).
    void draw(QImage& frame);

    // Whether frames of the current geometry get the tables.
    bool stamping() const { return state_ == State::Tables; }

private:
    enum class State { Measuring, Build, Painter, Tables };
    struct Geometry {
        int width = -1, height = -1;
        qsizetype bytesPerLine = 0;
        QImage::Format format = QImage::Format_Invalid;
        int dotsX = 0, dotsY = 0;
        qreal ratio = 0;
        bool operator==(const Geometry&) const = default;
    };
    struct Pixel {
        std::uint32_t offset; // from the frame's first byte
        std::uint32_t table;  // first byte of its kind's 768-byte table
    };

    static Geometry geometryOf(const QImage& frame);
    void paint(QImage& frame) const;
    void stampOn(QImage& frame) const;
    // Measures the text on frames shaped like this one; false when the tables would not
    // give the painter's bytes.
    bool build(const QImage& like);

    QString line_;
    QFont font_;
    QColor color_;
    int x_, y_;
    Use use_;

    Geometry geometry_;
    State state_ = State::Measuring;
    int measured_ = 0;
    std::chrono::nanoseconds fastest_ = std::chrono::nanoseconds::max();
    std::vector<Pixel> pixels_;
    std::vector<std::uint8_t> tables_;
};

} // namespace zelvo
