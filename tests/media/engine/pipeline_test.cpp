// The pipelined loop against the sequential one: every job gives the same bytes whichever
// layout runs it, also when the job is paused, stopped at a packet, or draws on pictures.

#include "engine_media_support.h"

#include <QFile>

#include <thread>

using namespace zelvo;
using namespace zelvo::test;

namespace {

using Options = std::vector<std::pair<const char*, const char*>>;
using Layout = TCustomFFmpeg::TStageLayout;

// Draws a bright box that moves with the picture count into a copy of each picture (the
// seam's contract: the decoder may still hold the picture), and stops the task when the
// loop has read a given number of packets.
class TDrawingEngine : public TTestEngine {
public:
    // A test that returns early, as on a missing end, can leave the job running; it is stopped
    // here before buffer_ and the flags the callbacks read are destroyed.
    ~TDrawingEngine() override
    {
        if (Running())
            StopConvert(true);
    }
    // When false, pictures go to the base engine unchanged.
    bool draw = false;
    // Zero means never stop; otherwise the packet count at which InputPacketRead asks for a stop.
    std::int64_t stopAtPacket = 0;

protected:
    // With draw set, buffer_ takes a new reference to the decoded picture and is made writable,
    // which copies the data when its buffers are shared, so the decoder's picture stays untouched.
    // If either step fails, the original picture goes on undrawn; otherwise buffer_, owned here,
    // is returned and reused for the next picture.
    AVFrame* PreProcessPicture(AVFrame* picture, std::int64_t positionUs) override
    {
        if (!draw)
            return TTestEngine::PreProcessPicture(picture, positionUs);
        ++pictures;
        if (!buffer_)
            buffer_.reset(ff::avutil.av_frame_alloc());
        // av_frame_ref needs an empty destination, so the previous picture's reference is dropped
        // first.
        ff::avutil.av_frame_unref(buffer_.get());
        if (ff::avutil.av_frame_ref(buffer_.get(), picture) < 0 ||
            ff::avutil.av_frame_make_writable(buffer_.get()) < 0)
            return picture;
        // The box moves 3 pixels per picture and wraps within width - 8 so its 8 columns fit in
        // the row: at width 320, picture 110 gives 330 % 312 = 18. std::max keeps the modulus at
        // least 1 for pictures 8 or fewer pixels wide.
        const int x = (pictures * 3) % std::max(1, buffer_->width - 8);
        // Rows 4 to 11 of the luma plane only, cut short for pictures under 12 rows.
        for (int y = 4; y < std::min(12, buffer_->height); ++y)
            for (int i = 0; i < 8; ++i)
                buffer_->data[0][y * buffer_->linesize[0] + x + i] = 235;
        return buffer_.get();
    }
    // Called where encoded pictures come out: slowed down, the output stage lags behind
    // the reading, so a stop finds pictures still queued.
    void PreviewPicture(const AVFrame*, std::int64_t) override
    {
        // Only jobs with a stop point are slowed, so the other jobs run at full speed.
        if (stopAtPacket)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    void InputPacketRead(std::int64_t count) override
    {
        // Fires once, when the count equals stopAtPacket exactly.
        if (stopAtPacket && count == stopAtPacket)
            StopConvert(false);
    }

private:
    FramePtr buffer_;
};

struct Job {
    const char* name;
    std::vector<QString> inputs; // joined when more than one
    Options inputOptions;
    Options outputOptions;
    const char* extension;
    // Defaults let jobs in the table leave the last two fields out.
    bool draw = false;
    std::int64_t stopAtPacket = 0;
};

// Everything the two layouts must agree on, plus an error text that stays empty on success.
struct Outcome {
    QByteArray bytes;
    bool finished = false;
    bool pipelined = false;
    int dups = 0;
    int drops = 0;
    // Stays -1 when no progress report arrived.
    int lastFrame = -1;
    QString error;
};

class PipelineTest : public EngineMediaTest {
protected:
    // Runs the job on a worker thread; `whileRunning` runs on this thread meanwhile.
    Outcome convert(const Job& job, Layout layout, const QString& out,
                    const std::function<void(TCustomFFmpeg&, TReportRecorder&)>& whileRunning = {})
    {
        Outcome o;
        TDrawingEngine engine;
        engine.ResetTask();
        engine.SetStageLayout(layout);
        engine.draw = job.draw;
        engine.stopAtPacket = job.stopAtPacket;
        // Input options are parsed again before each input, so every file of a join opens with the
        // same ones.
        for (const QString& input : job.inputs) {
            for (const auto& [name, value] : job.inputOptions)
                engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
            if (!engine.OpenInputFile(input)) {
                o.error = engine.LastErrMsg();
                return o;
            }
        }
        for (const auto& [name, value] : job.outputOptions)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        // Matroska writes a random segment id otherwise.
        engine.ParseOption(QStringLiteral("fflags"), QStringLiteral("+bitexact"));
        const bool join = job.inputs.size() > 1;
        // Below 1 counts as failure; join is set when the job has several inputs.
        if (engine.OpenOutputFile(out, join) < 1) {
            o.error = engine.LastErrMsg();
            return o;
        }
        // Progress reports feed lastFrame and the waits in PausesChangeNothing.
        engine.SetProgressInterval(1000);
        TReportRecorder recorder;
        recorder.Install(engine);
        TConvertThread* worker = engine.StartConvert(true);
        if (!worker) {
            o.error = QStringLiteral("not started");
            return o;
        }
        // Resumed before whileRunning, so the callback acts on a job already under way.
        worker->Resume();
        if (whileRunning)
            whileRunning(engine, recorder);
        // On a timeout the job may still run; the engine's destructor stops it on return.
        if (!recorder.WaitForEnd(std::chrono::seconds(120))) {
            o.error = QStringLiteral("no end");
            return o;
        }
        // The last end report decides; an exception's message becomes the error, so expectSame
        // prints it.
        const auto ends = recorder.Ends();
        o.finished = ends.back().Finished;
        if (ends.back().Exception)
            o.error = ends.back().ExceptionMsg;
        o.pipelined = engine.RanPipelined();
        o.dups = engine.DupFrames();
        o.drops = engine.DropFrames();
        const auto progress = recorder.Progress();
        if (!progress.empty())
            o.lastFrame = progress.back().FrameNumber;
        // Read whatever the outcome, so a stopped job's partial file is compared too.
        QFile file(out);
        if (file.open(QIODevice::ReadOnly))
            o.bytes = file.readAll();
        return o;
    }

