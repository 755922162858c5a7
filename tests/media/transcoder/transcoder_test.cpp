/*
 * Drives the task component end to end on short media files. It queues tasks, sets outputs, runs
 * batches inline or on workers, and checks the terminate notices, the written files and what Stop,
 * Pause, Resume, ClearTasks and destruction do while work is in flight. TranscoderTest records
 * each terminate notice with whether it came on the application's main thread. Its helpers wait
 * for the closing notice, index -1, while pumping the event loop, since threaded batches need the
 * main thread to serve their workers. StartTask(0) runs the batch inline, and its notices are
 * recorded by the time it returns.
 */
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/ext_options.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"
#include "platform/main_thread.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace zelvo;

namespace {

const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

// A copied terminate notice and whether it arrived on the application's main thread.
struct Notice {
    TTerminateInfo info;
    bool mainThread;
};

class TranscoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Any failure here stops SetUp, so no test body runs without the libraries.
        ASSERT_TRUE(tc.LoadAVLib(QString())) << tc.LastErrMsg().toStdString();
        // Notices of threaded batches come from other threads, so they are pushed under the mutex
        // that every reader takes.
        tc.OnTerminate = [this](void*, const TTerminateInfo& info) {
            std::lock_guard lock(mutex);
            notices.push_back({info, QThread::currentThread() == qApp->thread()});
        };
    }
    QString out(const QString& name) const { return dir.filePath(name); }
    // Returns the new task's index, or -1 when the source cannot be added.
    int addTask(const QString& source = kData + "/av.mp4")
    {
        TInputOptions in;
        InitInputOptions(in);
        return tc.AddTask(source, &in);
    }
    // mpeg4 video and aac audio; every other field keeps what InitOutputOptions set.
    TOutputOptions mp4Output(const QString& name)
    {
        TOutputOptions o;
        InitOutputOptions(o);
        o.FileName = out(name);
        o.VideoCodec = "mpeg4";
        o.AudioCodec = "aac";
        return o;
    }
    std::vector<Notice> snapshot()
    {
        // A copy is returned, so callers can walk it while notices keep arriving.
        std::lock_guard lock(mutex);
        return notices;
    }
    bool batchEnded()
    {
        std::lock_guard lock(mutex);
        // The batch notice always comes last, so only the newest notice needs checking.
        return !notices.empty() && notices.back().info.TaskIndex == -1;
    }
    // Waits for the batch notice while the main thread keeps serving the workers.
    bool waitForBatch(int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        // Events are handled in 10 ms slices until the batch ends or the time runs out; false
        // means a time-out.
        while (!batchEnded() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return batchEnded();
    }
    std::vector<int> indexes()
    {
        std::vector<int> r;
        for (const Notice& n : snapshot())
            r.push_back(n.info.TaskIndex);
        return r;
    }

    // Every output goes into this folder, which is removed together with the fixture.
    QTemporaryDir dir;
    std::mutex mutex;
    std::vector<Notice> notices;
    TTranscoder tc; // last: its end may still report to the members above
};

TEST(OptionLines, SplitLikeTheRecordsSay)
{
    const QList<TOptionLine> lines =
        SplitOptionLines("  ACodec=mp2\r\nvf=scale=1:2<CRLF>newaudio\r\rmetadata=title=a=b  ");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].name, "acodec");
    EXPECT_EQ(lines[0].value, "mp2");
    EXPECT_EQ(lines[1].value, "scale=1:2");
    EXPECT_EQ(lines[2].name, "newaudio");
    EXPECT_EQ(lines[2].value, QString());
    EXPECT_EQ(lines[3].value, "title=a=b");
}

