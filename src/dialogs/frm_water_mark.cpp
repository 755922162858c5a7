/*
 * Builds the watermark dialog and keeps a live preview of the selected job's file in step with its
 * controls. Every control change runs updatePreviewSettings, which copies the controls into
 * preview_ under previewMutex_. The player's video thread calls FFPlayerHook for each frame; the
 * hook takes that copy, turns the percentage positions into pixels of the frame, applies the
 * effects and outlines the crop. FormShow fills the controls from the job while filling_ holds
 * those copies back, pushes one complete copy and only then starts the player. "&Ok" writes the
 * controls back to the job, measuring positions on FrameSize(), and done() stops the player on
 * every way out.
 */
#include "frm_water_mark.h"

#include "dialog_controls.h"
#include "dialog_keys.h"
#include "effects/apply_effects.h"
#include "jobs/lv_files_record.h"
#include "jobs/path_box.h"
#include "media/log/ff_logger.h"
#include "media/player/ff_player.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"
#include "platform/bitmap.h"
#include "platform/file_dialogs.h"
#include "platform/paths.h"
#include "preview_picture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zelvo {
namespace {

// Alpha that btnClearImageClick puts back on the image alpha slider.
constexpr int kClearedImageAlpha = 125;
// Point size of DefaultWatermarkFont, the font a new text starts with.
constexpr int kNewTextPointSize = 12;

// Only the arrows change a spin edit; typed digits are ignored.
void arrowsOnly(QSpinBox* spin)
{
    // A spin box without an inner line edit is left as it is.
    if (auto* edit = spin->findChild<QLineEdit*>())
        edit->setReadOnly(true);
}

// A percentage of a frame side in whole pixels, exact for every size (no rounding of
// position / 100 first).
int percentOf(int side, int percent)
{
    // The product is taken in 64 bits so side * 100 cannot overflow int, and the division
    // truncates: side 1919 at 50% gives 95950 / 100 = 959. Percent is clamped, so 150 gives the
    // whole side and -5 gives 0.
    return static_cast<int>(static_cast<std::int64_t>(side) * std::clamp(percent, 0, 100) / 100);
}

} // namespace

// Only '/' counts as a folder separator. A path of exactly 55 characters is kept whole. A
// 60-character path ending in "/clip.mp4" becomes its first 50 characters, "..", ".mp4" and two
// blanks. A dot that belongs to a folder name gives no extension.
QString WaterMarkCaption(const QString& sourceFile)
{
    const QString head = QStringLiteral("Water Mark  ");
    if (sourceFile.size() <= 55)
        return head + sourceFile;
    // The extension is what follows the last dot of the file name itself.
    const int slash = sourceFile.lastIndexOf(QLatin1Char('/'));
    const int dot = sourceFile.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > slash ? sourceFile.mid(dot) : QString();
    return head + sourceFile.left(50) + QStringLiteral("..") + ext + QStringLiteral("  ");
}

