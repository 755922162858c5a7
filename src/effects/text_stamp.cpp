#include "effects/text_stamp.h"

#include "effects/color_tables.h"
#include "effects/watermark_text.h"

#include <QFontMetrics>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace zelvo {

namespace {

using Clock = std::chrono::steady_clock;

// A painter that needs this long per frame on the first frames (large text, filled as
// outlines) is replaced; below it the tables' set-up would not pay back soon.
constexpr auto kCostly = std::chrono::microseconds(500);
constexpr int kMeasuredFrames = 3;
// Kinds of pixels (distinct coverages) in practice stay below 256; far more would mean
// the painter does not work pixel by pixel.
constexpr std::size_t kMaxKinds = 4096;
constexpr int kTableBytes = 768;

QImage shapedLike(const QImage& like, int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.setDotsPerMeterX(like.dotsPerMeterX());
    image.setDotsPerMeterY(like.dotsPerMeterY());
    image.setDevicePixelRatio(like.devicePixelRatio());
    return image;
}

void fillNoise(QImage& image, std::uint64_t seed)
{
    uchar* p = image.bits();
    const qsizetype n = image.sizeInBytes();
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qsizetype i = 0; i < n; i += 8) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        std::memcpy(p + i, &s, static_cast<std::size_t>(std::min<qsizetype>(8, n - i)));
    }
}

bool samePixels(const QImage& a, const QImage& b)
{
    const std::size_t rowBytes = static_cast<std::size_t>(a.width()) * 3;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0)
            return false;
    return true;
}

} // namespace

TTextStamp::TTextStamp(const QString& text, const TWatermarkFont& font, int x, int y, Use use)
    : line_(WatermarkLine(text)), color_(font.Color), x_(x), y_(y), use_(use)
{
    // Fonts need the GUI application, which jobs without text may run without.
    if (!line_.isEmpty())
        font_ = WatermarkQFont(font);
}

TTextStamp::Geometry TTextStamp::geometryOf(const QImage& frame)
{
    return {frame.width(),         frame.height(),        frame.bytesPerLine(),    frame.format(),
            frame.dotsPerMeterX(), frame.dotsPerMeterY(), frame.devicePixelRatio()};
}

void TTextStamp::paint(QImage& frame) const
{
    PaintWatermarkLine(frame, line_, font_, color_, x_, y_);
}

void TTextStamp::draw(QImage& frame)
{
    if (line_.isEmpty() || !Ensure24Bit(frame))
        return;
    const Geometry g = geometryOf(frame);
    if (!(g == geometry_)) {
        geometry_ = g;
        pixels_.clear();
        tables_.clear();
        measured_ = 0;
        fastest_ = std::chrono::nanoseconds::max();
        state_ = g.format != QImage::Format_BGR888 ? State::Painter
                 : use_ == Use::Always             ? State::Build
                                                   : State::Measuring;
    }
    if (state_ == State::Build)
        state_ = build(frame) ? State::Tables : State::Painter;
    switch (state_) {
    case State::Tables: stampOn(frame); return;
    case State::Measuring: {
        const auto start = Clock::now();
        paint(frame);
        fastest_ = std::min<std::chrono::nanoseconds>(fastest_, Clock::now() - start);
        if (++measured_ == kMeasuredFrames)
            state_ = fastest_ >= kCostly ? State::Build : State::Painter;
        return;
    }
    default: paint(frame);
    }
}

void TTextStamp::stampOn(QImage& frame) const
{
    uchar* bits = frame.bits();
    const std::uint8_t* tables = tables_.data();
    for (const Pixel& px : pixels_) {
        uchar* q = bits + px.offset;
        const std::uint8_t* t = tables + px.table;
        q[0] = t[q[0]];
        q[1] = t[256 + q[1]];
        q[2] = t[512 + q[2]];
    }
}