TEST_F(TranscoderTest, PropertiesAndGuards)
{
    tc.SetProgressInterval(50);
    // Intervals under 100 ms are raised to 100.
    EXPECT_EQ(tc.ProgressInterval(), 100);
    tc.SetProgressInterval(1000);
    EXPECT_EQ(tc.ProgressInterval(), 1000);
    EXPECT_EQ(tc.Version(), "3.3");

    EXPECT_EQ(addTask(kData + "/missing.mp4"), -1);
    EXPECT_FALSE(tc.LastErrMsg().isEmpty());
    // The failed task is not kept, so the next one still gets index 0.
    EXPECT_EQ(tc.TasksCount(), 0) << "a failed task is discarded";

    ASSERT_EQ(addTask(), 0);
    tc.StartTask(0);
    // An inline run has sent the batch notice by the time StartTask returns.
    ASSERT_TRUE(batchEnded());
    // After a batch has run, the list counts as worked on until ClearTasks, and each call that
    // changes it throws a runtime_error naming itself.
    for (const char* op : {"AddTask", "SetOutputFile", "RemoveTask", "StartTask"}) {
        try {
            if (QByteArray(op) == "AddTask")
                addTask();
            else if (QByteArray(op) == "SetOutputFile")
                tc.SetOutputFile(0, out("x.mp4"));
            else if (QByteArray(op) == "RemoveTask")
                tc.RemoveTask(0);
            else
                tc.StartTask(0);
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << op << " did not raise";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString(e.what()), QString("Cannot %1 while working.").arg(op));
        }
    }
    // ClearTasks ends that state, and numbering starts again at 0.
    tc.ClearTasks();
    EXPECT_EQ(addTask(), 0);
}

