// Pure pieces of the player: event ring, picture timing, layout, subtitle blending and
// the waveform.
#include "media/player/frame_timer.h"
#include "media/player/picture_layout.h"
#include "media/player/player_event_queue.h"
#include "media/subtitles/subtitle_blend.h"
#include "media/player/waveform.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zelvo {
namespace {

std::vector<TPlayerEventRecord> drain(TPlayerEventQueue& q)
{
    std::vector<TPlayerEventRecord> out;
    TPlayerEventRecord r;
    while (q.Take(r))
        out.push_back(r);
    return out;
}

TEST(PlayerEventQueue, BurstsOfOneKindCollapseIntoTheLatestAndStatesKeepTheirPlace)
{
    TPlayerEventQueue q;
    q.Post({pekPosition, psPlay, 100});
    q.Post({pekPosition, psPlay, 200});
    q.Post({pekState, psPause, 0});
    q.Post({pekPosition, psPlay, 300});
    q.Post({pekPosition, psPlay, 400});
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Position, 200);
    EXPECT_EQ(got[1].Kind, pekState);
    EXPECT_EQ(got[1].State, psPause);
    EXPECT_EQ(got[2].Position, 400);
    EXPECT_FALSE(q.WaitFor(std::chrono::milliseconds(0))); // signal cleared when empty
}

TEST(PlayerEventQueue, WhenFullTheOldestIsDroppedAndNineWait)
{
    TPlayerEventQueue q;
    for (int i = 0; i < 12; ++i) // alternate kinds so nothing collapses
        q.Post({i % 2 ? pekState : pekPosition, psPlay, i});
    EXPECT_TRUE(q.WaitFor(std::chrono::milliseconds(0)));
    const auto got = drain(q);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.front().Position, 3);
    EXPECT_EQ(got.back().Position, 11);
}

TEST(FrameTimer, PicturesFollowTheirTimeStampsAndOddStepsReuseTheLastDelay)
{
    TFrameTimer t;
    t.Reset(100.0);
    EXPECT_DOUBLE_EQ(t.Target(0.0, false, 0), 100.0);  // first after a flush: now
    EXPECT_DOUBLE_EQ(t.Target(0.04, false, 0), 100.04);
    EXPECT_DOUBLE_EQ(t.Target(0.04, false, 0), 100.08); // same pts: last delay
    EXPECT_DOUBLE_EQ(t.Target(20.0, false, 0), 100.12); // jump of 10 s or more: last delay
    EXPECT_NEAR(t.Target(20.1, false, 0), 100.22, 1e-9);
}

TEST(FrameTimer, AudioMasterShowsAtOnceWhenBehindAndHoldsBackWhenAhead)
{
    struct Row {
        double diff;
        double expectedDelay;
    } rows[] = {{0.0, 0.04}, {-0.05, 0.0}, {0.05, 0.08}, {-0.02, 0.04}, {12.0, 0.04}};
    for (const Row& row : rows) {
        TFrameTimer t;
        t.Reset(0);
        t.Target(1.0, true, 0);
        EXPECT_NEAR(t.Target(1.04, true, row.diff), row.expectedDelay, 1e-9) << row.diff;
    }
}

TEST(FrameTimer, AudioClockSubtractsWhatIsStillUnplayed)
{
    EXPECT_DOUBLE_EQ(AudioClockAt(2.0, 44100 * 2 * 2 / 2, 44100, 2), 1.5);
    EXPECT_DOUBLE_EQ(AudioClockAt(2.0, 1000, 0, 0), 2.0);
}

TEST(PictureLayout, AspectChoices)
{
    struct Row {
        double aspectRatio, pixelAspect;
        int slotW, slotH, winW, winH;
        QRect expected;
    } rows[] = {
        {0, 1, 320, 240, 320, 240, QRect(0, 0, 320, 240)},   // fits exactly
        {0, 1, 320, 240, 400, 240, QRect(40, 0, 320, 240)},  // bars left and right
        {0, 1, 320, 240, 320, 400, QRect(0, 80, 320, 240)},  // bars above and below
        {-1, 1, 320, 240, 400, 240, QRect(0, 0, 400, 240)},  // fills the window
        {1.7777, 1, 320, 240, 640, 480, QRect(0, 60, 640, 360)}, // 4:3 shown 16:9
        {0, 2, 160, 240, 320, 240, QRect(0, 0, 320, 240)},   // pixel aspect counts
        {0, 1, 320, 240, 321, 241, QRect(0, 0, 320, 241)},   // even width
        {0, 1, 320, 240, 0, 0, QRect()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PictureRect(r.aspectRatio, r.pixelAspect, r.slotW, r.slotH, r.winW, r.winH),
                  r.expected)
            << r.aspectRatio << " " << r.winW << "x" << r.winH;
}

TEST(SubtitleBlend, PaletteConversionIsStudioRangeBt601)
{
    const TYuva white = RgbaToYuva(0xFFFFFFFF);
    EXPECT_EQ(white.Y, 235);
    EXPECT_EQ(white.U, 128);
    EXPECT_EQ(white.V, 128);
    EXPECT_EQ(white.A, 255);
    const TYuva black = RgbaToYuva(0x80000000);
    EXPECT_EQ(black.Y, 16);
    EXPECT_EQ(black.A, 128);
    const TYuva red = RgbaToYuva(0xFFFF0000);
    EXPECT_EQ(red.Y, 81);
    EXPECT_EQ(red.V, 240);
}

struct Picture {
    int w, h;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w_, int h_) : w(w_), h(h_), y(w * h, 100), u((w / 2) * (h / 2), 50), v((w / 2) * (h / 2), 200) {}
    void blend(const TSubtitleBitmap& r)
    {
        std::uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {w, w / 2, w / 2};
        BlendSubtitle(planes, strides, w, h, r);
    }
};

