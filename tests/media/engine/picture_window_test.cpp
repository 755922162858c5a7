// The picture window of a job in pieces: a piece starting anywhere in the job takes up
// the frame-rate sync exactly where the whole job has it, for rates up, down and nearly
// alike, into constant- and variable-rate containers; the option's text is checked.
#include "media/engine/ffmpeg_exception.h"
#include "media/engine/picture_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zelvo;

namespace {

struct SyncCase {
    const char* name;
    AVRational source;
    AVRational output;
    std::int64_t phaseUs; // the first picture's time
    bool variableRate;
};

} // namespace

TEST(PictureWindowTest, SyncStartIsWhereTheWholeJobIs)
{
    const SyncCase cases[] = {
        {"25 to 29.97", {25, 1}, {30000, 1001}, 0, false},
        {"30 to 25", {30, 1}, {25, 1}, 0, false},
        {"29.97 to 30, late first picture", {30000, 1001}, {30, 1}, 21000, false},
        {"24 to 24, late first picture", {24, 1}, {24, 1}, 39000, false},
        {"10 to 29.97", {10, 1}, {30000, 1001}, 0, false},
        {"25 to 29.97 variable", {25, 1}, {30000, 1001}, 7000, true},
        {"30 to 24 variable", {30, 1}, {24, 1}, 0, true},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AVRational tb{c.output.den, c.output.num};
        const double frameUs = 1e6 * c.source.den / c.source.num;
        TPictureWindow window;
        window.on = true;
        window.phaseUs = c.phaseUs;
        // The whole job, picture by picture: where each picture finds the sync.
        std::int64_t next = 0;
        for (int p = 0; p < 3000; ++p) {
            const std::int64_t pts = c.phaseUs + std::llround(p * frameUs);
            if (p % 7 == 0 || p < 5)
                ASSERT_EQ(WindowSyncStart(pts, window, c.source, tb, 0, -1, c.variableRate), next)
                    << "picture " << p;
            // As the engine places a picture: its time over the output picture's length.
            const double ideal = double(pts) / 1e6 / (double(c.output.den) / c.output.num);
            const TVideoSyncStep step = VideoSyncStep(ideal, next, -1, c.variableRate);
            next = step.syncOpts + step.frames;
        }
        // Far from a whole-job count would show a drift (the last picture's repeats are
        // still to come).
        const double ratio = double(c.output.num) * c.source.den / c.output.den / c.source.num;
        EXPECT_NEAR(double(next), 3000 * frameUs / 1e6 * c.output.num / c.output.den, ratio + 1.5);
    }
}

TEST(PictureWindowTest, OptionText)
{
    const TPictureWindow w = ParsePictureWindow(QStringLiteral("300:300:40000"));
    EXPECT_TRUE(w.on);
    EXPECT_EQ(w.first, 300);
    EXPECT_EQ(w.count, 300);
    EXPECT_EQ(w.phaseUs, 40000);
    EXPECT_EQ(ParsePictureWindow(QStringLiteral("1500:-1:0")).count, -1);
    EXPECT_FALSE(ParsePictureWindow(QString()).on);
    for (const char* bad : {"300", "300:300", "a:1:0", "-1:5:0", "1:-2:0", "1:2:3:4"})
        EXPECT_THROW(ParsePictureWindow(QString::fromLatin1(bad)), FFmpegException) << bad;
}
