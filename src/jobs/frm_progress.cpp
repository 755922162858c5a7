/*
 * Lays out the progress dialog and keeps it current while a batch runs. Two timers drive the
 * dialog: the preview timer copies the engine's frame every 100 ms, and tmr1 rotates a news row
 * every 10 s. The driver pushes label values, time-left samples and running jobs through the
 * public methods. setJobSlots grows the window and moves the controls below the bar from their
 * remembered base places. Every way of closing ends in done(), which emits stopRequested before
 * the timers stop.
 */
#include "frm_progress.h"

#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/layout_rules.h"
#include "platform/shell_service.h"
#include "platform/snapshot_files.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zelvo {

namespace {

const QColor kPreviewBackground(166, 203, 240);
const QString kSettings = QStringLiteral("settings");
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 520;
constexpr int kRunningTop = 396; // just below the bar
constexpr int kRunningRowHeight = 20;
constexpr int kRunningRowsShown = 6; // more running jobs scroll
// Each running-list row stores its task index under this role in column 0; setRunningJob and
// removeRunningJob look rows up by it.
constexpr int kTaskRole = Qt::UserRole;
// How long the snapshot's tooltip stays up.
constexpr int kSnapshotNoteMs = 5000;

// A fixed-width caption that nothing refers to again; the dialog owns it as a child.
QLabel* caption(QWidget* parent, const char* text, int x, int y)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(x, y, 90, 18);
    return label;
}

// A value label named after its member, filled by the driver later.
QLabel* value(QWidget* parent, const char* name, int x, int y, int width)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, width, 18);
    return label;
}

} // namespace

