/*
 * Drives one batch of the task component. btnStartClick resets what the previous batch left,
 * queues each checked row through TJobSetup, keeps in QueuedRows the row behind each task, and
 * starts the transcoder. Notices come back through the callbacks the constructor installs:
 * progress_ tracks each task so that late reports cannot undo an ended job, and a terminate with a
 * negative task index closes the batch. The hook and output-name callbacks hold their own shared
 * pointers to the effects and reservations rather than to the driver. Failures gather in failures_
 * and appear in one prompt when queuing leaves nothing to run or the batch ends.
 */
#include "conversion_driver.h"

#include "segment_job.h"

#include "batch_effects.h"
#include "convert_at_once.h"
#include "output_reservations.h"
#include "frm_progress.h"
#include "job_item.h"
#include "job_list.h"
#include "job_setup.h"
#include "power_service.h"

#include "media/engine/engine_events.h"
#include "media/log/ff_logger.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/layout_rules.h"
#include "platform/prompt_service.h"
#include "profiles/profile_file.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace zelvo {

namespace {

// Section of the settings file that holds the priority and FormatCode entries.
const QString kSettings = QStringLiteral("settings");
// Columns of a job row: the destination file name, and the progress text whose tool tip carries a
// failure reason.
constexpr int kDestinationColumn = 3;
constexpr int kProgressColumn = 4;
// Lines kept per engine thread; older lines drop first, so a failure reason gains at most four log
// lines.
constexpr int kLogLinesKept = 4;

// The share of the task converted, 0..100, or -1 when its length is unknown.
int percentOf(const TProgressInfo& info)
{
    // Example: 30 of 120 units gives 30 * 100 / 120 = 25; multiplying before dividing keeps
    // integer division from turning every partial share into 0.
    if (info.TotalDuration <= 0)
        return -1;
    // The last packets may run a little past the length: never show more than 100.
    return int(std::clamp<qint64>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100));
}

} // namespace

// Builds the Stop, Pause and Resume buttons hidden and disabled, connects them to their click
// handlers, then installs each transcoder callback this class uses; the destructor clears the same
// five.
TConversionDriver::TConversionDriver(TConversionContext context, QObject* parent)
    : QObject(parent), c_(std::move(context)), effects_(std::make_shared<TBatchEffects>()),
      outputFiles_(std::make_shared<TOutputReservations>())
{
    // The buttons are children of the main window, so Qt deletes them with that window, not with
    // the driver.
    auto hidden = [this](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), c_.window);
        b->setObjectName(QString::fromLatin1(name));
        b->hide();
        b->setEnabled(false);
        return b;
    };
    btnStop = hidden("btnStop", "Stop");
    btnPause = hidden("btnPause", "Pause");
    btnResume = hidden("btnResume", "Resume");
    connect(btnStop, &QPushButton::clicked, this, &TConversionDriver::btnStopClick);
    connect(btnPause, &QPushButton::clicked, this, &TConversionDriver::btnPauseClick);
    connect(btnResume, &QPushButton::clicked, this, &TConversionDriver::btnResumeClick);

    TTranscoder* t = c_.transcoder;
    t->TriggerEventInMainThread = true;
    t->OnProgress = [this](void*, PProgressInfo info) { CCAVCProgress(*info); };
    t->OnPreviewBitmap = [this](void*, const TPreviewInfo& info) { CCAVCPreviewBitmap(info); };
    // Queued to this object: the notices keep their order and run on the main thread,
    // and none runs once the driver is gone.
    QPointer<TConversionDriver> self(this);
    // The queued lambda captures self and a copy of info by value, so it needs nothing from the
    // caller after posting, and self is checked again when it runs.
    t->OnTerminate = [self](void*, const TTerminateInfo& info) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, info] {
                if (self)
                    self->CCAVCTerminate(info);
            },
            Qt::QueuedConnection);
    };
    // The hook reads copies made at Start, which nothing changes while the batch runs.
    std::shared_ptr<TBatchEffects> effects = effects_;
    t->OnCustomHook = [effects](void* sender, PHookInfo info) { effects->hook(sender, info); };
    // Each job writes under a temporary name reserved when it starts.
    std::shared_ptr<TOutputReservations> outputs = outputFiles_;
    t->OnOutputOpen = [outputs](void*, TOutputOpenInfo& info) {
        // Only a task's first output gets the reserved temporary name; any other output keeps
        // info.FileName unchanged.
        if (info.OutputIndex == 0)
            info.FileName = outputs->reserve(info.TaskIndex);
    };
    // Both runners attach to the same transcoder; the destructor detaches them before it clears
    // the callbacks.
    sizeFit_.attach(*t);
    segments_.attach(*t);
}

