/*
 * Lets the user mark the stretch of the selected job's source file to convert while a preview
 * plays it, and writes TrimStart and TrimLength into the job on Ok. FormShow snapshots the job's
 * effects and crop into hookJob_, opens the file in player_ and restores the stored stretch; the
 * player reports back through FFPlayerFileOpen, FFPlayerPosition, FFPlayerState and FFPlayerHook.
 * The start and end buttons take the player's current position, and TSelectionSlider paints the
 * chosen stretch as a band on the seek bar, whose points map linearly to positions through
 * selectionPoint. Every closing goes through done, which stops the playback.
 */
#include "frm_trim.h"

#include "dialog_controls.h"
#include "dialog_keys.h"
#include "effects/apply_effects.h"
#include "jobs/job_effects.h"
#include "jobs/lv_files_record.h"
#include "media/log/ff_logger.h"
#include "media/player/widget/player_widget.h"
#include "path_label.h"
#include "preview_picture.h"
#include "platform/bitmap.h"
#include "platform/layout_rules.h"
#include "platform/paths.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace zelvo {
namespace {

const QString kZeroTime = QStringLiteral("00:00:00");
// Positions are in microseconds: btnOkClick divides by this for the row's whole seconds, so the
// tolerance below is one millisecond.
constexpr std::int64_t kMicrosPerSecond = 1000000;
// A stretch this close to the whole file (or this short) converts the file to its end.
constexpr std::int64_t kWholeFileTolerance = 1000;

QLabel* label(const QString& text, QWidget* parent, const char* name, int x, int y, int w, int h)
{
    return named(new QLabel(text, parent), name, x, y, w, h);
}

// Time boxes are display only: disabled, they change only through the buttons and player
// callbacks.
QLineEdit* timeBox(QWidget* parent, const char* name, int x, int y)
{
    auto* e = named(new QLineEdit(parent), name, x, y, 110, 22);
    e->setEnabled(false);
    return e;
}

} // namespace

// ---------------------------------------------------------------------------------------

TSelectionSlider::TSelectionSlider(QWidget* parent) : TJumpSlider(Qt::Horizontal, parent) {}

void TSelectionSlider::SetSelStart(int value)
{
    selStart_ = value;
    update();
}

void TSelectionSlider::SetSelEnd(int value)
{
    selEnd_ = value;
    update();
}

void TSelectionSlider::SetSelection(int start, int end)
{
    selStart_ = start;
    selEnd_ = end;
    update();
}

void TSelectionSlider::SetSliderVisible(bool visible)
{
    sliderVisible_ = visible;
    update();
}

// Paints the groove, then the selection band, then the handle last so it stays above the band; the
// handle is left out for a file without a duration.
void TSelectionSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);

    // Ordering and clamping let a start set after the end still paint; the band is skipped when
    // empty or when the range is a single point, which also keeps at() from dividing by zero.
    const int lo = std::clamp(std::min(selStart_, selEnd_), minimum(), maximum());
    const int hi = std::clamp(std::max(selStart_, selEnd_), minimum(), maximum());
    if (hi > lo && maximum() > minimum()) {
        const int span = groove.width();
        // Maps a value to an x on the groove in 64-bit arithmetic. Example: range 0..372, groove
        // 360 px from x = 10, value 186 gives 10 + 186 * 360 / 372 = 190.
        const auto at = [&](int v) {
            return groove.left() +
                   int(std::int64_t(v - minimum()) * span / (maximum() - minimum()));
        };
        // A 6 px high band across the groove's middle in the highlight colour at alpha 160, so the
        // groove shows through.
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(160);
        painter.fillRect(
            QRect(QPoint(at(lo), groove.center().y() - 3), QPoint(at(hi), groove.center().y() + 3)),
            band);
    }
    if (sliderVisible_) {
        opt.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
    }
}

// ---------------------------------------------------------------------------------------

struct TfrmTrim::THookJob {
    // Filled by FormShow from the job; FFPlayerHook reads only a copy of it taken under
    // hookJobMutex_, never the job itself.
    TEffectSettings Effects;
    std::int32_t CropTop = 0;
    std::int32_t CropLeft = 0;
    std::int32_t CropBottom = 0;
    std::int32_t CropRight = 0;
};