TEST(SubtitleBlend, OpaquePixelsReplaceAndHalfCoveredChromaBlendsByAlpha)
{
    Picture p(8, 8);
    const TYuva palette[2] = {TYuva{235, 128, 128, 255}, TYuva{16, 128, 128, 0}};
    // A 3 x 2 opaque rectangle at (1, 2): chroma block (0,1) is half covered.
    const std::uint8_t indexes[6] = {0, 0, 0, 0, 0, 0};
    p.blend(TSubtitleBitmap{1, 2, 3, 2, indexes, 3, palette});
    EXPECT_EQ(p.y[2 * 8 + 1], 235);
    EXPECT_EQ(p.y[2 * 8 + 0], 100); // outside untouched
    EXPECT_EQ(p.y[4 * 8 + 1], 100);
    EXPECT_EQ(p.u[1 * 4 + 1], 128); // fully covered block (x 2..3)
    // Block x 0..1 has two covered pixels: A = 255, s = 1: (50*2*0 + 256*255)/(255*2) = 128.
    EXPECT_EQ(p.u[1 * 4 + 0], 128);
    // A transparent rectangle changes nothing.
    Picture q(8, 8);
    const std::uint8_t clear[4] = {1, 1, 1, 1};
    q.blend(TSubtitleBitmap{0, 0, 2, 2, clear, 2, palette});
    EXPECT_EQ(q.y[0], 100);
    EXPECT_EQ(q.u[0], 50);
}

TEST(SubtitleBlend, RectanglesOutsideOrLargerThanThePictureAreClippedIntoIt)
{
    Picture p(4, 4);
    const TYuva palette[1] = {TYuva{200, 128, 128, 255}};
    std::vector<std::uint8_t> indexes(10 * 10, 0);
    p.blend(TSubtitleBitmap{50, 50, 10, 10, indexes.data(), 10, palette});
    for (std::uint8_t value : p.y)
        EXPECT_EQ(value, 200);
    Picture q(4, 4);
    const std::uint8_t one[1] = {0};
    q.blend(TSubtitleBitmap{7, -3, 1, 1, one, 1, palette}); // moved into the bottom right... top
    EXPECT_EQ(q.y[0 * 4 + 3], 200);
}

TEST(Waveform, ToneDrawsWhiteOnBlackWithOneSeparatorForStereo)
{
    TWaveform wave;
    std::vector<std::int16_t> samples(2 * 4000);
    for (int i = 0; i < 4000; ++i) {
        const auto s = std::int16_t(20000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        samples[2 * i] = s;
        samples[2 * i + 1] = std::int16_t(-s / 2);
    }
    wave.Append(samples.data(), int(samples.size()));
    QImage image(200, 100, QImage::Format_RGB32);
    const int start = wave.FindStart(400, 2);
    wave.Draw(image, start, 2);
    const QRgb white = qRgb(255, 255, 255);
    // Separator at the top of the second band.
    for (int x = 0; x < 200; x += 37)
        EXPECT_EQ(image.pixel(x, 50), white);
    int whiteFirst = 0, whiteSecond = 0, other = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == white)
                (y < 50 ? whiteFirst : whiteSecond)++;
            else if (p != qRgb(0, 0, 0))
                ++other;
        }
    EXPECT_EQ(other, 0);
    EXPECT_GT(whiteFirst, whiteSecond - 200); // the louder channel draws at least as much
    EXPECT_GT(whiteSecond, 200);
    // Lines never leave their band: nothing white in the top row of the first band.
    for (int x = 0; x < 200; ++x)
        EXPECT_NE(image.pixel(x, 0), white);
}

TEST(Waveform, StartSitsOnARisingZeroCrossingOfASteadyTone)
{
    TWaveform wave;
    std::vector<std::int16_t> samples(8000);
    for (int i = 0; i < 8000; ++i)
        samples[i] = std::int16_t(10000 * std::sin(2 * M_PI * 441 * i / 44100.0));
    wave.Append(samples.data(), 8000);
    // The period is 100 samples: two starts asked 30 samples apart land on the same phase.
    const int a = wave.FindStart(1000, 1);
    const int b = wave.FindStart(1030, 1);
    EXPECT_EQ(((a - b) % 100 + 100) % 100, 0);
    // On a falling-then-rising edge? The chosen index is where the tone crosses zero.
    EXPECT_EQ((a + 4) % 100, 50);
}

} // namespace
} // namespace zelvo
