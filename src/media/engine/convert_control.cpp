// Starting, stopping, pausing and ending a conversion; the clean-up of a task.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/video_filter_chain.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelvo {
namespace {

using namespace ff;

// Runs a task's conversion, either inline or on a worker thread that starts paused, and handles
// stopping, pausing and resuming it and tearing down its codecs and files. StartConvert sets the
// run flags and calls doConvert, which runs transcode, closes the encoders and then the decoders,
// cleans up and reports the end. claimEnd makes sure fireTerminate runs only once, whether the
// caller is the worker, StartConvert's failure path or StopConvert's helper thread. pauseMutex_
// and pauseChanged_ carry pause and stop requests to a waiting worker. A thread-local depth
// counter marks call-backs, so a stop asked for from inside one never waits for itself.
void applyPriority(TThreadPriority priority)
{
    if (priority == tpIdle) {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        return;
    }
    static const int niceValues[] = {19, 15, 10, 0, -5, -10, -15};
    // Values outside 0..6 take the nearest end of the table. The entry 0 leaves the thread's
    // priority untouched.
    const int nice = niceValues[std::clamp(int(priority), 0, 6)];
    if (nice != 0) // raising the priority needs privileges; without them it stays normal
        setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), nice);
}

// Kept per thread, so a call-back on one thread never marks another. Nested scopes simply count
// up.
thread_local int callbackDepth = 0;

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

} // namespace

void TCustomFFmpeg::ParkInputs()
{
    // While running, the inputs belong to the worker, so they are left alone.
    if (running_)
        return;
    for (auto& input : inputs_)
        if (input->io)
            input->io->Park(); // the next read opens it again where reading stopped
}

void TCustomFFmpeg::openOutputFiles()
{
    for (std::size_t slot = 0; slot < outputSlots_.size(); ++slot) {
        TOutputFile& file = *outputSlots_[slot];
        // Skips outputs that write no file and outputs already opened, so calling this again opens
        // nothing twice.
        if (!file.needsFile || file.context->pb)
            continue;
        QString name = file.fileName;
        if (onOutputOpening_) {
            // The handler may choose another name; an empty answer keeps the configured one.
            const QString chosen = onOutputOpening_(int(slot), file.fileName);
            if (!chosen.isEmpty())
                name = chosen;
        }
        // Only the plain-file protocol, whatever the name looks like ("a:b.mp4", "x|y").
        const QByteArray url = ToLocalLibraryName(name);
        AVDictionary* raw = nullptr;
        // The options are freed whether or not the open succeeds.
        RestrictToLocalFiles(&raw);
        const int opened =
            avformat.avio_open2(&file.context->pb, url.constData(), AVIO_FLAG_WRITE,
                                &file.context->interrupt_callback, &raw);
        avutil.av_dict_free(&raw);
        // The error names the configured file even when the handler chose another name.
        if (opened < 0)
            raise(ErrorText(file.fileName, opened));
        file.writtenName = name;
        // Muxers that rewrite their file at the end (moving the index to the front) open
        // it again by this name.
        avutil.av_free(file.context->url);
        file.context->url = avutil.av_strdup(url.constData());
    }
}

TCallbackScope::TCallbackScope()
{
    ++callbackDepth;
}

TCallbackScope::~TCallbackScope()
{
    --callbackDepth;
}

bool TCallbackScope::Active()
{
    return callbackDepth > 0;
}

void TConvertThread::Resume()
{
    engine_.Resume();
}

void TConvertThread::Suspend()
{
    engine_.Pause();
}

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg()
{
    if (running_) {
        {
            std::lock_guard lock(pauseMutex_);
            // The same request as StopConvert. Clearing paused_ wakes a worker that is still
            // waiting to start, so it sees the stop.
            stopRequest_ = true;
            paused_ = false;
        }
        pauseChanged_.notify_all();
        // When the destructor runs on the worker itself, waiting for workerDone_ would never
        // return.
        if (workerId_ != std::this_thread::get_id())
            waitForEvent(workerDone_, true);
    }
    // Covers the helper thread that StopConvert starts to report the end of a task that never ran.
    if (workerId_ != std::this_thread::get_id())
        waitForEvent(terminateDone_, true);
    joinThreads();
    // Clean-up errors are only logged, because a destructor must not throw.
    try {
        closeCodecs(true);
        closeCodecs(false);
        cleanUp();
    } catch (const std::exception& e) {
        Log(llError, QString::fromUtf8(e.what()));
    }
    avutil.av_channel_layout_uninit(&inputChannelLayout_);
}

