#include "segment_runner.h"

#include "segment_job.h"

#include "media/engine/stream_joiner.h"
#include "media/transcoder/transcoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo {

struct TSegmentRunner::State : std::enable_shared_from_this<TSegmentRunner::State> {
    struct Entry {
        std::shared_ptr<TSegmentJob> job;
        std::unique_ptr<TSegmentJournal> journal;
        int piece = 0;          // being encoded
        QString partial;        // its file
        QString output;         // the task's reserved output, written by the join
        bool followUp = false;  // the batch's encode is done; the rest runs here
        double doneWeight = 0;  // of the finished pieces
        double totalWeight = 1;
        std::unique_ptr<TTranscoder> encode;
        TTerminateInfo ended;
        std::thread join;
    };

    std::mutex lock; // guards everything below but the handlers' use on the main thread
    TTranscoder* batch = nullptr;
    TProgressEvent progress;
    TTerminateEvent terminate;
    TOutputOpenEvent outputOpen;
    TCustomHookEvent hook;
    std::map<int, Entry> jobs;
    int running = 0;
    bool endHeld = false;
    std::atomic<bool> stopped{false};
    bool userPaused = false;
    bool batchHeld = false;

    ~State()
    {
        for (auto& [task, e] : jobs)
            if (e.join.joinable())
                e.join.join();
    }

