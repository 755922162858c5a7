/*
 * State holds the runner's jobs and the batch handlers it took over. The batch's events arrive at
 * onProgress, onOutputOpen and onTerminate, and everything after a task's hand-over is queued onto
 * the main thread through post. A task whose batch encode ends well goes to firstDone, then
 * alternates between start and check: start runs one more encode in its own transcoder, and check
 * measures the file. This repeats until finish reports the task. The running count ties the paths
 * together: while it is above zero the batch stays paused and its own end is withheld, and finish
 * releases both when it returns to zero.
 */
#include "size_fit_runner.h"
#include "taken_handlers.h"

#include "media/transcoder/transcoder.h"
#include "profiles/rate_values.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryDir>

#include <map>
#include <mutex>

namespace zelvo {

namespace {
// With tries starting at 0, a two-pass job has tries at 1 after its second pass, so check allows
// at most two lowered encodes after it before giving up.
constexpr int kMostTries = 3; // encodes at a bit rate: the first and two more
}

// Kept in a shared_ptr so post can hold it weakly: a queued call that runs after the runner is
// gone does nothing.
struct TSizeFitRunner::State : std::enable_shared_from_this<TSizeFitRunner::State>, TTakenHandlers {
    struct Entry {
        std::shared_ptr<TSizeFitJob> job;
        QString file;          // the task's output, written by every encode
        bool followUp = false; // the first encode is done; the rest run here
        // The transcoder of the follow-up encode now running, null between encodes; stop, pause
        // and resume reach it through here.
        std::unique_ptr<TTranscoder> encode;
        // The per-task end of that encode, saved by its terminate handler and read by encodeDone
        // once the transcoder's own end arrives.
        TTerminateInfo ended;
    };

    std::mutex lock; // guards everything below but the handlers' use on the main thread
    std::map<int, Entry> jobs;
    int running = 0;         // follow-ups not yet reported
    bool endHeld = false;    // the batch ended while follow-ups ran
    bool stopped = false;
    bool userPaused = false;
    bool batchHeld = false;  // the batch was paused here

