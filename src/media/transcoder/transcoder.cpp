/*
 * Runs a batch of conversion tasks and funnels the callbacks of their worker threads to the
 * application's handlers. Each task is a TFFmpeg engine with its own inputs, outputs and frame
 * hooks. AddTask and SetOutputFile turn option records and extra option lines into engine options
 * before StartTask launches the batch. startNext hands out tasks in list order; in threaded mode
 * each task's end (DoTerminate) starts the next one, until the last end triggers the batch notice.
 * Progress, preview and hook callbacks copy their data into one shared info record per kind under
 * its own mutex, then call the handler directly or on the main thread, while the closing flag, the
 * terminate delivery thread and ShutDown's ordering keep handlers from running once teardown
 * begins.
 */
#include "transcoder.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/ext_options.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/local_date.h"
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zelvo {
namespace {

// Extra-line names never forwarded as plain options: the new* lines are replayed after the output
// opens, and presets and filters reach the engine only through the defaults and pending handling.
const QSet<QString> kNeverPassed = {"newvideo", "newaudio", "newsubtitle", "apre",
                                    "vpre",     "spre",     "vfilters",    "vf"};
// Codec names applied from the defaults map before the other lines, so the general line loop skips
// them.
const QSet<QString> kOutputDefaults = {"acodec", "vcodec", "scodec"};
// Extra-line names that may fill an empty record field and are kept as pending values for streams
// added by new* lines.
const QStringList kDefaultKeys = {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vf"};

// Throws std::runtime_error naming the operation; the public methods call it to refuse changes
// while a batch runs.
void guard(bool working, const char* operation)
{
    if (working)
        throw std::runtime_error(QStringLiteral("Cannot %1 while working.")
                                     .arg(QLatin1String(operation))
                                     .toStdString());
}

// Microseconds as decimal seconds with six places, the form handed to ss and t: 1500000 gives
// "1.500000".
QString seconds(std::int64_t us)
{
    return QString::number(double(us) / 1000000.0, 'f', 6);
}

// Days since 1899-12-30 in local time (0: now) to seconds since 1970 (UTC).
std::int64_t unixTime(double dateTime)
{
    // A zero date means the current time; any other value goes through the local-zone conversion.
    if (dateTime == 0.0)
        return std::int64_t(std::time(nullptr));
    return UnixTimeFromLocalDays(dateTime);
}

// Handlers of progress and preview running on this thread right now.
thread_local int dispatchDepth = 0;
// Counts nested handler calls on this thread, so Stop can tell it runs inside a handler; the
// destructor keeps the count right even if the handler throws.
struct DispatchScope {
    DispatchScope() { ++dispatchDepth; }
    ~DispatchScope() { --dispatchDepth; }
};

} // namespace

// Delivers terminate notices in order from one helper thread, so a worker that reports
// its end never waits for the application's handler.
class TerminateDelivery {
public:
    // quit is set under the lock and the thread joined; run keeps taking items until the queue is
    // empty, so notices already queued still run (each checks closing itself).
    ~TerminateDelivery()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // The helper thread starts lazily on the first post, under the mutex, so two posts cannot both
    // start it.
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        changed_.notify_all();
    }
    // True when nothing is queued or being delivered.
    bool idle()
    {
        std::lock_guard lock(mutex_);
        // busy_ covers the notice running outside the lock, so idle stays false until that handler
        // has returned.
        return queue_.empty() && !busy_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Wakes for new work or for quit; with quit set and work left, the work is still
            // delivered before the thread returns.
            changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // The handler runs unlocked, so it may post again or call idle without deadlocking on
            // this mutex.
            lock.unlock();
            fn();
            lock.lock();
            busy_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
    bool quit_ = false;
    bool busy_ = false;
};

// The task list, the batch counters, the run flags, and one lock with one shared info record per
// callback kind.
struct TCustomTranscoder::Impl {
    // Recursive because methods that hold it call indexOf and at, which lock it again (RemoveTask,
    // for one).
    mutable std::recursive_mutex listMutex; // guards tasks
    // Shared: a wait in Stop runs handlers that may clear the list under its feet.
    std::vector<std::shared_ptr<TFFmpeg>> tasks;

    // Separate locks per callback kind, so a handler of one kind does not hold up callbacks of
    // another.
    std::mutex hookLock, previewLock, progressLock, terminateLock;
    TProgressInfo progressInfo; // guarded by progressLock
    TPreviewInfo previewInfo;   // guarded by previewLock
    THookInfo hookInfo;         // guarded by hookLock

    // Batch state, guarded by terminateLock once the batch runs.
    int finishedCount = 0;
    // nextTask is the list index startNext hands out next; remaining counts the tasks not yet
    // started, and Stop sets it to 0 so no more start.
    int nextTask = 0;
    int remaining = 0;
    // Also read without the lock (guards, Pause).
    std::atomic<bool> working{false};
    // Set when the end-of-batch notice is due; ClearTasks then accepts clearing even though
    // working is still true.
    std::atomic<bool> batchFinished{false};
    // Chosen by StartTask from threadCount; it decides whether terminate notices go through the
    // delivery thread and whether each task's end starts another.
    std::atomic<bool> threaded{false};
    // Between Pause and Resume: a task the batch starts meanwhile stays held too. Written
    // under listMutex.
    std::atomic<bool> paused{false};
    // Set first thing in the destructor: no handler is called from then on.
    std::atomic<bool> closing{false};
    // Makes ShutDown run once.
    bool shutDown = false; // owner thread

    std::unique_ptr<TerminateDelivery> delivery = std::make_unique<TerminateDelivery>();

    // A task's position in the list, or -1 once it has been removed or the list cleared; handlers
    // receive this as TaskIndex.
    int indexOf(const TFFmpeg* task) const
    {
        std::lock_guard lock(listMutex);
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i].get() == task)
                return int(i);
        }
        return -1;
    }
    // Throws std::out_of_range on a bad index; the reference is valid only while the list still
    // holds the task.
    TFFmpeg& at(int index) const
    {
        std::lock_guard lock(listMutex);
        if (index < 0 || std::size_t(index) >= tasks.size())
            throw std::out_of_range(
                QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
        return *tasks[std::size_t(index)];
    }
    // Takes the whole list; the tasks go when the caller drops it, outside the lock.
    std::vector<std::shared_ptr<TFFmpeg>> takeTasks()
    {
        std::lock_guard lock(listMutex);
        // exchange empties the list under the lock; the shared pointers die in the caller, so task
        // destructors, which may stop workers, never run while listMutex is held.
        return std::exchange(tasks, {});
    }
};

