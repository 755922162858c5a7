#pragma once

#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>

namespace zelvo::test {

// A frame whose first row holds every level 0..255 as grey pixels.
inline QImage greyRamp()
{
    QImage frame(256, 1, QImage::Format_BGR888);
    for (int i = 0; i < 256; ++i)
        frame.setPixelColor(i, 0, QColor(i, i, i));
    return frame;
}

inline QImage solid(int w, int h, QColor c)
{
    QImage frame(w, h, QImage::Format_BGR888);
    frame.fill(c);
    return frame;
}

// Every byte of every pixel random, the same for the same seed.
inline QImage noiseFrame(int w, int h, quint32 seed)
{
    QImage frame(w, h, QImage::Format_BGR888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            frame.scanLine(y)[x] = static_cast<uchar>(rng.bounded(256));
    return frame;
}

// Bytes of pixel (x, y) in memory order: blue, green, red.
inline std::array<int, 3> bgr(const QImage& frame, int x, int y)
{
    const uchar* p = frame.constScanLine(y) + x * 3;
    return {p[0], p[1], p[2]};
}

inline int countPixels(const QImage& frame, const QRect& area,
                       const std::function<bool(QColor)>& match)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += match(frame.pixelColor(x, y)) ? 1 : 0;
    return n;
}

} // namespace zelvo::test
