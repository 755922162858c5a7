/*
 * Runs the crop dialog. A player decodes the job's source, its hook decorates each frame and
 * leaves it in DisplayCopy, and a 100 ms timer scales that copy into the preview label. The
 * tracker rectangle and the four margin boxes follow each other, both measured against VideoArea
 * in dialog pixels. A tracker move sets the boxes while TrackerUpdating is raised, and a box
 * change rebuilds the tracker along one axis. FormShow runs once, on the first show: it reads the
 * job and opens the player. "Ok" writes preview and source margins back to the job, and the stop
 * steps run once, from done or from the destructor.
 */
#include "frm_crop.h"

#include "dialog_controls.h"
#include "dialog_keys.h"
#include "dialogs/rect_tracker.h"
#include "effects/apply_effects.h"
#include "jobs/job_effects.h"
#include "jobs/lv_files_record.h"
#include "media/log/ff_logger.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"
#include "media/probe/av_probe.h"
#include "media/probe/probe_records.h"
#include "media/probe/probe_text.h"
#include "path_label.h"
#include "preview_picture.h"
#include "platform/paths.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zelvo {
namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kCropOutline(0, 128, 0);
constexpr int kMarginLimit = 99999; // the boxes have no real limits; the handlers clamp

// The outline of the stored crop, 2 pixels wide, inside the kept area.
void drawCropOutline(QImage& frame, const TCropMargins& crop)
{
    const int l = crop.left, t = crop.up;
    const int r = frame.width() - crop.right, b = frame.height() - crop.down;
    // Nothing is drawn when the margins leave no pixel, for example when left plus right reach the
    // width.
    if (r - l < 1 || b - t < 1)
        return;
    QPainter p(&frame);
    // A QRect built from two points includes both corners, so each band is two pixels thick. For a
    // 100x80 frame with left and right of 10, the top band covers columns 10 to 89 and rows t and
    // t+1.
    p.fillRect(QRect(QPoint(l, t), QPoint(r - 1, t + 1)), kCropOutline);
    p.fillRect(QRect(QPoint(l, b - 2), QPoint(r - 1, b - 1)), kCropOutline);
    p.fillRect(QRect(QPoint(l, t), QPoint(l + 1, b - 1)), kCropOutline);
    p.fillRect(QRect(QPoint(r - 2, t), QPoint(r - 1, b - 1)), kCropOutline);
}

} // namespace

