/*
 * Drives the main window's file list. Adding a file goes from enqueue into queue_, and probeSome
 * then handles it in short timer slices through addOne, which probes each file with the transcoder
 * and appends a row that owns its job. keptJobs and restoreRows turn rows into saved states and
 * back, with the state read from the Progress column's text. The output-folder edit is kept in
 * step with the "OutPutDir" setting, and every settings read opens the file again. Key presses
 * reach lvFilesKeyDown through the list, while mouse and drag events arrive through the viewport's
 * event filter.
 */
#include "job_list.h"

#include "job_item.h"
#include "job_list_delegate.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "output_naming.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/shell_service.h"
#include "profiles/profile_file.h"

#include <QAbstractButton>
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace zelvo {
namespace {

const QString kSettings = QStringLiteral("settings");
const QString kOutPutDir = QStringLiteral("OutPutDir");

// How long one step of adding may keep the event loop waiting.
constexpr int kProbeSliceMs = 15;
constexpr int kProgressColumn = 4;

// Only local files are kept; other URLs are dropped, and missing or URL-less data gives an empty
// list.
QStringList localPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

QString storedOutputFolder(const IniFile& ini)
{
    return ini.readString(kSettings, kOutPutDir, defaultOutputFolder());
}

// Null actions are skipped, so any optional menu entry may be absent; each single action is passed
// wrapped in a one-element list.
template <typename R, typename F>
void connectAll(const QList<QAction*>& actions, R* receiver, F slot)
{
    for (QAction* a : actions)
        if (a)
            QObject::connect(a, &QAction::triggered, receiver, slot);
}

} // namespace

const QString& TJobList::openFileFilter()
{
    // Built once on first use. The entries alternate a caption and its semicolon-separated
    // patterns, separated by "|".
    static const QString filter = QStringLiteral(
        "All Supported Video Formats|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.3G2;"
        "*.M4V;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;|"
        "All Supported Audio Formats|*.MP3;*.AAC;*.WAV;*.WMA;*.OGG;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;"
        "*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;|"
        "AVI files (*.avi)|*.avi|MPEG4 files (*.mp4)|*.mp4|MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg|"
        "3GP files (*.3gp,*.3g2)|*.3gp;*.3g2|Itunes Video files (*.m4v)|*.m4v|"
        "Windows Media files (*.wmv,*.asf)|*.wmv;*.asf|Real Media files (*.rm,*.rmvb)|*.rm;*.rmvb|"
        "Video CD files (*.dat)|*.dat|Quick Time files (*.mov)|*.mov|"
        "Flash Video files (*.flv)|*.flv|Matroska Video files (*.mkv)|*.mkv|"
        "MJPEG Video files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg|Animated GIF files (*.gif)|*.gif|"
        "H.264/MPEG4 AVC Video files (*.mts,*.m2ts)|*.mts;*.m2ts|"
        "DVD video object files (*.vob)|*.vob|MPEG-1 Video files (*.mpv)|*.mpv|"
        "Video Transport Stream files (*.ts)|*.ts|TP Video files (*.tp)|*.tp|"
        "Maceomeida Flash files (*.swf)|*.swf|MP3 Audio files (*.mp3)|*.mp3|"
        "Advanced Audio Coding files (*.aac)|*.aac|Monkey's Audio files (*.ape)|*.ape|"
        "Ogg Vorbis Audio files (*.ogg)|*.ogg|Windows Media Audio files (*.wma)|*.wma|"
        "MusePack Audio files (*.mpc)|*.mpc|MPEG Audio files (*.mpa)|*.mpa|"
        "MPEG-4 Audio files (*.m4a)|*.m4a|Matroska Audio files (*.mka)|*.mka|"
        "DTS Audio files (*.dts)|*.dts|Audio Codec 3 files (*.ac3)|*.ac3|"
        "Speex Audio files (*.spx)|*.spx|Real Audio files (*.ra,*.ram)|*.ra;*.ram|"
        "MPEG Layer II Compressed Audio files (*.mp2)|*.mp2|All files (*.*)|*.*");
    return filter;
}

TJobList::TJobList(const TJobListControls& controls, TJobListContext context, QObject* parent)
    : QObject(parent), c_(controls), context_(std::move(context))
{
    QTreeWidget* list = c_.lvFiles;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sorting and header clicks are off, so rows stay in the order they were added, and
    // restoreRows and keptJobs keep that order.
    list->setSortingEnabled(false);
    list->header()->setSectionsClickable(false);
    delegate_ = new TJobListDelegate(context_.skinIndex, this);
    list->setItemDelegate(delegate_);
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    viewport_ = list->viewport();
    // The viewport is filtered for mouse and drag events, and the list itself for keys. The
    // viewport pointer is kept so eventFilter can recognise it later.
    viewport_->installEventFilter(this);
    list->installEventFilter(this); // its keys

    connect(list, &QTreeWidget::itemDoubleClicked, this, &TJobList::lvFilesDblClick);
    // qobject_cast gives null for a missing control or one that is not a button, and then no
    // connection is made.
    if (auto* b = qobject_cast<QAbstractButton*>(c_.btnAdd))
        connect(b, &QAbstractButton::clicked, this, &TJobList::btnAddClick);
    if (auto* b = qobject_cast<QAbstractButton*>(c_.btnRemove))
        connect(b, &QAbstractButton::clicked, this, &TJobList::btnRemoveClick);
    if (auto* b = qobject_cast<QAbstractButton*>(c_.btnClear))
        connect(b, &QAbstractButton::clicked, this, &TJobList::btnClearClick);
    if (auto* b = qobject_cast<QAbstractButton*>(c_.btnBrows))
        connect(b, &QAbstractButton::clicked, this, &TJobList::btnBrowsClick);
    if (auto* b = qobject_cast<QAbstractButton*>(c_.btnOpen))
        connect(b, &QAbstractButton::clicked, this, &TJobList::btnOpenClick);
    connectAll(c_.addActions, this, &TJobList::btnAddClick);
    connectAll(c_.removeActions, this, &TJobList::btnRemoveClick);
    connectAll(c_.clearActions, this, &TJobList::btnClearClick);
    connectAll({c_.CheckAll1}, this, &TJobList::CheckAll1Click);
    connectAll({c_.UncheckAll1}, this, &TJobList::UncheckAll1Click);
    connectAll({c_.ReserveCheck1}, this, &TJobList::ReserveCheck1Click);
    connectAll({c_.Check1}, this, &TJobList::Check1Click);
    connectAll({c_.Uncheck1}, this, &TJobList::Uncheck1Click);
    if (c_.edDirectory)
        connect(c_.edDirectory, &QLineEdit::textChanged, this, &TJobList::edDirectoryChange);
}

TJobList::~TJobList() = default;

IniFile TJobList::settings() const
{
    // A fresh IniFile on each call, so every read sees what is stored at that moment.
    return IniFile(context_.settingsFile());
}

int TJobList::count() const
{
    return c_.lvFiles->topLevelItemCount();
}

QTreeWidgetItem* TJobList::row(int index) const
{
    return c_.lvFiles->topLevelItem(index);
}

QTreeWidgetItem* TJobList::selectedRow() const
{
    // value(0) gives nullptr when nothing is selected, and every caller checks for that.
    return c_.lvFiles->selectedItems().value(0);
}

TlvFilesRecord* TJobList::record(int index) const
{
    return jobRecord(row(index));
}

TlvFilesRecord* TJobList::selectedRecord() const
{
    return jobRecord(selectedRow());
}

bool TJobList::loadLibraries()
{
    // Without a transcoder, or when the libraries from the program folder's "LibAV" fail to load,
    // adding stops before any dialog or queueing.
    return context_.transcoder &&
           context_.transcoder->LoadAVLib(programFolder() + QStringLiteral("LibAV"));
}

void TJobList::btnAddClick()
{
    if (!loadLibraries())
        return;
    const QStringList paths = fileDialogs().openFiles(
        {QStringLiteral("Open"), openFileFilter(), QString(), /*multiple=*/true});
    if (paths.isEmpty())
        return;
    enqueue(paths);
}

void TJobList::AddFiles(const QStringList& paths)
{
    if (paths.isEmpty() || !loadLibraries())
        return;
    enqueue(paths);
}

void TJobList::enqueue(const QStringList& paths)
{
    emit addingFiles();
    // The profile in force when the command was given names every file of it.
    const IniFile ini = settings();
    // FormatCode defaults to 1. Its extension from the profile file gives the name suffix, and its
    // section's "parazoom" gives the zoom, defaulting to "lbox".
    const int code = ini.readInteger(kSettings, QStringLiteral("FormatCode"), 1);
    const QString fileExt = TProfileFile(context_.profileFile()).FileExt(QString::number(code));
    const QString zoom =
        ini.readString(formatSectionName(code), QStringLiteral("parazoom"), QStringLiteral("lbox"));
    const QString suffix = conversionSuffix(fileExt);
    for (const QString& path : paths)
        queue_.push_back({path, suffix, zoom});
    scheduleProbes();
}

void TJobList::scheduleProbes()
{
    // The flag allows at most one pending timer shot, however many enqueue calls arrive before it
    // fires.
    if (probeScheduled_ || queue_.empty())
        return;
    probeScheduled_ = true;
    // A zero-delay shot lets pending events run before the next slice.
    QTimer::singleShot(0, this, &TJobList::probeSome);
}

void TJobList::cancelPendingFiles()
{
    // A shot already scheduled then finds the queue empty and returns without emitting filesAdded.
    queue_.clear();
}

void TJobList::probeSome()
{
    // Cleared first, so a later enqueue or the reschedule below can arm a new shot.
    probeScheduled_ = false;
    if (queue_.empty())
        return;
    QElapsedTimer slice;
    slice.start();
    try {
        // Each slice adds at least one file, even a slow one, and keeps going until 15 ms have
        // passed or the queue is empty.
        do {
            const Pending file = queue_.front();
            queue_.pop_front();
            addOne(file);
        } while (!queue_.empty() && slice.elapsed() < kProbeSliceMs);
    } catch (...) {
        // The component refused (a conversion started meanwhile): the rest is dropped
        // and the refusal is shown like any other.
        queue_.clear();
        // Rethrown after the queue is cleared, so no later slice adds files after the failure.
        throw;
    }
    // filesAdded fires only once the whole queue is drained; otherwise another slice is scheduled.
    if (queue_.empty())
        emit filesAdded();
    else
        scheduleProbes();
}

bool TJobList::hasRow(const QString& path) const
{
    for (int i = 0; i < count(); ++i)
        if (row(i)->text(0) == path)
            return true;
    return false;
}

void TJobList::addOne(const Pending& file)
{
    // Folders and sources already listed are skipped without a message.
    if (QFileInfo(file.path).isDir() || hasRow(file.path))
        return;
    IniFile ini = settings();
    QSet<QString> listed;
    // The destinations of every existing row are gathered and given to OutputFileName with the
    // settings and the suffix.
    for (int i = 0; i < count(); ++i)
        if (const TlvFilesRecord* job = record(i))
            listed.insert(job->DestFile);
    const QString dest = OutputFileName(ini, file.path, file.suffix, listed);
    showFolder(); // the fallback folder may have replaced the stored one

    TCustomTranscoder& transcoder = *context_.transcoder;
    // Cleared first, so the probe's task is the only one in the component.
    transcoder.ClearTasks();
    TInputOptions input;
    InitInputOptions(input);
    input.FileName = file.path;
    const int task = transcoder.AddTask(file.path, &input);
    if (task < 0)
        return; // the engine cannot open it: left out without a message

    TFileStreamInfo info;
    if (TAVProbe* probe = transcoder.AVProbes(task, 0))
        probe->GetFileStreamInfo(info);
    // Duration is divided by 1,000,000 to give whole seconds, truncated; for example, 90,500,000
    // gives 90. An unknown or zero duration shows 0.
    const qint64 seconds = info.Duration > 0 ? info.Duration / 1000000 : 0;

    for (QWidget* w : c_.startButtons)
        w->setEnabled(true);

    TlvFilesRecord job;
    job.SourceFile = file.path;
    job.DestFile = dest;
    job.Duration = std::int32_t(seconds);
    job.ZoomMode = file.zoom;
    auto* item = new TJobItem(job);
    item->setText(0, file.path);
    item->setText(1, QString::number(seconds));
    // A new row is untrimmed, so Length and Trimmed Length both show the full duration.
    item->setText(2, QString::number(seconds));
    item->setText(3, QFileInfo(dest).fileName());
    // An empty Progress column marks a waiting job; keptJobs reads it that way.
    item->setText(4, QString());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    c_.lvFiles->addTopLevelItem(item);
    if (count() == 1)
        setupColumns();

    if (c_.btnClear)
        c_.btnClear->setEnabled(true);
    if (c_.btnRemove)
        c_.btnRemove->setEnabled(true);
    // The probe task is removed once the row exists; the job lives on in the row, not in the
    // component.
    transcoder.RemoveTask(task);
    transcoder.ClearTasks();

    // The first row becomes current after every add, not the row just added.
    c_.lvFiles->setCurrentItem(row(0));
    c_.lvFiles->viewport()->update();
}

QList<TKeptJob> TJobList::keptJobs() const
{
    QList<TKeptJob> jobs;
    for (int i = 0; i < count(); ++i) {
        QTreeWidgetItem* item = row(i);
        // Rows that carry no job are left out of the saved list.
        const TlvFilesRecord* job = record(i);
        if (!job)
            continue;
        TKeptJob kept;
        kept.Record = *job;
        kept.Checked = item->checkState(0) == Qt::Checked;
        const QString progress = item->text(kProgressColumn);
        // The state is read back from the Progress text. "100%" means done, with the destination
        // as output. "Failed" keeps the tooltip as its reason. Any other non-empty text is
        // interrupted, and empty text keeps TKeptJob's default state.
        if (progress == QLatin1String("100%")) {
            kept.State = TKeptJobState::Done;
            kept.Output = job->DestFile;
        } else if (progress == QLatin1String("Failed")) {
            kept.State = TKeptJobState::Failed;
            kept.Reason = item->toolTip(kProgressColumn);
        } else if (!progress.isEmpty()) {
            // Under way or cancelled: not done.
            kept.State = TKeptJobState::Interrupted;
        }
        jobs << kept;
    }
    return jobs;
}

void TJobList::restoreRows(const QList<TKeptJob>& jobs)
{
    for (const TKeptJob& kept : jobs) {
        // Sources already listed are not restored a second time.
        if (hasRow(kept.Record.SourceFile))
            continue;
        const TlvFilesRecord& job = kept.Record;
        auto* item = new TJobItem(job);
        // Shown length in seconds: a trim length wins. Otherwise the duration minus the trim
        // start, floored at 0. For example, Duration 120 with TrimStart 30,000,000 gives 90.
        const qint64 shown = job.TrimLength > 0
                                 ? job.TrimLength / 1000000
                                 : std::max<qint64>(0, job.Duration - job.TrimStart / 1000000);
        item->setText(0, job.SourceFile);
        item->setText(1, QString::number(job.Duration));
        item->setText(2, QString::number(shown));
        item->setText(3, QFileInfo(job.DestFile).fileName());
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        bool checked = kept.Checked;
        switch (kept.State) {
        case TKeptJobState::Done:
            item->setText(kProgressColumn, QStringLiteral("100%"));
            // A finished job is restored unchecked, so the next run does not convert it again.
            checked = false;
            break;
        case TKeptJobState::Failed:
            item->setText(kProgressColumn, QStringLiteral("Failed"));
            item->setToolTip(kProgressColumn, kept.Reason);
            // The failure reason goes on both the Progress cell and the source cell, so hovering
            // over the file name also explains it.
            item->setToolTip(0, kept.Reason);
            break;
        case TKeptJobState::Waiting:
        case TKeptJobState::Interrupted: break;
        }
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        c_.lvFiles->addTopLevelItem(item);
        if (count() == 1)
            setupColumns();
    }
    // When nothing was restored and the list is empty, the buttons keep their state.
    if (count() == 0)
        return;
    for (QWidget* w : c_.startButtons)
        w->setEnabled(true);
    if (c_.btnClear)
        c_.btnClear->setEnabled(true);
    if (c_.btnRemove)
        c_.btnRemove->setEnabled(true);
    // An existing current row is kept; only an empty selection falls back to the first row.
    if (!c_.lvFiles->currentItem())
        c_.lvFiles->setCurrentItem(row(0));
    c_.lvFiles->viewport()->update();
}

void TJobList::setupColumns()
{
    QTreeWidget* list = c_.lvFiles;
    list->setColumnCount(5);
    list->setHeaderLabels({QStringLiteral("Source"), QStringLiteral("Length"),
                           QStringLiteral("Trimmed Length"), QStringLiteral("Destination File"),
                           QStringLiteral("Progress")});
    int widths[] = {140, 65, 90, 120, 60};
    QHeaderView* header = list->header();
    int total = 0;
    for (int i = 0; i < 5; ++i) {
        // Each column gets at least its default width or its header's size hint, whichever is
        // larger.
        widths[i] = std::max(widths[i], header->sectionSizeHint(i));
        total += widths[i];
    }
    constexpr int kNarrowestSource = 80;
    // Room for a vertical scroll bar is kept: a long list must not push a column out.
    const int room = list->contentsRect().width() -
                     list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    // Only the Source column gives up width, down to 80. For example, with a total of 475 and room
    // of 400, 140 - 75 = 65 is raised to 80. The other columns keep their widths even if the total
    // still exceeds the room.
    if (total > room)
        widths[0] = std::max(kNarrowestSource, widths[0] - (total - room));
    for (int i = 0; i < 5; ++i)
        list->setColumnWidth(i, widths[i]);
}

void TJobList::btnRemoveClick()
{
    QTreeWidgetItem* selected = selectedRow();
    if (!selected)
        return;
    const int index = c_.lvFiles->indexOfTopLevelItem(selected);
    // Deleting the item also takes it out of the tree.
    delete selected; // the row owns its job
    // The row now at the removed position becomes current, or the last row when the removed one
    // was the last; listEmptied fires when no row remains.
    if (count() > 0)
        c_.lvFiles->setCurrentItem(row(std::min(index, count() - 1)));
    else
        emit listEmptied();
    c_.lvFiles->viewport()->update();
}

void TJobList::btnClearClick()
{
    // An empty list does nothing here, pending files included.
    if (count() == 0)
        return;
    // Tasks are cleared before the rows, and pending files are dropped as well.
    if (context_.transcoder)
        context_.transcoder->ClearTasks();
    cancelPendingFiles(); // what the user cleared should not come back row by row
    c_.lvFiles->clear();
    emit listEmptied();
}

void TJobList::setAllChecks(const std::function<Qt::CheckState(Qt::CheckState)>& next)
{
    // Each row's new state is computed from its current one, so the toggle below flips each row on
    // its own.
    for (int i = 0; i < count(); ++i)
        row(i)->setCheckState(0, next(row(i)->checkState(0)));
}

void TJobList::CheckAll1Click()
{
    setAllChecks([](Qt::CheckState) { return Qt::Checked; });
}

void TJobList::UncheckAll1Click()
{
    setAllChecks([](Qt::CheckState) { return Qt::Unchecked; });
}

void TJobList::ReserveCheck1Click()
{
    // Anything not fully checked, such as a partial state, becomes checked.
    setAllChecks([](Qt::CheckState s) { return s == Qt::Checked ? Qt::Unchecked : Qt::Checked; });
}

void TJobList::Check1Click()
{
    if (QTreeWidgetItem* r = selectedRow())
        r->setCheckState(0, Qt::Checked);
}

void TJobList::Uncheck1Click()
{
    if (QTreeWidgetItem* r = selectedRow())
        r->setCheckState(0, Qt::Unchecked);
}

void TJobList::lvFilesDblClick()
{
    // Acts on the selected row, which also serves the Enter key in lvFilesKeyDown.
    if (QTreeWidgetItem* r = selectedRow())
        emit previewRequested(r);
}

void TJobList::lvFilesMouseDown(QWidget* viewport, const QPoint& position, Qt::MouseButton button)
{
    // The menu pops up at the press point. The press is still passed on, so the row under the
    // pointer is selected as well.
    if (button == Qt::RightButton && c_.suiPopupMenu1)
        c_.suiPopupMenu1->popup(viewport->mapToGlobal(position));
}

bool TJobList::lvFilesKeyDown(const QKeyEvent& key)
{
    // Only exactly Shift+F10 counts; adding another modifier does not open the menu.
    const bool shiftF10 = key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier;
    if ((key.key() == Qt::Key_Menu || shiftF10) && c_.suiPopupMenu1) {
        // The pop-up opens at the current row, or at the list's corner when there is none.
        QTreeWidget* list = c_.lvFiles;
        QPoint at(8, 8);
        if (QTreeWidgetItem* current = list->currentItem())
            at = list->visualItemRect(current).bottomLeft() + QPoint(16, 0);
        c_.suiPopupMenu1->popup(list->viewport()->mapToGlobal(at));
        return true;
    }
    // Keys with any modifier other than the keypad one are left to the list.
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier)
        return false;
    switch (key.key()) {
    case Qt::Key_Delete: btnRemoveClick(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: lvFilesDblClick(); return true;
    default: return false;
    }
}

void TJobList::edDirectoryChange()
{
    IniFile ini = settings();
    const QString text = c_.edDirectory->text();
    // Written only when the text differs, so showFolder's setText, which fires textChanged with
    // the stored value, writes nothing back.
    if (storedOutputFolder(ini) != text)
        ini.writeString(kSettings, kOutPutDir, text);
}

void TJobList::showFolder()
{
    if (!c_.edDirectory)
        return;
    const QString stored = storedOutputFolder(settings());
    // Compared first, so an unchanged text raises no textChanged and no write.
    if (c_.edDirectory->text() != stored)
        c_.edDirectory->setText(stored);
}

void TJobList::btnOpenClick()
{
    // The edit's text must be longer than two characters, but the folder opened is the stored one,
    // not the edit's text.
    if (c_.edDirectory->text().size() > 2)
        shell().openFolder(storedOutputFolder(settings()));
}

void TJobList::btnBrowsClick()
{
    const QString folder = fileDialogs().pickFolder(c_.edDirectory->text());
    if (folder.isEmpty() || folder == c_.edDirectory->text())
        return;
    // The setting is written before the edit changes, so the textChanged that follows finds them
    // equal and does not write again.
    settings().writeString(kSettings, kOutPutDir, folder);
    c_.edDirectory->setText(folder);
}

bool TJobList::eventFilter(QObject* watched, QEvent* event)
{
    // List keys are handled only while a viewport is recorded; the key handler's result decides
    // whether the key is consumed.
    if (watched == c_.lvFiles && event->type() == QEvent::KeyPress && viewport_)
        return lvFilesKeyDown(*static_cast<QKeyEvent*>(event));
    // Compared with the pointer kept at install time: while the window is destroyed the
    // viewport still sends events after the list around it has gone.
    if (!viewport_ || watched != viewport_)
        return QObject::eventFilter(watched, event);
    QWidget* viewport = viewport_;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        lvFilesMouseDown(viewport, mouse->position().toPoint(), mouse->button());
        return false; // the list still selects the row under the pointer
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // A drag without any local file is refused, and its event is left to the list.
        if (localPaths(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(drop->mimeData());
        if (paths.isEmpty())
            return false;
        drop->acceptProposedAction();
        // Dropped files go through AddFiles, which loads the libraries first and queues them like
        // files chosen in the dialog.
        AddFiles(paths);
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

} // namespace zelvo