TfrmTrim::TfrmTrim(TJobSelection selection, QWidget* parent)
    : QDialog(parent), selection_(std::move(selection))
{
    setObjectName(QStringLiteral("frmTrim"));
    setWindowTitle(QStringLiteral("Trim"));
    setModal(true);
    resize(586, 428);

    imgPreview = named(new TPlayerWidget(this), "imgPreview", 8, 8, 372, 260);
    imgPreview->setAutoFillBackground(true);
    QPalette black = imgPreview->palette();
    black.setColor(QPalette::Window, Qt::black);
    imgPreview->setPalette(black);

    trcPreview = named(new TSelectionSlider(this), "trcPreview", 8, 274, 372, 24);
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setTickInterval(1);

    imgbtnPlay = named(new QToolButton(this), "imgbtnPlay", 8, 304, 26, 26);
    imgbtnPlay->setToolTip(QStringLiteral("play"));
    imgbtnPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    imgbtnPlay->setAutoRaise(true);
    imgbtnpause = named(new QToolButton(this), "imgbtnpause", 36, 304, 26, 26);
    imgbtnpause->setToolTip(QStringLiteral("pause"));
    imgbtnpause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    imgbtnpause->setAutoRaise(true);
    lblPTS = label(QStringLiteral("Play Time"), this, "lblPTS", 70, 308, 150, 18);
    lblLength = label(QStringLiteral("Length"), this, "lblLength", 220, 308, 160, 18);

    lbl1 = label(QStringLiteral("Source Name:"), this, "lbl1", 8, 340, 80, 18);
    // The caption as wide as its text needs, the path in the rest of the row.
    lbl1->resize(lbl1->sizeHint().width(), lbl1->height());
    // The row below the pages is free up to the dialog's right edge.
    lblSourceName = label(QStringLiteral("_"), this, "lblSourceName", lbl1->geometry().right() + 6,
                          340, 605 - lbl1->geometry().right() - 6, 18);

    pageEdit = named(new QTabWidget(this), "pageEdit", 390, 8, 215, 300);
    tsTrim = new QWidget;
    tsTrim->setObjectName(QStringLiteral("tsTrim"));
    pageEdit->addTab(tsTrim, QStringLiteral("Trim"));

    Label2 = label(QStringLiteral("Set Start Time:"), tsTrim, "Label2", 8, 12, 100, 18);
    lbl4 = label(QStringLiteral("(HH:MM:SS)"), tsTrim, "lbl4", 110, 12, 90, 18);
    edtStart = timeBox(tsTrim, "edtStart", 8, 34);
    btnOk1 = named(new QPushButton(QStringLiteral("&Ok"), tsTrim), "btnOk1", 126, 32, 70, 26);

    Label1 = label(QStringLiteral("Set End Time:"), tsTrim, "Label1", 8, 76, 100, 18);
    lbl5 = label(QStringLiteral("(HH:MM:SS)"), tsTrim, "lbl5", 110, 76, 90, 18);
    edtEnd = timeBox(tsTrim, "edtEnd", 8, 98);
    btnOk2 = named(new QPushButton(QStringLiteral("&Ok"), tsTrim), "btnOk2", 126, 96, 70, 26);

    Label3 = label(QStringLiteral("Trim Length:"), tsTrim, "Label3", 8, 140, 100, 18);
    lbl6 = label(QStringLiteral("(HH:MM:SS)"), tsTrim, "lbl6", 110, 140, 90, 18);
    edtTrimLength = timeBox(tsTrim, "edtTrimLength", 8, 162);

    btnReset = named(new QPushButton(QStringLiteral("&Reset"), tsTrim), "btnReset", 8, 204, 80, 26);

    btnDefault =
        named(new QPushButton(QStringLiteral("&Default"), this), "btnDefault", 8, 392, 88, 26);
    btnOk = named(new QPushButton(QStringLiteral("Ok"), this), "btnOk", 420, 392, 88, 26);
    btnOk->setDefault(true);
    btnCancel =
        named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel", 516, 392, 88, 26);

    connect(btnOk1, &QPushButton::clicked, this, &TfrmTrim::btnOk1Click);
    connect(btnOk2, &QPushButton::clicked, this, &TfrmTrim::btnOk2Click);
    connect(btnReset, &QPushButton::clicked, this, &TfrmTrim::btnResetClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::btnCancelClick);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmTrim::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmTrim::imgbtnpauseClick);
    connect(trcPreview, &QSlider::valueChanged, this, &TfrmTrim::trcPreviewChange);
    SeekOnSteps(trcPreview, this, [this] { seekToBar(); });

    player_.Hook = true;
    player_.OnFileOpen = [this](void* s, std::int64_t d, int fw, int fh, int& sw, int& sh) {
        FFPlayerFileOpen(s, d, fw, fh, sw, sh);
    };
    player_.OnPosition = [this](void* s, std::int64_t pts) { FFPlayerPosition(s, pts); };
    player_.OnState = [this](void* s, TPlayState state) { FFPlayerState(s, state); };
    player_.OnHook = [this](void* s, TBitmap* b, std::int64_t pts) { FFPlayerHook(s, b, pts); };

    // Installed on the whole application so mouse presses and releases on trcPreview reach
    // eventFilter; the destructor removes it.
    qApp->installEventFilter(this);
    FormCreate();
    KeepEnterInReadOnlyBoxes(this);
}

