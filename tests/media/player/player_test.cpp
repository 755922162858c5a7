// The player on the fixture files: opening, events, pause, seek, stop, snapshots, the
// hook and what reaches the drawing target.
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/player/ff_player.h"
#include "media/player/packet_queue.h"
#include "media/player/player_window.h"
#include "media/probe/av_probe.h"
#include "player_fixture.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace player_test;

TEST_F(PlayerTest, VideoFilePlaysToItsEndWithFiguresPositionsAndStates)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target)) << player.LastErrMsg().toStdString();
    EXPECT_EQ(openWidth, 320);
    EXPECT_EQ(openHeight, 240);
    EXPECT_NEAR(openDuration, 2000000, 50000);
    EXPECT_EQ(player.ScreenWidth, 400); // taken from the drawing area
    ASSERT_NE(player.AVProbe()->Container(), nullptr);
    EXPECT_EQ(player.AVProbe()->VideoStreamCount(), 1);

    ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0; })) << states.size();
    EXPECT_EQ(states.front(), psPlay);
    // The final position is the duration; it may follow the end report.
    ASSERT_TRUE(waitUntil([&] { return lastPosition() == openDuration; })) << lastPosition();
    ASSERT_GT(positions.size(), 5u);
    for (std::size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i], positions[i - 1]);
    // 320x240 in 400x240: centred with bars left and right.
    EXPECT_EQ(target.rect(), QRect(40, 0, 320, 240));
    EXPECT_GT(target.presents(), 10);

    player.Stop(true);
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.AVProbe()->Container(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return count(psStop) == 1; }));
    EXPECT_EQ(states.back(), psStop);
    EXPECT_EQ(player.CurrentPTS(), -1);
}

TEST_F(PlayerTest, PauseHoldsThePositionAndResumeGoesOn)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return lastPosition() > 200000; }));
    player.Pause();
    EXPECT_TRUE(player.Paused());
    ASSERT_TRUE(waitUntil([&] { return count(psPause) == 1; }));
    const std::int64_t held = player.CurrentPTS();
    // Over a few refresh periods nothing moves on.
    waitUntil([] { return false; }, 300);
    EXPECT_LE(player.CurrentPTS(), held + 100000);
    const std::int64_t stillHeld = player.CurrentPTS();
    player.Resume();
    ASSERT_TRUE(waitUntil([&] { return count(psResume) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return player.CurrentPTS() > stillHeld + 200000; }));
    EXPECT_EQ(count(psEnd), 0);
}

TEST_F(PlayerTest, SeekWhilePausedShowsThePictureThereAndStaysPaused)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return target.presents() > 0; }));
    player.Pause();
    player.Seek(0, 1200000);
    std::int64_t position = -1;
    ASSERT_TRUE(waitUntil([&] {
        player.CurrentFrame(position);
        return std::llabs(position - 1200000) <= 40000;
    })) << position;
    EXPECT_TRUE(player.Paused());
    ASSERT_TRUE(waitUntil([&] { return std::llabs(lastPosition() - 1200000) <= 40000; }))
        << lastPosition();
    // Back to the first picture, any frame accepted.
    player.Seek(4, 0);
    ASSERT_TRUE(waitUntil([&] {
        player.CurrentFrame(position);
        return position == 0;
    })) << position;
}

TEST_F(PlayerTest, SeekBeyondTheDurationGoesToTheDuration)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return target.presents() > 0; }));
    player.Seek(0, 60000000);
    ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0; }));
    ASSERT_TRUE(waitUntil([&] { return lastPosition() == openDuration; })) << lastPosition();
    std::int64_t position = -1;
    player.CurrentFrame(position);
    EXPECT_GT(position, 1800000);
}

TEST_F(PlayerTest, OpeningTwiceStopsTheFirstPlaybackThenPlaysTheSecond)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return count(psPlay) == 1; }));
    ASSERT_TRUE(player.Open(fixture("ntsc.mp4"), &target));
    EXPECT_EQ(openWidth, 160);
    ASSERT_TRUE(waitUntil([&] { return count(psPlay) == 2; }));
    EXPECT_EQ(count(psStop), 1);
    ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0; }));
    EXPECT_EQ(target.rect(), QRect(40, 0, 320, 240)); // 160x120 scaled up, 4:3
}