TfrmWaterMark::TfrmWaterMark(TJobSelection selection, QString libAVFolder, QWidget* parent)
    : QDialog(parent), selection_(std::move(selection)), libAVFolder_(std::move(libAVFolder)),
      player_(std::make_unique<TFFPlayer>())
{
    // An empty folder argument means the program folder's "LibAV".
    if (libAVFolder_.isEmpty())
        libAVFolder_ = programFolder() + QStringLiteral("LibAV");
    setObjectName(QStringLiteral("frmWaterMark"));
    setWindowTitle(QStringLiteral("Water Mark  "));
    setModal(true);
    setFixedSize(772, 404);

    buildPreview();
    pgcWaterMark = named(new QTabWidget(this), "pgcWaterMark", 392, 8, 372, 352);
    auto* textPage = new QWidget;
    textPage->setObjectName(QStringLiteral("tsAddText"));
    auto* imagePage = new QWidget;
    imagePage->setObjectName(QStringLiteral("tsAddImage"));
    auto* effectPage = new QWidget;
    effectPage->setObjectName(QStringLiteral("tsEffect"));
    pgcWaterMark->addTab(textPage, QStringLiteral("Add Text"));
    pgcWaterMark->addTab(imagePage, QStringLiteral("Add Image"));
    pgcWaterMark->addTab(effectPage, QStringLiteral("Effect"));
    buildTextPage(textPage);
    buildImagePage(imagePage);
    buildEffectPage(effectPage);

    btnOk = named(new QPushButton(QStringLiteral("&Ok"), this), "btnOk", 576, 370, 88, 26);
    btnOk->setDefault(true);
    btnCancel =
        named(new QPushButton(QStringLiteral("&Cancel"), this), "btnCancel", 676, 370, 88, 26);
    connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::btnCancelClick);
    // Tab runs through the pages first, then Ok and Cancel, then the preview's controls
    // as they read: the slider above its buttons.
    setTabOrder(btnCancel, trcPreview);
    // Play comes before Pause, following the order of the buttons.
    setTabOrder(trcPreview, spdBtnPlay);
    setTabOrder(spdBtnPlay, spdBtnPause);

    // Every change of a control reaches the preview's copy of the settings.
    for (QSlider* s : findChildren<QSlider*>())
        if (s != trcPreview)
            connect(s, &QSlider::valueChanged, this, &TfrmWaterMark::updatePreviewSettings);
    for (QCheckBox* c : findChildren<QCheckBox*>())
        connect(c, &QCheckBox::toggled, this, &TfrmWaterMark::updatePreviewSettings);
    // Only the first radio button is connected. The style is read from it alone: 1 when it is
    // checked, otherwise 2.
    connect(rbTransparent1, &QRadioButton::toggled, this, &TfrmWaterMark::updatePreviewSettings);
    connect(edtFont, &QLineEdit::textChanged, this, &TfrmWaterMark::updatePreviewSettings);
    connect(edtAddImage, &QLineEdit::textChanged, this, &TfrmWaterMark::updatePreviewSettings);
    connect(suiFontCmb, &QFontComboBox::currentFontChanged, this,
            &TfrmWaterMark::updatePreviewSettings);
    connect(suiFontSizeCmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::updatePreviewSettings);
    connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::updatePreviewSettings);

    // Handlers are in place before the player opens anything.
    player_->OnFileOpen = [this](void* s, std::int64_t d, int w, int h, int& sw, int& sh) {
        FFPlayerFileOpen(s, d, w, h, sw, sh);
    };
    // The lambdas capture this. They stay valid because the destructor stops the player before any
    // member goes.
    player_->OnPosition = [this](void* s, std::int64_t pts) { FFPlayerPosition(s, pts); };
    player_->OnState = [this](void* s, TPlayState st) { FFPlayerState(s, st); };
    // Runs on the player's video thread, not the GUI thread.
    player_->OnHook = [this](void* s, TBitmap* b, std::int64_t pts) { FFPlayerHook(s, b, pts); };
    KeepEnterInReadOnlyBoxes(this);
}

TfrmWaterMark::~TfrmWaterMark()
{
    // The hook uses this dialog's members and the player draws into imgPreview: both must
    // be quiet before any of them goes.
    stopPreview();
    // Members are destroyed in reverse order, so previewMutex_ and preview_ would go before
    // player_. Resetting here ends the player while they still exist.
    player_.reset();
}

void TfrmWaterMark::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Only an explicit show() reloads the job and reopens the file.
    if (!e->spontaneous())
        FormShow();
}

void TfrmWaterMark::setPosition(QSlider* slider, QLineEdit* box, int value)
{
    // A negative stored value shows as 0, and QSlider clamps values above its range. The box shows
    // the slider's value after clamping: a stored 140 on 0..100 shows 100.
    slider->setValue(value <= 0 ? 0 : value);
    box->setText(QString::number(slider->value()));
}

QColor TfrmWaterMark::pickedColor() const
{
    const QVariant v = suiColorBoxcmb->currentData();
    // An item without colour data, or no current item at all, gives black.
    return v.isValid() ? v.value<QColor>() : QColor(0, 0, 0);
}

int TfrmWaterMark::pickedSize() const
{
    bool ok = false;
    const int size = suiFontSizeCmb->currentText().toInt(&ok);
    // Unreadable or non-positive text falls back to 7, the smallest listed size.
    return ok && size > 0 ? size : 7;
}