TfrmProgress::TfrmProgress(std::function<TBitmap*()> previewFrame,
                           std::function<IniFile()> settings, QWidget* parent)
    : QDialog(parent), previewFrame_(std::move(previewFrame)), settings_(std::move(settings))
{
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("Progress"));
    setFixedSize(kWindowWidth, kWindowHeight);
    setModal(true);

    mem1 = new QPlainTextEdit(this);
    mem1->setObjectName(QStringLiteral("mem1"));
    mem1->setGeometry(15, 8, 389, 52);
    mem1->setReadOnly(true);
    // The news box acts as a link. A click is caught on its viewport through the event filter,
    // because a plain text edit has no click signal.
    mem1->setCursor(Qt::PointingHandCursor);
    QPalette news = mem1->palette();
    news.setColor(QPalette::Text, Qt::blue);
    mem1->setPalette(news);

    imgPreview = new QLabel(this);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    // The preview label has the same size as canvas_, so drawPreview can set the canvas as its
    // pixmap without scaling.
    imgPreview->setGeometry(15, 66, kPreviewWidth, kPreviewHeight);

    caption(this, "Current Time:", 15, 286);
    lblTime = value(this, "lblTime", 110, 286, 100);
    caption(this, "Length:", 215, 286);
    lblLength = value(this, "lblLength", 290, 286, 110);
    caption(this, "File Size:", 15, 306);
    lblSize = value(this, "lblSize", 110, 306, 100);
    caption(this, "Progress:", 215, 306);
    lblProgress = value(this, "lblProgress", 290, 306, 110);
    caption(this, "File:", 15, 326);
    lblOutput = value(this, "lblOutput", 110, 326, 295);
    lblOutput->setProperty("elidedOnPurpose", true); // see showSource
    caption(this, "Time Left:", 15, 346);
    lblTimeLeft = value(this, "lblTimeLeft", 110, 346, 100);

    progbarFile = new QProgressBar(this);
    progbarFile->setObjectName(QStringLiteral("progbarFile"));
    progbarFile->setGeometry(15, 370, 389, 20);
    progbarFile->setRange(0, 100);

    ckShutDown = new QCheckBox(QStringLiteral("Shut down computer after conversion"), this);
    ckShutDown->setObjectName(QStringLiteral("ckShutDown"));
    ckShutDown->setGeometry(15, 400, 389, 20);
    ckOpen = new QCheckBox(QStringLiteral("Open the output folder after conversion"), this);
    ckOpen->setObjectName(QStringLiteral("ckOpen"));
    ckOpen->setGeometry(15, 422, 389, 20);

    imgbtnSnap = new QToolButton(this);
    imgbtnSnap->setObjectName(QStringLiteral("imgbtnSnap"));
    imgbtnSnap->setToolTip(QStringLiteral("Save snapshot picture"));
    imgbtnSnap->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    imgbtnSnap->setGeometry(15, 470, 32, 32);
    btnPause = new QPushButton(QStringLiteral("Pause"), this);
    btnPause->setObjectName(QStringLiteral("btnPause"));
    btnPause->setGeometry(150, 472, 80, 28);
    btnResume = new QPushButton(QStringLiteral("Resume"), this);
    btnResume->setObjectName(QStringLiteral("btnResume"));
    btnResume->setGeometry(237, 472, 80, 28);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(324, 472, 80, 28);

    lvRunning = new QTreeWidget(this);
    lvRunning->setObjectName(QStringLiteral("lvRunning"));
    lvRunning->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Progress")});
    lvRunning->setRootIsDecorated(false);
    lvRunning->setUniformRowHeights(true);
    lvRunning->setSelectionMode(QAbstractItemView::NoSelection);
    lvRunning->setFocusPolicy(Qt::NoFocus);
    lvRunning->setTextElideMode(Qt::ElideMiddle); // the file names at the end stay in sight
    // The progress column as wide as its caption, the files in the rest.
    lvRunning->header()->setStretchLastSection(false);
    lvRunning->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvRunning->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvRunning->hide();
    // The base geometry of each control under the bar is recorded once. setJobSlots always offsets
    // from these places, so repeated calls never make the controls drift.
    for (QWidget* w : std::initializer_list<QWidget*>{ckShutDown, ckOpen, imgbtnSnap, btnPause,
                                                      btnResume, btnCancel})
        belowBar_.append({w, w->geometry()});

    previewTimer = new QTimer(this);
    previewTimer->setInterval(100);
    tmr1 = new QTimer(this);
    tmr1->setInterval(10000);
    connect(tmr1, &QTimer::timeout, this, &TfrmProgress::tmr1Timer);
    // Filtering on the viewport is needed because the mouse events go to the viewport, not to the
    // edit.
    mem1->viewport()->installEventFilter(this);

    connect(btnPause, &QPushButton::clicked, this, &TfrmProgress::btnPauseClick);
    connect(btnResume, &QPushButton::clicked, this, &TfrmProgress::btnResumeClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::btnCancelClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmProgress::imgbtnSnapClick);
    connect(previewTimer, &QTimer::timeout, this, &TfrmProgress::drawPreview);
}

