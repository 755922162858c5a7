// Starting, stopping and pausing conversions; the progress reports and the end report.

#include "engine_media_support.h"

#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <thread>

using namespace zelvo;
using namespace zelvo::test;
using namespace std::chrono_literals;

namespace {

// Each test builds the same job on a fresh engine: ResetTask, open the input, set the codecs,
// apply the extra options, then open the output. Extra options go after the codecs and before
// OpenOutputFile so they attach to that output. OpenOutputFile returns 1 when it accepts the
// output.
class ConvertControlTest : public EngineMediaTest {
protected:
    // av.mp4 to MPEG-4 and MP2 in AVI, with extra options before the output.
    void build(TTestEngine& engine, const QString& out,
               std::initializer_list<std::pair<const char*, const char*>> extra = {})
    {
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
        options(engine, extra);
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
    }
    // A stopped output is either gone or a file that opens with its streams.
    static void expectPlayableOrNone(const QString& out)
    {
        // A stop that comes before anything is written may leave no file, and that counts as a
        // pass.
        if (!QFileInfo::exists(out))
            return;
        const TProbedFile probed = ProbeFile(out);
        EXPECT_TRUE(probed.opened);
        // Two streams, the MPEG-4 video and the MP2 audio, show the file was closed properly.
        EXPECT_EQ(probed.streams.size(), 2u);
    }
};

// A task missing its input or its output never gets a worker: StartConvert returns nullptr and
// reports the end at once with the message, which is also logged. The engine is then terminated,
// so a second StartConvert does nothing and reports no second end, and no output file is created.
TEST_F(ConvertControlTest, TaskWithoutFilesEndsAtOnce)
{
    struct Row {
        bool input, output;
        const char* message;
    };
    const Row rows[] = {
        {true, false, "At least one output file must be specified"},
        {false, true, "At least one input file must be specified"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        TTestEngine engine;
        engine.ResetTask();
        if (row.input) {
            ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        }
        if (row.output) {
            ASSERT_EQ(engine.OpenOutputFile(path("no_input.mkv"), false), 1);
        }
        TReportRecorder recorder;
        recorder.Install(engine);
        // Tests that pass true must call Resume before the worker does anything (see
        // PausedWorkerWaitsUntilResumed).
        EXPECT_EQ(engine.StartConvert(true), nullptr);
        ASSERT_EQ(recorder.Ends().size(), 1u);
        EXPECT_TRUE(recorder.Ends()[0].Exception);
        EXPECT_FALSE(recorder.Ends()[0].Finished);
        EXPECT_EQ(recorder.Ends()[0].ExceptionMsg, row.message);
        EXPECT_TRUE(logged(row.message));
        EXPECT_TRUE(engine.Terminated());
        EXPECT_EQ(engine.StartConvert(false), nullptr);
        EXPECT_EQ(recorder.Ends().size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(path("no_input.mkv")));
    }
}

// Stopping a built task that was never started still reports one end, neither finished nor failed,
// and reports it from a thread other than the caller's. A repeated stop and a later start add no
// second report.
TEST_F(ConvertControlTest, StoppingATaskThatNeverStartedReportsItsEndOnce)
{
    TTestEngine engine;
    build(engine, path("never.avi"));
    std::thread::id reporter;
    std::atomic<int> ends{0};
    TEngineTermination last;
    engine.SetOnTerminate([&](const TEngineTermination& t) {
        reporter = std::this_thread::get_id();
        last = t;
        ++ends;
    });
    engine.StopConvert(true);
    EXPECT_EQ(ends, 1);
    // The end report must not come from the calling thread, even though no worker was ever
    // started.
    EXPECT_NE(reporter, std::this_thread::get_id());
    EXPECT_FALSE(last.Finished);
    EXPECT_FALSE(last.Exception);
    engine.StopConvert(true);
    EXPECT_EQ(engine.StartConvert(false), nullptr);
    EXPECT_EQ(ends, 1);
}

TEST_F(ConvertControlTest, StopDuringAConversionLeavesAClosedFile)
{
    TTestEngine engine;
    const QString out = path("stopped.avi");
    // "re" paces reading to real time, so the stop after three reports comes well before the end.
    build(engine, out, {{"re", "1"}});
    // The interval is in microseconds, as the 500000 interval with reports 500 to 600 ms apart
    // shows, so this is 100 ms.
    engine.SetProgressInterval(100000);
    TReportRecorder recorder;
    recorder.Install(engine);
    TConvertThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    ASSERT_TRUE(recorder.WaitForProgress(3));
    engine.StopConvert(true);
    ASSERT_EQ(recorder.Ends().size(), 1u);
    EXPECT_FALSE(recorder.Ends()[0].Finished);
    EXPECT_FALSE(recorder.Ends()[0].Exception);
    EXPECT_FALSE(engine.Running());

    const TProbedFile probed = ProbeFile(out);
    ASSERT_TRUE(probed.opened);
    ASSERT_EQ(probed.streams.size(), 2u);
    EXPECT_GT(probed.streams[0].packets, 0);
    // A full run of this job writes 50 video packets, so anything from 1 to 49 means the stop cut
    // it short.
    EXPECT_LT(probed.streams[0].packets, 50);
    // The last progress report has FileIndex -1, which marks the report sent at the end.
    EXPECT_EQ(recorder.Progress().back().FileIndex, -1);
}

TEST_F(ConvertControlTest, ProgressComesAtTheIntervalAndOnceAtTheEnd)
{
    // A paced 10-second source with a packet every 100 ms gives a known run time and 100 frames.
    const QString source = make("ten_seconds.avi", {.seconds = 10.0, .width = 32, .height = 24});
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(source));
    options(engine, {{"vcodec", "mpeg4"}, {"re", "1"}});
    ASSERT_EQ(engine.OpenOutputFile(path("paced.mkv"), false), 1);
    engine.SetProgressInterval(500000);
    TReportRecorder recorder;
    QElapsedTimer clock;
    clock.start();
    const TEngineTermination end = run(engine, recorder);
    EXPECT_TRUE(end.Finished);
    // Pacing makes the run take about the source's length, so it must take at least 9.5 s.
    EXPECT_GE(clock.elapsed(), 9500);

    const std::vector<TEngineProgress> progress = recorder.Progress();
    ASSERT_GE(progress.size(), 2u);
    // The last report is the end report, so only the ones before it are periodic. With reports 500
    // to 600 ms apart, 10 s gives about 16 to 20, and the bounds allow 15 to 20.
    const std::size_t periodic = progress.size() - 1;
    // A report goes with the first packet after the interval: packets come every 100 ms,
    // so the reports are 500 to 600 ms apart.
    EXPECT_GE(periodic, 15u);
    EXPECT_LE(periodic, 20u);
    for (std::size_t i = 0; i < periodic; ++i) {
        EXPECT_EQ(progress[i].FileIndex, 0);
        if (i > 0) {
            EXPECT_GE(progress[i].CurrentDuration, progress[i - 1].CurrentDuration);
        }
    }
    EXPECT_EQ(progress.back().FileIndex, -1);
    EXPECT_EQ(progress.back().FrameNumber, 100);
    // Durations are in AV_TIME_BASE units; the current one may fall short of the total by about
    // one packet (0.11 s).
    EXPECT_NEAR(double(progress.back().TotalDuration) / AV_TIME_BASE, 10.0, 0.01);
    EXPECT_NEAR(double(progress.back().CurrentDuration) / AV_TIME_BASE, 10.0, 0.11);
    const TProbedFile probed = ProbeFile(path("paced.mkv"));
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].packets, 100);
}