void TfrmWaterMark::FormShow()
{
    // The setValue and setChecked calls below fire signals into updatePreviewSettings and
    // edtFontChange. With filling_ set those return at once, so the hook never sees a half-loaded
    // mix of old and new values.
    filling_ = true;
    // Ranges are set before any value, so setPosition clamps to 0..100 (0..255 for alpha).
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    trcImageHoriz->setRange(0, 100);
    trcImageVert->setRange(0, 100);
    trcImageAlpha->setRange(0, 255);
    for (QSpinBox* s : {spedtBrightness, spedtContrast, spedtSaturation, spedtExposure})
        arrowsOnly(s);

    // Cleared first, so each showing lists 7 to 70 exactly once.
    suiFontSizeCmb->clear();
    for (int size = 7; size <= 70; ++size)
        suiFontSizeCmb->addItem(QString::number(size));

    // job is a callable that may be empty. Without a job the controls keep their defaults and no
    // preview starts.
    const TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    if (job) {
        setPosition(trcTextHoriz, edtTextHoriz, job->TextHorzPos);
        setPosition(trcTextVert, edtTextVert, job->TextVertPos);
        setPosition(trcImageHoriz, edtImageHoriz, job->ImageHorzPos);
        setPosition(trcImageVert, edtImageVert, job->ImageVertPos);
        setPosition(trcImageAlpha, edtImageAlpha, job->ImageAlpha);
        (job->TransparentStyle == 1 ? rbTransparent1 : rbTransparent2)->setChecked(true);
        trcBrightness->setValue(job->Brightness);
        trcContrast->setValue(job->Contrast);
        trcSaturation->setValue(job->Saturation);
        trcExposure->setValue(job->Exposure);
        chkProcessText->setChecked(job->ProcessText);
        chkProcessImage->setChecked(job->ProcessImage);
        // The crop is only used for the preview's outline; btnOkClick never writes it back.
        cropTop_ = job->CropTop;
        cropLeft_ = job->CropLeft;
        cropBottom_ = job->CropBottom;
        cropRight_ = job->CropRight;

        if (!job->WatermarkText.isEmpty()) {
            const TWatermarkFont& wf = job->WatermarkFont;
            edtFont->setText(job->WatermarkText);
            QFont f = edtFont->font();
            f.setFamily(wf.Name);
            // Kept at 1 point or more, so setPointSize never gets 0 or a negative size.
            f.setPointSize(std::max(1, wf.Size));
            edtFont->setFont(f);
            suiFontCmb->setCurrentFont(QFont(wf.Name));
            // A stored size outside 7..70 finds no item (-1), which leaves no item current.
            suiFontSizeCmb->setCurrentIndex(suiFontSizeCmb->findText(QString::number(wf.Size)));
            setColor(wf.Color);
            setTextColour(pickedColor());
            suiChkBold->setChecked(wf.Bold);
            suiChkItalic->setChecked(wf.Italic);
            suiChkUnderline->setChecked(wf.Underline);
            suiChkStrikeOut->setChecked(wf.StrikeOut);
        } else {
            // A job without text starts with the default face, the first colour, and the default
            // size, or the first listed size if that one is missing.
            const QFont start = DefaultWatermarkFont();
            suiFontCmb->setCurrentFont(start);
            suiFontSizeCmb->setCurrentIndex(
                std::max(0, suiFontSizeCmb->findText(QString::number(start.pointSize()))));
            suiColorBoxcmb->setCurrentIndex(0);
            setTextColour(pickedColor());
        }
        if (!job->WatermarkImage.isEmpty()) {
            edtAddImage->setText(job->WatermarkImage);
            setPosition(trcImageAlpha, edtImageAlpha, job->ImageAlpha);
        }
        // The caption only changes when there is a job to name.
        setWindowTitle(WaterMarkCaption(job->SourceFile));
    }
    filling_ = false;
    // Once filling_ is cleared, the reactions run once by hand. They enable the position sliders
    // for the loaded text and image and push one complete settings copy before the player starts,
    // so the first hooked frame already draws them.
    edtAddImageChange();
    edtFontChange();
    updatePreviewSettings();
    if (job)
        startPreview();
}