    void post(std::function<void(State&)> fn)
    {
        std::weak_ptr<State> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, fn = std::move(fn)] {
                if (auto self = weak.lock())
                    fn(*self);
            },
            Qt::QueuedConnection);
    }

    // A piece's progress as the job's.
    void report(void* sender, int task, const TProgressInfo& info)
    {
        TProgressInfo shown = info;
        shown.TaskIndex = task;
        {
            std::lock_guard l(lock);
            const auto it = jobs.find(task);
            if (it == jobs.end())
                return;
            const Entry& e = it->second;
            const TSegmentPiece* p = e.job->piece(e.piece);
            double share = 0;
            if (p) {
                const double length = p->video ? e.job->weight(*p) * 1e6 : double(e.job->durationUs);
                if (length > 0)
                    share = std::clamp(double(info.CurrentDuration) / length, 0.0, 1.0) *
                            e.job->weight(*p);
            }
            shown.TotalDuration = e.job->durationUs;
            shown.CurrentDuration =
                std::int64_t(double(e.job->durationUs) * (e.doneWeight + share) / e.totalWeight);
        }
        if (progress)
            progress(sender, &shown);
    }

    void onProgress(void* sender, PProgressInfo info)
    {
        bool ours = false;
        {
            std::lock_guard l(lock);
            ours = jobs.count(info->TaskIndex) > 0;
        }
        if (ours)
            report(sender, info->TaskIndex, *info);
        else if (progress)
            progress(sender, info);
    }

    void onOutputOpen(void* sender, TOutputOpenInfo& info)
    {
        if (outputOpen)
            outputOpen(sender, info);
        if (info.OutputIndex != 0)
            return;
        std::shared_ptr<TSegmentJob> job;
        int piece = 0;
        {
            std::lock_guard l(lock);
            const auto it = jobs.find(info.TaskIndex);
            if (it == jobs.end())
                return;
            it->second.output = info.FileName;
            job = it->second.job;
            piece = it->second.piece;
        }
        QString error;
        TSegmentJournal journal(job->workDir, job->settingsHash);
        if (!journal.open(error))
            throw std::runtime_error(error.toStdString());
        // The task writes its piece into the work folder; the output waits for the join.
        info.FileName = job->partialFile(*job->piece(piece));
        std::lock_guard l(lock);
        jobs.at(info.TaskIndex).partial = info.FileName;
    }

    void onTerminate(void* sender, TTerminateInfo info)
    {
        {
            std::lock_guard l(lock);
            if (info.TaskIndex < 0 && running > 0) {
                endHeld = true;
                return;
            }
            const auto it = jobs.find(info.TaskIndex);
            if (it != jobs.end()) {
                if (info.Finished && !info.Exception && !stopped) {
                    ++running;
                    it->second.followUp = true;
                    const int task = info.TaskIndex;
                    post([task](State& s) { s.pieceDone(task); });
                    return;
                }
                if (!it->second.partial.isEmpty())
                    QFile::remove(it->second.partial);
                jobs.erase(it);
                info.Finished = false;
            }
        }
        if (terminate)
            terminate(sender, info);
    }

    // The piece under way is complete: into its place and into the journal.
    void pieceDone(int task)
    {
        Entry* e;
        {
            std::lock_guard l(lock);
            e = &jobs.at(task);
        }
        const TSegmentPiece& p = *e->job->piece(e->piece);
        const QString file = e->job->pieceFile(p);
        QString error;
        if (std::rename(QFile::encodeName(e->partial).constData(),
                        QFile::encodeName(file).constData()) != 0) {
            QFile::remove(e->partial);
            return finish(task, false, file + QStringLiteral(": the piece cannot be kept"));
        }
        e->partial.clear();
        if (!e->journal->markFinished(p.number, file, error))
            return finish(task, false, error);
        e->doneWeight += e->job->weight(p);
        next(task);
    }

    // The next piece no run has finished yet, or the join when all are.
    void next(int task)
    {
        if (stopped)
            return finish(task, false, QString());
        Entry& e = jobs.at(task);
        const QSet<int> done = e.journal->finished();
        for (const TSegmentPiece& p : e.job->pieces)
            if (!done.contains(p.number))
                return start(task, p.number);
        startJoin(task);
    }

    void start(int task, int number)
    {
        auto encode = std::make_unique<TTranscoder>();
        TTranscoder* t = encode.get();
        Entry& e = jobs.at(task);
        e.piece = number;
        e.partial = e.job->partialFile(*e.job->piece(number));
        e.encode = std::move(encode);
        t->TriggerEventInMainThread = true;
        if (batch)
            t->SetProgressInterval(batch->ProgressInterval());
        t->OnProgress = [this, task](void* sender, PProgressInfo info) { report(sender, task, *info); };
        t->OnCustomHook = [this, task](void* sender, PHookInfo info) {
            info->TaskIndex = task; // the effects are the batch task's
            if (hook)
                hook(sender, info);
        };
        t->OnTerminate = [this, task](void*, const TTerminateInfo& info) {
            if (info.TaskIndex >= 0) {
                std::lock_guard l(lock);
                if (const auto it = jobs.find(task); it != jobs.end())
                    it->second.ended = info;
                return;
            }
            post([task](State& s) { s.encodeDone(task); });
        };
        TInputOptions in;
        TOutputOptions out;
        e.job->pieceOptions(*e.job->piece(number), e.partial, in, out);
        const int index = t->AddTask(in.FileName, &in);
        if (index < 0 || !t->SetOutputFile(index, e.partial, &out))
            return finish(task, false, t->LastErrMsg());
        holdBatch();
        t->StartTask(1);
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
        done.reset();
        if (stopped || !ended.Finished || ended.Exception) {
            QFile::remove(jobs.at(task).partial);
            return finish(task, false, ended.Exception ? ended.ExceptionMsg : QString());
        }
        pieceDone(task);
    }

    void startJoin(int task)
    {
        holdBatch();
        Entry& e = jobs.at(task);
        const TJoinRequest request = e.job->joinRequest(e.output);
        std::weak_ptr<State> weak = weak_from_this();
        e.join = std::thread([this, weak, task, request] {
            QString error;
            const bool ok = TStreamJoiner::Join(request, error, {}, &stopped);
            if (auto self = weak.lock())
                post([task, ok, error](State& s) { s.joined(task, ok, error); });
        });
    }

    void joined(int task, bool ok, const QString& error)
    {
        Entry& e = jobs.at(task);
        if (e.join.joinable())
            e.join.join();
        if (ok)
            e.journal->remove(); // the pieces served their turn
        finish(task, ok && !stopped, ok || stopped ? QString() : error);
    }

    void holdBatch()
    {
        if (!batch || batchHeld)
            return;
        batch->Pause();
        batchHeld = true;
    }

    void finish(int task, bool done, const QString& why)
    {
        TTerminateInfo info;
        info.TaskIndex = task;
        info.Finished = done;
        info.Exception = !done && !why.isEmpty();
        info.ExceptionMsg = why;
        bool endBatch = false;
        {
            std::lock_guard l(lock);
            if (const auto it = jobs.find(task); it != jobs.end()) {
                if (it->second.join.joinable())
                    it->second.join.join();
                jobs.erase(it);
            }
            --running;
            if (running == 0) {
                endBatch = std::exchange(endHeld, false);
                if (batchHeld && batch && !userPaused)
                    batch->Resume();
                batchHeld = false;
            }
        }
        if (terminate)
            terminate(this, info);
        if (endBatch && terminate) {
            TTerminateInfo end;
            end.TaskIndex = -1;
            end.Finished = true;
            terminate(this, end);
        }
    }
};