TfrmTrim::~TfrmTrim()
{
    // The filter goes first so no event reaches a dialog being destroyed; the player is then
    // stopped with true, after done already stopped it with false.
    qApp->removeEventFilter(this);
    // The preview panel goes with this form.
    player_.Stop(true);
}

void TfrmTrim::FormCreate()
{
    if (!player_.AVLibLoaded())
        player_.LoadAVLib(programFolder() + QStringLiteral("LibAV"));
}

void TfrmTrim::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmTrim::FormShow()
{
    resize(615, 435);
    // The length box is disabled like the other time boxes; setting Base and Text for the Disabled
    // group too keeps it on a Midlight background with black text instead of greyed out.
    QPalette light = edtTrimLength->palette();
    light.setColor(QPalette::Base, light.color(QPalette::Midlight));
    light.setColor(QPalette::Disabled, QPalette::Base, light.color(QPalette::Midlight));
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
    edtTrimLength->setPalette(light);
    lblSourceName->clear();
    lblPTS->clear();
    lblLength->clear();
    // fileOpened_ stays false on every early return below, so btnOkClick then leaves the job alone
    // and seekToBar does nothing.
    fileOpened_ = false;

    TlvFilesRecord* job = selection_.job();
    if (!job)
        return;
    if (!player_.AVLibLoaded() && !player_.LoadAVLib(programFolder() + QStringLiteral("LibAV")))
        return;

    PreviewPanel = imgPreview;
    PlaybackEnded = false;
    {
        auto hookJob = std::make_unique<THookJob>();
        hookJob->Effects = JobEffectSettings(*job);
        hookJob->CropTop = job->CropTop;
        hookJob->CropLeft = job->CropLeft;
        hookJob->CropBottom = job->CropBottom;
        hookJob->CropRight = job->CropRight;
        std::lock_guard lock(hookJobMutex_);
        hookJob_ = std::move(hookJob);
    }
    const QString file = job->SourceFile;
    // Upright, as the conversion sees it: the crop outline is in those pixels.
    player_.SetSourceFilters(PreviewPicturePlan(file).Filters);
    if (!player_.Open(file, imgPreview))
        return;
    fileOpened_ = true;

    ShowPathInLabel(lblSourceName, file);

    // The stored stretch replaces the zeros FFPlayerFileOpen set; a TrimLength of 0 means to the
    // end, so EndPos falls back to MediaDuration. Example: TrimStart 10 s, TrimLength 0, a 60 s
    // file gives start 10 s, end 60 s, length box 50 s.
    StartPos = job->TrimStart;
    EndPos = job->TrimLength > 0 ? job->TrimStart + job->TrimLength : MediaDuration;

    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);
    edtStart->setText(FormatDuration(StartPos));
    edtEnd->setText(FormatDuration(EndPos));
    edtTrimLength->setText(FormatDuration(EndPos - StartPos));
    setSelection(StartPos, EndPos);
}