// The controls are only built and wired here; they get their content in FormShow, which reaches
// the job through selection_.
TfrmCrop::TfrmCrop(TJobSelection selection, QWidget* parent)
    : QDialog(parent), selection_(std::move(selection))
{
    setObjectName(QStringLiteral("frmCrop"));
    setWindowTitle(QStringLiteral("Crop"));
    setModal(true);
    resize(597, 426);

    // The player's panel lies under the page control and is never seen: the dialog shows
    // the pictures itself from the hook.
    pan1 = named(new TPlayerWidget(this), "pan1", 400, 250, 33, 41);

    imgPreview = named(new QLabel(this), "imgPreview", 8, 8, 370, 253);
    imgPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgPreview->setContentsMargins(0, 0, 0, 0);
    // The canvas has the label's size and is what every preview paint draws into; sky blue marks
    // the parts without picture.
    canvas_ = QImage(imgPreview->size(), QImage::Format_RGB32);
    canvas_.fill(kSkyBlue);
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));

    // The tracker is a sibling of the label, laid over it and raised so it takes the mouse. Its
    // geometry is therefore in dialog coordinates, the same as VideoArea's.
    RectTracker = new TRectTracker(this);
    RectTracker->setGeometry(imgPreview->geometry());
    RectTracker->raise();

    trcPreview = named(new TJumpSlider(Qt::Horizontal, this), "trcPreview", 5, 266, 376, 22);
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setTickInterval(5);
    // One slider step per pixel of its width; trcPreviewChange turns the value into a share of
    // MediaDuration.
    trcPreview->setMaximum(trcPreview->width());
    // The slider stays disabled until a preview opens. The filter watches it for the button
    // release that triggers a seek.
    trcPreview->setEnabled(false);
    trcPreview->installEventFilter(this);

    imgbtnPlay = named(new QToolButton(this), "imgbtnPlay", 8, 294, 26, 26);
    imgbtnPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    imgbtnPlay->setToolTip(QStringLiteral("play"));
    imgbtnpause = named(new QToolButton(this), "imgbtnpause", 36, 294, 26, 26);
    imgbtnpause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    imgbtnpause->setToolTip(QStringLiteral("pause"));

    lbl1 = named(new QLabel(QStringLiteral("Time:"), this), "lbl1", 72, 298, 34, 18);
    lblPTS = named(new QLabel(this), "lblPTS", 108, 298, 80, 18);
    lblLength1 = named(new QLabel(QStringLiteral("Length:"), this), "lblLength1", 192, 298, 44, 18);
    // The length value starts 3 pixels after its caption, which is sized to its text, and ends at
    // x 378.
    lblLength1->resize(lblLength1->sizeHint().width(), 18);
    lblLength = named(new QLabel(this), "lblLength", lblLength1->geometry().right() + 3, 298,
                      378 - lblLength1->geometry().right() - 3, 18);
    // Below the page, so the path has the dialog's whole width.
    lbl2 = named(new QLabel(QStringLiteral("Source File:"), this), "lbl2", 8, 350, 70, 18);
    lbl2->resize(lbl2->sizeHint().width(), lbl2->height());
    lblSourceName = named(new QLabel(this), "lblSourceName", lbl2->geometry().right() + 6, 350,
                          580 - lbl2->geometry().right() - 6, 18);

    pageEdit = named(new QTabWidget(this), "pageEdit", 388, 8, 200, 330);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsCrop"));
    pageEdit->addTab(page, QStringLiteral("Crop"));
    grpbxCrop =
        named(new QGroupBox(QStringLiteral("Crop Size"), page), "grpbxCrop", 8, 8, 180, 150);
    lblUp = named(new QLabel(QStringLiteral("Up"), grpbxCrop), "lblUp", 12, 28, 40, 20);
    lblDown = named(new QLabel(QStringLiteral("Down"), grpbxCrop), "lblDown", 12, 58, 40, 20);
    lblLeft = named(new QLabel(QStringLiteral("Left"), grpbxCrop), "lblLeft", 12, 88, 40, 20);
    lblRight = named(new QLabel(QStringLiteral("Right"), grpbxCrop), "lblRight", 12, 118, 40, 20);
    spedUp = named(new QSpinBox(grpbxCrop), "spedUp", 60, 26, 100, 22);
    spedDown = named(new QSpinBox(grpbxCrop), "spedDown", 60, 56, 100, 22);
    spedLeft = named(new QSpinBox(grpbxCrop), "spedLeft", 60, 86, 100, 22);
    spedRight = named(new QSpinBox(grpbxCrop), "spedRight", 60, 116, 100, 22);
    // The wide range leaves the limits to the handlers. The inner line edit is read-only, so only
    // the arrows change a value.
    for (QSpinBox* box : {spedUp, spedDown, spedLeft, spedRight}) {
        box->setRange(-kMarginLimit, kMarginLimit);
        box->setSingleStep(1);
        if (auto* edit = box->findChild<QLineEdit*>())
            edit->setReadOnly(true); // arrows only
    }
    btnReset = named(new QPushButton(QStringLiteral("Reset"), page), "btnReset", 8, 166, 82, 25);
    btnDefault =
        named(new QPushButton(QStringLiteral("&Default"), page), "btnDefault", 98, 166, 82, 25);

    btnOk = named(new QPushButton(QStringLiteral("Ok"), this), "btnOk", 420, 390, 75, 25);
    btnOk->setDefault(true); // Enter accepts from the slider and the buttons
    btnCancel =
        named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel", 505, 390, 75, 25);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // The timer repaints the preview from DisplayCopy every 100 ms.
    Timer->setInterval(100);

    connect(RectTracker, &TRectTracker::mousePressed, this, &TfrmCrop::RectTrackerMouseDown);
    connect(RectTracker, &TRectTracker::mouseMoved, this, &TfrmCrop::RectTrackerMouseMove);
    connect(spedUp, &QSpinBox::valueChanged, this, &TfrmCrop::spedUpChange);
    connect(spedDown, &QSpinBox::valueChanged, this, &TfrmCrop::spedDownChange);
    connect(spedLeft, &QSpinBox::valueChanged, this, &TfrmCrop::spedLeftChange);
    connect(spedRight, &QSpinBox::valueChanged, this, &TfrmCrop::spedRightChange);
    connect(btnReset, &QPushButton::clicked, this, &TfrmCrop::btnResetClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::btnCancelClick);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmCrop::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmCrop::imgbtnpauseClick);
    connect(Timer, &QTimer::timeout, this, &TfrmCrop::TimerTimer);
    connect(trcPreview, &QSlider::valueChanged, this, &TfrmCrop::trcPreviewChange);

    FormCreate();
    // Called last because the filter goes only on line edits that exist now, the spin boxes' inner
    // edits among them.
    KeepEnterInReadOnlyBoxes(this);
}