TEST_F(PlayerTest, StopWithoutWaitingReturnsAtOnceAndStopIsReportedLater)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return count(psPlay) == 1; }));
    QElapsedTimer timer;
    timer.start();
    player.Stop(false);
    EXPECT_LT(timer.elapsed(), 50);
    EXPECT_EQ(count(psStop), 0); // nothing delivered inside Stop
    ASSERT_TRUE(waitUntil([&] { return count(psStop) == 1; }));
    EXPECT_FALSE(player.Playing());
}

// The player takes no signals: a program that does not catch SIGINT and SIGTERM still
// ends on them while something plays.
TEST_F(PlayerTest, PlayingLeavesSigintAndSigtermToTheProgram)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return count(psPlay) == 1; }));
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
}

TEST_F(PlayerTest, CurrentFrameOfVideoAndOfAudioOnlyFiles)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return target.presents() > 0; }));
    std::int64_t position = -1;
    TBitmap* frame = player.CurrentFrame(position);
    ASSERT_EQ(frame->width(), 320);
    ASSERT_EQ(frame->height(), 240);
    EXPECT_GE(position, 0);
    // The test picture is colourful: not all black.
    bool colour = false;
    for (int x = 0; x < 320 && !colour; x += 7)
        colour = frame->image.pixel(x, 120) != qRgb(0, 0, 0);
    EXPECT_TRUE(colour);

    ASSERT_TRUE(player.Open(fixture("tone.wav"), &target));
    frame = player.CurrentFrame(position);
    EXPECT_EQ(frame->width(), 0);
    EXPECT_EQ(frame->height(), 0);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(openWidth, -1);
    EXPECT_EQ(openHeight, -1);
}

TEST_F(PlayerTest, HookDrawingReachesTheScreenAndARaisingHookIsLogged)
{
    std::atomic<int> hooked{0};
    std::atomic<std::int64_t> hookPts{-1};
    player.Hook = true;
    player.OnHook = [&](void*, TBitmap* bitmap, std::int64_t pts) {
        EXPECT_EQ(bitmap->width(), 320);
        QPainter painter(&bitmap->image);
        painter.fillRect(0, 0, 160, 240, Qt::red);
        hookPts = pts;
        ++hooked;
    };
    RecordingTarget exact(QSize(320, 240));
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &exact));
    ASSERT_TRUE(waitUntil([&] { return hooked > 3 && exact.presents() > 3; }));
    EXPECT_GE(hookPts.load(), 0);
    const QRgb left = exact.image().pixel(40, 100);
    EXPECT_GT(qRed(left), 200);
    EXPECT_LT(qGreen(left), 60);
    EXPECT_LT(qBlue(left), 60);
    player.Stop(true);

    player.OnHook = [&](void*, TBitmap*, std::int64_t) -> void { throw std::runtime_error("boom"); };
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &exact));
    ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0; }));
    EXPECT_TRUE(logged(QStringLiteral("Error occurs OnHook: boom")));
    // The picture is left as decoded: the left half is not red.
    const QRgb plain = exact.image().pixel(40, 100);
    EXPECT_FALSE(qRed(plain) > 200 && qGreen(plain) < 60 && qBlue(plain) < 60);
    player.Stop(true); // before the target goes
}

TEST_F(PlayerTest, AudioOnlyFileShowsAWaveformAndReportsItsEndUntilASeek)
{
    ASSERT_TRUE(player.Open(fixture("title.mp3"), &target));
    EXPECT_EQ(openWidth, -1);
    ASSERT_TRUE(waitUntil([&] { return lastPosition() > 300000; }));
    const QImage wave = target.image();
    EXPECT_EQ(target.rect(), QRect(0, 0, 400, 240));
    int white = 0, other = 0;
    for (int y = 0; y < wave.height(); ++y)
        for (int x = 0; x < wave.width(); ++x) {
            const QRgb p = wave.pixel(x, y);
            if (p == qRgb(255, 255, 255))
                ++white;
            else if (p != qRgb(0, 0, 0))
                ++other;
        }
    EXPECT_GT(white, 400);
    EXPECT_EQ(other, 0);
    ASSERT_TRUE(waitUntil([&] { return count(psEnd) >= 2; }));
    // The audio clock stops at the last decoded sample (the MP3's duration is estimated).
    EXPECT_GT(lastPosition(), openDuration - 100000);
    player.Seek(4, 0);
    ASSERT_TRUE(waitUntil([&] { return lastPosition() < 1000000; }));
}