namespace {

// Waits for a condition that other threads bring about; the main thread keeps serving
// its events meanwhile, as those threads may be waiting for it.
template <typename Done>
void waitServingEvents(Done done)
{
    // Events are pumped only on the main thread of a running application; elsewhere the loop
    // sleeps 1 ms between checks.
    const bool pump = QCoreApplication::instance() && isMainThread();
    while (!done()) {
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TCustomTranscoder::TCustomTranscoder() : impl_(std::make_unique<Impl>()), probe_(std::make_unique<TAVProbe>()) {}

// ShutDown may also be called earlier; the call here then returns at once.
TCustomTranscoder::~TCustomTranscoder() { ShutDown(); }

void TCustomTranscoder::ShutDown()
{
    if (impl_->shutDown)
        return;
    impl_->shutDown = true;
    // Workers may still be about to call the handlers: silence them before anything else,
    // and drop the handlers only once no thread can reach them.
    impl_->closing = true;
    // Waits for every worker to stop; any handler they reach returns early because closing is
    // already set.
    Stop(true);
    // Lets the delivery thread finish a notice in flight before the tasks it refers to are
    // destroyed.
    waitServingEvents([this] { return impl_->delivery->idle(); });
    impl_->takeTasks().clear();
    impl_->delivery.reset(); // ends what is queued (silenced), then the thread
    OnCustomHook = nullptr;
    OnProgress = nullptr;
    OnPreviewBitmap = nullptr;
    OnTerminate = nullptr;
    OnOutputOpen = nullptr;
    // The probe goes only after the tasks and the handlers, once no callback can reach it.
    probe_.reset();
    // A dispatch in progress completes before the locks go.
    for (std::mutex* m : {&impl_->hookLock, &impl_->previewLock, &impl_->progressLock,
                          &impl_->terminateLock}) {
        // Taking and releasing each lock waits out a dispatch that had already passed its closing
        // check.
        m->lock();
        m->unlock();
    }
}

// Loads the libraries only once; on failure the loader's message becomes lastErrMsg_ and false is
// returned.
bool TCustomTranscoder::LoadAVLib(const QString& libPath)
{
    TFFmpegLoader& loader = FFLoader();
    if (loader.LibsLoaded(TranscoderLibraries))
        return true;
    loader.SetLibraryPath(libPath);
    if (loader.LoadLibs(TranscoderLibraries))
        return true;
    lastErrMsg_ = loader.LastErrMsg();
    return false;
}

// Refused only while a batch is still running; after the batch notice, or when idle, it drops the
// tasks and resets every counter and flag so the next StartTask begins clean.
void TCustomTranscoder::ClearTasks()
{
    if (impl_->working && !impl_->batchFinished)
        guard(true, "ClearTasks");
    impl_->takeTasks().clear();
    lastErrMsg_.clear();
    std::lock_guard lock(impl_->terminateLock);
    impl_->finishedCount = impl_->nextTask = impl_->remaining = 0;
    impl_->working = impl_->batchFinished = impl_->threaded = impl_->paused = false;
}

// Builds a task around one input. Options are parsed before the input opens, the probe attaches to
// the opened container, the callbacks are wired to this transcoder, and the inputs are parked.
// Returns the new index, or -1 with lastErrMsg_ set; a task that fails is dropped and never enters
// the list.
int TCustomTranscoder::AddTask(const QString& fileName, const TInputOptions* options)
{
    guard(impl_->working, "AddTask");
    auto task = std::make_shared<TFFmpeg>();
    TFFmpeg* t = task.get();
    try {
        t->ResetTask();
        t->SetVerbose(1);
        // Uses the preview settings current at adding time; SetPreview and SetPreviewBitmap later
        // update tasks already in the list.
        t->SetPreviewFlags((preview_ ? kPreviewWindowFlag : 0) | (previewBitmap_ ? kPreviewBitmapFlag : 0));
        t->Hooks().SetPreviewDispatch([this, t](TPreviewInfo& info) { DoPreviewBitmap(t, info); });
        if (options) {
            TInputOptions copy = *options;
            if (copy.FileName.isEmpty())
                copy.FileName = fileName;
            // The record goes into the slot this input will take, which is the count before
            // OpenInputFile adds it.
            t->InputRecords[std::size_t(t->InputFileCount())] = copy;
            // The extra lines are parsed first, and the record's own format, start time and
            // program ID after them.
            for (const TOptionLine& l : SplitOptionLines(copy.ExtOptions)) {
                if (!kNeverPassed.contains(l.name))
                    t->ParseOption(l.name, l.value);
            }
            if (!copy.FileFormat.isEmpty())
                t->ParseOption(QStringLiteral("f"), copy.FileFormat);
            if (copy.StartTime != kNoTimestamp)
                t->ParseOption(QStringLiteral("ss"), seconds(copy.StartTime));
            if (copy.ProgramID >= 0)
                t->ParseOption(QStringLiteral("programid"), QString::number(copy.ProgramID));
        }
        if (!t->OpenInputFile(fileName)) {
            lastErrMsg_ = t->LastErrMsg();
            return -1;
        }
        t->NoteGivenFile(QStringLiteral("i"), fileName);
        // The input just opened has index count - 1.
        t->AttachProbe(t->InputFileCount() - 1);
        t->SetOnProgress([this, t](const TEngineProgress& p) {
            TProgressInfo info;
            info.FileIndex = p.FileIndex;
            info.FrameNumber = p.FrameNumber;
            info.FPS = p.FPS;
            info.Quality = p.Quality;
            info.BitRate = p.BitRate;
            info.CurrentSize = p.CurrentSize;
            info.CurrentDuration = p.CurrentDuration;
            info.TotalDuration = p.TotalDuration;
            DoProgress(t, info);
        });
        t->SetOnTerminate([this, t](const TEngineTermination& e) {
            TTerminateInfo info;
            info.Finished = e.Finished;
            info.Exception = e.Exception;
            info.ExceptionMsg = e.ExceptionMsg;
            DoTerminate(t, info);
        });
        // Lets the handler rename an output just before it opens; while closing, or with no
        // handler, the planned name is kept.
        t->SetOnOutputOpening([this, t](int slot, const QString& planned) {
            TOutputOpenInfo info;
            info.TaskIndex = impl_->indexOf(t);
            info.OutputIndex = slot;
            info.FileName = planned;
            if (impl_->closing)
                return info.FileName;
            if (TOutputOpenEvent handler = OnOutputOpen)
                handler(this, info);
            return info.FileName;
        });
        // Until the batch reaches it, the task holds no file open.
        t->ParkInputs();
    } catch (const std::exception& e) {
        lastErrMsg_ = QString::fromUtf8(e.what());
        return -1;
    }
    std::lock_guard lock(impl_->listMutex);
    // Only a task that opened its input and was fully wired gets here and enters the list.
    impl_->tasks.push_back(std::move(task));
    return int(impl_->tasks.size()) - 1;
}

// Adds one output to a task. Codecs and presets are parsed first, then the target preset and the
// remaining extra lines, then the record fields, and last the frame size and filter. After the
// output opens, the new* lines are replayed with their pending values. A refused output restores
// the option state so the next one starts as before.
bool TCustomTranscoder::SetOutputFile(int taskIndex, const QString& fileName,
                                      const TOutputOptions* options)
{
    guard(impl_->working, "SetOutputFile");
    TFFmpeg& t = impl_->at(taskIndex);
    const int slot = t.OutputFileCount();
    if (slot >= MAX_FILES) {
        lastErrMsg_ = QStringLiteral("max output files %1 reached").arg(MAX_FILES);
        return false;
    }
    bool join = false;
    QList<TOptionLine> pending; // extra lines kept for streams added later
    QHash<QString, QString> defaults;
    QList<TOptionLine> lines;
    // A refused output must leave nothing behind for the next one: its codecs, switches
    // and hook would otherwise fail or shape the outputs added after it.
    const TOptionState before = t.OptionState();
    const bool hadHook = t.Hooks().HasCustomHook();
    // Rolls back only when the output was not opened (the count is still slot); an opened output
    // keeps its options.
    const auto refuse = [&](const QString& why) {
        lastErrMsg_ = why;
        if (t.OutputFileCount() == slot) {
            t.OptionState() = before;
            if (!hadHook)
                t.Hooks().SetCustomHook(nullptr);
            t.OutputRecords[std::size_t(slot)].reset();
        }
        return false;
    };
    try {
        if (options) {
            TOutputOptions o = *options;
            if (o.FileName.isEmpty())
                o.FileName = fileName;
            t.OutputRecords[std::size_t(slot)] = o;
            // The record's fields; an empty one may be filled from the extra lines below.
            defaults = {{"acodec", o.AudioCodec}, {"vcodec", o.VideoCodec},
                        {"scodec", o.SubtitleCodec}, {"apre", o.AudioPreset},
                        {"vpre", o.VideoPreset},   {"spre", o.SubtitlePreset},
                        {"s", o.FrameSize},        {"vf", o.VideoFilters}};
            lines = SplitOptionLines(o.ExtOptions);
            // Each line is a copy, so renaming vfilters to vf leaves lines unchanged; the record
            // value wins, the first non-empty line fills an empty field, and every non-empty line
            // is kept as pending.
            for (TOptionLine l : lines) {
                if (l.name == QLatin1String("vfilters"))
                    l.name = QStringLiteral("vf");
                if (!kDefaultKeys.contains(l.name) || l.value.isEmpty())
                    continue;
                if (defaults.value(l.name).isEmpty())
                    defaults[l.name] = l.value;
                pending.append(l);
            }
            // TargetType 1 to 3 selects vcd, svcd or dvd; TargetNorm 1 is pal, 2 is ntsc and
            // anything else auto, with TargetDefaultNorm (1 pal, else ntsc) as the fallback.
            if (o.TargetType >= 1 && o.TargetType <= 3) {
                static const char* types[] = {"vcd", "svcd", "dvd"};
                const QString norm = o.TargetNorm == 1   ? QStringLiteral("pal")
                                     : o.TargetNorm == 2 ? QStringLiteral("ntsc")
                                                         : QStringLiteral("auto");
                t.ApplyTarget(QLatin1String(types[o.TargetType - 1]), norm,
                              o.TargetDefaultNorm == 1 ? QStringLiteral("pal") : QStringLiteral("ntsc"));
            }
            for (const char* name : {"acodec", "vcodec", "scodec", "apre", "vpre", "spre"}) {
                const QString v = defaults.value(QLatin1String(name));
                if (!v.isEmpty())
                    t.ParseOption(QLatin1String(name), v);
            }
            // The frame size line is skipped here because the size is applied from the defaults
            // after the record fields.
            for (const TOptionLine& l : lines) {
                if (!kNeverPassed.contains(l.name) && !kOutputDefaults.contains(l.name) &&
                    l.name != QLatin1String("s"))
                    t.ParseOption(l.name, l.value);
            }
            applyRecordFields(t, o);
            // Size and filter come last, after the record fields and the target preset.
            if (!defaults.value("s").isEmpty())
                t.ParseOption(QStringLiteral("s"), defaults.value("s"));
            if (!defaults.value("vf").isEmpty())
                t.ParseOption(QStringLiteral("vf"), defaults.value("vf"));
            if (o.CustomHook) {
                TFFmpeg* task = &t;
                t.Hooks().SetCustomHook([this, task](THookInfo& info) { DoCustomHook(task, info); });
            }
            join = o.Join;
        } else {
            t.OutputRecords[std::size_t(slot)].reset();
        }
        // A negative result refuses the output; refuse rolls back whenever the output count did
        // not grow.
        if (t.OpenOutputFile(fileName, join) < 0)
            return refuse(t.LastErrMsg());
        t.NoteGivenFile(QString(), fileName);
        if (options) {
            // Streams added by extra lines take the pending codec, preset, size and filter.
            auto applyPending = [&](const char* name) {
                const QString key = QLatin1String(name);
                for (qsizetype i = 0; i < pending.size(); ++i) {
                    if (pending[i].name == key) {
                        t.ParseOption(key, pending.takeAt(i).value);
                        return;
                    }
                }
                if (!defaults.value(key).isEmpty())
                    t.ParseOption(key, defaults.value(key));
            };
            // Only new* lines pass this loop; each is parsed after the values its stream takes.
            for (const TOptionLine& l : lines) {
                if (l.name == QLatin1String("newaudio")) {
                    applyPending("acodec");
                    applyPending("apre");
                } else if (l.name == QLatin1String("newvideo")) {
                    for (const char* n : {"vcodec", "vpre", "s", "vf"})
                        applyPending(n);
                } else if (l.name == QLatin1String("newsubtitle")) {
                    applyPending("scodec");
                    applyPending("spre");
                } else {
                    continue;
                }
                t.ParseOption(l.name, l.value);
            }
        }
        t.ParkInputs();
    } catch (const std::exception& e) {
        return refuse(QString::fromUtf8(e.what()));
    }
    return true;
}

// Maps record fields to engine options, skipping zero, negative or empty values; the languages,
// both sync methods and isync are always passed, and volume is passed from 0 up.
void TCustomTranscoder::applyRecordFields(TFFmpeg& t, const TOutputOptions& o)
{
    auto set = [&t](const char* name, const QString& value) { t.ParseOption(QLatin1String(name), value); };
    auto positive = [&set](const char* name, qint64 v) {
        if (v > 0)
            set(name, QString::number(v));
    };
    auto positiveReal = [&set](const char* name, float v) {
        if (v > 0)
            set(name, QString::number(double(v)));
    };
    auto text = [&set](const char* name, const QString& v) {
        if (!v.isEmpty())
            set(name, v);
    };
    text("f", o.FileFormat);
    positive("packetsize", o.PacketSize);
    positive("muxrate", o.MuxRate);
    positiveReal("muxdelay", o.MuxDelay);
    positiveReal("muxpreload", o.MuxPreload);
    if (o.DisableAudio)
        set("an", QStringLiteral("1"));
    if (o.AudioVolume >= 0)
        set("vol", QString::number(o.AudioVolume));
    positive("ac", o.AudioChannels);
    positive("ar", o.AudioSampleRate);
    positive("ab", o.AudioBitrate);
    positive("abt", o.AudioBitrateTolerance);
    set("alang", o.AudioLanguage);
    set("async", QString::number(o.AudioSyncMethod));
    text("atag", o.AudioTag);
    if (o.DisableVideo)
        set("vn", QStringLiteral("1"));
    text("r", o.FrameRate);
    text("aspect", o.AspectRatio);
    text("sourcefilters", o.SourceFilters);
    positive("croptop", o.CropTop);
    positive("cropbottom", o.CropBottom);
    positive("cropleft", o.CropLeft);
    positive("cropright", o.CropRight);
    positive("g", o.GOPSize);
    positive("vb", o.VideoBitrate);
    positive("maxrate", o.VideoMaxRate);
    positive("minrate", o.VideoMinRate);
    positive("bt", o.VideoBitrateTolerance);
    positive("bufsize", o.VideoBufSize);
    set("vsync", QString::number(o.VideoSyncMethod));
    text("vtag", o.VideoTag);
    set("vlang", o.VideoLanguage);
    if (o.DisableSubtitle)
        set("sn", QStringLiteral("1"));
    set("slang", o.SubtitleLanguage);
    set("isync", o.InputSync ? QStringLiteral("1") : QStringLiteral("0"));
    if (o.CopyTimestamps)
        set("copyts", QStringLiteral("1"));
    // ss and t are set only when the record carries a time.
    if (o.StartTime != kNoTimestamp)
        set("ss", seconds(o.StartTime));
    if (o.Duration != kNoTimestamp)
        set("t", seconds(o.Duration));

    const TStreamInfo& m = o.Metadata;
    // The value goes through unixTime, so it is read as days since 1899-12-30 in local time, with
    // 0 meaning now.
    if (m.TimeStamp >= 0)
        t.OptionState().recTimestamp = unixTime(m.TimeStamp);
    // Each tag is a separate metadata option of the form key=value.
    if (m.Year > 0)
        set("metadata", QStringLiteral("year=%1").arg(m.Year));
    if (m.Track > 0)
        set("metadata", QStringLiteral("track=%1").arg(m.Track));
    const std::pair<const char*, const QString*> texts[] = {
        {"title", &m.Title},     {"author", &m.Author}, {"copyright", &m.Copyright},
        {"comment", &m.Comment}, {"album", &m.Album},  {"genre", &m.Genre}};
    for (const auto& [key, value] : texts) {
        if (!value->isEmpty())
            set("metadata", QLatin1String(key) + QLatin1Char('=') + *value);
    }
}

// Resets the batch counters under terminateLock, then starts tasks: in threaded mode up to
// threadCount of them, the rest following as tasks end; otherwise the loop starts every task in
// turn.
void TCustomTranscoder::StartTask(int threadCount)
{
    guard(impl_->working, "StartTask");
    {
        std::lock_guard lock(impl_->terminateLock);
        impl_->finishedCount = 0;
        impl_->nextTask = 0;
        impl_->remaining = TasksCount();
        impl_->batchFinished = false;
        impl_->threaded = threadCount > 0;
        impl_->paused = false;
        impl_->working = true;
    }
    // With no tasks, working stays true, but batchFinished lets ClearTasks go ahead.
    if (TasksCount() == 0) {
        // Nothing to run: the batch ends at once.
        finishBatch();
        return;
    }
    int started = 0;
    for (;;) {
        if (impl_->threaded && started >= std::max(1, threadCount))
            break;
        if (!startNext())
            break;
        ++started;
    }
}

// Claims the next index under terminateLock, so concurrent task endings cannot start the same task
// twice; returns false once none remain.
bool TCustomTranscoder::startNext()
{
    TFFmpeg* task;
    {
        std::lock_guard lock(impl_->terminateLock);
        if (impl_->remaining <= 0)
            return false;
        task = &impl_->at(impl_->nextTask);
        ++impl_->nextTask;
        --impl_->remaining;
    }
    // progressInterval_ is scaled by 1000 for the engine: 500 becomes 500000.
    task->SetProgressInterval(std::int64_t(progressInterval_) * 1000);
    TConvertThread* worker = task->StartConvert(impl_->threaded, ThreadPriority);
    // A worker starts suspended; during a pause it waits for Resume like the others (the
    // list lock orders this against Pause and Resume).
    std::lock_guard lock(impl_->listMutex);
    // Checked under listMutex, so a Pause that lands between StartConvert and here still holds the
    // new worker.
    if (worker && !impl_->paused)
        worker->Resume();
    return true;
}

// Marks the end of the batch and sends the notice with TaskIndex -1.
void TCustomTranscoder::finishBatch()
{
    impl_->batchFinished = true;
    if (OnTerminate) {
        TTerminateInfo info;
        info.TaskIndex = -1;
        info.Finished = true;
        deliverTerminate(info);
    }
}

// In threaded mode the notice goes to the delivery thread, so a worker reporting its end does not
// wait for the handler; the handler is copied when queued, and closing is checked again when it
// runs.
void TCustomTranscoder::deliverTerminate(const TTerminateInfo& info)
{
    if (impl_->closing)
        return;
    TTerminateEvent handler = OnTerminate;
    if (!handler)
        return;
    if (impl_->threaded) {
        impl_->delivery->post([this, handler, info] {
            if (!impl_->closing)
                handler(this, info);
        });
    } else {
        handler(this, info);
    }
}

bool TCustomTranscoder::Pause()
{
    // Only threaded batches pause; returns whether any running task was paused, and the flag holds
    // tasks started later too.
    if (!impl_->threaded)
        return false;
    bool paused = false;
    std::lock_guard lock(impl_->listMutex);
    impl_->paused = true;
    for (auto& t : impl_->tasks) {
        if (t->Running()) {
            t->Pause();
            paused = true;
        }
    }
    return paused;
}

// Clears the flag and resumes only the tasks that are paused.
void TCustomTranscoder::Resume()
{
    std::lock_guard lock(impl_->listMutex);
    impl_->paused = false;
    for (auto& t : impl_->tasks) {
        if (t->Paused())
            t->Resume();
    }
}

// remaining is set to 0 first, so no task ending during the stop starts another.
void TCustomTranscoder::Stop(bool waitForStop)
{
    {
        std::lock_guard lock(impl_->terminateLock);
        impl_->remaining = 0;
    }
    // Our own references: waiting serves events, and a handler may clear the list (or
    // stop again) before the wait ends.
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    {
        std::lock_guard lock(impl_->listMutex);
        tasks = impl_->tasks;
    }
    // Called from a handler that a worker is waiting on, waiting would wait for itself:
    // the stop request is enough, the worker ends once the handler returns.
    if (dispatchDepth > 0)
        waitForStop = false;
    // Tasks already terminated are skipped; the others get the stop request, waited on only if
    // waitForStop survived the check above.
    for (const auto& t : tasks) {
        if (!t->Terminated())
            t->StopConvert(waitForStop);
    }
}

void TCustomTranscoder::RemoveTask(int taskIndex)
{
    guard(impl_->working, "RemoveTask");
    std::lock_guard lock(impl_->listMutex);
    // Validates the index, throwing on a bad one, under the same lock as the erase.
    impl_->at(taskIndex);
    impl_->tasks.erase(impl_->tasks.begin() + taskIndex);
}

int TCustomTranscoder::TasksCount() const
{
    std::lock_guard lock(impl_->listMutex);
    return int(impl_->tasks.size());
}

TFFmpeg& TCustomTranscoder::Task(int taskIndex) const { return impl_->at(taskIndex); }

TAVProbe* TCustomTranscoder::AVProbes(int taskIndex, int inputIndex) const
{
    return impl_->at(taskIndex).Probe(inputIndex);
}

void TCustomTranscoder::SetPreview(bool on)
{
    preview_ = on;
    updatePreviewFlags();
}

void TCustomTranscoder::SetPreviewBitmap(bool on)
{
    previewBitmap_ = on;
    updatePreviewFlags();
}

void TCustomTranscoder::updatePreviewFlags()
{
    // The same bit layout AddTask uses, pushed to every task already in the list.
    const int flags = (preview_ ? kPreviewWindowFlag : 0) | (previewBitmap_ ? kPreviewBitmapFlag : 0);
    std::lock_guard lock(impl_->listMutex);
    for (auto& t : impl_->tasks)
        t->SetPreviewFlags(flags);
}

// Runs on the worker thread without fireEvent. It copies the hook info into the shared record with
// the task's index, calls the handler under the bitmap's canvas lock, and copies back Update and
// StopHook.
void TCustomTranscoder::DoCustomHook(TFFmpeg* task, THookInfo& info)
{
    if (impl_->closing)
        return;
    TCustomHookEvent handler = OnCustomHook;
    if (!handler)
        return;
    std::lock_guard lock(impl_->hookLock);
    THookInfo& shared = impl_->hookInfo;
    shared = info;
    shared.TaskIndex = impl_->indexOf(task);
    {
        std::lock_guard canvas(info.Bitmap->canvasLock);
        // Again after the waits: the destructor may have begun meanwhile.
        if (impl_->closing)
            return;
        handler(this, &shared);
    }
    // Only these two fields go back to the worker; other changes the handler made to the shared
    // record are dropped.
    info.Update = shared.Update;
    info.StopHook = shared.StopHook;
}

void TCustomTranscoder::fireEvent(const std::function<void()>& fire)
{
    // The closing check happens when the call actually runs, which may be on the main thread
    // later.
    auto scoped = [this, &fire] {
        // Queued to the main thread, it may run after the destructor has begun.
        if (impl_->closing)
            return;
        DispatchScope scope;
        fire();
    };
    // Runs on the main thread when TriggerEventInMainThread is set and the caller is off it;
    // otherwise it runs right here.
    if (TriggerEventInMainThread && !isMainThread())
        runInMainThread(scoped);
    else
        scoped();
}

// previewLock stays held through the dispatch, so the shared record is not overwritten while the
// handler reads it.
void TCustomTranscoder::DoPreviewBitmap(TFFmpeg* task, TPreviewInfo& info)
{
    if (impl_->closing)
        return;
    TPreviewBitmapEvent handler = OnPreviewBitmap;
    if (!handler)
        return;
    std::lock_guard lock(impl_->previewLock);
    impl_->previewInfo = info;
    impl_->previewInfo.TaskIndex = impl_->indexOf(task);
    fireEvent([&] { handler(this, impl_->previewInfo); });
}

// Same scheme as previews: progressLock guards the shared record until the handler returns.
void TCustomTranscoder::DoProgress(TFFmpeg* task, TProgressInfo& info)
{
    if (impl_->closing)
        return;
    TProgressEvent handler = OnProgress;
    if (!handler)
        return;
    std::lock_guard lock(impl_->progressLock);
    impl_->progressInfo = info;
    impl_->progressInfo.TaskIndex = impl_->indexOf(task);
    fireEvent([&] { handler(this, &impl_->progressInfo); });
}

// Delivers the task's notice and counts it under terminateLock. finishBatch or startNext runs
// after the lock is released, because startNext takes that lock itself.
void TCustomTranscoder::DoTerminate(TFFmpeg* task, TTerminateInfo info)
{
    bool batchDone = false;
    bool startAnother = false;
    {
        std::lock_guard lock(impl_->terminateLock);
        info.TaskIndex = impl_->indexOf(task);
        deliverTerminate(info);
        // A task stopped outside a batch still delivers its notice, but no batch counters change.
        if (!impl_->working)
            return; // stopped outside a batch: no batch to account for
        ++impl_->finishedCount;
        // With 3 tasks on 2 threads, the first ending starts task 3 and the third ending closes
        // the batch; after Stop, remaining is 0, so the batch closes once every task has ended.
        if (impl_->remaining <= 0 && impl_->finishedCount >= TasksCount())
            batchDone = true;
        else if (impl_->threaded)
            startAnother = true;
    }
    if (batchDone)
        finishBatch();
    else if (startAnother)
        startNext();
}

} // namespace zelvo