TfrmCrop::~TfrmCrop()
{
    // The player draws into pan1: it must have stopped before the panel goes.
    if (!closed_) {
        // closed_ keeps the stop steps from running a second time when done already ran them.
        closed_ = true;
        FormCloseQuery();
        FormClose();
    }
}

void TfrmCrop::FormCreate()
{
    // Starts the repaint timer and loads the libraries from the program folder's LibAV when they
    // are not loaded yet. The player gets lambdas that drop its first argument and forward to the
    // FFPlayer methods of this dialog.
    Timer->start();
    FFPlayer.Hook = true;
    if (!FFPlayer.AVLibLoaded())
        FFPlayer.LoadAVLib(programFolder() + QStringLiteral("LibAV"));
    FFPlayer.OnFileOpen = [this](void*, std::int64_t d, int w, int h, int& sw, int& sh) {
        FFPlayerFileOpen(d, w, h, sw, sh);
    };
    FFPlayer.OnPosition = [this](void*, std::int64_t p) { FFPlayerPosition(p); };
    FFPlayer.OnState = [this](void*, TPlayState s) { FFPlayerState(s); };
    FFPlayer.OnHook = [this](void*, TBitmap* b, std::int64_t pts) { FFPlayerHook(b, pts); };
}

void TfrmCrop::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Spontaneous shows, such as restoring a minimised window, do not reload the job; FormShow
    // runs once per dialog.
    if (!shown_ && !e->spontaneous()) {
        shown_ = true;
        FormShow();
    }
}

void TfrmCrop::setPlayButtons(bool play, bool pause)
{
    imgbtnPlay->setEnabled(play);
    imgbtnpause->setEnabled(pause);
}

void TfrmCrop::setBox(QSpinBox* box, int value)
{
    // The earlier flag is restored rather than cleared. A call made while a tracker move already
    // holds the flag therefore leaves it set, and marginChanged ignores the write either way.
    const bool was = TrackerUpdating;
    TrackerUpdating = true;
    box->setValue(value);
    TrackerUpdating = was;
}

void TfrmCrop::setSeekBar(int position)
{
    // Moves the slider without trcPreviewChange seeking.
    settingSeekBar_ = true;
    trcPreview->setValue(position);
    settingSeekBar_ = false;
}

bool TfrmCrop::openPreview()
{
    // The plan's filters go to the player before it opens; the player draws into the hidden pan1.
    FFPlayer.SetSourceFilters(plan_.Filters);
    return FFPlayer.Open(sourceFile_, pan1);
}

QSize TfrmCrop::shownSize(QSize stored) const
{
    // Non-square pixels change only the width: 720x576 with a pixel shape of 16/15 shows as
    // 768x576. A non-positive denominator is treated as square pixels.
    if (plan_.SquarePixels() || plan_.SarDen <= 0)
        return stored;
    return QSize(int(std::lround(double(stored.width()) * plan_.SarNum / plan_.SarDen)),
                 stored.height());
}