TEST_F(PlayerTest, ResizingTheTargetAndChangingTheAspectMoveThePicture)
{
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target));
    ASSERT_TRUE(waitUntil([&] { return target.rect() == QRect(40, 0, 320, 240); }));
    player.SetAspectRatio(-1);
    ASSERT_TRUE(waitUntil([&] { return target.rect() == QRect(0, 0, 400, 240); }));
    target.resize(QSize(320, 400));
    player.SetAspectRatio(0);
    ASSERT_TRUE(waitUntil([&] { return target.rect() == QRect(0, 80, 320, 240); }))
        << target.rect().x() << "," << target.rect().y();
}

TEST_F(PlayerTest, WithoutATargetThePlayerOpensItsOwnWindow)
{
    ASSERT_TRUE(player.Open(fixture("ntsc.mp4")));
    ASSERT_NE(player.OwnWindow(), nullptr);
    EXPECT_EQ(player.OwnWindow()->title(), QStringLiteral("FFPlayer"));
    // The window takes the picture's size and the picture fills it.
    ASSERT_TRUE(waitUntil([&] { return player.OwnWindow()->LastRect() == QRect(0, 0, 160, 120); }));
    EXPECT_EQ(player.OwnWindow()->DrawSize(), QSize(160, 120));
}

// The window's first size (shown before the first picture is decoded) is not a size the
// user chose: the player must still give the window the picture's size.
TEST(PlayerWindowTest, AppearingIsNotAResizeButTheVideoSizeIs)
{
    TPlayerWindow window;
    std::vector<TPlayerDrawTarget::TTargetEvent> events;
    window.SetEventSink([&](TPlayerDrawTarget::TTargetEvent e) { events.push_back(e); });
    const auto resizes = [&] { return std::count(events.begin(), events.end(), TPlayerDrawTarget::teResized); };
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!window.isExposed() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(window.isExposed());
    QCoreApplication::processEvents();
    EXPECT_EQ(resizes(), 0);
    window.SetVideoSize(QSize(160, 120));
    clock.restart();
    while ((window.size() != QSize(160, 120) || resizes() == 0) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(window.size(), QSize(160, 120));
    EXPECT_EQ(window.DrawSize(), QSize(160, 120));
    EXPECT_GE(resizes(), 1);
}

TEST_F(PlayerTest, FilesThatCannotPlayFailWithTheirText)
{
    const QString missing = fixture("missing.mp4");
    EXPECT_FALSE(player.Open(missing, &target));
    EXPECT_TRUE(player.LastErrMsg().startsWith(missing + ": ")) << player.LastErrMsg().toStdString();
    EXPECT_FALSE(player.Playing());

    player.DisableAudio = true;
    EXPECT_FALSE(player.Open(fixture("tone.wav"), &target));
    EXPECT_EQ(player.LastErrMsg(),
              fixture("tone.wav") + QStringLiteral(": could not open codecs, no stream to play."));
    EXPECT_TRUE(states.empty());
    // The player is usable afterwards.
    player.DisableAudio = false;
    ASSERT_TRUE(player.Open(fixture("tone.wav"), &target));
    ASSERT_TRUE(waitUntil([&] { return count(psPlay) == 1; }));
}

// Pause, resume and seek in the orders the windows use them, most of them at the end of
// the input where the windows rewind from their state handler. Each row ends with the
// picture and the reported position where the last request asked for them.
enum class Op { WaitPast, WaitEnd, Pause, Resume, Seek, ExpectPausedAt, ExpectPlaysFrom };
struct Step {
    Op op;
    std::int64_t position = 0;
    int flags = 0;
};
struct Sequence {
    const char* name;
    std::vector<Step> onEnd; // run inside the psEnd handler, as the dialogs do
    std::vector<Step> steps;
};
void PrintTo(const Sequence& s, std::ostream* os)
{
    *os << s.name;
}

class PlayerSequenceTest : public PlayerTest, public ::testing::WithParamInterface<Sequence> {
protected:
    void run(const Step& step)
    {
        switch (step.op) {
        case Op::Pause:
            player.Pause();
            break;
        case Op::Resume:
            player.Resume();
            break;
        case Op::Seek:
            player.Seek(step.flags, step.position);
            break;
        default:
            break;
        }
    }
    bool near(std::int64_t a, std::int64_t b) const { return std::llabs(a - b) <= 45000; }
    std::string trail() const
    {
        std::string text = "; last reports:";
        for (std::size_t k = positions.size() > 12 ? positions.size() - 12 : 0; k < positions.size(); ++k)
            text += " " + std::to_string(positions[k]);
        text += "; states:";
        for (TPlayState s : states)
            text += " " + std::to_string(int(s));
        return text;
    }
};

TEST_P(PlayerSequenceTest, PictureAndPositionFollowTheLastRequest)
{
    const Sequence& seq = GetParam();
    player.OnState = [&](void*, TPlayState s) {
        states.push_back(s);
        if (s == psEnd)
            for (const Step& step : seq.onEnd)
                run(step);
    };
    ASSERT_TRUE(player.Open(fixture("av.mp4"), &target)) << player.LastErrMsg().toStdString();
    std::size_t mark = 0; // positions before this index belong to earlier steps
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        std::int64_t frame = -1;
        switch (step.op) {
        case Op::WaitPast:
            ASSERT_TRUE(waitUntil([&] { return lastPosition() > step.position; }));
            break;
        case Op::WaitEnd: // and the final position reported
            ASSERT_TRUE(waitUntil([&] { return count(psEnd) > 0 && lastPosition() == openDuration; }));
            break;
        case Op::Seek:
            run(step);
            mark = positions.size();
            break;
        case Op::ExpectPausedAt:
            // Still paused, the picture of the request on screen and its position the
            // last one reported.
            ASSERT_TRUE(waitUntil([&] {
                player.CurrentFrame(frame);
                return player.Paused() && near(frame, step.position) &&
                       near(lastPosition(), step.position);
            })) << "paused " << player.Paused() << " picture " << frame << " reported "
                << lastPosition() << trail();
            mark = positions.size() - 1;
            break;
        case Op::ExpectPlaysFrom:
            // Playing on from there: every report since is at or after it, in order.
            ASSERT_TRUE(waitUntil([&] {
                return !player.Paused() && lastPosition() > step.position + 400000;
            })) << "paused " << player.Paused() << " reported " << lastPosition();
            for (std::size_t k = mark; k < positions.size(); ++k) {
                EXPECT_GE(positions[k], step.position - 45000) << k;
                if (k > mark) {
                    EXPECT_GE(positions[k], positions[k - 1]) << k;
                }
            }
            break;
        default:
            run(step);
            break;
        }
    }
}