// The seek-bar point of a position; 0 for a file without a usable duration.
std::int64_t TfrmTrim::selectionPoint(std::int64_t pos) const
{
    // Example: bar maximum 372 (its width), a 60 s file of 60,000,000, position 30,000,000 gives
    // 372 * 30,000,000 / 60,000,000 = 186; the 64-bit product keeps 372 * 60,000,000 from
    // overflowing int.
    if (MediaDuration <= 0)
        return 0;
    return std::int64_t(trcPreview->maximum()) * pos / MediaDuration;
}

void TfrmTrim::setSelection(std::int64_t startPos, std::int64_t endPos)
{
    trcPreview->SetSelection(int(selectionPoint(startPos)), int(selectionPoint(endPos)));
}

void TfrmTrim::FFPlayerFileOpen(void*, std::int64_t duration, int, int, int& screenWidth,
                                int& screenHeight)
{
    if (PreviewPanel) {
        screenWidth = PreviewPanel->width();
        screenHeight = PreviewPanel->height();
    }
    // A newly opened file starts with an empty stretch; FormShow restores the job's own right
    // after.
    MediaDuration = duration;
    StartPos = 0;
    EndPos = 0;
    edtStart->setText(kZeroTime);
    edtEnd->setText(kZeroTime);
    edtTrimLength->setText(kZeroTime);
    lblLength->setText(QStringLiteral("Duration:    ") + FormatDuration(duration));
    lblPTS->setText(QStringLiteral("0.0"));

    trcPreview->setTickInterval(1);
    trcPreview->setTickPosition(QSlider::NoTicks);
    // One bar point per pixel of the slider's width; selectionPoint and seekToBar convert between
    // those points and positions.
    trcPreview->setMaximum(trcPreview->width());
    trcPreview->SetSelection(0, 0);
    // A file without a usable duration hides the handle, since no point maps to a position.
    trcPreview->SetSliderVisible(duration > 0);
    trcPreview->setValue(0);
}

void TfrmTrim::FFPlayerPosition(void*, std::int64_t pts)
{
    lblPTS->setText(QStringLiteral("Time:    ") + FormatDuration(pts));
}

void TfrmTrim::FFPlayerState(void*, TPlayState state)
{
    // Only the end of playback is handled: back to position 0, paused, and the bar disabled until
    // Play is pressed; PlaybackEnded also makes FFPlayerHook skip drawing.
    if (state != psEnd)
        return;
    trcPreview->setValue(0);
    player_.Seek(4, 0);
    player_.Pause();
    PlaybackEnded = true;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    trcPreview->SetSelection(0, 0);
    trcPreview->setEnabled(false);
    lblPTS->setText(kZeroTime);
    lblLength->setText(kZeroTime);
}

void TfrmTrim::imgbtnPlayClick()
{
    player_.Resume();
    PlaybackEnded = false;
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);
    trcPreview->setEnabled(true);
}

void TfrmTrim::imgbtnpauseClick()
{
    player_.Pause();
    imgbtnpause->setEnabled(false);
    imgbtnPlay->setEnabled(true);
}

void TfrmTrim::btnOk1Click()
{
    // A position of 0 or less is ignored, so the very start is set only through Reset or a stored
    // TrimStart of 0.
    const std::int64_t pts = player_.CurrentPTS();
    if (pts <= 0)
        return;
    StartPos = pts;
    edtStart->setText(FormatDuration(StartPos));
    // Marks the chosen start itself: the seek bar does not follow the playback.
    trcPreview->SetSelStart(int(selectionPoint(StartPos)));
}

void TfrmTrim::btnOk2Click()
{
    const std::int64_t pts = player_.CurrentPTS();
    if (pts <= 0)
        return;
    EndPos = pts;
    edtEnd->setText(FormatDuration(EndPos));
    // An end at or before the start leaves the length box as it was; btnOkClick then falls back to
    // the whole file.
    if (EndPos > StartPos)
        edtTrimLength->setText(FormatDuration(EndPos - StartPos));
    trcPreview->SetSelEnd(int(selectionPoint(EndPos)));
}

void TfrmTrim::btnResetClick()
{
    StartPos = 0;
    EndPos = MediaDuration;
    edtStart->setText(kZeroTime);
    edtEnd->setText(FormatDuration(MediaDuration));
    edtTrimLength->setText(FormatDuration(MediaDuration));
    trcPreview->SetSelection(0, trcPreview->maximum());
}