void TfrmCrop::FormShow()
{
    resize(615, 435);
    lblSourceName->clear();
    lblPTS->clear();
    lblLength->clear();
    PreviewPaused = true;
    PreviewStopped = true;
    VideoArea = QRect();

    // A missing job, a file that fails to open or a picture with no area all end in
    // withoutPicture: tracker hidden, boxes zero and disabled, LastMargins cleared.
    TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    const auto withoutPicture = [this] {
        RectTracker->setEnabled(false);
        RectTracker->hide();
        for (QSpinBox* box : {spedUp, spedDown, spedLeft, spedRight}) {
            setBox(box, 0);
            box->setEnabled(false);
        }
        LastMargins = {};
    };
    if (!job) {
        setPlayButtons(false, false);
        withoutPicture();
        return;
    }
    // The plan, effects and stored crop are copied before the player opens, because the hook reads
    // them on the player's thread.
    sourceFile_ = job->SourceFile;
    plan_ = PreviewPicturePlan(sourceFile_);
    effects_ = JobEffectSettings(*job);
    // Listed in TCropMargins order: up, down, left, right.
    storedCrop_ = {job->CropTop, job->CropBottom, job->CropLeft, job->CropRight};

    canvas_.fill(kSkyBlue);
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
    if (!openPreview()) {
        setPlayButtons(false, false);
        // Nothing to measure the margins on: "Ok" stores no crop.
        withoutPicture();
        return;
    }
    trcPreview->setEnabled(true);
    PreviewPaused = false;
    PreviewStopped = false;
    setPlayButtons(false, true);

    TAVProbe* probe = FFPlayer.AVProbe();
    if (probe->VideoStreamCount() > 0) {
        TVideoStreamInfo video;
        probe->GetVideoStreamInfo(-1, video);
        // The crop applies to the upright picture.
        SourceWidth = plan_.Width > 0 ? plan_.Width : video.Width;
        SourceHeight = plan_.Height > 0 ? plan_.Height : video.Height;
        QSize frameSize;
        {
            TBitmap* frame = FFPlayer.CurrentFrame();
            // The player's thread writes this frame, so its size is read under its lock. With no
            // frame yet the upright source size is used.
            std::lock_guard lock(frame->canvasLock);
            frameSize = frame->image.size();
        }
        if (frameSize.isEmpty())
            frameSize = QSize(SourceWidth, SourceHeight);
        // The black rectangle marks the picture until the timer paints frames. VideoArea is that
        // rectangle moved from label to dialog coordinates.
        const QRect fitted = fitPicture(shownSize(frameSize), imgPreview->rect());
        if (!fitted.isEmpty()) {
            {
                QPainter p(&canvas_);
                p.fillRect(fitted, Qt::black);
            }
            imgPreview->setPixmap(QPixmap::fromImage(canvas_));
            VideoArea = fitted.translated(imgPreview->pos());
        }
    }
    if (VideoArea.isEmpty()) {
        withoutPicture();
    } else {
        // Margins measured on a larger area of another file are cut down to fit this one.
        const TCropMargins m = fitMargins(
            {job->CropTopInput, job->CropBottomInput, job->CropLeftInput, job->CropRightInput},
            VideoArea.size(), TRectTracker::kMinSize);
        setBox(spedUp, m.up);
        setBox(spedDown, m.down);
        setBox(spedLeft, m.left);
        setBox(spedRight, m.right);
        LastMargins = m;
        // The saved corner is the tracker's top-left, where an overshooting drag puts it back.
        SavedTop = VideoArea.top() + m.up;
        SavedLeft = VideoArea.left() + m.left;
        RectTracker->setGeometry(trackerRect(VideoArea, m));
        RectTracker->setEnabled(true);
        RectTracker->show();
        RectTracker->raise();
        for (QSpinBox* box : {spedUp, spedDown, spedLeft, spedRight})
            box->setEnabled(true);
    }

    ShowPathInLabel(lblSourceName, sourceFile_);
    TFileStreamInfo info;
    probe->GetFileStreamInfo(info);
    // The length comes from the file-level probe info, as seconds.
    lblLength->setText(FormatSeconds(info.Duration) + QStringLiteral(" Second"));
    probe->CloseFile();
    RectTracker->update();
}