void TfrmProgress::clearPreview()
{
    canvas_ = QImage(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    canvas_.fill(kPreviewBackground);
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmProgress::showEvent(QShowEvent* e)
{
    // Each showing starts clean. The labels are emptied, Pause is enabled, the canvas is refilled
    // with the background, the time-left clock waits for a new task, the running list is emptied,
    // the timers restart and the bar goes back to 0 of 100.
    for (QLabel* label : {lblTime, lblLength, lblSize, lblProgress, lblOutput, lblTimeLeft})
        label->clear();
    ckOpen->setChecked(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    clearPreview();
    // -1 never equals a real task index, so the first updateTimeLeft call restarts the clock.
    clockTask_ = -1;
    lvRunning->clear();
    previewTimer->start();
    tmr1->start();
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    QDialog::showEvent(e);
}

void TfrmProgress::showSource(const QString& path)
{
    // The middle-elided fallback is made from the full path, not from the shortened one, and it
    // fits the label's contents width exactly.
    QString text = shortenedPath(path);
    const int room = lblOutput->contentsRect().width();
    if (lblOutput->fontMetrics().horizontalAdvance(text) > room)
        text = lblOutput->fontMetrics().elidedText(path, Qt::ElideMiddle, room);
    lblOutput->setText(text);
    lblOutput->setToolTip(path);
}

void TfrmProgress::done(int result)
{
    // Whatever closes the window ends the batch first.
    emit stopRequested();
    // The timers stop only after stopRequested has been handled, so no tick runs against a batch
    // that is ending while the dialog is still open.
    previewTimer->stop();
    tmr1->stop();
    QDialog::done(result);
}

void TfrmProgress::drawPreview()
{
    // Without a source or a frame, the last picture drawn stays on screen.
    TBitmap* frame = previewFrame_ ? previewFrame_() : nullptr;
    if (!frame)
        return;
    QImage picture;
    {
        // The frame is copied under its canvas lock and the lock is released at once, so painting
        // and scaling never hold up the engine.
        std::lock_guard lock(frame->canvasLock);
        // An empty frame is skipped before copying and leaves the previous preview in place.
        if (frame->width() <= 0 || frame->height() <= 0)
            return;
        picture = frame->image.copy();
    }
    // The background is refilled each tick so that a smaller fitted picture leaves no trace of the
    // last one; fitPicture gives the rectangle the picture takes inside the canvas.
    canvas_.fill(kPreviewBackground);
    QPainter painter(&canvas_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitPicture(picture.size(), canvas_.rect()), picture);
    painter.end();
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmProgress::tmr1Timer()
{
    // Without a feed source or rows, the box keeps its text; the first row appears only on the
    // first 10 s tick.
    const QList<TNewsRow> rows = newsRows ? newsRows() : QList<TNewsRow>();
    if (rows.isEmpty())
        return;
    // bounded(n) returns a value in 0..n-1, and rows is known not to be empty here, so the index
    // is always valid.
    const TNewsRow& row = rows[QRandomGenerator::global()->bounded(int(rows.size()))];
    mem1->setPlainText(row.Info);
    newsUrl_ = row.Url;
}

void TfrmProgress::mem1Click()
{
    // Only an address that contains "http" is opened. The query is appended after "?", and when
    // newsQuery is unset the address ends in a bare "?".
    if (newsUrl_.contains(QStringLiteral("http")))
        shell().openAddress(newsUrl_ + QStringLiteral("?") + (newsQuery ? newsQuery() : QString()));
}

bool TfrmProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mem1->viewport() && event->type() == QEvent::MouseButtonRelease)
        mem1Click();
    // The click is not consumed: the release still reaches the text edit.
    return QDialog::eventFilter(watched, event);
}

void TfrmProgress::btnPauseClick()
{
    // Pause and Resume are toggled together, so exactly one of them is enabled after either is
    // pressed.
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    emit pauseRequested();
}

void TfrmProgress::btnResumeClick()
{
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    emit resumeRequested();
}

void TfrmProgress::btnCancelClick()
{
    // close() reaches done() through the dialog's reject, so Cancel also emits stopRequested.
    close();
}

void TfrmProgress::updateTimeLeft(int taskIndex, qint64 current, qint64 total)
{
    // A new task restarts the rate measurement from its current position, so the speed of earlier
    // tasks never enters the estimate.
    if (taskIndex != clockTask_) {
        clockTask_ = taskIndex;
        clockStart_ = current;
        taskClock_.start();
    }
    const qint64 done = current - clockStart_;
    const qint64 elapsed = taskClock_.elapsed();
    // Too little seen yet, or no known length: no honest estimate.
    if (total <= 0 || done <= 0 || elapsed < 500) {
        lblTimeLeft->setText(QStringLiteral("--"));
        return;
    }
    // The remaining work runs at the rate seen so far, rounded up to whole seconds. For example,
    // 4000 ms elapsed for 200 units with 600 units left gives 12000 ms, and (12000+999)/1000 = 12,
    // shown as "00:12". Minutes are not capped, so 3725 s shows as "62:05".
    const qint64 seconds = (elapsed * std::max<qint64>(total - current, 0) / done + 999) / 1000;
    lblTimeLeft->setText(QStringLiteral("%1:%2")
                             .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void TfrmProgress::setJobSlots(int count)
{
    // A count of zero or less is treated as one job.
    slots_ = std::max(count, 1);
    int extra = 0;
    if (slots_ > 1) {
        const int rows = std::min(slots_, kRunningRowsShown);
        // The height holds one row per job, up to six, plus the header row and the frames. With
        // four slots and a 1-pixel frame: (4+1)*20 + 2 + 2 = 104, so extra is 110 and the window
        // becomes 630 high.
        const int height = (rows + 1) * kRunningRowHeight + 2 * lvRunning->frameWidth() + 2;
        lvRunning->setGeometry(15, kRunningTop, 389, height);
        extra = height + 6;
    }
    // With one slot the list is hidden and extra stays 0, so the controls go back to their base
    // places and the window to its base size.
    lvRunning->setVisible(slots_ > 1);
    for (const auto& [widget, place] : belowBar_)
        widget->setGeometry(place.translated(0, extra));
    setFixedSize(kWindowWidth, kWindowHeight + extra);
}

void TfrmProgress::setRunningJob(int taskIndex, const QString& file, const QString& progress)
{
    QTreeWidgetItem* item = nullptr;
    int insertAt = lvRunning->topLevelItemCount();
    // This linear pass either finds the task's row or finds where a new one goes. The insertion
    // point is the first row with a higher task index, which keeps the rows in ascending task
    // order. For example, with rows 2 and 5, task 3 goes in at position 1.
    for (int i = 0; i < lvRunning->topLevelItemCount(); ++i) {
        const int task = lvRunning->topLevelItem(i)->data(0, kTaskRole).toInt();
        if (task == taskIndex) {
            item = lvRunning->topLevelItem(i);
            break;
        }
        if (task > taskIndex && insertAt == lvRunning->topLevelItemCount())
            insertAt = i;
    }
    if (!item) {
        // In batch order, whichever job reports first.
        item = new QTreeWidgetItem;
        item->setData(0, kTaskRole, taskIndex);
        lvRunning->insertTopLevelItem(insertAt, item);
    }
    // Both columns are rewritten on every report, whether the row was just made or already there.
    item->setText(0, file);
    item->setText(1, progress);
}

void TfrmProgress::removeRunningJob(int taskIndex)
{
    for (int i = 0; i < lvRunning->topLevelItemCount(); ++i) {
        if (lvRunning->topLevelItem(i)->data(0, kTaskRole).toInt() == taskIndex) {
            // takeTopLevelItem hands the item back to the caller, so it must be deleted here. An
            // unknown index leaves the list unchanged.
            delete lvRunning->takeTopLevelItem(i);
            return;
        }
    }
}

void TfrmProgress::imgbtnSnapClick()
{
    TBitmap* frame = previewFrame_ ? previewFrame_() : nullptr;
    // Without a frame or a way to open the settings, the snapshot is skipped without any message.
    if (!frame || !settings_)
        return;
    QImage full;
    {
        std::lock_guard lock(frame->canvasLock);
        full = frame->image.copy();
    }
    // The small picture is the preview exactly as displayed, letterbox background included.
    const QImage small = canvas_;

    IniFile ini = settings_();
    QStringList written;
    // writeSnapshotFiles fills written with the paths it saved; when it is left empty, no note is
    // shown.
    writeSnapshotFiles(ini, full, small, &written);
    if (written.isEmpty())
        return;
    // A sign beside the button for a few seconds: which files were saved.
    QStringList names;
    for (const QString& f : written)
        names << QFileInfo(f).fileName();
    // The note sits at the button's top-right corner and disappears after kSnapshotNoteMs.
    QToolTip::showText(imgbtnSnap->mapToGlobal(QPoint(imgbtnSnap->width(), 0)),
                       QStringLiteral("Snapshot saved: ") + names.join(QStringLiteral(", ")),
                       imgbtnSnap, QRect(), kSnapshotNoteMs);
}

} // namespace zelvo
