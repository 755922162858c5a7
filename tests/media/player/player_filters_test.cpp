// Source filters: the player shows, hooks and snapshots the picture they make, in the
// shape of its pixels, keeps pictures that filters hold back, and refuses descriptions
// that cannot be built.
#include "media/player/player_window.h"
#include "player_fixture.h"


#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace zelvo {
namespace {

using namespace player_test;

// The clips are files of tests/data (made by its make-fixtures.sh): a test that started
// the ffmpeg tool would fork, which the thread sanitizer cannot follow.
class PlayerFiltersTest : public PlayerTest {
protected:
    static QString path(const char* name) { return fixture(name); }
};

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool isBlue(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}

// The clip is stored 160x120, red above blue; turned a quarter counterclockwise it is
// 120x160 with red on the left.
TEST_F(PlayerFiltersTest, TurnedPictureReachesHookScreenAndSnapshotUpright)
{
    std::mutex m;
    QImage hooked;
    std::atomic<int> hooks{0};
    player.Hook = true;
    player.OnHook = [&](void*, TBitmap* bitmap, std::int64_t) {
        std::lock_guard l(m);
        hooked = bitmap->image.copy();
        ++hooks;
    };
    player.SetSourceFilters(QStringLiteral("transpose=cclock"));
    ASSERT_TRUE(player.Open(path("turned.mp4"), &target)) << player.LastErrMsg().toStdString();
    EXPECT_EQ(openWidth, 120); // known before the first picture
    EXPECT_EQ(openHeight, 160);
    ASSERT_TRUE(waitUntil([&] { return hooks > 2 && target.presents() > 2; }));
    {
        std::lock_guard l(m);
        ASSERT_EQ(hooked.size(), QSize(120, 160));
        EXPECT_TRUE(isRed(hooked.pixel(30, 80))) << std::hex << hooked.pixel(30, 80);
        EXPECT_TRUE(isBlue(hooked.pixel(90, 80))) << std::hex << hooked.pixel(90, 80);
    }
    // Portrait in the 400x240 area: 180x240, centred.
    EXPECT_EQ(target.rect(), QRect(110, 0, 180, 240));
    const QImage shown = target.image();
    EXPECT_TRUE(isRed(shown.pixel(45, 120)));
    EXPECT_TRUE(isBlue(shown.pixel(135, 120)));

    player.Pause();
    TBitmap* frame = player.CurrentFrame();
    std::lock_guard canvas(frame->canvasLock);
    ASSERT_EQ(frame->image.size(), QSize(120, 160));
    EXPECT_TRUE(isRed(frame->image.pixel(30, 80)));
    EXPECT_TRUE(isBlue(frame->image.pixel(90, 80)));
}

// The picture keeps the shape of its pixels, as the filters leave it.
TEST_F(PlayerFiltersTest, DisplayedRectangleHasThePictureShape)
{
    struct Row {
        const char* clip;
        const char* filters;
        QRect expected; // in a 480x240 area
    } rows[] = {
        {"wide_pixels.mp4", "", QRect(27, 0, 426, 240)},                 // 360x288 at 64:45: 16:9
        {"narrow_pixels.mp4", "", QRect(77, 0, 326, 240)},               // 360x288 at 12:11
        {"wide_pixels.mp4", "transpose=cclock", QRect(173, 0, 134, 240)}, // turned: 9:16
    };
    RecordingTarget wide(QSize(480, 240));
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.clip << " " << r.filters);
        player.SetSourceFilters(QString::fromUtf8(r.filters));
        ASSERT_TRUE(player.Open(path(r.clip), &wide)) << player.LastErrMsg().toStdString();
        EXPECT_TRUE(waitUntil([&] { return wide.rect() == r.expected; }, 4000))
            << wide.rect().x() << "," << wide.rect().y() << " " << wide.rect().width() << "x"
            << wide.rect().height();
        player.Stop(true);
    }
    // Its own window takes the shape too: 360 stored pixels at 64:45 are 512 wide.
    TFFPlayer own;
    ASSERT_TRUE(own.Open(path("wide_pixels.mp4")));
    ASSERT_NE(own.OwnWindow(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return own.OwnWindow()->DrawSize() == QSize(512, 288); }))
        << own.OwnWindow()->DrawSize().width() << "x" << own.OwnWindow()->DrawSize().height();
    own.Stop(true);
}

// bwdif holds each picture until the next one arrives; a field rate gives two pictures per
// frame in a finer time base. Every picture comes out, at its own time, to the last one;
// a paused seek still shows its picture; after the end the graph plays again.
TEST_F(PlayerFiltersTest, FiltersThatHoldOrAddPicturesKeepEveryPictureAndItsTime)
{
    struct Row {
        const char* filters;
        std::int64_t step, last;
    } rows[] = {
        {"bwdif=mode=send_frame:deint=all", 100000, 900000},
        {"bwdif=mode=send_field:deint=all", 50000, 950000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.filters);
        std::mutex m;
        std::vector<std::int64_t> times;
        player.Hook = true;
        player.OnHook = [&](void*, TBitmap*, std::int64_t pts) {
            std::lock_guard l(m);
            times.push_back(pts);
        };
        auto hookedSince = [&](std::size_t from, std::int64_t pts) {
            std::lock_guard l(m);
            return std::find(times.begin() + std::ptrdiff_t(std::min(from, times.size())),
                             times.end(), pts) != times.end();
        };
        states.clear();
        player.SetSourceFilters(QString::fromUtf8(r.filters));
        ASSERT_TRUE(player.Open(path("ten_fps.mp4"), &target)) << player.LastErrMsg().toStdString();
        ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0; }));
        ASSERT_TRUE(waitUntil([&] { return hookedSince(0, r.last); })) << "the held last picture";
        std::size_t seen;
        {
            std::lock_guard l(m);
            seen = times.size();
            EXPECT_GE(times.size(), std::size_t(r.last / r.step / 2));
            for (std::size_t i = 0; i < times.size(); ++i) {
                EXPECT_EQ(times[i] % r.step, 0) << times[i];
                if (i > 0) {
                    EXPECT_GT(times[i], times[i - 1]);
                }
            }
        }
        // Paused in the middle, a seek still brings its picture out of the filters.
        // Between two frames, so the one shown is the frame there (0.5 s).
        player.Pause();
        player.Seek(0, 550000);
        ASSERT_TRUE(waitUntil([&] { return hookedSince(seen, 500000); }));
        std::int64_t position = -1;
        EXPECT_TRUE(waitUntil([&] {
            player.CurrentFrame(position);
            return position == 500000;
        })) << position;
        player.Stop(true);
    }
}

TEST_F(PlayerFiltersTest, DescriptionsThatCannotBeBuiltFailTheOpening)
{
    for (const char* bad : {"nosuchfilter", "transpose=clock,", "scale=w=abc:h=10"}) {
        SCOPED_TRACE(bad);
        player.SetSourceFilters(QString::fromUtf8(bad));
        EXPECT_FALSE(player.Open(path("turned.mp4"), &target));
        EXPECT_TRUE(player.LastErrMsg().startsWith(
            path("turned.mp4") +
            QStringLiteral(": cannot use the picture filters \"%1\": ").arg(QString::fromUtf8(bad))))
            << player.LastErrMsg().toStdString();
        EXPECT_FALSE(player.Playing());
        EXPECT_EQ(target.presents(), 0);
    }
    EXPECT_TRUE(states.empty());
    player.SetSourceFilters(QString());
    ASSERT_TRUE(player.Open(path("turned.mp4"), &target));
    EXPECT_EQ(openWidth, 160);
}

} // namespace
} // namespace zelvo