void TfrmWaterMark::startPreview()
{
    // The libraries are loaded only if the player has not loaded them yet. On failure the error is
    // logged and the play buttons stay as they were.
    if (!player_->AVLibLoaded() && !player_->LoadAVLib(libAVFolder_)) {
        // No preview; every value can still be edited and stored.
        FFLogger().Log(this, llError, player_->LastErrMsg());
        return;
    }
    const TlvFilesRecord* job = selection_.job();
    if (!job)
        return;
    // The conversion marks the upright picture; so does the preview.
    player_->SetSourceFilters(PreviewPicturePlan(job->SourceFile).Filters);
    // The buttons change only when Open succeeds: Play is disabled while the file plays.
    if (player_->Open(job->SourceFile, imgPreview)) {
        spdBtnPlay->setEnabled(false);
        spdBtnPause->setEnabled(true);
    }
}

void TfrmWaterMark::stopPreview()
{
    // player_ is null only after the destructor has reset it.
    if (!player_)
        return;
    // The per-frame hook is switched off before stopping; FFPlayerFileOpen switches it on again
    // for the next file.
    player_->Hook = false;
    player_->Stop(true);
}

// --- player events ------------------------------------------------------------------------

void TfrmWaterMark::FFPlayerFileOpen(void*, std::int64_t duration, int frameWidth, int frameHeight,
                                     int& screenWidth, int& screenHeight)
{
    // The player is told to render at the preview widget's current size.
    screenWidth = imgPreview->width();
    screenHeight = imgPreview->height();
    // Frames are hooked only once a file is open.
    player_->Hook = true;
    duration_ = duration;
    {
        std::lock_guard lock(previewMutex_);
        // A file that reports no frame size keeps the previous size, which starts at 0 x 0;
        // btnOkClick then uses its fallback.
        if (frameWidth > 0 && frameHeight > 0)
            frameSize_ = QSize(frameWidth, frameHeight);
    }
    lblLength->setText(QStringLiteral("Duration:    ") + FormatDuration(duration));
    lblPTS->setText(QStringLiteral("0.0"));
    trcPreview->setTickPosition(QSlider::NoTicks);
    // The range is the bar's width in pixels, giving one step per pixel. It is at least 1, so
    // trcPreviewMouseUp never divides by zero: a 360-pixel bar gives 0..360.
    trcPreview->setRange(0, std::max(1, trcPreview->width()));
    trcPreview->setValue(0);
    // A file with no known duration cannot be sought in.
    trcPreview->setEnabled(duration > 0);
}

void TfrmWaterMark::FFPlayerPosition(void*, std::int64_t pts)
{
    lblPTS->setText(QStringLiteral("Time:    ") + FormatDuration(pts));
}

void TfrmWaterMark::FFPlayerState(void*, TPlayState state)
{
    // Only the end of playback is handled; every other state is ignored.
    if (state != psEnd)
        return;
    // Rewinds and pauses, so Play starts again from the beginning. The seek bar stays off until
    // Play turns it back on.
    trcPreview->setValue(0);
    player_->Seek(4, 0);
    player_->Pause();
    spdBtnPlay->setEnabled(true);
    spdBtnPause->setEnabled(false);
    trcPreview->setEnabled(false);
}