void TCustomFFmpeg::ResetTask()
{
    // A running task's files belong to the worker, so resetting them now is refused.
    if (running_)
        throw FFmpegException("Cannot reset a task while it runs");
    joinThreads();
    closeCodecs(true);
    closeCodecs(false);
    cleanUp();
    TOptionTable::ResetTask();
    lastErrMsg_.clear();
    finished_ = false;
    terminated_ = false;
    endClaimed_ = false;
    stopRequest_ = false;
    exception_ = false;
    exceptionMsg_.clear();
    dupFrames_ = dropFrames_ = reportedDupFrames_ = reportedDropFrames_ = 0;
    videoBytes_ = audioBytes_ = headerBytes_ = 0;
    qpHistogram_.fill(0);
    std::lock_guard lock(pauseMutex_);
    paused_ = false;
}

std::int64_t TCustomFFmpeg::now() const
{
    return avutil.av_gettime_relative();
}

int TCustomFFmpeg::interruptCallback(void* engine)
{
    // A nonzero return makes FFmpeg's blocking reads and writes give up, so a stop also ends waits
    // on I/O.
    return static_cast<TCustomFFmpeg*>(engine)->stopRequest_ ? 1 : 0;
}

TConvertThread* TCustomFFmpeg::StartConvert(bool threaded, TThreadPriority priority)
{
    // An ended task stays ended until ResetTask clears terminated_ and endClaimed_.
    if (running_ || terminated_ || endClaimed_)
        return nullptr;
    joinThreads();
    if (outputSlots_.empty() || inputs_.empty()) {
        const QString message = outputSlots_.empty()
                                    ? QStringLiteral("At least one output file must be specified")
                                    : QStringLiteral("At least one input file must be specified");
        try {
            closeCodecs(true);
            closeCodecs(false);
            cleanUp();
        } catch (const std::exception& e) {
            Log(llError, QString::fromUtf8(e.what()));
        }
        Log(llQuiet, message);
        exceptionMsg_ = message;
        exception_ = true;
        finished_ = false;
        // A StopConvert on a task that never started may already have claimed the end; only one
        // report goes out.
        if (claimEnd())
            fireTerminate();
        return nullptr;
    }
    stopRequest_ = false;
    finished_ = false;
    terminated_ = false;
    running_ = true;
    // Cleared for this run, so StopConvert(true) waits for this doConvert to finish.
    workerDone_.Reset();
    if (!threaded) {
        // running_ is cleared inside, by fireTerminate, before this returns.
        doConvert();
        return nullptr;
    }
    {
        std::lock_guard lock(pauseMutex_);
        // Set before the thread exists, so waitWhilePaused blocks until TConvertThread::Resume. A
        // stop releases it too, and the worker then goes on into doConvert.
        paused_ = true; // created suspended
    }
    convertThread_ = std::make_unique<TConvertThread>(*this);
    worker_ = std::thread([this, priority] {
        applyPriority(priority);
        waitWhilePaused();
        doConvert();
    });
    return convertThread_.get();
}

void TCustomFFmpeg::doConvert()
{
    // Lets StopConvert and the destructor tell when they are running on this thread.
    workerId_ = std::this_thread::get_id();
    finished_ = false;
    // Only the first error becomes the task's message; later ones are just logged.
    auto record = [this](const QString& message) {
        Log(llQuiet, message);
        if (!exception_) {
            exception_ = true;
            exceptionMsg_ = message;
        }
    };
    try {
        transcode();
    } catch (const std::exception& e) {
        record(QString::fromUtf8(e.what()));
    } catch (...) {
        record(QStringLiteral("Unknown error during the conversion"));
    }
    // Each close gets its own try block, so a failure closing the encoders still lets the decoders
    // close and cleanUp run.
    for (bool encoders : {true, false}) {
        try {
            closeCodecs(encoders);
        } catch (const std::exception& e) {
            record(QString::fromUtf8(e.what()));
        }
    }
    try {
        cleanUp();
    } catch (const std::exception& e) {
        record(QString::fromUtf8(e.what()));
    }
    if (claimEnd())
        fireTerminate();
    workerId_ = std::thread::id();
    // Set last, so anyone waiting on it sees the end already reported and workerId_ cleared.
    workerDone_.Set();
}

bool TCustomFFmpeg::claimEnd()
{
    // exchange returns the previous value: the first caller gets true and every later caller
    // false.
    return !endClaimed_.exchange(true);
}

void TCustomFFmpeg::fireTerminate()
{
    // Cleared before the handler runs, so a handler that queries Running sees the task as ended.
    running_ = false;
    terminated_ = true;
    TEngineTermination info;
    info.Finished = finished_;
    info.Exception = exception_;
    info.ExceptionMsg = exceptionMsg_;
    if (onTerminate_) {
        TCallbackScope scope;
        onTerminate_(info);
    }
}