bool TTextStamp::build(const QImage& like)
{
    // Far-off positions would overflow the rectangle maths; the painter clips them anyway.
    constexpr int kFar = 1 << 24;
    if (x_ < -kFar || x_ > kFar || y_ < -kFar || y_ > kFar || like.width() > kFar ||
        like.height() > kFar || like.sizeInBytes() > qsizetype(UINT32_MAX))
        return false;
    const QFontMetrics metrics(font_, &like);
    // Italic overhangs, underlines and marks outside the measured box stay within a margin
    // of the font's size; a touched pixel on the margin's edge refuses the tables below.
    const int margin = std::max(font_.pixelSize(), 0) + 4;
    const QRect box = metrics.boundingRect(line_).translated(x_, y_ + metrics.ascent());
    const QRect area = box.adjusted(-margin, -margin, margin, margin).intersected(like.rect());

    std::vector<Pixel> pixels;
    std::vector<std::uint8_t> tables;
    if (!area.isEmpty()) {
        const int w = area.width(), h = area.height();
        const int px = x_ - area.x(), py = y_ - area.y();
        // Which pixels the text covers and how much: white on a transparent picture (the
        // alpha is the coverage), and the job's colour on black and on white.
        QImage cover = shapedLike(like, w, h, QImage::Format_ARGB32_Premultiplied);
        QImage onBlack = shapedLike(like, w, h, QImage::Format_BGR888);
        QImage onWhite = shapedLike(like, w, h, QImage::Format_BGR888);
        QImage probe = shapedLike(like, w, h, QImage::Format_BGR888);
        if (cover.isNull() || onBlack.isNull() || onWhite.isNull() || probe.isNull())
            return false;
        cover.fill(Qt::transparent);
        onBlack.fill(Qt::black);
        onWhite.fill(Qt::white);
        PaintWatermarkLine(cover, line_, font_, Qt::white, px, py);
        PaintWatermarkLine(onBlack, line_, font_, color_, px, py);
        PaintWatermarkLine(onWhite, line_, font_, color_, px, py);

        // Pixels that look alike in all three are taken as one kind; the calibration below
        // and the check on noise frames refuse the tables when they are not.
        std::map<std::array<std::uint8_t, 7>, int> kindOfKey;
        std::vector<int> kindSize;
        struct Touched {
            int x, y, kind, rank;
        };
        std::vector<Touched> touched;
        for (int y = 0; y < h; ++y) {
            const auto* c = reinterpret_cast<const QRgb*>(cover.constScanLine(y));
            const uchar* b = onBlack.constScanLine(y);
            const uchar* wh = onWhite.constScanLine(y);
            for (int x = 0; x < w; ++x, b += 3, wh += 3) {
                const auto alpha = static_cast<std::uint8_t>(qAlpha(c[x]));
                if (!alpha && !b[0] && !b[1] && !b[2] && wh[0] == 255 && wh[1] == 255 &&
                    wh[2] == 255)
                    continue;
                const bool onEdge = (x == 0 && area.left() > 0) ||
                                    (x == w - 1 && area.right() < like.width() - 1) ||
                                    (y == 0 && area.top() > 0) ||
                                    (y == h - 1 && area.bottom() < like.height() - 1);
                if (onEdge)
                    return false;
                const std::array<std::uint8_t, 7> key{alpha, b[0], b[1], b[2], wh[0], wh[1], wh[2]};
                const auto [it, added] = kindOfKey.try_emplace(key, int(kindSize.size()));
                if (added) {
                    if (kindSize.size() == kMaxKinds)
                        return false;
                    kindSize.push_back(0);
                }
                touched.push_back({x, y, it->second, kindSize[std::size_t(it->second)]++});
            }
        }

        // Calibration: each draw gives every touched byte another level, the pixels of one
        // kind taking consecutive ones, so a kind of n pixels has seen all 256 levels of
        // each channel after 256 / n draws. The channels start a third apart, so a pixel
        // whose channels were not independent would contradict itself.
        int draws = 0;
        for (const int n : kindSize)
            draws = std::max(draws, (255 + n) / n);
        const auto levelOf = [&](int draw, const Touched& t, int channel) {
            return static_cast<std::uint8_t>(
                (draw * kindSize[std::size_t(t.kind)] + t.rank + channel * 85) & 255);
        };
        std::vector<std::int16_t> learnt(kindSize.size() * kTableBytes, -1);
        probe.fill(QColor(128, 128, 128));
        for (int draw = 0; draw < draws; ++draw) {
            for (const Touched& t : touched) {
                uchar* q = probe.scanLine(t.y) + 3 * t.x;
                for (int ch = 0; ch < 3; ++ch)
                    q[ch] = levelOf(draw, t, ch);
            }
            PaintWatermarkLine(probe, line_, font_, color_, px, py);
            for (const Touched& t : touched) {
                const uchar* q = probe.constScanLine(t.y) + 3 * t.x;
                for (int ch = 0; ch < 3; ++ch) {
                    std::int16_t& known = learnt[std::size_t(t.kind) * kTableBytes +
                                                 std::size_t(ch) * 256 + levelOf(draw, t, ch)];
                    if (known < 0)
                        known = q[ch];
                    else if (known != q[ch])
                        return false;
                }
            }
        }
        tables.resize(learnt.size());
        for (std::size_t i = 0; i < learnt.size(); ++i) {
            if (learnt[i] < 0)
                return false;
            tables[i] = static_cast<std::uint8_t>(learnt[i]);
        }
        pixels.reserve(touched.size());
        for (const Touched& t : touched)
            pixels.push_back({static_cast<std::uint32_t>((area.y() + t.y) * like.bytesPerLine() +
                                                         (area.x() + t.x) * 3),
                              static_cast<std::uint32_t>(t.kind * kTableBytes)});
    }

    // The check: both ways on two noise frames of this geometry.
    std::swap(pixels_, pixels);
    std::swap(tables_, tables);
    bool same = true;
    for (std::uint64_t seed = 1; same && seed <= 2; ++seed) {
        QImage painted = shapedLike(like, like.width(), like.height(), like.format());
        if (painted.isNull() || painted.bytesPerLine() != like.bytesPerLine()) {
            same = false;
            break;
        }
        fillNoise(painted, seed);
        QImage stamped = painted.copy();
        paint(painted);
        stampOn(stamped);
        same = samePixels(painted, stamped);
    }
    if (!same) {
        pixels_.clear();
        tables_.clear();
    }
    return same;
}

} // namespace zelvo
