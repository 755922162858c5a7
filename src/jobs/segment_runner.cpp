/*
 * Splits the job of a batch task into pieces that encode side by side, then joins them into one
 * file. The batch transcoder's output, progress and end reach State through onOutputOpen,
 * onProgress and onTerminate. The task's output is moved into its piece's partial file, and when
 * that task ends well, more pieces start on transcoders of their own, up to the concurrency. Each
 * finished piece is renamed into place and marked in the job's journal. Once the journal holds
 * every piece, a thread joins them into the reserved output, and a size target may send the job
 * round again at a lower rate.
 */
#include "segment_runner.h"
#include "taken_handlers.h"

#include "segment_job.h"

#include "media/engine/stream_joiner.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "profiles/rate_values.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo {

namespace {
constexpr int kMostRounds = 3; // a size target's encodes at a bit rate: the first and two more
}

// Kept in a shared_ptr so that queued calls and the join thread hold only a weak reference and do
// nothing once the State is gone.
struct TSegmentRunner::State : std::enable_shared_from_this<TSegmentRunner::State>, TTakenHandlers {
    // One piece under way: the batch's own task (no encode) or an encode run here.
    struct Running {
        int pass = 1;                        // of a two-pass piece
        QString partial;                     // its file
        double share = 0;                    // of the piece done, 0..1
        // Read from the encode's first packet once it ends; the journal keeps it only for pieces
        // that are not video.
        std::int64_t startUs = kNoTimestamp; // the earliest time its encode wrote
        // Stays empty for the batch's piece, because the batch task does that encoding.
        std::unique_ptr<TTranscoder> encode;
        // The encode's per-task end, written by its handler under lock and read by encodeDone when
        // the whole encode ends.
        TTerminateInfo ended;
    };
    struct Entry {
        std::shared_ptr<TSegmentJob> job;
        std::unique_ptr<TSegmentJournal> journal;
        int batchPiece = 0;             // the piece the batch's task encodes
        QString output;                 // the task's reserved output, written by the join
        std::map<int, Running> running; // by piece number
        // doneWeight plus each running piece's share, over totalWeight, is the share of the job
        // that report shows.
        double doneWeight = 0;          // of the finished pieces
        double totalWeight = 1;
        int rounds = 0;  // joins made (a size target may ask for another round)
        QString failure; // a piece failed: the others stop, then the job ends
        bool failed = false;
        // Runs the join; joined, finish, clear and both destructors join it before the Entry goes.
        std::thread join;
    };

    std::mutex lock; // guards everything below but the handlers' use on the main thread
    std::map<int, Entry> jobs;
    int concurrency = 1;
    // Raised in onTerminate when a task's piece ends well and lowered in finish; while it is above
    // zero, the batch's end is held back.
    int busy = 0; // jobs whose pieces run here
    // Set when the batch's end (a negative task index) arrives while jobs still run here; finish
    // reports that end when busy reaches zero.
    bool endHeld = false;
    // Atomic because the join thread polls it through the pointer given to Join.
    std::atomic<bool> stopped{false};
    // While set, new piece encodes start paused, and finish leaves the batch paused.
    bool userPaused = false;
    // Records that holdBatch paused the batch, so finish resumes it only if it was held here.
    bool batchHeld = false;

    ~State()
    {
        for (auto& [task, e] : jobs)
            if (e.join.joinable())
                e.join.join();
    }