void TfrmWaterMark::FFPlayerHook(void*, TBitmap* bitmap, std::int64_t)
{
    // The player holds the bitmap's canvas lock for the whole call.
    TPreviewSettings p;
    {
        std::lock_guard lock(previewMutex_);
        // Copied under the lock, so the video thread holds the mutex only briefly and never sees a
        // copy that updatePreviewSettings is halfway through replacing.
        p = preview_;
    }
    QImage& frame = bitmap->image;
    const int w = frame.width(), h = frame.height();
    TEffectSettings& e = p.Effects;
    // Positions are converted for every frame: on 1280 x 720, TextHorz 25 gives x 320 and TextVert
    // 50 gives y 360.
    e.TextX = percentOf(w, p.TextHorz);
    e.TextY = percentOf(h, p.TextVert);
    e.ImageX = percentOf(w, p.ImageHorz);
    e.ImageY = percentOf(h, p.ImageVert);
    {
        // "&Ok" measures the positions on this size.
        std::lock_guard lock(previewMutex_);
        // A second, separate lock: FrameSize() reads this size from the GUI thread.
        frameSize_ = QSize(w, h);
    }
    // An overlay that cannot be read throws; the player logs it and shows the plain picture.
    ApplyEffects(frame, e);

    // The crop outline goes on last so the effects never touch it.
    const int x1 = p.CropLeft + 1, y1 = p.CropTop + 1;
    // The outline is inset so the 2-pixel pen stays inside the frame. With no crop on 1280 x 720
    // the corners are (1,1) and (1277,717).
    const int x2 = w - p.CropRight - 2, y2 = h - p.CropBottom - 2;
    // A crop that leaves no area gets no outline.
    if (x2 > x1 && y2 > y1) {
        QPainter painter(&frame);
        painter.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
    }
}

QSize TfrmWaterMark::FrameSize() const
{
    // The mutex is mutable so this const accessor can lock it.
    std::lock_guard lock(previewMutex_);
    return frameSize_;
}

void TfrmWaterMark::updatePreviewSettings()
{
    // Skipped while FormShow loads the controls; FormShow calls it once when it is done.
    if (filling_)
        return;
    TPreviewSettings p;
    TEffectSettings& e = p.Effects;
    e.WatermarkText = edtFont->text();
    e.WatermarkFont.Name = suiFontCmb->currentFont().family();
    e.WatermarkFont.Size = pickedSize();
    e.WatermarkFont.Color = pickedColor();
    e.WatermarkFont.Bold = suiChkBold->isChecked();
    e.WatermarkFont.Italic = suiChkItalic->isChecked();
    e.WatermarkFont.Underline = suiChkUnderline->isChecked();
    e.WatermarkFont.StrikeOut = suiChkStrikeOut->isChecked();
    e.WatermarkImage = edtAddImage->text();
    e.ImageAlpha = trcImageAlpha->value();
    e.TransparentStyle = rbTransparent1->isChecked() ? 1 : 2;
    e.Brightness = trcBrightness->value();
    e.Contrast = trcContrast->value();
    e.Saturation = trcSaturation->value();
    e.Exposure = trcExposure->value();
    e.ProcessText = chkProcessText->isChecked();
    e.ProcessImage = chkProcessImage->isChecked();
    p.TextHorz = trcTextHoriz->value();
    p.TextVert = trcTextVert->value();
    p.ImageHorz = trcImageHoriz->value();
    p.ImageVert = trcImageVert->value();
    p.CropTop = cropTop_;
    p.CropLeft = cropLeft_;
    p.CropBottom = cropBottom_;
    p.CropRight = cropRight_;
    // Only the swap is locked; reading the widgets above happens on the GUI thread without the
    // lock.
    std::lock_guard lock(previewMutex_);
    preview_ = std::move(p);
}

// --- text page ----------------------------------------------------------------------------

void TfrmWaterMark::edtFontChange()
{
    if (filling_)
        return;
    // Empty text disables the text position sliders and leaves the box's font alone.
    const bool any = !edtFont->text().isEmpty();
    trcTextHoriz->setEnabled(any);
    trcTextVert->setEnabled(any);
    if (!any)
        return;
    // The pickers' face, size and colour go onto the box itself, because btnOkClick later reads
    // the font back from edtFont.
    QFont f = edtFont->font();
    f.setFamily(suiFontCmb->currentFont().family());
    f.setPointSize(pickedSize());
    edtFont->setFont(f);
    setTextColour(pickedColor());
}

QColor TextBoxBackground(const QColor& text)
{
    // Light letters get a dark ground and dark ones a white ground, so every colour of the
    // picker stays readable while it is being typed.
    return qGray(text.rgb()) > 150 ? QColor(48, 48, 48) : QColor(Qt::white);
}