    void expectSame(const Job& job, const Outcome& sequential, const Outcome& pipelined)
    {
        SCOPED_TRACE(job.name);
        EXPECT_TRUE(sequential.error.isEmpty()) << sequential.error.toStdString();
        EXPECT_TRUE(pipelined.error.isEmpty()) << pipelined.error.toStdString();
        // Each run must really have used its layout, or identical bytes would prove nothing.
        EXPECT_FALSE(sequential.pipelined);
        EXPECT_TRUE(pipelined.pipelined);
        EXPECT_EQ(sequential.finished, pipelined.finished);
        EXPECT_GT(sequential.bytes.size(), 0);
        EXPECT_TRUE(sequential.bytes == pipelined.bytes)
            << "sizes " << sequential.bytes.size() << " and " << pipelined.bytes.size();
        EXPECT_EQ(sequential.dups, pipelined.dups);
        EXPECT_EQ(sequential.drops, pipelined.drops);
        EXPECT_EQ(sequential.lastFrame, pipelined.lastFrame);
    }

    // E.g. job "trim" and layout "sequential" give trim_sequential.mkv inside path().
    QString output(const Job& job, const char* layout)
    {
        return path(QStringLiteral("%1_%2.%3")
                        .arg(QString::fromLatin1(job.name), QString::fromLatin1(layout),
                             QString::fromLatin1(job.extension)));
    }
};

TEST_F(PipelineTest, EveryJobGivesTheSameBytesInBothLayouts)
{
    const QString av = fixture("av.mp4");
    const QString longer = make("longer.mkv", {.seconds = 4.0,
                                               .width = 320,
                                               .height = 240,
                                               .frameRate = {25, 1},
                                               .audioCodec = "mp2",
                                               .sampleRate = 44100,
                                               .channels = 2});
    const QString dark =
        make("dark.mkv", {.seconds = 2.0, .luma = 40, .audioCodec = "mp2", .sampleRate = 44100});
    const QString bright =
        make("bright.mkv", {.seconds = 2.0, .luma = 200, .audioCodec = "mp2", .sampleRate = 44100});
    const QString subtitled = fixture("two_programs.ts");
    const QString dvd = make("dvd.mkv", {.seconds = 2.0, .cues = {{0.4, 1.2, 8, 24, 40, 12}}});
    // The jobs hold constData() of this array, so it must outlive the loop below.
    const QByteArray textFilter =
        QStringLiteral("subtitles=filename=%1:si=0").arg(fixture("languages.mkv")).toUtf8();
    const Job jobs[] = {
        {"copy", {av}, {}, {{"vcodec", "copy"}, {"acodec", "copy"}}, "mkv"},
        {"reencode",
         {av},
         {},
         {{"vcodec", "mpeg4"}, {"s", "160x120"}, {"acodec", "aac"}, {"ac", "2"}},
         "mp4"},
        {"trim",
         {av},
         {{"ss", "0.4"}},
         {{"vcodec", "mpeg4"}, {"t", "1"}, {"acodec", "mp2"}},
         "mkv"},
        {"join", {dark, bright}, {}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "mp4"},
        {"audio only", {av}, {}, {{"vn", "1"}, {"acodec", "libmp3lame"}}, "mp3"},
        {"video only filtered",
         {fixture("ntsc.mp4")},
         {},
         {{"vcodec", "mpeg2video"}, {"vf", "hflip"}},
         "mkv"},
        {"rate change", {av}, {}, {{"vcodec", "mpeg4"}, {"r", "10"}, {"an", "1"}, {"vsync", "1"}}, "avi"},
        {"doubled rate", {longer}, {}, {{"vcodec", "mpeg4"}, {"r", "60"}, {"acodec", "mp2"}}, "avi"},
        {"hook draws", {longer}, {}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, "mp4", true},
        {"copy and encode", {subtitled}, {}, {{"vcodec", "mpeg4"}, {"acodec", "copy"}}, "ts"},
        // Subtitles drawn on the frame stage, at the pictures' own times after a seek.
        {"burned bitmaps",
         {dvd},
         {{"ss", "0.3"}},
         {{"vcodec", "mpeg4"}, {"sn", "1"}, {"burnsubtitle", "1"}},
         "mkv"},
        {"burned text",
         {fixture("languages.mkv")},
         {{"ss", "1.0"}},
         {{"vcodec", "mpeg4"}, {"an", "1"}, {"sn", "1"}, {"sourcefilters", textFilter.constData()}},
         "mkv"},
        // The video placed by the audio's time, taken where each picture is decoded.
        {"synced to audio",
         {longer},
         {},
         {{"map", "0:0:0:1"}, {"map", "0:1"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}},
         "avi"},
        // Stopped where the loop has read so many packets: early, in the middle, near the end.
        {"stop early", {longer}, {}, {{"vcodec", "mpeg4"}, {"r", "60"}, {"acodec", "mp2"}}, "avi", true, 5},
        {"stop middle", {longer}, {}, {{"vcodec", "mpeg4"}, {"s", "160x120"}, {"acodec", "aac"}}, "mp4", false, 90},
        {"stop late", {longer}, {}, {{"vcodec", "mpeg4"}, {"r", "50"}, {"acodec", "mp2"}}, "avi", true, 190},
    };
    // No libx264 here: its bytes for the same pictures vary from run to run, in either
    // layout, even with one thread of its own.
    for (const Job& job : jobs) {
        // Separate file names keep the pipelined run from overwriting the sequential output before
        // the comparison.
        const Outcome sequential = convert(job, Layout::Sequential, output(job, "sequential"));
        const Outcome pipelined = convert(job, Layout::Pipelined, output(job, "pipelined"));
        expectSame(job, sequential, pipelined);
        // expectSame's trace ends with its call, so the job name is traced again for this check.
        SCOPED_TRACE(job.name);
        // Only jobs without a stop point may finish.
        EXPECT_EQ(sequential.finished, job.stopAtPacket == 0);
    }
}

TEST_F(PipelineTest, PausesChangeNothing)
{
    const QString source = make("paused.mkv", {.seconds = 4.0,
                                               .width = 320,
                                               .height = 240,
                                               .frameRate = {25, 1},
                                               .audioCodec = "mp2",
                                               .sampleRate = 44100,
                                               .channels = 2});
    // Drawing is on, so the paused pipelined run must also keep the drawn pictures identical.
    const Job job{"paused", {source}, {}, {{"vcodec", "mpeg4"}, {"r", "50"}, {"acodec", "aac"}}, "avi", true};
    // The sequential run has no pauses and serves as the reference.
    const Outcome sequential = convert(job, Layout::Sequential, output(job, "sequential"));
    int pauses = 0;
    const Outcome pipelined = convert(
        job, Layout::Pipelined, output(job, "pipelined"),
        [&](TCustomFFmpeg& engine, TReportRecorder& recorder) {
            // Each pause first waits on WaitForProgress(n * 3); the loop ends after 20 pauses or
            // when a wait returns false, as when the job ends.
            for (std::size_t n = 1; n <= 20 && recorder.WaitForProgress(n * 3); ++n) {
                engine.Pause();
                ++pauses;
                // Held 20 ms so the stages are really halted while paused.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                engine.Resume();
            }
        });
    // Fewer than three pauses would leave the comparison without a real test of pausing.
    EXPECT_GT(pauses, 2);
    expectSame(job, sequential, pipelined);
}

TEST_F(PipelineTest, AutoPipelinesUnlessTheLoopReadsTheOutputs)
{
    // Auto chooses the sequential loop with a single core, so every row would fail.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: auto stays sequential";
    const QString av = fixture("av.mp4");
    struct Row {
        const char* name;
        Options options;
        bool pipelined;
    };
    // A frame or a size limit makes the loop read the outputs, so Auto must stay sequential there.
    const Row rows[] = {
        {"plain", {{"vcodec", "mpeg4"}}, true},
        {"frame limit", {{"vcodec", "mpeg4"}, {"vframes", "7"}}, false},
        {"size limit", {{"vcodec", "mpeg4"}, {"fs", "20000"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Job job{row.name, {av}, {}, row.options, "mkv"};
        const Outcome o = convert(job, Layout::Auto, output(job, "auto"));
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.pipelined, row.pipelined);
        EXPECT_GT(o.bytes.size(), 0);
    }
}

TEST(StageWorker, RunsInOrderBoundsItsQueueAndHandsBackTheFirstFailure)
{
    {
        std::vector<int> ran;
        // A queue of 4 against 100 pushes: Push waits for room rather than dropping, since all 100
        // must run in order.
        TStageWorker stage(4);
        for (int i = 0; i < 100; ++i)
            stage.Push([&ran, i] { ran.push_back(i); });
        // Drain returns after every queued operation has run.
        stage.Drain();
        ASSERT_EQ(ran.size(), 100u);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(ran[std::size_t(i)], i);
    }
    {
        // The first operation holds the thread; two fit in the queue; the next waits.
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::atomic<int> ran{0};
        TStageWorker stage(2);
        // Holds the worker until release is set, so the queue fills behind it.
        stage.Push([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            ++ran;
        });
        // Gives the worker time to take the first operation off the queue, leaving both slots
        // free.
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // taken off the queue
        stage.Push([&] { ++ran; });
        stage.Push([&] { ++ran; });
        std::atomic<bool> fourthIn{false};
        // The fourth push must block on the full queue, so it runs on a thread of its own.
        std::thread feeder([&] {
            stage.Push([&] { ++ran; });
            fourthIn = true;
        });
        // Still blocked 100 ms later, with the first operation held, shows the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(fourthIn);
        {
            // Set under the lock so the wait's predicate cannot miss it.
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        // Returns once the released worker frees a slot for the fourth push.
        feeder.join();
        stage.Drain();
        EXPECT_EQ(ran, 4);
    }
    {
        std::vector<int> ran;
        TStageWorker stage(8);
        stage.Push([&] { ran.push_back(1); });
        // The second operation fails; Drain must hand its exception back.
        stage.Push([] { throw FFmpegException("Video encoding failed"); });
        // Queued after the failure, this one must not run.
        stage.Push([&] { ran.push_back(3); });
        try {
            stage.Drain();
            ADD_FAILURE() << "no failure handed back";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), "Video encoding failed");
        }
        // Once a failure is handed back, Push throws instead of queueing.
        EXPECT_THROW(stage.Push([&] { ran.push_back(4); }), FFmpegException);
        // Only the operation before the failure ran.
        EXPECT_EQ(ran, std::vector<int>{1});
    }
}

} // namespace