    // Queues fn on the application's main-thread event loop; the weak pointer turns the call into
    // a no-op if the State has been destroyed by then.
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
    void report(void* sender, int task, int piece, const TProgressInfo& info)
    {
        // For example, durationUs of 60 s, totalWeight 60, doneWeight 20 and one running piece of
        // weight 10 at share 0.5 give 25 of 60, so CurrentDuration becomes 25 s.
        TProgressInfo shown = info;
        shown.TaskIndex = task;
        {
            std::lock_guard l(lock);
            const auto it = jobs.find(task);
            if (it == jobs.end())
                return;
            Entry& e = it->second;
            const TSegmentPiece* p = e.job->piece(piece);
            const auto r = e.running.find(piece);
            if (p && r != e.running.end()) {
                // A video piece's length is its weight times 1e6; any other piece is measured
                // against the whole job's duration.
                const double length =
                    p->video ? e.job->weight(*p) * 1e6 : double(e.job->durationUs);
                double share =
                    length > 0 ? std::clamp(double(info.CurrentDuration) / length, 0.0, 1.0) : 0;
                // Pass 2 at 0.4 of its run gives (1 + 0.4) / 2 = 0.7 of the piece.
                if (p->video && e.job->passes() == 2)
                    share = (r->second.pass - 1 + share) / 2; // pass 1 the first half
                r->second.share = share;
            }
            double done = e.doneWeight;
            for (const auto& [number, run] : e.running)
                done += run.share * e.job->weight(*e.job->piece(number));
            shown.TotalDuration = e.job->durationUs;
            shown.CurrentDuration = std::int64_t(double(e.job->durationUs) * done / e.totalWeight);
        }
        if (progress)
            progress(sender, &shown);
    }

    void onProgress(void* sender, PProgressInfo info)
    {
        // A task registered by add reports through report as its batch piece; the progress of any
        // other task passes through unchanged.
        int piece = -1;
        {
            std::lock_guard l(lock);
            if (const auto it = jobs.find(info->TaskIndex); it != jobs.end())
                piece = it->second.batchPiece;
        }
        if (piece >= 0)
            report(sender, info->TaskIndex, piece, *info);
        else if (progress)
            progress(sender, info);
    }