void TfrmWaterMark::setTextColour(const QColor& colour)
{
    QPalette pal = edtFont->palette();
    pal.setColor(QPalette::Text, colour);
    pal.setColor(QPalette::Base, TextBoxBackground(colour));
    edtFont->setPalette(pal);
    // The skins give every edit a white ground; the box's own sheet wins over theirs.
    edtFont->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background-color: %2; }")
                               .arg(colour.name(), TextBoxBackground(colour).name()));
}

QFont DefaultWatermarkFont()
{
    // The desktop's sans-serif face as fontconfig resolves it, at a size that reads on a
    // picture; a symbol font first in the list is no sensible start.
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // QFontInfo reports the face the system actually resolved, so the family stored is a real
    // installed one.
    f.setFamily(QFontInfo(f).family());
    f.setPointSize(kNewTextPointSize);
    return f;
}

void TfrmWaterMark::suiFontCmbChange()
{
    // With no text the box is left alone. The preview copy still follows through the separate
    // currentFontChanged connection.
    if (edtFont->text().isEmpty())
        return;
    QFont f = edtFont->font();
    f.setFamily(suiFontCmb->currentFont().family());
    edtFont->setFont(f);
}

void TfrmWaterMark::suiFontSizeCmbChange()
{
    // A size list with no current item, as right after clear(), is ignored.
    if (edtFont->text().isEmpty() || suiFontSizeCmb->currentIndex() < 0)
        return;
    QFont f = edtFont->font();
    f.setPointSize(pickedSize());
    edtFont->setFont(f);
}

void TfrmWaterMark::suiColorBoxcmbChange()
{
    if (edtFont->text().isEmpty())
        return;
    setTextColour(pickedColor());
}

void TfrmWaterMark::btnClearTextClick()
{
    // Clearing fires textChanged, which disables the position sliders through edtFontChange and
    // refreshes the preview copy. The boxes are set by hand as well as the sliders.
    edtFont->clear();
    trcTextHoriz->setValue(0);
    trcTextVert->setValue(0);
    edtTextHoriz->setText(QStringLiteral("0"));
    edtTextVert->setText(QStringLiteral("0"));
}

// --- image page ---------------------------------------------------------------------------

void TfrmWaterMark::btnBrowsClick()
{
    OpenFilesRequest request;
    // The filter uses "description|pattern" form and offers only .bmp files.
    request.filter = QStringLiteral("Bitmap files (*.bmp)|*.bmp");
    request.multiple = false;
    const QStringList files = fileDialogs().openFiles(request);
    // A cancelled dialog returns an empty list and nothing changes.
    if (!files.isEmpty())
        edtAddImage->setText(files.first());
}

void TfrmWaterMark::edtAddImageChange()
{
    const bool any = !edtAddImage->text().isEmpty();
    trcImageHoriz->setEnabled(any);
    trcImageVert->setEnabled(any);
    trcImageAlpha->setEnabled(any);
}

void TfrmWaterMark::btnClearImageClick()
{
    // Hook is switched off while the four changes land, then put back to its earlier value, so a
    // preview that was not hooked stays unhooked.
    const bool hook = player_->Hook;
    player_->Hook = false;
    edtAddImage->clear();
    trcImageHoriz->setValue(0);
    trcImageVert->setValue(0);
    trcImageAlpha->setValue(kClearedImageAlpha);
    player_->Hook = hook;
}

// --- effect page --------------------------------------------------------------------------

void TfrmWaterMark::btnResetClick()
{
    // These become the job's values only if "&Ok" is pressed.
    trcBrightness->setValue(255);
    trcContrast->setValue(0);
    trcSaturation->setValue(255);
    trcExposure->setValue(0);
    chkProcessText->setChecked(false);
    chkProcessImage->setChecked(false);
}

// --- preview controls ---------------------------------------------------------------------

void TfrmWaterMark::spdBtnPlayClick()
{
    player_->Resume();
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(true);
    // The seek bar comes back only when the duration is known.
    trcPreview->setEnabled(duration_ > 0);
}

void TfrmWaterMark::spdBtnPauseClick()
{
    player_->Pause();
    spdBtnPause->setEnabled(false);
    spdBtnPlay->setEnabled(true);
}