void TfrmCrop::FFPlayerFileOpen(std::int64_t duration, int, int, int&, int&)
{
    // Resets the slider while settingSeekBar_ is raised, so the new maximum and the zero position
    // start no seek. The slider is hidden for files without duration; the frame and screen sizes
    // are left as passed.
    MediaDuration = duration;
    lblLength->setText(FormatClock(duration));
    lblPTS->setText(QStringLiteral("0.0"));
    settingSeekBar_ = true;
    trcPreview->setTickInterval(5);
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setMaximum(std::max(1, trcPreview->width()));
    trcPreview->setVisible(duration > 0);
    trcPreview->setValue(0);
    settingSeekBar_ = false;
}

void TfrmCrop::FFPlayerPosition(std::int64_t position)
{
    lblPTS->setText(FormatClock(position));
}

void TfrmCrop::FFPlayerState(TPlayState state)
{
    // Pause turns the buttons to play. End of file rewinds to 0 and pauses, and marks the preview
    // stopped so the hook draws nothing until Play.
    if (state == psPause) {
        PreviewPaused = true;
        PreviewStopped = false;
        setPlayButtons(true, false);
    } else if (state == psEnd) {
        setPlayButtons(true, false);
        PreviewStopped = true;
        FFPlayer.Seek(0, 0);
        FFPlayer.Pause();
    }
}

void TfrmCrop::FFPlayerHook(TBitmap* bitmap, std::int64_t)
{
    // While paused or stopped, the last picture stays on screen; DisplayCopy is not replaced.
    if (PreviewStopped || PreviewPaused)
        return;
    // The player holds the frame's canvas lock during this call. The decorated copy is
    // what the dialog shows; the hidden panel needs nothing drawn.
    QImage frame = bitmap->image.copy();
    try {
        ApplyEffects(frame, effects_);
    } catch (const std::exception& e) {
        // The conversion keeps such frames as decoded; show them that way rather than
        // freezing the preview.
        frame = bitmap->image.copy();
        // exchange lets only the first failure in this dialog reach the log, even across threads.
        if (!hookErrorLogged_.exchange(true))
            FFLogger().Log(&FFPlayer, llError,
                           QStringLiteral("Error occurs OnHook: ") + QString::fromUtf8(e.what()));
    }
    // The outline marks the crop already stored on the job, in frame pixels before scaling, not
    // the margins being edited.
    drawCropOutline(frame, storedCrop_);
    // The decorated picture replaces DisplayCopy whole under its lock; TimerTimer picks it up on
    // the main thread.
    std::lock_guard lock(DisplayCopy.canvasLock);
    DisplayCopy.image = std::move(frame);
}

QImage TfrmCrop::displayCopy() const
{
    // A deep copy made under the lock, so the caller's picture belongs to it alone.
    std::lock_guard lock(DisplayCopy.canvasLock);
    return DisplayCopy.image.copy();
}