    // Runs fn on the main thread, as long as the state lives.
    void post(std::function<void(State&)> fn)
    {
        // weak_from_this needs State to be owned by a shared_ptr, which the constructor's
        // make_shared provides.
        std::weak_ptr<State> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, fn = std::move(fn)] {
                if (auto self = weak.lock())
                    fn(*self);
            },
            Qt::QueuedConnection);
    }

    void onProgress(void* sender, PProgressInfo info)
    {
        // Adjusted on a local copy so the info the batch passed in is left untouched.
        TProgressInfo shown = *info;
        {
            std::lock_guard l(lock);
            const auto it = jobs.find(info->TaskIndex);
            // Only the batch's encode of a two-pass job is halved. With TotalDuration 100 s and 40
            // s done, 20 s is shown, which leaves the second half for the follow-up encode.
            if (it != jobs.end() && !it->second.followUp && it->second.job->plan.passes == 2 &&
                shown.TotalDuration > 0)
                shown.CurrentDuration /= 2; // pass 1: the first half
        }
        if (progress)
            progress(sender, &shown);
    }

    void onOutputOpen(void* sender, TOutputOpenInfo& info)
    {
        if (outputOpen)
            outputOpen(sender, info);
        // Only the first output's name is kept; every follow-up encode writes into that same file.
        if (info.OutputIndex != 0)
            return;
        std::lock_guard l(lock);
        if (const auto it = jobs.find(info.TaskIndex); it != jobs.end())
            it->second.file = info.FileName;
    }

    void onTerminate(void* sender, TTerminateInfo info)
    {
        {
            std::lock_guard l(lock);
            // A negative TaskIndex is the batch's own end. While follow-ups run it is held, and
            // finish sends it later with Finished set.
            if (info.TaskIndex < 0 && running > 0) {
                endHeld = true;
                return;
            }
            const auto it = jobs.find(info.TaskIndex);
            if (it != jobs.end()) {
                // A clean finish, unless stopped, hands the task over: its terminate is withheld
                // here, and finish reports it after the size check.
                if (info.Finished && !info.Exception && !stopped) {
                    ++running;
                    it->second.followUp = true;
                    const int task = info.TaskIndex;
                    // Queued so the follow-up starts on the main thread, outside this handler and
                    // the lock.
                    post([task](State& s) { s.firstDone(task); });
                    return;
                }
                jobs.erase(it); // its statistics go with it
                // Its first encode alone is no result: the size was never checked.
                info.Finished = false;
            }
        }
        if (terminate)
            terminate(sender, info);
    }

    // The batch's encode of the task has finished well.
    void firstDone(int task)
    {
        std::shared_ptr<TSizeFitJob> job;
        {
            std::lock_guard l(lock);
            job = jobs.at(task).job;
        }
        // For a two-pass job the batch ran pass 1, so the first follow-up is pass 2 at the job's
        // current rate, and tries becomes 1.
        if (job->plan.passes == 2 && job->tries == 0) {
            ++job->tries;
            start(task, job->bitrate);
            return;
        }
        check(task);
    }

    // The file of the task's last encode against the target.
    void check(int task)
    {
        QString file;
        std::shared_ptr<TSizeFitJob> job;
        {
            std::lock_guard l(lock);
            file = jobs.at(task).file;
            job = jobs.at(task).job;
        }
        // QFileInfo reports 0 for a missing file, so a file that was never written counts as over
        // the target.
        const std::int64_t written = QFileInfo(file).size();
        const std::int64_t target = job->input.targetBytes;
        if (written > 0 && written <= target)
            return finish(task, true, QString());
        const QString over = QStringLiteral("the file came out at %1 (%2 bytes), over the target "
                                            "of %3 (%4 bytes)")
                                 .arg(formatBytes(written))
                                 .arg(written)
                                 .arg(formatBytes(target))
                                 .arg(target);
        if (job->tries >= kMostTries)
            return finish(task, false,
                          over + QStringLiteral(" after %1 encodes; it would fit %2")
                                     .arg(job->tries)
                                     .arg(FitAdvice(job->input, written)));
        // LoweredBitrate gives none when the lower rate would fall below the plan's floor; then
        // the job fails with advice instead of encoding again.
        const auto lowered = LoweredBitrate(job->input, job->plan, job->bitrate, written);
        if (!lowered)
            return finish(task, false,
                          over + QStringLiteral(" at %1 kbit/s, the lowest a watchable picture "
                                                "takes; it would fit %2")
                                     .arg(job->bitrate / 1000)
                                     .arg(FitAdvice(job->input, written)));
        // The lowered rate replaces the job's own, so each retry lowers from the last encode's
        // rate, not the first.
        job->bitrate = *lowered;
        ++job->tries;
        start(task, job->bitrate);
    }

    // One more encode of the task's job into its file at this bit rate.
    void start(int task, std::int64_t bitrate)
    {
        // After a stop no new encode starts; the task ends as unfinished with no message.
        if (stopped)
            return finish(task, false, QString());
        auto encode = std::make_unique<TTranscoder>();
        TTranscoder* t = encode.get();
        std::shared_ptr<TSizeFitJob> job;
        QString file;
        {
            std::lock_guard l(lock);
            Entry& e = jobs.at(task);
            job = e.job;
            file = e.file;
            // Stored before setup so that stop, pause and resume can reach this transcoder as soon
            // as it runs.
            e.encode = std::move(encode);
        }
        t->TriggerEventInMainThread = true;
        if (batch)
            t->SetProgressInterval(batch->ProgressInterval());
        // Every follow-up of a two-pass job, pass 2 or a later retry, is shown as the second half.
        const bool secondHalf = job->plan.passes == 2;
        t->OnProgress = [this, task, secondHalf](void* sender, PProgressInfo info) {
            TProgressInfo shown = *info;
            shown.TaskIndex = task;
            if (secondHalf && shown.TotalDuration > 0)
                shown.CurrentDuration = shown.TotalDuration / 2 + shown.CurrentDuration / 2;
            if (progress)
                progress(sender, &shown);
        };
        t->OnCustomHook = [this, task](void* sender, PHookInfo info) {
            info->TaskIndex = task; // the effects are the batch task's
            if (hook)
                hook(sender, info);
        };
        t->OnTerminate = [this, task](void*, const TTerminateInfo& info) {
            // A non-negative index is the single task's end, saved for encodeDone; the negative
            // one is this transcoder's own end.
            if (info.TaskIndex >= 0) {
                std::lock_guard l(lock);
                if (const auto it = jobs.find(task); it != jobs.end())
                    it->second.ended = info;
                return;
            }
            // Queued so that encodeDone, which destroys this transcoder, runs after this handler
            // has returned.
            post([task](State& s) { s.encodeDone(task); });
        };
        TOutputOptions out = SizeFitPassOptions(*job, bitrate);
        out.FileName = file;
        const int index = t->AddTask(job->source.FileName, &job->source);
        // A failure to set up ends the job, with the transcoder's message as the reason.
        if (index < 0 || !t->SetOutputFile(index, file, &out))
            return finish(task, false, t->LastErrMsg());
        // The batch is paused before the encode starts, so it does not begin another of its jobs
        // alongside this one.
        holdBatch();
        t->StartTask(1);
        // A pause the user made earlier applies to the new encode too.
        if (userPaused)
            t->Pause();
    }

    void encodeDone(int task)
    {
        std::unique_ptr<TTranscoder> done;
        TTerminateInfo ended;
        {
            std::lock_guard l(lock);
            Entry& e = jobs.at(task);
            done = std::move(e.encode);
            ended = e.ended;
        }
        // The finished transcoder is destroyed outside the lock.
        done.reset();
        // A stopped, unfinished or failed encode ends the job; only its exception message, if any,
        // is passed on.
        if (stopped || !ended.Finished || ended.Exception)
            return finish(task, false, ended.Exception ? ended.ExceptionMsg : QString());
        check(task);
    }

    // Pauses the batch once, however many jobs follow up at the same time; finish resumes it.
    void holdBatch()
    {
        if (!batch || batchHeld)
            return;
        batch->Pause();
        batchHeld = true;
    }

    // Reports the task's end; the batch's own end follows once no job runs here.
    void finish(int task, bool fits, const QString& why)
    {
        TTerminateInfo info;
        info.TaskIndex = task;
        info.Finished = fits;
        // Exception is set only when there is a reason, so a stop with an empty message is
        // reported as unfinished without an error.
        info.Exception = !fits && !why.isEmpty();
        info.ExceptionMsg = why;
        bool endBatch = false;
        {
            std::lock_guard l(lock);
            jobs.erase(task);
            // Every task reaching finish was counted in onTerminate, so this balances that
            // increment.
            --running;
            if (running == 0) {
                // exchange also clears the flag, so the held batch end is sent only once.
                endBatch = std::exchange(endHeld, false);
                // A batch the user paused stays paused; only the runner's own hold is lifted.
                if (batchHeld && batch && !userPaused)
                    batch->Resume();
                batchHeld = false;
            }
        }
        if (terminate)
            terminate(this, info);
        // The task's end goes out before the batch's, so the batch end comes last.
        if (endBatch && terminate) {
            TTerminateInfo end;
            end.TaskIndex = -1;
            end.Finished = true;
            terminate(this, end);
        }
    }
};

