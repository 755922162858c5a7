/*
 * Keeps the window's job list on disk. The constructor connects the list view's row, data and
 * reset signals to touch, which starts a single-shot timer whose timeout writes the whole
 * document. Nothing is written until restore sets active_. restore reads any earlier file, sets an
 * unreadable one aside, gives the jobs to the list and writes at once with Open true. closeCleanly
 * either removes the file or rewrites it with Open false, so the next restore can tell an unclean
 * end.
 */
#include "job_list_keeper.h"

#include "job_list.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFile>
#include <QTreeWidget>

namespace zelvo {
namespace {
// Progress reports come several times a second: one write per moment is enough.
constexpr int kWriteDelayMs = 300;
} // namespace

TJobListKeeper::TJobListKeeper(TJobList& list, QTreeWidget* lvFiles,
                               std::function<void(TJobListDocument&)> profile, QString path,
                               QObject* parent)
    : QObject(parent), list_(list), profile_(std::move(profile)), path_(std::move(path))
{
    // touch never restarts a running timer, so a stream of changes gives one write 300 ms after
    // the first change instead of being postponed for as long as changes keep coming.
    timer_.setSingleShot(true);
    timer_.setInterval(kWriteDelayMs);
    connect(&timer_, &QTimer::timeout, this, &TJobListKeeper::write);
    QAbstractItemModel* model = lvFiles->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &TJobListKeeper::touch);
    connect(model, &QAbstractItemModel::dataChanged, this, &TJobListKeeper::touch);
    connect(model, &QAbstractItemModel::modelReset, this, &TJobListKeeper::touch);
}

TJobListKeeper::TRestored TJobListKeeper::restore()
{
    TRestored r;
    if (QFile::exists(path_)) {
        TJobListDocument kept;
        if (auto why = ReadJobListFile(path_, kept)) {
            // Kept aside for the user rather than overwritten by the next change.
            const QString aside =
                path_ + QStringLiteral(".unreadable-") +
                QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
            QFile::rename(path_, aside);
            r.error = *why + QStringLiteral(" (kept as ") + aside + QLatin1Char(')');
        } else {
            r.unclean = kept.Open;
            // restoreRows fires model signals while active_ is still false, so those touches are
            // ignored; the write below covers them.
            list_.restoreRows(kept.Jobs);
            r.rows = int(kept.Jobs.size());
            for (const TKeptJob& job : kept.Jobs) {
                // Each comparison adds 1 or 0.
                r.done += job.State == TKeptJobState::Done;
                r.failed += job.State == TKeptJobState::Failed;
                r.interrupted += job.State == TKeptJobState::Interrupted;
            }
        }
    }
    active_ = true;
    // Writes at once with Open true, so even a start with no earlier file leaves a file marked
    // open.
    write();
    return r;
}

void TJobListKeeper::touch()
{
    if (active_ && !timer_.isActive())
        timer_.start();
}

void TJobListKeeper::flush()
{
    if (active_ && timer_.isActive()) {
        timer_.stop();
        write();
    }
}

void TJobListKeeper::write()
{
    if (!active_)
        return;
    TJobListDocument d;
    if (profile_)
        profile_(d);
    d.Jobs = list_.keptJobs();
    d.Open = true;
    const auto why = WriteJobListFile(path_, d);
    lastError_ = why ? *why : QString();
}

void TJobListKeeper::closeCleanly(bool keepList)
{
    // Stopped first so that a pending timeout cannot fire once the list is closed.
    timer_.stop();
    if (!active_)
        return;
    active_ = false;
    if (!keepList) {
        QFile::remove(path_);
        return;
    }
    TJobListDocument d;
    if (profile_)
        profile_(d);
    d.Jobs = list_.keptJobs();
    d.Open = false;
    const auto why = WriteJobListFile(path_, d);
    lastError_ = why ? *why : QString();
}

} // namespace zelvo