TSegmentRunner::TSegmentRunner() : s_(std::make_shared<State>()) {}

TSegmentRunner::~TSegmentRunner()
{
    detach();
    stop();
    std::map<int, State::Entry> jobs;
    {
        std::lock_guard l(s_->lock);
        jobs.swap(s_->jobs);
    }
    for (auto& [task, e] : jobs)
        if (e.join.joinable())
            e.join.join();
    jobs.clear();
}

void TSegmentRunner::attach(TTranscoder& t)
{
    State& s = *s_;
    s.batch = &t;
    s.progress = t.OnProgress;
    s.terminate = t.OnTerminate;
    s.outputOpen = t.OnOutputOpen;
    s.hook = t.OnCustomHook;
    State* state = s_.get();
    t.OnProgress = [state](void* sender, PProgressInfo info) { state->onProgress(sender, info); };
    t.OnTerminate = [state](void* sender, const TTerminateInfo& info) {
        state->onTerminate(sender, info);
    };
    t.OnOutputOpen = [state](void* sender, TOutputOpenInfo& info) {
        state->onOutputOpen(sender, info);
    };
}

void TSegmentRunner::detach()
{
    State& s = *s_;
    if (!s.batch)
        return;
    s.batch->OnProgress = s.progress;
    s.batch->OnTerminate = s.terminate;
    s.batch->OnOutputOpen = s.outputOpen;
    s.batch = nullptr;
}

void TSegmentRunner::clear()
{
    std::lock_guard l(s_->lock);
    for (auto& [task, e] : s_->jobs)
        if (e.join.joinable())
            e.join.join();
    s_->jobs.clear();
    s_->running = 0;
    s_->endHeld = s_->userPaused = s_->batchHeld = false;
    s_->stopped = false;
}

void TSegmentRunner::add(int taskIndex, std::shared_ptr<TSegmentJob> job, int firstPiece)
{
    std::lock_guard l(s_->lock);
    State::Entry& e = s_->jobs[taskIndex];
    e.journal = std::make_unique<TSegmentJournal>(job->workDir, job->settingsHash);
    e.piece = firstPiece;
    e.totalWeight = 0;
    const QSet<int> done = e.journal->finished();
    for (const TSegmentPiece& p : job->pieces) {
        e.totalWeight += job->weight(p);
        if (done.contains(p.number) && p.number != firstPiece)
            e.doneWeight += job->weight(p);
    }
    e.job = std::move(job);
}

void TSegmentRunner::stop()
{
    std::lock_guard l(s_->lock);
    s_->stopped = true;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Stop(false);
}

void TSegmentRunner::pause()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = true;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Pause();
}

void TSegmentRunner::resume()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = false;
    for (auto& [task, e] : s_->jobs)
        if (e.encode)
            e.encode->Resume();
    if (s_->running > 0 && s_->batch) {
        s_->batch->Pause();
        s_->batchHeld = true;
    }
}

} // namespace zelvo