// Seeking 5 s in with audio off leaves nothing encoded. Even with a 1 µs interval no report may
// come, though engine.pictures shows that pictures were still counted.
TEST_F(ConvertControlTest, NoProgressWhileNoFrameWasEncoded)
{
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
    options(engine, {{"vcodec", "mpeg4"}, {"an", "1"}, {"ss", "5"}});
    ASSERT_EQ(engine.OpenOutputFile(path("empty.mkv"), false), 1);
    engine.SetProgressInterval(1);
    TReportRecorder recorder;
    EXPECT_TRUE(run(engine, recorder).Finished);
    EXPECT_TRUE(recorder.Progress().empty());
    EXPECT_GT(engine.pictures, 0);
}

// Times one unpaced run first, so the stops can be spread across it whatever the machine's speed.
TEST_F(ConvertControlTest, StopAtAnyMomentEndsTheTask)
{
    // How long one conversion takes here, to spread the stops over it.
    QElapsedTimer clock;
    clock.start();
    {
        TTestEngine engine;
        build(engine, path("timing.avi"));
        TReportRecorder recorder;
        ASSERT_TRUE(run(engine, recorder).Finished);
    }
    // The elapsed time is in microseconds and at least 1000, so the delays are never all close to
    // zero.
    const qint64 whole = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);
    int interrupted = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Stops from before the preparation to past the final flush.
        const auto delay = std::chrono::microseconds(whole * ((i * 7) % 20) / 18);
        TTestEngine engine;
        const QString out = path(QStringLiteral("stop%1.avi").arg(i));
        build(engine, out);
        TReportRecorder recorder;
        recorder.Install(engine);
        TConvertThread* worker = engine.StartConvert(true);
        ASSERT_NE(worker, nullptr);
        worker->Resume();
        std::this_thread::sleep_for(delay);
        engine.StopConvert(true);
        ASSERT_EQ(recorder.Ends().size(), 1u);
        EXPECT_FALSE(recorder.Ends()[0].Exception) << recorder.Ends()[0].ExceptionMsg.toStdString();
        EXPECT_FALSE(engine.Running());
        interrupted += !recorder.Ends()[0].Finished;
        expectPlayableOrNone(out);
    }
    // More than 5 of the 20 stops must land before the end; the rest may finish, but the end is
    // still reported once and without an exception.
    EXPECT_GT(interrupted, 5);
}