void TfrmWaterMark::trcPreviewMouseUp()
{
    // Without a duration or a range there is nothing to seek in, and the division below would
    // fail.
    if (duration_ <= 0 || trcPreview->maximum() <= 0)
        return;
    const double part = double(trcPreview->value()) / trcPreview->maximum();
    // Value 90 of 360 is 0.25, so a duration of 60,000,000 seeks to 15,000,000. Any fraction is
    // truncated.
    player_->Seek(0, static_cast<std::int64_t>(std::trunc(part * double(duration_))));
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on an enabled seek bar seeks; every other event passes on
    // unchanged.
    if (watched == trcPreview && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && trcPreview->isEnabled()) {
        // Let the slider take its new value first, then seek to it.
        const bool handled = QDialog::eventFilter(watched, event);
        // Queued, so the call runs after the release has reached the slider and set its final
        // value.
        QMetaObject::invokeMethod(this, &TfrmWaterMark::trcPreviewMouseUp, Qt::QueuedConnection);
        return handled;
    }
    return QDialog::eventFilter(watched, event);
}

// --- closing ------------------------------------------------------------------------------

void TfrmWaterMark::btnOkClick()
{
    // Without a job the dialog still closes as accepted.
    TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    if (job) {
        job->WatermarkText = edtFont->text();
        const QFont f = edtFont->font();
        job->WatermarkFont.Name = f.family();
        // pointSize() is -1 for a font sized in pixels; the picker's size is stored then.
        job->WatermarkFont.Size = f.pointSize() > 0 ? f.pointSize() : pickedSize();
        // The colour comes from the picker, not from the box's palette.
        job->WatermarkFont.Color = pickedColor();
        job->WatermarkFont.Bold = f.bold();
        job->WatermarkFont.Italic = f.italic();
        job->WatermarkFont.Underline = f.underline();
        job->WatermarkFont.StrikeOut = f.strikeOut();

        // Positions come from the sliders as they stand now and the preview's picture size,
        // not from the last drawn frame: a slider moved while paused (or before the first
        // frame) still lands where it shows.
        const QSize size = FrameSize();
        // With side 1920, 30% gives 576. With no known size, a slider still at its stored 30%
        // keeps the stored pixel (never below 0); a slider moved to 40% gives 0.
        const auto pixel = [&](int side, int percent, int stored, int storedPercent) {
            if (side > 0)
                return percentOf(side, percent);
            // Without a preview the picture size is unknown: an unmoved slider keeps its
            // pixel position.
            return percent == storedPercent ? std::max(0, stored) : 0;
        };
        // Pixels are computed before the stored percentages are overwritten below, because the
        // lambda compares against the old ones.
        job->TextX = pixel(size.width(), trcTextHoriz->value(), job->TextX, job->TextHorzPos);
        job->TextY = pixel(size.height(), trcTextVert->value(), job->TextY, job->TextVertPos);
        job->ImageX = pixel(size.width(), trcImageHoriz->value(), job->ImageX, job->ImageHorzPos);
        job->ImageY = pixel(size.height(), trcImageVert->value(), job->ImageY, job->ImageVertPos);
        job->TextHorzPos = trcTextHoriz->value();
        job->TextVertPos = trcTextVert->value();
        job->ImageHorzPos = trcImageHoriz->value();
        job->ImageVertPos = trcImageVert->value();

        job->WatermarkImage = edtAddImage->text();
        job->ImageAlpha = trcImageAlpha->value();
        job->TransparentStyle = rbTransparent1->isChecked() ? 1 : 2;
        job->Brightness = trcBrightness->value();
        job->Contrast = trcContrast->value();
        job->Saturation = trcSaturation->value();
        job->Exposure = trcExposure->value();
        job->ProcessText = chkProcessText->isChecked();
        job->ProcessImage = chkProcessImage->isChecked();
    }
    // accept() runs done(), which stops the preview.
    accept();
}

void TfrmWaterMark::btnCancelClick()
{
    reject();
}

void TfrmWaterMark::done(int result)
{
    // Stops the player on every way out (Ok, Cancel, Escape, closing the window) before the base
    // class closes the dialog.
    stopPreview();
    QDialog::done(result);
}

} // namespace zelvo