// A running batch is stopped, runners before the transcoder as in stopBatch, and only then are the
// callbacks cleared. The log callback is set by btnStartClick and cleared by the batch's final
// terminate, so only a batch still running leaves it to clear here.
TConversionDriver::~TConversionDriver()
{
    TTranscoder* t = c_.transcoder;
    if (running_) {
        segments_.stop();
        sizeFit_.stop();
        t->Stop(true);
    }
    segments_.detach();
    sizeFit_.detach();
    t->OnProgress = nullptr;
    t->OnPreviewBitmap = nullptr;
    t->OnTerminate = nullptr;
    t->OnCustomHook = nullptr;
    t->OnOutputOpen = nullptr;
    if (running_)
        FFLogger().SetOnLog(nullptr);
}

// The path is asked of the context on each call, so a changed settings path applies at the next
// read.
IniFile TConversionDriver::settings() const
{
    return IniFile(c_.settingsFile());
}

// Sets each group of main-window controls; the start flag also covers the start actions of the
// menus.
void TConversionDriver::setToolbar(bool add, bool remove, bool clear, bool start)
{
    for (QWidget* w : c_.addControls)
        w->setEnabled(add);
    for (QWidget* w : c_.removeControls)
        w->setEnabled(remove);
    for (QWidget* w : c_.clearControls)
        w->setEnabled(clear);
    for (QWidget* w : c_.startControls)
        w->setEnabled(start);
    for (QAction* a : c_.startActions)
        a->setEnabled(start);
}

// Counts rows checked in column 0; btnStartClick refuses to start when this is zero.
int TConversionDriver::checkedCount() const
{
    int n = 0;
    for (int i = 0; i < c_.jobList->count(); ++i)
        if (c_.jobList->row(i)->checkState(0) == Qt::Checked)
            ++n;
    return n;
}

// Out-of-range indices, such as a notice arriving after QueuedRows was cleared, give nullptr
// instead of reading past the list.
QTreeWidgetItem* TConversionDriver::taskRow(int taskIndex) const
{
    if (taskIndex < 0 || taskIndex >= QueuedRows.size())
        return nullptr;
    return c_.jobList->row(QueuedRows[taskIndex]);
}

// Created once with the main window as parent and reused by every later batch; its stop request
// acts only while a batch runs.
TfrmProgress* TConversionDriver::ensureProgressWindow()
{
    if (frmProgress_)
        return frmProgress_;
    frmProgress_ = new TfrmProgress(
        [this]() -> TBitmap* { return c_.previewFrame ? c_.previewFrame->get() : nullptr; },
        [this] { return settings(); }, c_.window);
    frmProgress_->newsRows = c_.newsRows;
    frmProgress_->newsQuery = c_.newsQuery;
    connect(frmProgress_, &TfrmProgress::pauseRequested, this, &TConversionDriver::btnPauseClick);
    connect(frmProgress_, &TfrmProgress::resumeRequested, this, &TConversionDriver::btnResumeClick);
    connect(frmProgress_, &TfrmProgress::stopRequested, this, [this] {
        if (running_)
            stopBatch();
    });
    return frmProgress_;
}

// cancelled_ is set before stopping so that the terminate notices which follow label their jobs
// Cancelled rather than Failed.
void TConversionDriver::stopBatch()
{
    cancelled_ = true;
    segments_.stop();
    sizeFit_.stop();
    c_.transcoder->Stop(true);
}

// A null row is ignored because taskRow may find none; the reason goes on the progress cell and on
// column 0 so hovering either shows it.
void TConversionDriver::markNotConverted(QTreeWidgetItem* row, const QString& text,
                                         const QString& reason)
{
    if (!row)
        return;
    row->setText(kProgressColumn, text);
    row->setToolTip(kProgressColumn, reason);
    row->setToolTip(0, reason);
}

// Keeps the last kLogLinesKept lines of each thread. The first line of a thread whose sender is
// one of the transcoder's tasks ties that thread to the task's index; the sender is only compared
// by address, never dereferenced.
void TConversionDriver::logLine(const void* sender, quint32 thread, const QString& text)
{
    QStringList& lines = logErrors_[thread];
    lines.append(text.trimmed());
    while (lines.size() > kLogLinesKept)
        lines.removeFirst();
    if (logThreadTask_.contains(thread) || !sender)
        return;
    TTranscoder* t = c_.transcoder;
    for (int k = 0; k < t->TasksCount(); ++k) {
        if (static_cast<const TCustomFFmpeg*>(&t->Task(k)) == sender) {
            logThreadTask_.insert(thread, k);
            return;
        }
    }
}