TSizeFitRunner::TSizeFitRunner() : s_(std::make_shared<State>()) {}

TSizeFitRunner::~TSizeFitRunner()
{
    // The handlers go back to the batch first, so no more of its events reach this state.
    detach();
    stop();
    std::map<int, State::Entry> jobs;
    {
        std::lock_guard l(s_->lock);
        // The entries are taken out under the lock and destroyed after it is released.
        jobs.swap(s_->jobs);
    }
    // The encodes stop and go before their handlers' state does.
    jobs.clear();
}

void TSizeFitRunner::attach(TTranscoder& t)
{
    // The raw State pointer goes into the batch's handlers; the destructor's detach removes them.
    s_->take(t, s_.get());
}

void TSizeFitRunner::detach()
{
    s_->giveBack();
}

void TSizeFitRunner::clear()
{
    std::lock_guard l(s_->lock);
    s_->jobs.clear();
    s_->running = 0;
    // Left set, flags of the last batch would hold, pause or stop the new one.
    s_->endHeld = s_->stopped = s_->userPaused = s_->batchHeld = false;
}

void TSizeFitRunner::add(int taskIndex, std::shared_ptr<TSizeFitJob> job)
{
    std::lock_guard l(s_->lock);
    // operator[] creates the entry; adding a task twice replaces its job.
    s_->jobs[taskIndex].job = std::move(job);
}

void TSizeFitRunner::stop()
{
    std::lock_guard l(s_->lock);
    // The flag also keeps start from launching another encode and onTerminate from handing more
    // tasks over.
    s_->stopped = true;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Stop(false);
}

void TSizeFitRunner::pause()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = true;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Pause();
}

void TSizeFitRunner::resume()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = false;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Resume();
    // The batch stays held while a job's later encodes run.
    if (s_->running > 0 && s_->batch) {
        s_->batch->Pause();
        s_->batchHeld = true;
    }
}

} // namespace zelvo