TEST_F(TranscoderTest, InlineBatchReportsEveryTaskThenTheBatchInTheCallingThread)
{
    for (int i = 0; i < 3; ++i) {
        const int t = addTask();
        ASSERT_EQ(t, i);
        // Task 1 gets no output, to show that a failure stays with its own task.
        if (i != 1) {
            const TOutputOptions o = mp4Output(QString("inline%1.mp4").arg(i));
            ASSERT_TRUE(tc.SetOutputFile(t, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        }
    }
    tc.StartTask(0);
    const std::vector<Notice> n = snapshot();
    // Task notices come in task order, followed by the batch notice, all on the thread that called
    // StartTask.
    ASSERT_EQ(indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (const Notice& x : n)
        EXPECT_TRUE(x.mainThread);
    EXPECT_TRUE(n[0].info.Finished && !n[0].info.Exception) << n[0].info.ExceptionMsg.toStdString();
    // The task without an output fails alone; the batch goes on.
    EXPECT_TRUE(n[1].info.Exception);
    EXPECT_EQ(n[1].info.ExceptionMsg, "At least one output file must be specified");
    EXPECT_TRUE(n[2].info.Finished);
    // The batch notice reports success even though task 1 failed.
    EXPECT_TRUE(n[3].info.Finished && !n[3].info.Exception && n[3].info.ExceptionMsg.isEmpty());
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(out("inline2.mp4")));
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);
}

TEST_F(TranscoderTest, ThreadedBatchesRunOnWorkersUpToTheThreadCount)
{
    for (int threads : {1, 2}) {
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        // Hook handlers never overlap (one lock per event kind), but the tasks' frames
        // interleave when two workers run.
        std::vector<int> order;
        tc.OnCustomHook = [&](void*, PHookInfo info) {
            order.push_back(info->TaskIndex);
            // The picture is left as it was; the hook only records order and takes time.
            info->Update = false;
            // The pause keeps both workers busy at once, so their pictures mix.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(addTask(), i);
            TOutputOptions o = mp4Output(QString("t%1_%2.mp4").arg(threads).arg(i));
            o.CustomHook = true;
            ASSERT_TRUE(tc.SetOutputFile(i, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        }
        // With a worker count, StartTask returns before the work ends, so the batch is waited for.
        tc.StartTask(threads);
        ASSERT_TRUE(waitForBatch());
        const std::vector<Notice> n = snapshot();
        ASSERT_EQ(n.size(), 4u);
        EXPECT_EQ(n.back().info.TaskIndex, -1);
        for (const Notice& x : n) {
            EXPECT_FALSE(x.mainThread) << "terminate notices come from a helper thread";
            EXPECT_FALSE(x.info.Exception) << x.info.ExceptionMsg.toStdString();
        }
        // One worker runs the tasks one after another, giving 0…0 1…1 2…2, which is sorted; two
        // workers mix the pictures of tasks 0 and 1.
        const bool interleaved = !std::is_sorted(order.begin(), order.end());
        EXPECT_EQ(interleaved, threads > 1) << "ThreadCount " << threads;
        // Tasks 0 and 2 convert the same file, so they get the same number of hooked pictures.
        EXPECT_EQ(std::count(order.begin(), order.end(), 2), std::count(order.begin(), order.end(), 0));
    }
}

TEST_F(TranscoderTest, StopEndsTheRunningTaskAndReportsTheOthers)
{
    // Set on a worker and read here, hence atomic.
    std::atomic<bool> hooked{false};
    tc.OnCustomHook = [&](void*, PHookInfo info) {
        hooked = true;
        info->Update = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a slow filter
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(addTask(), i);
        TOutputOptions o = mp4Output(QString("stop%1.mp4").arg(i));
        o.CustomHook = true;
        ASSERT_TRUE(tc.SetOutputFile(i, o.FileName, &o));
    }
    // One worker: task 0 runs while tasks 1 and 2 wait, and the loop waits for its first hooked
    // picture before stopping.
    tc.StartTask(1);
    while (!hooked)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tc.Stop(true);
    ASSERT_TRUE(waitForBatch(10000));
    const std::vector<Notice> n = snapshot();
    // A stopped task and a task that never started are reported alike: not finished, no exception.
    ASSERT_EQ(indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(n[i].info.Finished) << i;
        EXPECT_FALSE(n[i].info.Exception) << i << n[i].info.ExceptionMsg.toStdString();
    }
}

// Counts calls handed to the main thread, so the test can tell when a worker is blocked on one.
std::atomic<int> pendingMainThreadCalls{0};

// Counts first, then blocks the calling worker until the main thread has run fn.
void countingInvoker(const std::function<void()>& fn)
{
    ++pendingMainThreadCalls;
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

TEST_F(TranscoderTest, StopWhileTheWorkerWaitsForTheMainThreadNeverDeadlocks)
{
    // Routes the component's main-thread calls through the counter; the default is restored at the
    // end.
    setMainThreadInvoker(&countingInvoker);
    tc.SetProgressInterval(100);
    int handled = 0;
    tc.OnProgress = [&](void*, PProgressInfo) { ++handled; };
    // Fifty rounds to hit the timing window again and again; outputs take turns between two names.
    for (int round = 0; round < 50; ++round) {
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        ASSERT_EQ(addTask(), 0);
        const TOutputOptions o = mp4Output(QString("dead%1.mp4").arg(round % 2));
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
        pendingMainThreadCalls = 0;
        tc.StartTask(1);
        // The worker is now blocked on a progress report that only this thread can run.
        QElapsedTimer t;
        t.start();
        // Yielding, rather than handling events, leaves the worker's blocked call unserved, so
        // Stop is called while the worker waits for this thread.
        while (pendingMainThreadCalls == 0 && !batchEnded() && t.elapsed() < 20000)
            std::this_thread::yield();
        tc.Stop(true);
        // A stuck Stop or a lost batch notice shows up as a time-out naming the round.
        ASSERT_TRUE(waitForBatch(20000)) << "round " << round;
    }
    // Some progress reports got through across the rounds, so the blocked path was really taken.
    EXPECT_GT(handled, 0);
    tc.OnProgress = nullptr;
    // The invoker is global, so it is reset before other tests run.
    setMainThreadInvoker(nullptr);
}

TEST_F(TranscoderTest, StopFromInsideAMainThreadHandlerDoesNotWaitForItself)
{
    tc.SetProgressInterval(100);
    // Stop runs from a progress handler on the main thread; the batch must still end, and the task
    // must not be marked as failed.
    tc.OnProgress = [&](void*, PProgressInfo) { tc.Stop(true); };
    ASSERT_EQ(addTask(), 0);
    const TOutputOptions o = mp4Output("inside.mp4");
    ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
    tc.StartTask(1);
    ASSERT_TRUE(waitForBatch(20000));
    EXPECT_FALSE(snapshot()[0].info.Exception);
}

TEST_F(TranscoderTest, AFullDiskFailsTheTaskInWords)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QString small = out("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // A 2 MB tmpfs mounted on the folder, so writes fail with no space left.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    // Unmounts on any exit from the test, and detaches lazily when the plain unmount fails.
    struct Unmount {
        QByteArray folder;
        ~Unmount()
        {
            if (::umount(folder.constData()) != 0)
                ::umount2(folder.constData(), MNT_DETACH);
        }
    } unmount{QFile::encodeName(small)};

    // Uncompressed pictures: about 6 MB for the two seconds.
    ASSERT_EQ(addTask(), 0);
    // The path lies inside the small mount; uncompressed video and PCM audio outgrow 2 MB.
    TOutputOptions o = mp4Output("small/raw.avi");
    o.VideoCodec = "rawvideo";
    o.AudioCodec = "pcm_s16le";
    ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o)) << tc.LastErrMsg().toStdString();
    tc.StartTask(0);
    const std::vector<Notice> n = snapshot();
    ASSERT_EQ(indexes(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(n[0].info.Exception);
    EXPECT_FALSE(n[0].info.Finished);
    // The task's message carries the system's own error text.
    EXPECT_TRUE(n[0].info.ExceptionMsg.contains("No space left on device"))
        << n[0].info.ExceptionMsg.toStdString();
}

TEST_F(TranscoderTest, ExtraCodecLinesFillEmptyFieldsAndServeLaterStreams)
{
    struct Case {
        const char* audioCodec;
        const char* lines;
        std::vector<AVCodecID> audio;
    };
    // An acodec line fills AudioCodec only when it is empty, and never overrides a set one.
    // Otherwise it waits for a newaudio line, which adds a second audio stream with that codec.
    const Case cases[] = {
        {"", "acodec=mp2", {AV_CODEC_ID_MP2}},
        {"aac", "acodec=mp2", {AV_CODEC_ID_AAC}},
        {"aac", "acodec=mp2\nnewaudio", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP2}},
    };
    int i = 0;
    for (const Case& c : cases) {
        tc.ClearTasks();
        ASSERT_EQ(addTask(), 0);
        TOutputOptions o = mp4Output(QString("codec%1.mkv").arg(i++));
        o.AudioCodec = c.audioCodec;
        o.ExtOptions = c.lines;
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        tc.StartTask(0);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(o.FileName));
        // The probe's open container, read for the codec of each stream.
        AVFormatContext* ctx = probe.Container();
        std::vector<AVCodecID> audio;
        for (unsigned s = 0; s < ctx->nb_streams; ++s) {
            if (ctx->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                audio.push_back(ctx->streams[s]->codecpar->codec_id);
        }
        EXPECT_EQ(audio, c.audio) << c.audioCodec << " / " << c.lines;
    }
}

TEST_F(TranscoderTest, VfiltersLinesActLikeVf)
{
    // vfilters is taken as another name for vf; both must scale the picture to 160×96.
    for (const char* name : {"vf", "vfilters"}) {
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        ASSERT_EQ(addTask(), 0);
        TOutputOptions o = mp4Output(QString("%1.mp4").arg(name));
        o.ExtOptions = QString("%1=scale=160:96").arg(name);
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        tc.StartTask(0);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(o.FileName)) << name;
        TVideoStreamInfo v;
        probe.GetVideoStreamInfo(-1, v);
        EXPECT_EQ(v.Width, 160) << name;
        EXPECT_EQ(v.Height, 96) << name;
    }
}

TEST_F(TranscoderTest, TimeStampZeroStampsNowAndMinusOneNothing)
{
    for (double stamp : {0.0, -1.0}) {
        tc.ClearTasks();
        ASSERT_EQ(addTask(), 0);
        TOutputOptions o = mp4Output(stamp == 0 ? "now.mp4" : "unset.mp4");
        // 0 stands for the current time and -1 for no time stamp; the title is set both times to
        // show that other metadata is written either way.
        o.Metadata.TimeStamp = stamp;
        o.Metadata.Title = "Holiday";
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
        // The output's metadata is already set after SetOutputFile, with no run needed.
        AVFormatContext* ctx = tc.Task(0).OutputContext(0);
        const AVDictionaryEntry* e = ff::avutil.av_dict_get(ctx->metadata, "creation_time", nullptr, 0);
        if (stamp == 0) {
            ASSERT_NE(e, nullptr);
            const QDateTime when = QDateTime::fromString(QString::fromUtf8(e->value), Qt::ISODateWithMs);
            // Allows 5 s between stamping and this check.
            EXPECT_LE(std::llabs(when.secsTo(QDateTime::currentDateTimeUtc())), 5) << e->value;
        } else {
            EXPECT_EQ(e, nullptr);
        }
        const AVDictionaryEntry* title = ff::avutil.av_dict_get(ctx->metadata, "title", nullptr, 0);
        ASSERT_NE(title, nullptr);
        EXPECT_STREQ(title->value, "Holiday");
    }
}

TEST_F(TranscoderTest, RemovingATaskRenumbersTheOthers)
{
    ASSERT_EQ(addTask(), 0);
    // AVProbes takes a task index and an input index.
    ASSERT_EQ(addTask(kData + "/mpeg4_mp3.avi"), 1);
    EXPECT_EQ(tc.AVProbes(1, 0)->FormatName(), "avi");
    // Removing task 0 moves the avi task from index 1 to 0.
    tc.RemoveTask(0);
    ASSERT_EQ(tc.TasksCount(), 1);
    EXPECT_EQ(tc.AVProbes(0, 0)->FormatName(), "avi");
    const TOutputOptions o = mp4Output("renumbered.mp4");
    ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
    tc.StartTask(0);
    EXPECT_EQ(indexes(), (std::vector<int>{0, -1}));
    // A task index past the end throws out_of_range instead of returning null.
    EXPECT_THROW(tc.AVProbes(3, 0), std::out_of_range);
}

TEST_F(TranscoderTest, HookedPicturesReachTheOutput)
{
    // With Update true the red picture is written to the output; with false the hook's changes are
    // dropped.
    for (bool update : {true, false}) {
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        int calls = 0;
        tc.OnCustomHook = [&](void*, PHookInfo info) {
            ++calls;
            // Paints the whole picture red, so any written picture shows red in its centre.
            info->Bitmap->image.fill(QColor(255, 0, 0));
            info->Update = update;
        };
        ASSERT_EQ(addTask(), 0);
        TOutputOptions o = mp4Output(update ? "red.mp4" : "plain.mp4");
        o.CustomHook = true;
        // 0.4 s of the source, which must give at least ten hooked pictures.
        o.Duration = 400000;
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
        tc.StartTask(0);
        ASSERT_EQ(indexes(), (std::vector<int>{0, -1}));
        EXPECT_GE(calls, 10);
        // Decode the output's first picture through the hook converter's inverse.
        TTranscoder reader;
        TInputOptions in;
        InitInputOptions(in);
        ASSERT_EQ(reader.AddTask(o.FileName, &in), 0);
        TOutputOptions png;
        InitOutputOptions(png);
        png.FileName = out(update ? "red.bmp" : "plain.bmp");
        png.VideoCodec = "bmp";
        png.DisableAudio = true;
        // 0.04 s limits the image output to the start of the clip.
        png.Duration = 40000;
        png.FileFormat = "image2";
        ASSERT_TRUE(reader.SetOutputFile(0, png.FileName, &png)) << reader.LastErrMsg().toStdString();
        reader.StartTask(0);
        QImage frame(png.FileName);
        ASSERT_FALSE(frame.isNull());
        // The centre pixel, with bounds loose enough for compression: red above 200 and green
        // below 60.
        const QColor c = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        if (update) {
            EXPECT_GT(c.red(), 200);
            EXPECT_LT(c.green(), 60);
        } else {
            EXPECT_FALSE(c.red() > 200 && c.green() < 60 && c.blue() < 60) << "the source is not red";
        }
    }
}

// Cancel, then Esc while the first stop still waits: the batch ends inside that wait and
// its notice clears the list, as the conversion driver does.
TEST_F(TranscoderTest, StoppingAgainAndClearingWhileAStopWaitsTouchesNoFreedTask)
{
    std::atomic<bool> hooked{false};
    tc.OnCustomHook = [&](void*, PHookInfo info) {
        hooked = true;
        info->Update = false;
        // A slow filter: the first stop has to wait for the picture in hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        hooked = false;
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        bool cleared = false;
        // Replaces the fixture's handler. On the batch notice it queues ClearTasks to the main
        // thread, so the list is cleared from inside whatever loop is running there.
        tc.OnTerminate = [&](void*, const TTerminateInfo& info) {
            {
                std::lock_guard lock(mutex);
                notices.push_back({info, false});
            }
            if (info.TaskIndex == -1)
                QMetaObject::invokeMethod(
                    qApp,
                    [&] {
                        tc.ClearTasks();
                        cleared = true;
                    },
                    Qt::QueuedConnection);
        };
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(addTask(), i);
            TOutputOptions o = mp4Output(QString("again%1.mp4").arg(i));
            o.CustomHook = true;
            ASSERT_TRUE(tc.SetOutputFile(i, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        }
        // Two workers, so two tasks are in flight when the stops come.
        tc.StartTask(2);
        while (!hooked)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bool firstStopWaiting = false;
        bool secondInsideFirst = false;
        bool secondStopReturned = false;
        // The second stop's handler keeps the loop running until the list is gone, so the
        // first stop resumes its wait on tasks that are no longer listed.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                secondInsideFirst = firstStopWaiting;
                tc.Stop(true);
                QElapsedTimer t;
                t.start();
                while (!cleared && t.elapsed() < 20000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                secondStopReturned = true;
            },
            Qt::QueuedConnection);
        firstStopWaiting = true;
        // The first stop, waiting on the picture the slow hook holds.
        tc.Stop(true);
        firstStopWaiting = false;
        QElapsedTimer t;
        t.start();
        while (!cleared && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(cleared);
        EXPECT_TRUE(secondInsideFirst) << "the second stop came after the first had returned";
        EXPECT_TRUE(secondStopReturned);
        EXPECT_EQ(tc.TasksCount(), 0);
        // Three task notices and one batch notice: the two stops and the clearing add no
        // duplicates.
        EXPECT_EQ(indexes().back(), -1);
        EXPECT_EQ(indexes().size(), 4u);
    }
}

// Handlers are called from workers, the terminate helper and the main thread; none may run
// once the component is being destroyed, whatever the batch was doing.
TEST_F(TranscoderTest, DestroyedWhileTasksRunCallsNoHandlerAfterwards)
{
    const struct {
        int threads;
        int afterHooks; // hooked pictures seen before the destruction
    } cases[] = {{1, 1}, {2, 1}, {2, 8}, {3, 20}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, after " << c.afterHooks);
        std::atomic<bool> destroying{false};
        std::atomic<int> hooks{0}, late{0};
        std::atomic<bool> progressed{false}, ended{false};
        // Counts any handler entered once destruction has begun.
        auto note = [&] {
            if (destroying)
                ++late;
        };
        // A separate instance, so it can be destroyed mid-run while the fixture's tc stays.
        auto victim = std::make_unique<TTranscoder>();
        victim->SetProgressInterval(100);
        victim->OnCustomHook = [&](void*, PHookInfo info) {
            note();
            ++hooks;
            info->Update = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        victim->OnProgress = [&](void*, PProgressInfo) {
            note();
            progressed = true;
        };
        victim->OnTerminate = [&](void*, const TTerminateInfo&) {
            note();
            ended = true;
        };
        victim->OnOutputOpen = [&](void*, TOutputOpenInfo&) { note(); };
        TInputOptions in;
        InitInputOptions(in);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(victim->AddTask(kData + "/av.mp4", &in), i);
            TOutputOptions o = mp4Output(QString("gone%1_%2.mp4").arg(round).arg(i));
            o.CustomHook = true;
            ASSERT_TRUE(victim->SetOutputFile(i, o.FileName, &o));
        }
        ++round;
        // The batch starts with 1 to 3 workers; the loop then waits for afterHooks pictures.
        victim->StartTask(c.threads);
        QElapsedTimer t;
        t.start();
        while (hooks < c.afterHooks && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ASSERT_GE(hooks, c.afterHooks);
        EXPECT_FALSE(ended) << "the batch must still run when it is destroyed";
        destroying = true;
        // Destroyed with work in flight; any handler called from here on is counted as late.
        victim.reset();
        // Whatever was queued to the main thread for it finds it gone quietly.
        QCoreApplication::processEvents();
        EXPECT_EQ(late, 0);
    }
}

// An inline batch runs on the caller's thread: a Pause from its own handler would hold it
// with nobody left to resume it.
TEST_F(TranscoderTest, PauseOfAnInlineBatchIsRefusedAndTheBatchGoesOn)
{
    const struct {
        const char* name;
        bool stopAfterPause;
    } cases[] = {{"completes", false}, {"stops", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        // The hook runs on the converting thread for every picture, so the pause is asked
        // for in the middle of the run.
        std::vector<bool> answers;
        bool pausedSeen = false;
        // The hook runs on the calling thread for an inline batch; only its first picture asks for
        // the pause.
        tc.OnCustomHook = [&](void*, PHookInfo info) {
            info->Update = false;
            if (!answers.empty())
                return;
            // Pause refuses with false, and the task is not marked as paused.
            answers.push_back(tc.Pause());
            pausedSeen = tc.Task(0).Paused();
            if (c.stopAfterPause)
                tc.Stop(true);
        };
        ASSERT_EQ(addTask(), 0);
        TOutputOptions o = mp4Output(QString("inline_pause_%1.mp4").arg(c.name));
        o.CustomHook = true;
        ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));

        // Should the pause hold the run, resume it from here so the test ends and says so.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::atomic<bool> rescued{false};
        // Resumes the component every 5 s until done is set; rescued shows that a pause actually
        // held the run.
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            while (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
                rescued = true;
                tc.Resume();
            }
        });
        QElapsedTimer t;
        t.start();
        tc.StartTask(0);
        {
            // done is set under the lock before the notify, so the watchdog cannot miss it and
            // block on join.
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();

        EXPECT_FALSE(rescued) << "the inline run was held by Pause";
        ASSERT_EQ(answers, std::vector<bool>{false});
        EXPECT_FALSE(pausedSeen);
        ASSERT_EQ(indexes(), (std::vector<int>{0, -1}));
        const TTerminateInfo end = snapshot()[0].info;
        EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
        // A stopped run is reported as not finished, without an exception.
        EXPECT_EQ(end.Finished, !c.stopAfterPause);
        if (!c.stopAfterPause) {
            TAVProbe probe;
            ASSERT_TRUE(probe.LoadFile(o.FileName));
            EXPECT_EQ(probe.VideoStreamCount(), 1);
        }
    }
    tc.OnCustomHook = nullptr;
}

TEST_F(TranscoderTest, AThreadedBatchPausesAndResumes)
{
    std::atomic<int> hooks{0};
    tc.OnCustomHook = [&](void*, PHookInfo info) {
        ++hooks;
        info->Update = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a slow filter
    };
    // Pause returns false when nothing runs.
    ASSERT_EQ(tc.Pause(), false) << "nothing runs yet";
    ASSERT_EQ(addTask(), 0);
    TOutputOptions o = mp4Output("threaded_pause.mp4");
    o.CustomHook = true;
    ASSERT_TRUE(tc.SetOutputFile(0, o.FileName, &o));
    tc.StartTask(1);
    QElapsedTimer t;
    t.start();
    while (hooks == 0 && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(hooks, 0);
    // A threaded batch accepts the pause, and its running task reports as paused.
    EXPECT_TRUE(tc.Pause());
    EXPECT_TRUE(tc.Task(0).Paused());
    tc.Resume();
    ASSERT_TRUE(waitForBatch());
    EXPECT_TRUE(snapshot()[0].info.Finished);
    // Pause is refused again once the batch has ended.
    EXPECT_EQ(tc.Pause(), false) << "nothing runs any more";
    tc.OnCustomHook = nullptr;
}

// A task that the batch starts while it is paused (another one ended meanwhile) is held
// with the others, and goes on with them on Resume.
TEST_F(TranscoderTest, ATaskStartedDuringAPauseWaitsForResume)
{
    std::atomic<int> hooks{0};
    tc.OnCustomHook = [&](void*, PHookInfo info) {
        ++hooks;
        info->Update = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    for (int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        tc.ClearTasks();
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        hooks = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(addTask(), i);
            TOutputOptions o = mp4Output(QString("held%1_%2.mp4").arg(threads).arg(i));
            o.CustomHook = true;
            ASSERT_TRUE(tc.SetOutputFile(i, o.FileName, &o));
        }
        tc.StartTask(threads);
        QElapsedTimer t;
        t.start();
        while (hooks == 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_GT(hooks, 0);
        ASSERT_TRUE(tc.Pause());
        // Ending task 0 starts the next waiting task before its worker is done.
        tc.Task(0).StopConvert(true);
        // With one worker, task 1 takes task 0's place; with two, task 1 is already running, so
        // task 2 starts.
        const int started = threads; // the task that took task 0's place
        ASSERT_TRUE(tc.Task(started).Running());
        EXPECT_TRUE(tc.Task(started).Paused()) << "it started while the batch was paused";
        // Tasks already running before the stop stay paused as well.
        for (int i = 1; i < started; ++i)
            EXPECT_TRUE(tc.Task(i).Paused()) << i;
        tc.Resume();
        ASSERT_TRUE(waitForBatch());
        const std::vector<Notice> n = snapshot();
        ASSERT_EQ(n.size(), 4u);
        for (const Notice& x : n) {
            // Task 0 was stopped, so only the later tasks must report finished.
            if (x.info.TaskIndex > 0) {
                EXPECT_TRUE(x.info.Finished) << x.info.TaskIndex;
            }
        }
    }
    tc.OnCustomHook = nullptr;
}

// A refused output leaves nothing behind: the next output of the task, which leaves its
// codecs to the format, is written as if the refused one had never been asked for.
TEST_F(TranscoderTest, ATaskGoesOnAfterARefusedOutput)
{
    const struct {
        const char* name;
        const char* videoCodec;
        const char* audioCodec;
        bool disableAudio;
        const char* refusal; // part of the error text
    } cases[] = {
        {"unknown video codec", "zelvo_no_such_codec", "", false, "zelvo_no_such_codec"},
        {"audio codec of another kind", "", "mpeg4", false, "mpeg4"},
        {"unknown codec with audio off", "zelvo_no_such_codec", "", true, "zelvo_no_such_codec"},
    };
    // The output converted and probed; its stream codecs.
    const auto convert = [&](const TOutputOptions& o) {
        std::vector<AVCodecID> codecs;
        {
            std::lock_guard lock(mutex);
            notices.clear();
        }
        EXPECT_TRUE(tc.SetOutputFile(0, o.FileName, &o)) << tc.LastErrMsg().toStdString();
        tc.StartTask(0);
        EXPECT_EQ(indexes(), (std::vector<int>{0, -1}));
        const TTerminateInfo end = snapshot().front().info;
        EXPECT_TRUE(end.Finished && !end.Exception) << end.ExceptionMsg.toStdString();
        TAVProbe probe;
        if (!probe.LoadFile(o.FileName))
            return codecs;
        AVFormatContext* ctx = probe.Container();
        for (unsigned s = 0; s < ctx->nb_streams; ++s)
            codecs.push_back(ctx->streams[s]->codecpar->codec_id);
        return codecs;
    };
    TOutputOptions plain = mp4Output("plain.mp4");
    // Empty codecs leave the choice to the output format; this run gives the baseline.
    plain.VideoCodec.clear();
    plain.AudioCodec.clear();
    tc.ClearTasks();
    ASSERT_EQ(addTask(), 0);
    const std::vector<AVCodecID> expected = convert(plain);
    ASSERT_EQ(expected.size(), 2u) << "a video and an audio stream";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tc.ClearTasks();
        ASSERT_EQ(addTask(), 0);
        TOutputOptions refused = mp4Output("refused.mp4");
        refused.VideoCodec = c.videoCodec;
        refused.AudioCodec = c.audioCodec;
        refused.DisableAudio = c.disableAudio;
        refused.CustomHook = true;
        // The refused output must not be kept: no output is added and the error names the bad
        // codec.
        ASSERT_FALSE(tc.SetOutputFile(0, refused.FileName, &refused));
        EXPECT_TRUE(tc.LastErrMsg().contains(c.refusal)) << tc.LastErrMsg().toStdString();
        EXPECT_EQ(tc.Task(0).OutputFileCount(), 0);

        TOutputOptions next = plain;
        next.FileName = out(QString("after_%1.mp4").arg(c.name).replace(' ', '_'));
        // The refused settings, hook and disabled audio included, must not leak into the next
        // output of the same task.
        EXPECT_EQ(convert(next), expected);
        EXPECT_FALSE(QFile::exists(refused.FileName));
    }
}

} // namespace