bool TfrmTrim::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)
        ApplicationEvents1Message(watched, event);
    return QDialog::eventFilter(watched, event);
}

void TfrmTrim::ApplicationEvents1Message(QObject* watched, QEvent* event)
{
    // The main window has a seek bar of the same name: only this dialog's own one seeks.
    if (watched != trcPreview || event->type() != QEvent::MouseButtonRelease)
        return;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Only a left-button release inside the bar seeks, so a drag released outside it does not.
    if (mouse->button() != Qt::LeftButton ||
        !trcPreview->rect().contains(mouse->position().toPoint()))
        return;
    seekToBar();
}

void TfrmTrim::seekToBar()
{
    if (!fileOpened_ || MediaDuration <= 0 || trcPreview->maximum() <= 0)
        return;
    // Integer arithmetic: a point that stands for a whole second lands on it exactly.
    player_.Seek(0, std::int64_t(trcPreview->value()) * MediaDuration / trcPreview->maximum());
}

void TfrmTrim::btnOkClick()
{
    TlvFilesRecord* job = selection_.job();
    // Without this showing's file the figures are the last file's: the job keeps its own.
    if (!job || !fileOpened_) {
        accept();
        return;
    }
    // A stretch is used only when 0 <= start < end <= duration; otherwise the whole duration
    // stands in. Example: start 10 s, end 5 s in a 60 s file gives length 60 s, which the
    // tolerance turns into TrimLength 0 with TrimStart 10 s and a row of 50.
    std::int64_t length;
    if (StartPos >= 0 && StartPos < EndPos && EndPos > 0 && EndPos <= MediaDuration)
        length = EndPos - StartPos;
    else
        length = MediaDuration;

    // Reached only when MediaDuration is 0 or less; the job is reset and its row text is left
    // alone.
    if (length <= 0) {
        job->TrimStart = 0;
        job->TrimLength = 0;
    } else {
        job->TrimStart = std::max<std::int64_t>(StartPos, 0);
        // Example: start 0, end 59,999,500 in a 60,000,000 file gives length 59,999,500, short of
        // the whole by 500 < 1000, so TrimLength is 0 and the row shows 60,000,000 / 1,000,000 =
        // 60.
        job->TrimLength =
            length < kWholeFileTolerance || MediaDuration - length < kWholeFileTolerance ? 0
                                                                                         : length;
        // The row shows what will be converted: to the end of the file when no length is set.
        const std::int64_t shown = job->TrimLength > 0
                                       ? job->TrimLength
                                       : std::max<std::int64_t>(MediaDuration - job->TrimStart, 0);
        if (selection_.setRowText)
            selection_.setRowText(kTrimmedLengthColumn, QString::number(shown / kMicrosPerSecond));
    }
    accept();
}

// Ok, Cancel, Esc and the title bar's close all end in done, so each closing stops the playback.
void TfrmTrim::done(int result)
{
    FormCloseQuery();
    QDialog::done(result);
}

void TfrmTrim::FormCloseQuery()
{
    // Closing does not wait for the playback: it ends in the background.
    player_.Stop(false);
}

void TfrmTrim::FFPlayerHook(void*, TBitmap* bitmap, std::int64_t)
{
    if (PlaybackEnded || !bitmap)
        return;
    // The snapshot is copied under the lock and drawn from outside it, so FormShow can replace it
    // meanwhile.
    THookJob job;
    {
        std::lock_guard lock(hookJobMutex_);
        if (!hookJob_)
            return;
        job = *hookJob_;
    }
    // The player holds the canvas lock while this runs.
    if (!job.Effects.neutral())
        ApplyEffects(bitmap->image, job.Effects);
    QPainter painter(&bitmap->image);
    QPen pen(QColor(0, 128, 0));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Outlines what cropping keeps, in 2 px green. Example: a 1920×1080 frame with CropLeft 10,
    // CropRight 20 and no top or bottom crop gives a rectangle from x 10, 1890 wide and 1080 high.
    const int right = bitmap->width() - job.CropRight;
    const int bottom = bitmap->height() - job.CropBottom;
    painter.drawRect(QRect(job.CropLeft, job.CropTop, right - job.CropLeft, bottom - job.CropTop));
}

} // namespace zelvo