void TCustomFFmpeg::StopConvert(bool wait)
{
    if (running_) {
        {
            std::lock_guard lock(pauseMutex_);
            stopRequest_ = true;
            paused_ = false;
        }
        pauseChanged_.notify_all();
        // A call-back asking to stop must not wait for the worker that waits for it.
        if (wait && workerId_ != std::this_thread::get_id() && !TCallbackScope::Active())
            waitForEvent(workerDone_, true);
        return;
    }
    // Nothing to do if the task has already ended or another caller claimed the end.
    if (terminated_ || !claimEnd())
        return;
    // Never started: the end is reported from a helper thread.
    if (terminateThread_.joinable())
        terminateThread_.join();
    terminateDone_.Reset();
    terminateThread_ = std::thread([this] {
        fireTerminate();
        terminateDone_.Set();
    });
    // Not sliced: off the main thread the event is checked every second.
    if (wait)
        waitForEvent(terminateDone_, false);
}

void TCustomFFmpeg::Pause()
{
    std::lock_guard lock(pauseMutex_);
    paused_ = true;
}

void TCustomFFmpeg::Resume()
{
    {
        std::lock_guard lock(pauseMutex_);
        paused_ = false;
    }
    pauseChanged_.notify_all();
}

bool TCustomFFmpeg::Paused() const
{
    std::lock_guard lock(pauseMutex_);
    return paused_;
}

void TCustomFFmpeg::waitWhilePaused()
{
    std::unique_lock lock(pauseMutex_);
    // Wakes on Resume or on a stop. Both set their flag under pauseMutex_, so a notification
    // cannot slip in between the check and the wait.
    pauseChanged_.wait(lock, [this] { return !paused_ || stopRequest_; });
}

void TCustomFFmpeg::sleepInterruptibly(std::int64_t us)
{
    std::unique_lock lock(pauseMutex_);
    // Returns after us microseconds, or as soon as a stop is requested.
    pauseChanged_.wait_for(lock, std::chrono::microseconds(us),
                           [this] { return bool(stopRequest_); });
}

void TCustomFFmpeg::waitForEvent(TManualEvent& event, bool sliced)
{
    // The main thread keeps processing events while it waits: the worker may be waiting
    // for it to deliver a report.
    const bool pump = QCoreApplication::instance() && isMainThread();
    // Off the main thread, the event is polled in slices of 20 ms or 1000 ms.
    if (!pump) {
        while (!event.WaitFor(std::chrono::milliseconds(sliced ? 20 : 1000)))
            ;
        return;
    }
    while (!event.WaitFor(std::chrono::milliseconds(20)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TCustomFFmpeg::joinThreads()
{
    for (std::thread* t : {&worker_, &terminateThread_}) {
        if (!t->joinable())
            continue;
        // A thread cannot join itself (this happens when the last call runs on that thread), so it
        // is detached instead.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void TCustomFFmpeg::closeCodecs(bool encoders)
{
    std::lock_guard lock(CodecLock());
    if (encoders) {
        for (auto& file : outputFiles_)
            for (auto& mux : file->streams) {
                mux->encoder.reset();
                mux->encoderOpen = false;
            }
        return;
    }
    for (auto& input : inputs_)
        for (auto& decoder : input->decoders)
            decoder.reset();
    // The input stream records point at the decoders just freed; the pointers are cleared so none
    // is left dangling.
    for (auto& ist : inputStreams_) {
        ist->decoder = nullptr;
        ist->decoderOpen = false;
    }
}

void TCustomFFmpeg::cleanUp()
{
    // Hooks go first. InputsClosing runs while the inputs are still open, so anything attached to
    // them can let go before inputs_ is cleared.
    ReleaseHooks();
    if (vstats_) {
        std::fclose(vstats_);
        vstats_ = nullptr;
    }
    outputStreams_.clear();
    inputStreams_.clear();
    InputsClosing();
    inputs_.clear();
    for (auto& file : outputFiles_) {
        // The name is copied first, because resetting the record frees it.
        const QString name = file->writtenName;
        const bool wroteFile = file->context && file->context->pb;
        // Closing first flushes any buffered bytes, so the size check below sees the final file.
        if (wroteFile)
            avformat.avio_closep(&file->context->pb);
        file.reset();
        // An output that never received a byte is not left behind.
        if (wroteFile && QFileInfo(name).exists() && QFileInfo(name).size() == 0)
            QFile::remove(name);
    }
    outputFiles_.clear();
    outputSlots_.clear();
    joinMode_ = false;
    joinInput_ = 0;
    streamsPerSlot_ = 0;
    decoded_.reset();
    filtered_.reset();
    packet_.reset();
    encoded_.reset();
    silenceBuffer_.reset();
}

} // namespace zelvo