    void onOutputOpen(void* sender, TOutputOpenInfo& info)
    {
        // The taken handler sees the name the task reserved, and only output 0 is redirected
        // afterwards.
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
            piece = it->second.batchPiece;
        }
        QString error;
        // Opening a journal on the job's work folder here means that one which cannot open ends
        // the handler with its error before the task writes anything.
        TSegmentJournal journal(job->workDir, job->settingsHash);
        if (!journal.open(error))
            throw std::runtime_error(error.toStdString());
        // The task writes its piece into the work folder; the output waits for the join.
        info.FileName = job->partialFile(*job->piece(piece));
        std::lock_guard l(lock);
        // This creates the batch piece's Running entry.
        jobs.at(info.TaskIndex).running[piece].partial = info.FileName;
    }

    void onTerminate(void* sender, TTerminateInfo info)
    {
        {
            std::lock_guard l(lock);
            // The batch's own end waits while any job still runs pieces here; with busy at zero,
            // it falls through and is forwarded.
            if (info.TaskIndex < 0 && busy > 0) {
                endHeld = true;
                return;
            }
            const auto it = jobs.find(info.TaskIndex);
            if (it != jobs.end()) {
                // busy rises before the post, so a batch end that arrives in between is held; the
                // piece is then finished on the main thread after the batch is paused.
                if (info.Finished && !info.Exception && !stopped) {
                    ++busy;
                    const int task = info.TaskIndex;
                    const int piece = it->second.batchPiece;
                    if (batch)
                        it->second.running[piece].startUs = batch->Task(task).FirstPacketTime();
                    post([task, piece](State& s) {
                        s.holdBatch();
                        s.pieceDone(task, piece);
                    });
                    return;
                }
                // A failed or stopped task loses this run's partial files and its entry, and its
                // end is reported as not finished.
                for (const auto& [number, run] : it->second.running)
                    if (!run.partial.isEmpty())
                        QFile::remove(run.partial);
                jobs.erase(it);
                info.Finished = false;
            }
        }
        if (terminate)
            terminate(sender, info);
    }

    // A pass of a piece is complete: the second pass follows, or the piece goes into its
    // place and into the journal.
    void pieceDone(int task, int number)
    {
        Entry& e = jobs.at(task);
        Running& run = e.running.at(number);
        const TSegmentPiece& p = *e.job->piece(number);
        // After pass 1, a two-pass video piece runs again as pass 2 under the same number, unless
        // the job failed or stopped.
        if (p.video && e.job->passes() == 2 && run.pass == 1 && !e.failed && !stopped)
            return start(task, number, 2);
        const QString partial = run.partial;
        const std::int64_t startUs = run.startUs;
        // The piece leaves running before next runs, so next sees it through the journal or not at
        // all.
        e.running.erase(number);
        if (e.failed || stopped) {
            QFile::remove(partial);
            return next(task);
        }
        // The partial file is moved to the piece's own name; if the rename fails, the partial is
        // dropped and the job fails.
        const QString file = e.job->pieceFile(p);
        QString error;
        if (std::rename(QFile::encodeName(partial).constData(),
                        QFile::encodeName(file).constData()) != 0) {
            QFile::remove(partial);
            return fail(task, file + QStringLiteral(": the piece cannot be kept"));
        }
        // startJoin later reads the start back through startOf for the rest piece.
        if (!e.journal->markFinished(p.number, file, error, p.video ? kNoTimestamp : startUs))
            return fail(task, error);
        // Counted here only after the journal holds the piece; until now, report took it from the
        // running share.
        e.doneWeight += e.job->weight(p);
        next(task);
    }

    // A piece failed: the others stop; the job ends when none runs.
    void fail(int task, const QString& why)
    {
        // Only the first reason is kept, and the running encodes are asked to stop; next ends the
        // job once running is empty.
        Entry& e = jobs.at(task);
        if (!e.failed) {
            e.failed = true;
            e.failure = why;
            for (auto& [number, run] : e.running)
                if (run.encode)
                    run.encode->Stop(false);
        }
        next(task);
    }

    // More pieces no run has finished yet, up to the concurrency; the join when all are.
    void next(int task)
    {
        Entry& e = jobs.at(task);
        // A failed or stopped job starts nothing more and finishes when its last running piece has
        // come back, with the failure as the reason, or none for a stop.
        if (e.failed || stopped) {
            if (e.running.empty())
                finish(task, false, e.failed ? e.failure : QString());
            return;
        }
        // Pieces go in the job's order, skipping those in the journal or running; left records
        // that some remain even when the concurrency is full.
        const QSet<int> done = e.journal->finished();
        bool left = false;
        for (const TSegmentPiece& p : e.job->pieces) {
            if (done.contains(p.number) || e.running.count(p.number))
                continue;
            left = true;
            if (int(e.running.size()) >= concurrency)
                break;
            // start can fail at once and mark the job failed, in which case fail has already
            // called next.
            start(task, p.number, 1);
            if (e.failed)
                return;
        }
        if (!left && e.running.empty())
            startJoin(task);
    }

    void start(int task, int number, int pass)
    {
        Entry& e = jobs.at(task);
        // The same entry serves pass 2 of a piece, so share, partial and ended are reset before
        // the new encode replaces the old one.
        Running& run = e.running[number];
        run.pass = pass;
        run.share = 0;
        run.partial = e.job->partialFile(*e.job->piece(number));
        run.ended = TTerminateInfo{};
        run.encode = std::make_unique<TTranscoder>();
        TTranscoder* t = run.encode.get();
        t->TriggerEventInMainThread = true;
        if (batch)
            t->SetProgressInterval(batch->ProgressInterval());
        t->OnProgress = [this, task, number](void* sender, PProgressInfo info) {
            report(sender, task, number, *info);
        };
        t->OnCustomHook = [this, task](void* sender, PHookInfo info) {
            info->TaskIndex = task; // the effects are the batch task's
            if (hook)
                hook(sender, info);
        };
        // Terminate comes per task (index 0 and up) and once for the whole encode (below zero).
        // The first is stored; the second posts encodeDone, so the transcoder is not destroyed
        // inside its own handler.
        t->OnTerminate = [this, task, number](void*, const TTerminateInfo& info) {
            if (info.TaskIndex >= 0) {
                std::lock_guard l(lock);
                if (const auto it = jobs.find(task); it != jobs.end())
                    if (const auto r = it->second.running.find(number);
                        r != it->second.running.end())
                        r->second.ended = info;
                return;
            }
            post([task, number](State& s) { s.encodeDone(task, number); });
        };
        TInputOptions in;
        TOutputOptions out;
        e.job->pieceOptions(*e.job->piece(number), run.partial, in, out, pass);
        const int index = t->AddTask(in.FileName, &in);
        // If the task can't be added or given its output, the job fails with the transcoder's last
        // error; the entry goes first, so fail's next does not wait on it.
        if (index < 0 || !t->SetOutputFile(index, run.partial, &out)) {
            const QString why = t->LastErrMsg();
            e.running.erase(number);
            return fail(task, why);
        }
        t->StartTask(1);
        // A piece started during the user's pause starts paused like the rest.
        if (userPaused)
            t->Pause();
    }

    void encodeDone(int task, int number)
    {
        Entry& e = jobs.at(task);
        Running& run = e.running.at(number);
        std::unique_ptr<TTranscoder> done = std::move(run.encode);
        if (done && done->TasksCount() > 0)
            run.startUs = done->Task(0).FirstPacketTime();
        TTerminateInfo ended;
        {
            std::lock_guard l(lock);
            ended = run.ended;
        }
        done.reset();
        // An encode that ended badly while the job goes on fails the job with its message, or with
        // none if it just didn't finish; if the job already failed or stopped, pieceDone discards
        // the partial instead.
        if (!stopped && !e.failed && (!ended.Finished || ended.Exception)) {
            QFile::remove(run.partial);
            e.running.erase(number);
            return fail(task, ended.Exception ? ended.ExceptionMsg : QString());
        }
        pieceDone(task, number);
    }

    void startJoin(int task)
    {
        Entry& e = jobs.at(task);
        // The join writes into the task's reserved output, starting from the time the journal
        // recorded for the rest piece.
        const TJoinRequest request =
            e.job->joinRequest(e.output, e.journal->startOf(e.job->restPiece()));
        std::weak_ptr<State> weak = weak_from_this();
        // Join runs off the main thread and stops early once stopped is true; its result is posted
        // back, and the post is skipped if the State is gone.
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
        // The thread posted this as its last step, so this join only waits for it to return.
        if (e.join.joinable())
            e.join.join();
        // For a stop, finish gets no reason and reports the task as neither finished nor an
        // exception.
        if (!ok || stopped)
            return finish(task, false, stopped ? QString() : error);
        ++e.rounds;
        if (const std::shared_ptr<TSizeFitJob> fit = e.job->fit) {
            // The joined file against the target, as a job converted whole is checked.
            const std::int64_t written = QFileInfo(e.output).size();
            const std::int64_t target = fit->input.targetBytes;
            // A size of zero or less also counts as a miss; for example, 10,500,000 bytes against
            // a target of 10,000,000 is over.
            if (written <= 0 || written > target) {
                const QString over = QStringLiteral("the file came out at %1 (%2 bytes), over "
                                                    "the target of %3 (%4 bytes)")
                                         .arg(formatBytes(written))
                                         .arg(written)
                                         .arg(formatBytes(target))
                                         .arg(target);
                const auto lowered = LoweredBitrate(fit->input, fit->plan, fit->bitrate, written);
                // With kMostRounds at 3, the job gives up after the third join over target, or at
                // once if no lower rate is left, with FitAdvice's suggestion.
                if (e.rounds >= kMostRounds || !lowered)
                    return finish(task, false,
                                  over + QStringLiteral(" after %1 encodes; it would fit %2")
                                             .arg(e.rounds)
                                             .arg(FitAdvice(fit->input, written)));
                // Another round at the lowered rate, in a work folder of its own.
                e.journal->remove();
                // The rate is set before rehash so that settingsHash, and the journal opened from
                // it, follow the new rate.
                fit->bitrate = *lowered;
                e.job->rehash();
                e.journal = std::make_unique<TSegmentJournal>(e.job->workDir, e.job->settingsHash);
                QString why;
                if (!e.journal->open(why))
                    return finish(task, false, why);
                e.doneWeight = 0;
                // busy stays counted, because the job has not finished.
                return next(task);
            }
        }
        e.journal->remove(); // the pieces served their turn
        finish(task, true, QString());
    }

    // Pauses the batch once while jobs run pieces here, so it starts no more tasks; finish resumes
    // it when busy reaches zero.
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
        // An exception needs a reason, so a stop with an empty why reports neither finished nor an
        // exception.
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
            --busy;
            if (busy == 0) {
                endBatch = std::exchange(endHeld, false);
                if (batchHeld && batch && !userPaused)
                    batch->Resume();
                batchHeld = false;
            }
        }
        // The task's end is reported before the batch end it may release.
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
    // detach and stop come first, so the batch stops calling in and the running encodes are told
    // to stop before the entries go.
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
    // The encodes stop and go before their handlers' state does.
    jobs.clear();
}