TEST_F(ConvertControlTest, PausedWorkerWaitsUntilResumed)
{
    TTestEngine engine;
    build(engine, path("paused.avi"), {{"re", "1"}});
    engine.SetProgressInterval(100000);
    TReportRecorder recorder;
    recorder.Install(engine);
    TConvertThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    // Created suspended: nothing happens before Resume (a short look, as absence cannot be
    // waited for).
    std::this_thread::sleep_for(100ms);
    // engine.pictures stays 0 while the worker is suspended, even though the engine already counts
    // as running.
    EXPECT_EQ(engine.pictures, 0);
    EXPECT_TRUE(engine.Running());
    worker->Resume();
    ASSERT_TRUE(recorder.WaitForProgress(2));
    worker->Suspend();
    EXPECT_TRUE(engine.Paused());
    const int atPause = engine.pictures;
    // A paused worker finishes at most the packet in hand (a short look, as above).
    std::this_thread::sleep_for(300ms);
    // After Suspend, at most two more pictures may arrive, from the packet already being handled.
    EXPECT_LE(engine.pictures - atPause, 2);
    EXPECT_TRUE(recorder.Ends().empty());
    worker->Resume();
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_TRUE(recorder.Ends()[0].Finished);
    // After Resume the paused job still ends with all 50 pictures, as an unpaused one would.
    EXPECT_EQ(engine.pictures, 50);
    const TProbedFile probed = ProbeFile(path("paused.avi"));
    ASSERT_EQ(probed.streams.size(), 2u);
    EXPECT_EQ(probed.streams[0].packets, 50);
}

// A stop must end a suspended worker too, with exactly one end report.
TEST_F(ConvertControlTest, StopWhilePausedEndsTheTask)
{
    TTestEngine engine;
    const QString out = path("paused_stop.avi");
    build(engine, out, {{"re", "1"}});
    TReportRecorder recorder;
    recorder.Install(engine);
    TConvertThread* worker = engine.StartConvert(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    ASSERT_TRUE(recorder.WaitForProgress(1));
    worker->Suspend();
    engine.StopConvert(true);
    ASSERT_EQ(recorder.Ends().size(), 1u);
    EXPECT_FALSE(recorder.Ends()[0].Finished);
    expectPlayableOrNone(out);
}

TEST_F(ConvertControlTest, WaitingOnTheMainThreadServesTheWorkersCalls)
{
    // The reports run in the main thread while the worker waits, as the task component
    // delivers them; the stop comes from the main thread outside the handler or from
    // inside it.
    for (int i = 0; i < 20; ++i) {
        // Even rounds stop from the main thread after the first report. Odd rounds stop from
        // inside the handler while the worker is blocked waiting on the main thread.
        const bool fromHandler = i % 2;
        SCOPED_TRACE(i);
        TTestEngine engine;
        build(engine, path(QStringLiteral("main%1.avi").arg(i)));
        engine.SetProgressInterval(1);
        std::atomic<int> served{0};
        std::atomic<bool> reported{false};
        std::atomic<bool> ended{false};
        engine.SetOnProgress([&](const TEngineProgress&) {
            reported = true;
            // The worker blocks here until the main thread runs the lambda. The test's
            // processEvents loops are what let that happen.
            runInMainThread([&] {
                TCallbackScope scope;
                ++served;
                if (fromHandler)
                    engine.StopConvert(true);
            });
        });
        engine.SetOnTerminate([&](const TEngineTermination&) { ended = true; });
        TConvertThread* worker = engine.StartConvert(true);
        ASSERT_NE(worker, nullptr);
        worker->Resume();
        while (!reported)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!fromHandler)
            engine.StopConvert(true);
        // Reaching the end report in both kinds of round shows that stopping does not hang while
        // the worker waits on the main thread.
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(engine.StopRequested());
        EXPECT_GT(served, 0);
    }
}

} // namespace