const Step kRewind{Op::Seek, 0, 4};
const Step kPause{Op::Pause};
const Step kResume{Op::Resume};

INSTANTIATE_TEST_SUITE_P(
    Orders, PlayerSequenceTest,
    ::testing::Values(
        Sequence{"EndRewindsAndPausesThenPlayResumes",
                 {kRewind, kPause},
                 {{Op::ExpectPausedAt, 0}, kResume, {Op::ExpectPlaysFrom, 0}}},
        Sequence{"EndThenPauseFirstThenSeekToStart",
                 {},
                 {{Op::WaitEnd}, kPause, {Op::Seek, 0, 0}, {Op::ExpectPausedAt, 0}, kResume,
                  {Op::ExpectPlaysFrom, 0}}},
        Sequence{"EndRewoundThenSeekBarDraggedTwice",
                 {kRewind, kPause},
                 {{Op::ExpectPausedAt, 0}, {Op::Seek, 1200000}, {Op::Seek, 600000},
                  {Op::ExpectPausedAt, 600000}, kResume, {Op::ExpectPlaysFrom, 600000}}},
        Sequence{"SeekWhilePausedThenResume",
                 {},
                 {{Op::WaitPast, 300000}, kPause, {Op::Seek, 1000000},
                  {Op::ExpectPausedAt, 1000000}, kResume, {Op::ExpectPlaysFrom, 1000000}}},
        Sequence{"LatestOfQuickSeeksWins",
                 {},
                 {{Op::WaitPast, 100000}, kPause, {Op::Seek, 1500000}, {Op::Seek, 300000},
                  {Op::Seek, 800000}, {Op::ExpectPausedAt, 800000}, kResume,
                  {Op::ExpectPlaysFrom, 800000}}},
        Sequence{"SeekRightAfterOpenThenPause",
                 {},
                 {{Op::Seek, 1000000}, kPause, {Op::ExpectPausedAt, 1000000}, kResume,
                  {Op::ExpectPlaysFrom, 1000000}}},
        Sequence{"SeekAndPauseBeforeResumeAtTheEnd",
                 {},
                 {{Op::WaitEnd}, {Op::Seek, 500000}, kPause, kResume,
                  {Op::ExpectPlaysFrom, 500000}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// One of two players open at once, with what it reported.
struct WatchedPlayer {
    RecordingTarget target{QSize(320, 240)}; // outlives the player
    TFFPlayer player;
    std::vector<TPlayState> states;      // main thread
    std::vector<std::int64_t> positions; // main thread

    WatchedPlayer()
    {
        player.OnPosition = [this](void*, std::int64_t p) { positions.push_back(p); };
    }
    // rewindAtEnd: at its end it goes back to the start and pauses, as the preview does.
    void watch(bool rewindAtEnd)
    {
        states.clear();
        positions.clear();
        player.OnState = [this, rewindAtEnd](void*, TPlayState s) {
            states.push_back(s);
            if (s == psEnd && rewindAtEnd) {
                player.Seek(4, 0);
                player.Pause();
            }
        };
    }
    int count(TPlayState s) const { return int(std::count(states.begin(), states.end(), s)); }
    std::int64_t lastPosition() const { return positions.empty() ? -1 : positions.back(); }
};

// The main window's preview and a dialog's player open together: a stop or pause of one
// never reaches the other, whichever opened first, however it stops, and whether the
// first one is paused in the middle or left paused at its start after its end (as the
// preview leaves it).
TEST(TwoPlayers, StopAndPauseReachOnlyTheirOwnPlayback)
{
    WatchedPlayer one, two;
    ASSERT_TRUE(one.player.LoadAVLib(QString())) << one.player.LastErrMsg().toStdString();
    for (int round = 0; round < 16; ++round) {
        const bool swapped = round & 1, waitForStop = round & 2, firstAtEnd = round & 4;
        SCOPED_TRACE(testing::Message() << "round " << round << (swapped ? ", swapped" : "")
                                        << (waitForStop ? ", Stop(true)" : ", Stop(false)")
                                        << (firstAtEnd ? ", first at its end" : ""));
        WatchedPlayer& first = swapped ? two : one;
        WatchedPlayer& second = swapped ? one : two;
        first.watch(firstAtEnd);
        second.watch(false);

        ASSERT_TRUE(first.player.Open(fixture("av.mp4"), &first.target));
        if (firstAtEnd) {
            first.player.Seek(0, 1700000); // sooner at the end
            ASSERT_TRUE(waitUntil([&] { return first.count(psEnd) > 0 && first.player.Paused(); }));
        }
        ASSERT_TRUE(second.player.Open(fixture("av.mp4"), &second.target));
        // Both play on: each one's positions move.
        ASSERT_TRUE(waitUntil([&] {
            return second.lastPosition() > 200000 && (firstAtEnd || first.lastPosition() > 200000);
        })) << first.lastPosition() << " " << second.lastPosition();
        first.player.Pause();
        EXPECT_TRUE(first.player.Paused());
        EXPECT_FALSE(second.player.Paused());
        const std::int64_t held = first.player.CurrentPTS();
        const std::int64_t from = second.lastPosition();
        ASSERT_TRUE(waitUntil([&] { return second.lastPosition() > from + 300000; }));
        EXPECT_LE(first.player.CurrentPTS(), held + 100000);

        second.player.Stop(waitForStop);
        ASSERT_TRUE(waitUntil([&] { return second.count(psStop) == 1; }))
            << "first stopped " << first.count(psStop);
        EXPECT_FALSE(second.player.Playing());
        EXPECT_TRUE(first.player.Playing());
        EXPECT_TRUE(first.player.Paused());
        EXPECT_EQ(first.count(psStop), 0);

        // The first one goes on from where it stood, then stops in its turn.
        first.player.Resume();
        ASSERT_TRUE(waitUntil([&] { return first.lastPosition() > held + 300000; }))
            << held << " " << first.lastPosition();
        first.player.Stop(waitForStop);
        ASSERT_TRUE(waitUntil([&] { return first.count(psStop) == 1; }));
        EXPECT_FALSE(first.player.Playing());
    }
}

TEST(PacketQueue, FlushMarkerFirstCountsAndAbortWakesABlockedReader)
{
    ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibraries));
    TPacketQueue q;
    q.Start();
    PacketPtr p(ff::avcodec.av_packet_alloc());
    ASSERT_EQ(ff::avcodec.av_new_packet(p.get(), 100), 0);
    q.Put(std::move(p));
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.Size(), 100 + 2 * TPacketQueue::kNodeOverhead);
    TQueuedPacket e;
    ASSERT_EQ(q.Get(e, false), 1);
    EXPECT_TRUE(e.flush);
    ASSERT_EQ(q.Get(e, false), 1);
    EXPECT_EQ(e.packet->size, 100);
    EXPECT_EQ(q.Get(e, false), 0);
    EXPECT_EQ(q.Size(), 0);

    std::atomic<int> result{2};
    std::thread reader([&] {
        TQueuedPacket x;
        result = q.Get(x, true);
    });
    q.Abort();
    reader.join();
    EXPECT_EQ(result, -1);
}

// Byte-damaged copies of the fixtures either refuse to open with a reason or play,
// seek, pause, give a snapshot and stop like any other file: nothing hangs or crashes.
// Run in an AddressSanitizer build this also checks memory.
TEST_F(PlayerTest, DamagedFilesPlayOrFailCleanly)
{
    const char* sources[] = {"av.mp4",    "mpeg4_mp3.avi", "two_programs.ts",
                             "title.mp3", "ntsc.mp4",      "tone.wav"};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FFLogger().SetLogLevel(llQuiet); // the library complains about every damaged file
    std::mt19937 random(20261212u);
    int opened = 0;
    for (int i = 0; i < 30; ++i) {
        const char* source = sources[std::size_t(i) % std::size(sources)];
        QFile in(fixture(source));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << source;
        QByteArray bytes = in.readAll();
        const int mutations = 1 + int(random() % 24);
        for (int m = 0; m < mutations; ++m) {
            // Half of the damage lands in the headers, where the structure is.
            const std::uint32_t span = (m % 2 == 0) ? std::min<std::uint32_t>(2048, bytes.size())
                                                    : std::uint32_t(bytes.size());
            bytes[qsizetype(random() % span)] = char(random() & 0xff);
        }
        const QString path = dir.filePath(QStringLiteral("damaged_%1_%2").arg(i).arg(source));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        SCOPED_TRACE(path.toStdString());

        states.clear();
        if (!player.Open(path, &target)) {
            EXPECT_FALSE(player.LastErrMsg().isEmpty());
            EXPECT_FALSE(player.Playing());
            continue;
        }
        ++opened;
        waitUntil([&] { return count(psEnd) > 0; }, 250);
        player.Seek(0, 1000000);
        player.Pause();
        waitUntil([&] { return count(psEnd) > 0; }, 150);
        TBitmap* frame = player.CurrentFrame();
        ASSERT_NE(frame, nullptr);
        player.Resume();
        player.Stop(true);
        EXPECT_FALSE(player.Playing());
        ASSERT_TRUE(waitUntil([&] { return count(psStop) == 1; }, 5000));
    }
    FFLogger().SetLogLevel(llInfo);
    EXPECT_GT(opened, 10) << "most damaged files still open; they must play and stop";
}

} // namespace
} // namespace zelvo