void TSegmentRunner::attach(TTranscoder& t)
{
    s_->take(t, s_.get());
}

void TSegmentRunner::detach()
{
    s_->giveBack();
}

// Joins any join thread and resets the counters and flags, stopped included, so pieces of the next
// batch can start.
void TSegmentRunner::clear()
{
    std::lock_guard l(s_->lock);
    for (auto& [task, e] : s_->jobs)
        if (e.join.joinable())
            e.join.join();
    s_->jobs.clear();
    s_->busy = 0;
    s_->endHeld = s_->userPaused = s_->batchHeld = false;
    s_->stopped = false;
}

void TSegmentRunner::setConcurrency(int pieces)
{
    std::lock_guard l(s_->lock);
    // Values below 1 become 1.
    s_->concurrency = std::max(1, pieces);
}

// Must run before the task's output opens, because onOutputOpen and onTerminate ignore tasks that
// are not in jobs.
void TSegmentRunner::add(int taskIndex, std::shared_ptr<TSegmentJob> job, int firstPiece)
{
    std::lock_guard l(s_->lock);
    State::Entry& e = s_->jobs[taskIndex];
    e.journal = std::make_unique<TSegmentJournal>(job->workDir, job->settingsHash);
    e.batchPiece = firstPiece;
    e.totalWeight = 0;
    const QSet<int> done = e.journal->finished();
    for (const TSegmentPiece& p : job->pieces) {
        e.totalWeight += job->weight(p);
        // firstPiece stays out of doneWeight even if the journal has it, because the batch task
        // encodes it again and pieceDone adds its weight then.
        if (done.contains(p.number) && p.number != firstPiece)
            e.doneWeight += job->weight(p);
    }
    e.job = std::move(job);
}

void TSegmentRunner::stop()
{
    std::lock_guard l(s_->lock);
    // Once stopped is set, pieceDone and next wind down, and a running join stops early.
    s_->stopped = true;
    for (auto& [task, e] : s_->jobs)
        for (auto& [number, run] : e.running)
            if (run.encode)
                run.encode->Stop(false);
}

void TSegmentRunner::pause()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = true;
    for (auto& [task, e] : s_->jobs)
        for (auto& [number, run] : e.running)
            if (run.encode)
                run.encode->Pause();
}

void TSegmentRunner::resume()
{
    std::lock_guard l(s_->lock);
    s_->userPaused = false;
    for (auto& [task, e] : s_->jobs)
        for (auto& [number, run] : e.running)
            if (run.encode)
                run.encode->Resume();
    // The batch stays held while a job's pieces run here.
    if (s_->busy > 0 && s_->batch) {
        s_->batch->Pause();
        s_->batchHeld = true;
    }
}

} // namespace zelvo