// Takes the lines of every thread tied to the task and drops those ties, so a thread reused by a
// later task starts a fresh mapping. Lines of threads never tied to a task stay until the next
// start clears them.
QStringList TConversionDriver::takeLogLines(int taskIndex)
{
    QStringList lines;
    for (auto it = logThreadTask_.begin(); it != logThreadTask_.end();) {
        if (it.value() == taskIndex) {
            lines += logErrors_.take(it.key());
            it = logThreadTask_.erase(it);
        } else {
            ++it;
        }
    }
    return lines;
}

// failures_ is emptied before the prompt, so each failure is reported once.
void TConversionDriver::reportFailures()
{
    if (failures_.isEmpty())
        return;
    const QStringList failures = std::exchange(failures_, {});
    prompts().ask({QStringLiteral("These files were not converted:\n") +
                       failures.join(QLatin1Char('\n')),
                   QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
}

void TConversionDriver::btnStartClick()
{
    if (running_)
        return;
    // Runs before the settings are read, so a value still being edited in the frame size box is
    // checked first.
    if (c_.checkFrameSize)
        c_.checkFrameSize();
    IniFile ini = settings();
    TTranscoder* t = c_.transcoder;
    // Values 0..3 choose the worker priority; any other value keeps whatever priority the
    // transcoder already had.
    switch (ini.readInteger(kSettings, QStringLiteral("priority"), 1)) {
    case 0: t->ThreadPriority = tpIdle; break;
    case 1: t->ThreadPriority = tpNormal; break;
    case 2: t->ThreadPriority = tpLower; break;
    case 3: t->ThreadPriority = tpLowest; break;
    default: break;
    }
    // Checked before anything of the last batch is cleared, so a refused start leaves its rows,
    // failures and reservations as they were.
    if (checkedCount() == 0) {
        prompts().ask({QStringLiteral("Please select a file by clicking the check box!"),
                       QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
        return;
    }
    if (c_.stopPreview)
        c_.stopPreview();
    // The job list's probes may still hold a task between two of their steps.
    c_.jobList->cancelPendingFiles();
    // Everything keyed by the previous batch's task indices is reset here, since the new batch's
    // tasks start again at index 0.
    t->ClearTasks();
    QueuedRows.clear();
    lastJobRanWell_ = false;
    outputFiles_->clear();
    failures_.clear();
    logErrors_.clear();
    logThreadTask_.clear();
    cancelled_ = false;
    effects_->clear();
    if (c_.queuedRowItems)
        c_.queuedRowItems->clear();

    // The profile code comes from the context first, then from the settings file, and is "1" when
    // neither gives one.
    QString code = c_.formatCode ? c_.formatCode() : QString();
    if (code.isEmpty())
        code = ini.readString(kSettings, QStringLiteral("FormatCode"), QStringLiteral("1"));
    const TProfileFile profile(c_.profileFile());
    TJobSetup setup(ini, profile, code);
    // The runners are cleared before the setup is given them, so every piece they hold belongs to
    // this batch.
    sizeFit_.clear();
    setup.setSizeFitter(&sizeFit_);
    // Long jobs go in pieces that the next Start resumes after a crash or a Stop.
    segments_.clear();
    // The segment runner gets the same concurrency that StartTask receives below.
    segments_.setConcurrency(readConvertAtOnce(ini));
    setup.setSegmenter(&segments_, StoredSegmentMinutes(ini), false);

    for (int i = 0; i < c_.jobList->count(); ++i) {
        QTreeWidgetItem* item = c_.jobList->row(i);
        TlvFilesRecord* job = jobRecord(item);
        // Unchecked rows and rows without a job record are skipped with no message.
        if (!job || item->checkState(0) != Qt::Checked)
            continue;
        QString reason;
        QString output;
        // A negative result means the job was not queued; reason then says why, and an empty one
        // is replaced below.
        if (setup.queue(*t, *job, reason, &output, effects_.get(), outputFiles_.get()) < 0) {
            // The job is not left out silently: its row and the end of the batch say why.
            if (reason.isEmpty())
                reason = QStringLiteral("it cannot be converted");
            markNotConverted(item, failedText(), reason);
            failures_ << job->SourceFile + QStringLiteral(": ") + reason;
            continue;
        }
        // The row names the file this batch writes: a file made since it was added may
        // have taken the name it showed.
        job->DestFile = output;
        item->setText(kDestinationColumn, QFileInfo(output).fileName());
        // What the row said about an earlier batch no longer holds.
        if (!item->toolTip(kProgressColumn).isEmpty()) {
            item->setToolTip(kProgressColumn, QString());
            item->setToolTip(0, QString());
        }
        // A position in QueuedRows is the task index every notice carries; rows that failed to
        // queue get no entry.
        QueuedRows.append(i);
        if (c_.queuedRowItems)
            c_.queuedRowItems->append(item);
    }

    // Nothing was queued: no batch starts, but the failures collected while queuing are still
    // shown.
    if (QueuedRows.isEmpty()) {
        t->ClearTasks();
        reportFailures();
        return;
    }

    // The engine's own error lines tell what its messages leave to "the log".
    FFLogger().SetOnLog([self = QPointer<TConversionDriver>(this)](
                            const void* sender, std::uint32_t thread, TLogLevel level,
                            const QString& text) {
        // Only lines at llError or a lower level value reach logLine, except llQuiet; the QPointer
        // drops lines arriving after the driver is gone.
        if (self && level <= llError && level != llQuiet)
            self->logLine(sender, thread, text);
    });

    // slots_ never exceeds the queued count: 3 at once with 2 jobs gives 2, and with one job the
    // window keeps single-job details.
    const int atOnce = readConvertAtOnce(ini);
    slots_ = std::min(atOnce, int(QueuedRows.size()));
    progress_.start(int(QueuedRows.size()));
    running_ = true;
    setToolbar(false, false, false, false);
    btnStop->setEnabled(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    // The window exists before StartTask, since progress notices are dropped while frmProgress_ is
    // null.
    ensureProgressWindow()->setJobSlots(slots_);
    t->StartTask(atOnce);
    // Modal without a nested event loop: the main window is blocked until it closes.
    frmProgress_->setWindowModality(Qt::ApplicationModal);
    frmProgress_->show();
    showFirstJob();
}

void TConversionDriver::showFirstJob()
{
    // The first report comes once the engine has opened and read a little; until then the
    // window tells what it is about to do rather than showing empty fields.
    if (!frmProgress_ || QueuedRows.isEmpty())
        return;
    QTreeWidgetItem* row = c_.jobList->row(QueuedRows.first());
    const TlvFilesRecord* job = jobRecord(row);
    if (!row || !job)
        return;
    // Length in microseconds: a trim length wins; otherwise Duration seconds less the trim start,
    // e.g. Duration 90 with TrimStart 30000000 gives 60000000, shown as 60 Second.
    std::int64_t length = job->TrimLength > 0 ? job->TrimLength
                                              : std::int64_t(job->Duration) * 1000000 -
                                                    std::max<std::int64_t>(job->TrimStart, 0);
    frmProgress_->lblTime->setText(QStringLiteral("0 Second"));
    frmProgress_->lblSize->setText(QStringLiteral("0 kb"));
    frmProgress_->lblLength->setText(length > 0 ? QString::number(length / 1000000) +
                                                      QStringLiteral(" Second")
                                                : QStringLiteral("--"));
    // Always 1, since the first queued row is task 0.
    frmProgress_->lblProgress->setText(QStringLiteral("[1/%1]").arg(c_.transcoder->TasksCount()));
    frmProgress_->showSource(row->text(0));
    frmProgress_->lblTimeLeft->setText(QStringLiteral("--"));
}

// Pause and Resume mirror each other on both button sets, then reach the transcoder and both
// runners so that none of them keeps encoding.
void TConversionDriver::btnPauseClick()
{
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    if (frmProgress_) {
        frmProgress_->btnPause->setEnabled(false);
        frmProgress_->btnResume->setEnabled(true);
    }
    c_.transcoder->Pause();
    sizeFit_.pause();
    segments_.pause();
}

void TConversionDriver::btnResumeClick()
{
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    if (frmProgress_) {
        frmProgress_->btnPause->setEnabled(true);
        frmProgress_->btnResume->setEnabled(false);
    }
    c_.transcoder->Resume();
    sizeFit_.resume();
    segments_.resume();
}

// Stop re-enables only adding; the other controls stay off until the batch's final terminate
// restores the whole toolbar.
void TConversionDriver::btnStopClick()
{
    btnStop->setEnabled(false);
    setToolbar(true, false, false, false);
    btnPause->setEnabled(false);
    btnResume->setEnabled(false);
    stopBatch();
}

void TConversionDriver::CCAVCProgress(const TProgressInfo& info)
{
    QTreeWidgetItem* row = taskRow(info.TaskIndex);
    // A late report of a finished job must not take its "100%" back.
    if (!row || !frmProgress_ || progress_.hasEnded(info.TaskIndex))
        return;
    // Recorded before choosing a layout, so the batch figures and followed() already include this
    // report.
    progress_.report(info.TaskIndex, percentOf(info));
    // With several slots, showJobProgress spreads the report over the row, the running list and
    // the batch figures instead of these labels.
    if (slots_ > 1) {
        showJobProgress(info, row);
        return;
    }
    frmProgress_->lblTime->setText(QString::number(info.CurrentDuration / 1000000) +
                                   QStringLiteral(" Second"));
    frmProgress_->lblSize->setText(QString::number(info.CurrentSize / 1000) +
                                   QStringLiteral(" kb"));
    frmProgress_->lblProgress->setText(
        QStringLiteral("[%1/%2]").arg(info.TaskIndex + 1).arg(c_.transcoder->TasksCount()));
    frmProgress_->showSource(row->text(0));
    frmProgress_->updateTimeLeft(info.TaskIndex, info.CurrentDuration, info.TotalDuration);
    if (info.TotalDuration > 0) {
        const int percent = percentOf(info);
        frmProgress_->lblLength->setText(QString::number(info.TotalDuration / 1000000) +
                                         QStringLiteral(" Second"));
        frmProgress_->progbarFile->setRange(0, 100);
        frmProgress_->progbarFile->setValue(percent);
        row->setText(kProgressColumn, QString::number(percent) + QStringLiteral("%"));
    } else {
        // Unknown length: a busy bar and no made-up figure.
        frmProgress_->lblLength->setText(QStringLiteral("--"));
        frmProgress_->progbarFile->setRange(0, 0);
        row->setText(kProgressColumn, QStringLiteral("--"));
    }
}

// Several jobs at once: the row and the running list show each job, the bar and "[k/n]"
// the whole batch, and the other labels the job that came first among those running.
void TConversionDriver::showJobProgress(const TProgressInfo& info, QTreeWidgetItem* row)
{
    const int percent = percentOf(info);
    const QString text =
        percent < 0 ? QStringLiteral("--") : QString::number(percent) + QStringLiteral("%");
    frmProgress_->setRunningJob(info.TaskIndex, shortenedPath(row->text(0)), text);
    showBatchState();
    // Only the followed task, the lowest-indexed one still running, drives the detail labels; the
    // others update only their row and running list entry.
    if (info.TaskIndex == progress_.followed()) {
        frmProgress_->lblTime->setText(QString::number(info.CurrentDuration / 1000000) +
                                       QStringLiteral(" Second"));
        frmProgress_->lblSize->setText(QString::number(info.CurrentSize / 1000) +
                                       QStringLiteral(" kb"));
        frmProgress_->showSource(row->text(0));
        frmProgress_->lblLength->setText(
            percent < 0 ? QStringLiteral("--")
                        : QString::number(info.TotalDuration / 1000000) + QStringLiteral(" Second"));
        frmProgress_->updateTimeLeft(info.TaskIndex, info.CurrentDuration, info.TotalDuration);
    }
    row->setText(kProgressColumn, text);
}

// With one slot the bar and "[k/n]" show the single job, so CCAVCProgress sets them. Otherwise
// started() gives k: 3/5 once task 2 has reported, even while task 1 still waits.
void TConversionDriver::showBatchState()
{
    if (!frmProgress_ || slots_ <= 1)
        return;
    frmProgress_->lblProgress->setText(
        QStringLiteral("[%1/%2]").arg(progress_.started()).arg(c_.transcoder->TasksCount()));
    frmProgress_->progbarFile->setRange(0, 100);
    frmProgress_->progbarFile->setValue(progress_.overallPercent());
}

void TConversionDriver::CCAVCPreviewBitmap(const TPreviewInfo& info)
{
    if (!info.Bitmap || !c_.previewFrame)
        return;
    // With several jobs running, the preview stays with the one the labels follow.
    const int followed = progress_.followed();
    if (slots_ > 1 && followed >= 0 && info.TaskIndex != followed)
        return;
    // The worker's bitmap is locked while read and the shared frame while replaced; copy() makes a
    // deep copy, so the frame shares no pixels with the worker's buffer.
    std::lock_guard lock(info.Bitmap->canvasLock);
    if (info.Bitmap->width() <= 0 || info.Bitmap->height() <= 0)
        return;
    auto& frame = *c_.previewFrame;
    // The shared frame is created on the first preview that gets this far.
    if (!frame)
        frame = std::make_unique<TBitmap>();
    std::lock_guard frameLock(frame->canvasLock);
    frame->image = info.Bitmap->image.copy();
}

void TConversionDriver::CCAVCTerminate(const TTerminateInfo& info)
{
    // A negative task index is the batch's own end: end-of-batch actions run first, while
    // cancelled_ and lastJobRanWell_ still describe this batch, then the toolbar, buttons and
    // transcoder are reset.
    if (info.TaskIndex < 0) {
        endOfBatchActions();
        running_ = false;
        FFLogger().SetOnLog(nullptr);
        setToolbar(true, true, true, true);
        btnStop->setEnabled(false);
        btnPause->setEnabled(false);
        btnResume->setEnabled(false);
        c_.transcoder->ClearTasks();
        if (frmProgress_ && frmProgress_->isVisible())
            frmProgress_->close();
        reportFailures();
        emit batchEnded();
        return;
    }
    // A late progress report of an ended job must not overwrite how it ended.
    progress_.end(info.TaskIndex);
    if (frmProgress_) {
        frmProgress_->removeRunningJob(info.TaskIndex);
        showBatchState();
    }
    const QString effectsFailure = effects_->failure(info.TaskIndex);
    const QStringList logLines = takeLogLines(info.TaskIndex);
    // A job counts only when the engine finished it without an exception and its effects never
    // failed on a frame.
    const bool ranWell = info.Finished && !info.Exception && effectsFailure.isEmpty();
    // A job that ran well gives its file its final name; anything else leaves nothing.
    QString naming;
    // commit returns an empty name when it cannot give the file its final name; the reason it
    // writes to naming becomes the failure text.
    if (!ranWell || outputFiles_->commit(info.TaskIndex, &naming).isEmpty()) {
        // Reached by every job that did not run well or could not be named.
        outputFiles_->discard(info.TaskIndex);
        QTreeWidgetItem* row = taskRow(info.TaskIndex);
        const TlvFilesRecord* job = jobRecord(row);
        // Shown as Cancelled only when the user stopped the batch and nothing else explains the
        // failure; an effects error or exception after Stop still shows as Failed.
        if (cancelled_ && !ranWell && effectsFailure.isEmpty() && !info.Exception) {
            markNotConverted(row, cancelledText(), QStringLiteral("Cancelled by the user"));
            return;
        }
        // Reasons by priority: the naming failure, the effects failure, the engine's trimmed
        // message, then a fixed text.
        QString reason = ranWell                      ? naming
                         : !effectsFailure.isEmpty()  ? effectsFailure
                         : !info.ExceptionMsg.isEmpty() ? info.ExceptionMsg.trimmed()
                                                        : QStringLiteral("the conversion did not finish");
        if (!logLines.isEmpty())
            reason += QStringLiteral("\n") + logLines.join(QLatin1Char('\n'));
        markNotConverted(row, failedText(), reason);
        failures_ << (job ? job->SourceFile : QStringLiteral("?")) + QStringLiteral(": ") + reason;
        return;
    }
    if (QTreeWidgetItem* row = taskRow(info.TaskIndex)) {
        row->setText(kProgressColumn, QStringLiteral("100%"));
    }
    if (frmProgress_ && slots_ <= 1) {
        frmProgress_->progbarFile->setRange(0, 100);
        frmProgress_->progbarFile->setValue(100);
    }
    // The last job of the batch: skipped sources have no task, so count the queued ones.
    if (info.TaskIndex + 1 == QueuedRows.size())
        lastJobRanWell_ = true;
}

// Once the whole batch has ended (with several jobs at once the last job is not always
// the last to end), and only when its last job wrote its file and nobody stopped it.
void TConversionDriver::endOfBatchActions()
{
    // Skipped when the batch was stopped, its last task wrote no file, or no progress window holds
    // the check boxes.
    if (!lastJobRanWell_ || cancelled_ || !frmProgress_)
        return;
    // Both choices are read from the progress window's check boxes at the moment the batch ends,
    // not when it started.
    if (frmProgress_->ckOpen->isChecked())
        c_.jobList->btnOpenClick();
    if (frmProgress_->ckShutDown->isChecked())
        power().powerOff();
}

} // namespace zelvo