void TfrmCrop::TimerTimer()
{
    QImage picture;
    {
        std::lock_guard lock(DisplayCopy.canvasLock);
        // Assignment shares the image. The hook and the close steps only ever replace
        // DisplayCopy.image whole, so the shared picture stays as it was once the lock is
        // released, and the drawing happens outside the lock.
        picture = DisplayCopy.image;
    }
    if (picture.isNull())
        return;
    // Scaled into the rectangle fitPicture gives on the canvas, with the shown size allowing for
    // the pixel shape.
    const QRect fitted = fitPicture(shownSize(picture.size()), canvas_.rect());
    if (fitted.isEmpty())
        return;
    {
        QPainter p(&canvas_);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(fitted, picture);
    }
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

TCropMargins TfrmCrop::margins() const
{
    return {spedUp->value(), spedDown->value(), spedLeft->value(), spedRight->value()};
}

void TfrmCrop::RectTrackerMouseDown()
{
    // The press records the tracker's top-left and its whole rectangle. keepTrackerOnArea uses
    // them to tell an edge drag from a move and to put an overshoot back.
    SavedTop = RectTracker->y();
    SavedLeft = RectTracker->x();
    pressed_ = RectTracker->geometry();
}

void TfrmCrop::RectTrackerMouseMove()
{
    if (VideoArea.isEmpty())
        return;
    // TrackerUpdating keeps the four valueChanged signals from setBoxesFromTracker from running
    // marginChanged back into the tracker. spedLeft still holds the left margin from before this
    // move.
    TrackerUpdating = true;
    const QRect kept = keepTrackerOnArea(RectTracker->geometry(), VideoArea, pressed_,
                                         QPoint(SavedLeft, SavedTop), spedLeft->value());
    RectTracker->setGeometry(kept);
    setBoxesFromTracker();
    TrackerUpdating = false;
}

void TfrmCrop::setBoxesFromTracker()
{
    // marginsOf gives no negative margins. Callers raise TrackerUpdating first, and LastMargins
    // follows the boxes.
    const TCropMargins m = marginsOf(RectTracker->geometry(), VideoArea);
    spedUp->setValue(m.up);
    spedDown->setValue(m.down);
    spedLeft->setValue(m.left);
    spedRight->setValue(m.right);
    LastMargins = m;
}

void TfrmCrop::spedUpChange()
{
    // Up and down move the tracker vertically, left and right horizontally.
    marginChanged(spedUp, true);
}
void TfrmCrop::spedDownChange()
{
    marginChanged(spedDown, true);
}
void TfrmCrop::spedLeftChange()
{
    marginChanged(spedLeft, false);
}
void TfrmCrop::spedRightChange()
{
    marginChanged(spedRight, false);
}

void TfrmCrop::marginChanged(QSpinBox* box, bool vertical)
{
    if (TrackerUpdating)
        return;
    // last refers to this box's LastMargins field, so it still holds the box's value from before
    // this change.
    int& last = box == spedUp     ? LastMargins.up
                : box == spedDown ? LastMargins.down
                : box == spedLeft ? LastMargins.left
                                  : LastMargins.right;
    // Negative values, which the box range allows, count as zero and are written back as zero.
    int value = std::max(0, box->value());
    // Without a picture only the value is recorded.
    if (VideoArea.isEmpty()) {
        last = value;
        return;
    }
    QSpinBox* opposite = box == spedUp     ? spedDown
                         : box == spedDown ? spedUp
                         : box == spedLeft ? spedRight
                                           : spedLeft;
    const int extent = vertical ? VideoArea.height() : VideoArea.width();
    // A rise that would leave less than the tracker's minimum is refused: the box goes back
    // to the most it may show (its last value when the rectangle is already at the minimum).
    const int most = extent - std::max(0, opposite->value()) - TRectTracker::kMinSize;
    // Example: height 200 and down 50 give a most of 150 minus kMinSize. A rise from 40 past most
    // becomes most, or stays 40 when most is below 40. Lowering a margin is never limited.
    if (value > last && value > most)
        value = std::max(last, most);
    // Written back through setBox so this handler does not run again for its own correction.
    if (value != box->value())
        setBox(box, value);
    last = value;

    // The rectangle is rebuilt from all four boxes, but only along the changed axis; the other
    // axis keeps the tracker's current position and size. The saved corner follows, so a later
    // overshooting drag returns to the new edge.
    const TCropMargins m = margins();
    QRect t = RectTracker->geometry();
    if (vertical) {
        const int up = std::max(0, m.up), down = std::max(0, m.down);
        t.setRect(t.x(), VideoArea.top() + up, t.width(), VideoArea.height() - down - up);
        SavedTop = VideoArea.top() + up;
    } else {
        const int left = std::max(0, m.left), right = std::max(0, m.right);
        t.setRect(VideoArea.left() + left, t.y(), VideoArea.width() - right - left, t.height());
        SavedLeft = VideoArea.left() + left;
    }
    RectTracker->setGeometry(t);
}

void TfrmCrop::btnResetClick()
{
    // Each setValue runs marginChanged, which moves the tracker; the tracker is then set to the
    // whole area.
    for (QSpinBox* box : {spedUp, spedDown, spedLeft, spedRight})
        box->setValue(0);
    if (!VideoArea.isEmpty())
        RectTracker->setGeometry(VideoArea);
}

void TfrmCrop::btnOkClick()
{
    // With no job the dialog just accepts. The margins are stored twice: the Input fields as typed
    // on this preview, which FormShow reads back next time, and the others scaled to even pixels
    // of the upright source. Without a picture both sets are zero.
    if (TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr) {
        // Without a picture the margins measure nothing: no crop.
        const TCropMargins input = VideoArea.isEmpty() ? TCropMargins{} : margins();
        const TCropMargins source =
            scaleToSource(input, VideoArea.size(), QSize(SourceWidth, SourceHeight));
        job->CropTopInput = input.up;
        job->CropLeftInput = input.left;
        job->CropBottomInput = input.down;
        job->CropRightInput = input.right;
        job->CropTop = source.up;
        job->CropBottom = source.down;
        job->CropLeft = source.left;
        job->CropRight = source.right;
    }
    accept();
}

void TfrmCrop::btnCancelClick()
{
    reject();
}

void TfrmCrop::imgbtnpauseClick()
{
    // The player is told to pause; the flags make the hook stop replacing the picture at once.
    PreviewPaused = true;
    PreviewStopped = false;
    FFPlayer.Pause();
    setPlayButtons(true, false);
}

void TfrmCrop::imgbtnPlayClick()
{
    // A paused preview resumes. A stopped one that is not paused is opened again, and a failed
    // open leaves both buttons off.
    if (PreviewPaused) {
        FFPlayer.Resume();
        PreviewPaused = false;
        PreviewStopped = false;
        setPlayButtons(false, true);
    } else if (PreviewStopped) {
        if (openPreview()) {
            PreviewPaused = false;
            PreviewStopped = false;
            setPlayButtons(false, true);
        } else {
            setPlayButtons(false, false);
        }
    }
}

bool TfrmCrop::eventFilter(QObject* watched, QEvent* event)
{
    // A drag or a click on the groove seeks once the button is up.
    if (watched == trcPreview && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, &TfrmCrop::trcPreviewChange);
    return QDialog::eventFilter(watched, event);
}

void TfrmCrop::trcPreviewChange()
{
    // No seek for programmatic moves or while the button is held. The valueChanged signals of a
    // drag end here, and the release brings the single seek.
    if (settingSeekBar_ || trcPreview->isSliderDown() ||
        (QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;
    const std::int64_t position = trcPreview->value();
    const std::int64_t maximum = trcPreview->maximum();
    // Position 0 makes the product 0, so no seek happens. Otherwise the share of the slider
    // becomes the share of MediaDuration: value 94 of 376 seeks to a quarter.
    if (maximum > 0 && position * MediaDuration / maximum > 0)
        FFPlayer.Seek(0, std::int64_t(double(position) / maximum * MediaDuration));
}

void TfrmCrop::done(int result)
{
    // done runs for Ok, Cancel and Esc alike; the stop steps run before the base class closes the
    // dialog.
    if (!closed_) {
        closed_ = true;
        FormCloseQuery();
        FormClose();
    }
    QDialog::done(result);
}

void TfrmCrop::FormCloseQuery()
{
    // The player is stopped first. Then the display copy is dropped and the position, state and
    // hook callbacks are cleared.
    FFPlayer.Stop(true);
    {
        std::lock_guard lock(DisplayCopy.canvasLock);
        DisplayCopy.image = QImage();
    }
    FFPlayer.OnPosition = nullptr;
    FFPlayer.OnState = nullptr;
    FFPlayer.OnHook = nullptr;
}

void TfrmCrop::FormClose()
{
    // Stopped makes the hook drop frames, and with the timer stopped nothing repaints.
    PreviewStopped = true;
    Timer->stop();
}

} // namespace zelvo
