// Cost of each picture effect on a 1280x720 frame: median and best time of ROUNDS
// calls, each on a fresh copy of the same noise frame (the copy is not timed).
//
//   effects_bench [rounds]
#include "effects/apply_effects.h"
#include "effects/blend_image.h"
#include "effects/color_tables.h"
#include "effects/watermark_text.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zelvo;

namespace {

// Fills every byte of every row with a value from a generator seeded with 1, so each call with the
// same size yields the same pixels. BGR888 holds 3 bytes per pixel, hence w * 3 per row. Writing
// through scanLine(y) respects any row padding QImage adds past those bytes.
QImage noiseFrame(int w, int h)
{
    QImage frame(w, h, QImage::Format_BGR888);
    QRandomGenerator rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            frame.scanLine(y)[x] = static_cast<uchar>(rng.bounded(256));
    return frame;
}

// Runs op once per round and keeps the elapsed milliseconds, then sorts them. The median is the
// element at size / 2, so 100 rounds report index 50, the upper of the two middle values. The best
// time is the first element after sorting.
void measure(const char* name, const QImage& source, int rounds,
             const std::function<void(QImage&)>& op)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        // copy() makes a deep copy, so op's changes never reach source and every round starts from
        // the same pixels. The copy happens before the clock starts.
        QImage frame = source.copy();
        const auto start = std::chrono::steady_clock::now();
        op(frame);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.3f ms   best %7.3f ms\n", name, ms[ms.size() / 2], ms.front());
}

} // namespace

int main(int argc, char** argv)
{
    // A caller's own platform choice is kept. Otherwise the offscreen plugin lets QGuiApplication
    // start without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A missing or non-numeric argument gives atoi 0, which is raised to 1, so ms is never empty
    // when measure reads its median.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

    const QImage frame = noiseFrame(1280, 720);
    QTemporaryDir dir;
    const QString logoPath = dir.filePath(QStringLiteral("logo.bmp"));
    // The logo goes through a BMP file and LoadOverlayImage, so the blends use the image as the
    // loader returns it, not the generated QImage.
    noiseFrame(320, 180).save(logoPath, "BMP");
    const QImage logo = LoadOverlayImage(logoPath);
    const QImage fullOverlay = noiseFrame(1280, 720);

    TWatermarkFont font;
    font.Size = 24;
    font.Color = Qt::white;

    std::printf("1280x720 frame, %d rounds\n", rounds);
    measure("AdjustColors (b255 c30 s300)", frame, rounds,
            [](QImage& f) { AdjustColors(f, 255, 30, 300); });
    measure("ApplyExposure (100)", frame, rounds, [](QImage& f) { ApplyExposure(f, 100); });
    measure("BlendImage style 1, 320x180", frame, rounds,
            [&](QImage& f) { BlendImage(f, logo, 900, 500, 168, 1); });
    measure("BlendImage style 2, 320x180", frame, rounds,
            [&](QImage& f) { BlendImage(f, logo, 900, 500, 168, 2); });
    measure("BlendImage style 1, 1280x720", frame, rounds,
            [&](QImage& f) { BlendImage(f, fullOverlay, 0, 0, 168, 1); });
    measure("BlendImage style 2, 1280x720", frame, rounds,
            [&](QImage& f) { BlendImage(f, fullOverlay, 0, 0, 168, 2); });
    // This lambda ignores the frame and times only the file load; the unused frame copy still
    // happens outside the clock.
    measure("LoadOverlayImage 320x180 .bmp", frame, rounds,
            [&](QImage&) { (void)LoadOverlayImage(logoPath); });
    measure("DrawWatermarkText 24 pt", frame, rounds, [&](QImage& f) {
        DrawWatermarkText(f, QStringLiteral("Zelvo watermark 2026"), font, 40, 40);
    });

    TEffectSettings all;
    all.WatermarkText = QStringLiteral("Zelvo watermark 2026");
    all.WatermarkFont = font;
    all.TextX = 40;
    all.TextY = 40;
    all.WatermarkImage = logoPath;
    all.ImageX = 900;
    all.ImageY = 500;
    all.Contrast = 30;
    all.Saturation = 300;
    all.Exposure = 100;
    measure("ApplyEffects, every effect", frame, rounds, [&](QImage& f) { ApplyEffects(f, all); });
    // Default-constructed settings, timing what ApplyEffects costs when the job sets nothing.
    measure("ApplyEffects, new job (no effect)", frame, rounds,
            [&](QImage& f) { ApplyEffects(f, TEffectSettings{}); });
    return 0;
}
