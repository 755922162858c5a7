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

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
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

constexpr int kClearedImageAlpha = 125;
constexpr int kNewTextPointSize = 12;

QLabel* caption(QWidget* parent, const char* text, int x, int y, int width = 110)
{
    auto* l = new QLabel(QLatin1String(text), parent);
    l->setGeometry(x, y, width, 20);
    return l;
}

QLineEdit* numberBox(QWidget* parent, const char* name, int x, int y)
{
    auto* box = named(new QLineEdit(QStringLiteral("0"), parent), name, x, y, 40, 22);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignRight);
    // It only mirrors its slider: Tab goes from slider to slider.
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}

// Only the arrows change a spin edit; typed digits are ignored.
void arrowsOnly(QSpinBox* spin)
{
    if (auto* edit = spin->findChild<QLineEdit*>())
        edit->setReadOnly(true);
}

// A percentage of a frame side in whole pixels, exact for every size (no rounding of
// position / 100 first).
int percentOf(int side, int percent)
{
    return static_cast<int>(static_cast<std::int64_t>(side) * std::clamp(percent, 0, 100) / 100);
}

struct NamedColor {
    const char* name;
    QColor color;
};

const NamedColor kColors[] = {
    {"Black", QColor(0, 0, 0)},        {"Maroon", QColor(128, 0, 0)},
    {"Green", QColor(0, 128, 0)},      {"Olive", QColor(128, 128, 0)},
    {"Navy", QColor(0, 0, 128)},       {"Purple", QColor(128, 0, 128)},
    {"Teal", QColor(0, 128, 128)},     {"Gray", QColor(128, 128, 128)},
    {"Silver", QColor(192, 192, 192)}, {"Red", QColor(255, 0, 0)},
    {"Lime", QColor(0, 255, 0)},       {"Yellow", QColor(255, 255, 0)},
    {"Blue", QColor(0, 0, 255)},       {"Fuchsia", QColor(255, 0, 255)},
    {"Aqua", QColor(0, 255, 255)},     {"White", QColor(255, 255, 255)},
};

QIcon swatch(const QColor& color)
{
    QPixmap p(16, 12);
    p.fill(color);
    QPainter painter(&p);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, 15, 11);
    return QIcon(p);
}

} // namespace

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
    setTabOrder(trcPreview, spdBtnPlay);
    setTabOrder(spdBtnPlay, spdBtnPause);

    // Every change of a control reaches the preview's copy of the settings.
    for (QSlider* s : findChildren<QSlider*>())
        if (s != trcPreview)
            connect(s, &QSlider::valueChanged, this, &TfrmWaterMark::updatePreviewSettings);
    for (QCheckBox* c : findChildren<QCheckBox*>())
        connect(c, &QCheckBox::toggled, this, &TfrmWaterMark::updatePreviewSettings);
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
    player_->OnPosition = [this](void* s, std::int64_t pts) { FFPlayerPosition(s, pts); };
    player_->OnState = [this](void* s, TPlayState st) { FFPlayerState(s, st); };
    player_->OnHook = [this](void* s, TBitmap* b, std::int64_t pts) { FFPlayerHook(s, b, pts); };
    KeepEnterInReadOnlyBoxes(this);
}

TfrmWaterMark::~TfrmWaterMark()
{
    // The hook uses this dialog's members and the player draws into imgPreview: both must
    // be quiet before any of them goes.
    stopPreview();
    player_.reset();
}

void TfrmWaterMark::buildPreview()
{
    grpPreview =
        named(new QGroupBox(QStringLiteral("Source Preview"), this), "grpPreview", 8, 8, 376, 352);
    // The time and the length each get a row of their own, so neither is cut.
    imgPreview = named(new TPlayerWidget(grpPreview), "imgPreview", 10, 22, 356, 247);
    trcPreview = named(new TJumpSlider(Qt::Horizontal, grpPreview), "trcPreview", 10, 274, 356, 22);
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setEnabled(false);
    trcPreview->installEventFilter(this);
    spdBtnPlay = named(new QToolButton(grpPreview), "spdBtnPlay", 10, 300, 26, 24);
    spdBtnPlay->setText(QStringLiteral("\u25B6"));
    spdBtnPlay->setToolTip(QStringLiteral("play"));
    spdBtnPause = named(new QToolButton(grpPreview), "spdBtnPause", 40, 300, 26, 24);
    spdBtnPause->setText(QStringLiteral("\u2759\u2759"));
    spdBtnPause->setToolTip(QStringLiteral("pause"));
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(false);
    lblPTS = named(new QLabel(QStringLiteral("Play Time"), grpPreview), "lblPTS", 74, 302, 292, 20);
    lblLength =
        named(new QLabel(QStringLiteral("Length"), grpPreview), "lblLength", 74, 324, 292, 20);
    connect(spdBtnPlay, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPlayClick);
    connect(spdBtnPause, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPauseClick);
}

void TfrmWaterMark::buildTextPage(QWidget* page)
{
    caption(page, "Font:", 10, 12);
    suiFontCmb = named(new QFontComboBox(page), "suiFontCmb", 120, 10, 230, 24);
    caption(page, "Font Size:", 10, 42);
    suiFontSizeCmb = named(new QComboBox(page), "suiFontSizeCmb", 120, 40, 80, 24);
    caption(page, "Font Color:", 10, 72);
    suiColorBoxcmb = named(new QComboBox(page), "suiColorBoxcmb", 120, 70, 140, 24);
    for (const NamedColor& c : kColors)
        suiColorBoxcmb->addItem(swatch(c.color), QLatin1String(c.name), c.color);

    caption(page, "Font Style:", 10, 102);
    suiChkBold = named(new QCheckBox(QStringLiteral("Bold"), page), "suiChkBold", 120, 100, 60, 22);
    suiChkItalic =
        named(new QCheckBox(QStringLiteral("Italic"), page), "suiChkItalic", 180, 100, 60, 22);
    suiChkUnderline = named(new QCheckBox(QStringLiteral("Underline"), page), "suiChkUnderline",
                            120, 124, 90, 22);
    suiChkStrikeOut = named(new QCheckBox(QStringLiteral("StrikeOut"), page), "suiChkStrikeOut",
                            220, 124, 90, 22);

    edtFont = named(new QLineEdit(page), "edtFont", 10, 154, 340, 40);

    caption(page, "Horizontal Position:", 10, 204, 150);
    trcTextHoriz = named(new QSlider(Qt::Horizontal, page), "trcTextHoriz", 10, 226, 270, 22);
    edtTextHoriz = numberBox(page, "edtTextHoriz", 286, 226);
    caption(page, "%", 330, 228, 16);
    caption(page, "Vertical Position:", 10, 252, 150);
    trcTextVert = named(new QSlider(Qt::Horizontal, page), "trcTextVert", 10, 274, 270, 22);
    edtTextVert = numberBox(page, "edtTextVert", 286, 274);
    caption(page, "%", 330, 276, 16);
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    btnClearText = named(new QPushButton(QStringLiteral("Clear Text"), page), "btnClearText", 250,
                         298, 100, 24);

    connect(edtFont, &QLineEdit::textChanged, this, &TfrmWaterMark::edtFontChange);
    connect(suiFontCmb, &QFontComboBox::currentFontChanged, this, &TfrmWaterMark::suiFontCmbChange);
    connect(suiFontSizeCmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::suiFontSizeCmbChange);
    connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::suiColorBoxcmbChange);
    // A style box sets its bit of the text's font whether or not there is a text.
    const auto styleBox = [this](QCheckBox* box, void (QFont::*set)(bool)) {
        connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
            QFont f = edtFont->font();
            (f.*set)(on);
            edtFont->setFont(f);
        });
    };
    styleBox(suiChkBold, &QFont::setBold);
    styleBox(suiChkItalic, &QFont::setItalic);
    styleBox(suiChkUnderline, &QFont::setUnderline);
    styleBox(suiChkStrikeOut, &QFont::setStrikeOut);
    connect(trcTextHoriz, &QSlider::valueChanged, edtTextHoriz,
            [this](int v) { edtTextHoriz->setText(QString::number(v)); });
    connect(trcTextVert, &QSlider::valueChanged, edtTextVert,
            [this](int v) { edtTextVert->setText(QString::number(v)); });
    connect(btnClearText, &QPushButton::clicked, this, &TfrmWaterMark::btnClearTextClick);
}

void TfrmWaterMark::buildImagePage(QWidget* page)
{
    caption(page, "Image:", 10, 12, 60);
    edtAddImage = named(new TPathBox(page), "edtAddImage", 70, 10, 210, 24);
    edtAddImage->setReadOnly(true);
    btnBrows = named(new QPushButton(QStringLiteral("&Brows"), page), "btnBrows", 286, 9, 64, 26);

    caption(page, "Horizontal Position:", 10, 46, 150);
    trcImageHoriz = named(new QSlider(Qt::Horizontal, page), "trcImageHoriz", 10, 68, 270, 22);
    edtImageHoriz = numberBox(page, "edtImageHoriz", 286, 68);
    caption(page, "%", 330, 70, 16);
    caption(page, "Vertical Position:", 10, 96, 150);
    trcImageVert = named(new QSlider(Qt::Horizontal, page), "trcImageVert", 10, 118, 270, 22);
    edtImageVert = numberBox(page, "edtImageVert", 286, 118);
    caption(page, "%", 330, 120, 16);
    caption(page, "Transparency:", 10, 146, 150);
    trcImageAlpha = named(new QSlider(Qt::Horizontal, page), "trcImageAlpha", 10, 168, 270, 22);
    edtImageAlpha = numberBox(page, "edtImageAlpha", 286, 168);
    trcImageHoriz->setRange(0, 100);
    trcImageVert->setRange(0, 100);
    trcImageAlpha->setRange(0, 255);

    rbTransparent1 = named(new QRadioButton(QStringLiteral("Transparent style 1"), page),
                           "rbTransparent1", 10, 204, 160, 22);
    rbTransparent2 = named(new QRadioButton(QStringLiteral("Transparent style 2"), page),
                           "rbTransparent2", 180, 204, 160, 22);
    rbTransparent1->setChecked(true);
    btnClearImage = named(new QPushButton(QStringLiteral("Clear Image"), page), "btnClearImage",
                          250, 298, 100, 24);

    connect(btnBrows, &QPushButton::clicked, this, &TfrmWaterMark::btnBrowsClick);
    connect(edtAddImage, &QLineEdit::textChanged, this, &TfrmWaterMark::edtAddImageChange);
    connect(trcImageHoriz, &QSlider::valueChanged, edtImageHoriz,
            [this](int v) { edtImageHoriz->setText(QString::number(v)); });
    connect(trcImageVert, &QSlider::valueChanged, edtImageVert,
            [this](int v) { edtImageVert->setText(QString::number(v)); });
    connect(trcImageAlpha, &QSlider::valueChanged, edtImageAlpha,
            [this](int v) { edtImageAlpha->setText(QString::number(v)); });
    connect(btnClearImage, &QPushButton::clicked, this, &TfrmWaterMark::btnClearImageClick);
}

void TfrmWaterMark::buildEffectPage(QWidget* page)
{
    struct Row {
        const char* label;
        const char* slider;
        const char* spin;
        QSlider** trc;
        QSpinBox** sped;
        int min, max;
    };
    const Row rows[] = {
        {"Brightness:", "trcBrightness", "spedtBrightness", &trcBrightness, &spedtBrightness, 0,
         512},
        {"Contrast:", "trcContrast", "spedtContrast", &trcContrast, &spedtContrast, -100, 100},
        {"Saturation:", "trcSaturation", "spedtSaturation", &trcSaturation, &spedtSaturation, 0,
         512},
        {"Exposure:", "trcExposure", "spedtExposure", &trcExposure, &spedtExposure, -255, 512},
    };
    int y = 10;
    for (const Row& r : rows) {
        caption(page, r.label, 10, y, 150);
        QSlider* trc = named(new QSlider(Qt::Horizontal, page), r.slider, 10, y + 22, 260, 22);
        QSpinBox* sped = named(new QSpinBox(page), r.spin, 280, y + 21, 70, 24);
        trc->setRange(r.min, r.max);
        sped->setRange(r.min, r.max);
        trc->setSingleStep(1);
        sped->setSingleStep(1);
        connect(trc, &QSlider::valueChanged, sped, &QSpinBox::setValue);
        connect(sped, &QSpinBox::valueChanged, trc, &QSlider::setValue);
        *r.trc = trc;
        *r.sped = sped;
        y += 54;
    }
    chkProcessText = named(new QCheckBox(QStringLiteral("Process  Added Text"), page),
                           "chkProcessText", 10, y + 4, 170, 22);
    chkProcessImage = named(new QCheckBox(QStringLiteral("Process  Added Image"), page),
                            "chkProcessImage", 180, y + 4, 170, 22);
    btnReset = named(new QPushButton(QStringLiteral("Reset"), page), "btnReset", 250, 298, 100, 24);
    connect(btnReset, &QPushButton::clicked, this, &TfrmWaterMark::btnResetClick);
    btnResetClick();
}

void TfrmWaterMark::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

void TfrmWaterMark::setPosition(QSlider* slider, QLineEdit* box, int value)
{
    slider->setValue(value <= 0 ? 0 : value);
    box->setText(QString::number(slider->value()));
}

void TfrmWaterMark::setColor(const QColor& color)
{
    int index = suiColorBoxcmb->findData(color);
    if (index < 0) {
        // A colour outside the list (set elsewhere) stays choosable rather than being lost.
        suiColorBoxcmb->addItem(swatch(color), color.name(), color);
        index = suiColorBoxcmb->count() - 1;
    }
    suiColorBoxcmb->setCurrentIndex(index);
}

QColor TfrmWaterMark::pickedColor() const
{
    const QVariant v = suiColorBoxcmb->currentData();
    return v.isValid() ? v.value<QColor>() : QColor(0, 0, 0);
}

int TfrmWaterMark::pickedSize() const
{
    bool ok = false;
    const int size = suiFontSizeCmb->currentText().toInt(&ok);
    return ok && size > 0 ? size : 7;
}

void TfrmWaterMark::FormShow()
{
    filling_ = true;
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    trcImageHoriz->setRange(0, 100);
    trcImageVert->setRange(0, 100);
    trcImageAlpha->setRange(0, 255);
    for (QSpinBox* s : {spedtBrightness, spedtContrast, spedtSaturation, spedtExposure})
        arrowsOnly(s);

    suiFontSizeCmb->clear();
    for (int size = 7; size <= 70; ++size)
        suiFontSizeCmb->addItem(QString::number(size));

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
        cropTop_ = job->CropTop;
        cropLeft_ = job->CropLeft;
        cropBottom_ = job->CropBottom;
        cropRight_ = job->CropRight;

        if (!job->WatermarkText.isEmpty()) {
            const TWatermarkFont& wf = job->WatermarkFont;
            edtFont->setText(job->WatermarkText);
            QFont f = edtFont->font();
            f.setFamily(wf.Name);
            f.setPointSize(std::max(1, wf.Size));
            edtFont->setFont(f);
            suiFontCmb->setCurrentFont(QFont(wf.Name));
            suiFontSizeCmb->setCurrentIndex(suiFontSizeCmb->findText(QString::number(wf.Size)));
            setColor(wf.Color);
            setTextColour(pickedColor());
            suiChkBold->setChecked(wf.Bold);
            suiChkItalic->setChecked(wf.Italic);
            suiChkUnderline->setChecked(wf.Underline);
            suiChkStrikeOut->setChecked(wf.StrikeOut);
        } else {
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
        setWindowTitle(WaterMarkCaption(job->SourceFile));
    }
    filling_ = false;
    edtAddImageChange();
    edtFontChange();
    updatePreviewSettings();
    if (job)
        startPreview();
}

void TfrmWaterMark::startPreview()
{
    if (!player_->AVLibLoaded() && !player_->LoadAVLib(libAVFolder_)) {
        // No preview; every value can still be edited and stored.
        FFLogger().Log(this, llError, player_->LastErrMsg());
        return;
    }
    const TlvFilesRecord* job = selection_.job();
    if (!job)
        return;
    if (player_->Open(job->SourceFile, imgPreview)) {
        spdBtnPlay->setEnabled(false);
        spdBtnPause->setEnabled(true);
    }
}

void TfrmWaterMark::stopPreview()
{
    if (!player_)
        return;
    player_->Hook = false;
    player_->Stop(true);
}

// --- player events ------------------------------------------------------------------------

void TfrmWaterMark::FFPlayerFileOpen(void*, std::int64_t duration, int frameWidth, int frameHeight,
                                     int& screenWidth, int& screenHeight)
{
    screenWidth = imgPreview->width();
    screenHeight = imgPreview->height();
    player_->Hook = true;
    duration_ = duration;
    {
        std::lock_guard lock(previewMutex_);
        if (frameWidth > 0 && frameHeight > 0)
            frameSize_ = QSize(frameWidth, frameHeight);
    }
    lblLength->setText(QStringLiteral("Duration:    ") + FormatDuration(duration));
    lblPTS->setText(QStringLiteral("0.0"));
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setRange(0, std::max(1, trcPreview->width()));
    trcPreview->setValue(0);
    trcPreview->setEnabled(duration > 0);
}

void TfrmWaterMark::FFPlayerPosition(void*, std::int64_t pts)
{
    lblPTS->setText(QStringLiteral("Time:    ") + FormatDuration(pts));
}

void TfrmWaterMark::FFPlayerState(void*, TPlayState state)
{
    if (state != psEnd)
        return;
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
        p = preview_;
    }
    QImage& frame = bitmap->image;
    const int w = frame.width(), h = frame.height();
    TEffectSettings& e = p.Effects;
    e.TextX = percentOf(w, p.TextHorz);
    e.TextY = percentOf(h, p.TextVert);
    e.ImageX = percentOf(w, p.ImageHorz);
    e.ImageY = percentOf(h, p.ImageVert);
    {
        // "&Ok" measures the positions on this size.
        std::lock_guard lock(previewMutex_);
        frameSize_ = QSize(w, h);
    }
    // An overlay that cannot be read throws; the player logs it and shows the plain picture.
    ApplyEffects(frame, e);

    // The crop outline goes on last so the effects never touch it.
    const int x1 = p.CropLeft + 1, y1 = p.CropTop + 1;
    const int x2 = w - p.CropRight - 2, y2 = h - p.CropBottom - 2;
    if (x2 > x1 && y2 > y1) {
        QPainter painter(&frame);
        painter.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
    }
}

QSize TfrmWaterMark::FrameSize() const
{
    std::lock_guard lock(previewMutex_);
    return frameSize_;
}

void TfrmWaterMark::updatePreviewSettings()
{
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
    std::lock_guard lock(previewMutex_);
    preview_ = std::move(p);
}

// --- text page ----------------------------------------------------------------------------

void TfrmWaterMark::edtFontChange()
{
    if (filling_)
        return;
    const bool any = !edtFont->text().isEmpty();
    trcTextHoriz->setEnabled(any);
    trcTextVert->setEnabled(any);
    if (!any)
        return;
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
    f.setFamily(QFontInfo(f).family());
    f.setPointSize(kNewTextPointSize);
    return f;
}

void TfrmWaterMark::suiFontCmbChange()
{
    if (edtFont->text().isEmpty())
        return;
    QFont f = edtFont->font();
    f.setFamily(suiFontCmb->currentFont().family());
    edtFont->setFont(f);
}

void TfrmWaterMark::suiFontSizeCmbChange()
{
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
    request.filter = QStringLiteral("Bitmap files (*.bmp)|*.bmp");
    request.multiple = false;
    const QStringList files = fileDialogs().openFiles(request);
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
    if (duration_ <= 0 || trcPreview->maximum() <= 0)
        return;
    const double part = double(trcPreview->value()) / trcPreview->maximum();
    player_->Seek(0, static_cast<std::int64_t>(std::trunc(part * double(duration_))));
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == trcPreview && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && trcPreview->isEnabled()) {
        // Let the slider take its new value first, then seek to it.
        const bool handled = QDialog::eventFilter(watched, event);
        QMetaObject::invokeMethod(this, &TfrmWaterMark::trcPreviewMouseUp, Qt::QueuedConnection);
        return handled;
    }
    return QDialog::eventFilter(watched, event);
}

// --- closing ------------------------------------------------------------------------------

void TfrmWaterMark::btnOkClick()
{
    TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    if (job) {
        job->WatermarkText = edtFont->text();
        const QFont f = edtFont->font();
        job->WatermarkFont.Name = f.family();
        job->WatermarkFont.Size = f.pointSize() > 0 ? f.pointSize() : pickedSize();
        job->WatermarkFont.Color = pickedColor();
        job->WatermarkFont.Bold = f.bold();
        job->WatermarkFont.Italic = f.italic();
        job->WatermarkFont.Underline = f.underline();
        job->WatermarkFont.StrikeOut = f.strikeOut();

        // Positions come from the sliders as they stand now and the preview's picture size,
        // not from the last drawn frame: a slider moved while paused (or before the first
        // frame) still lands where it shows.
        const QSize size = FrameSize();
        const auto pixel = [&](int side, int percent, int stored, int storedPercent) {
            if (side > 0)
                return percentOf(side, percent);
            // Without a preview the picture size is unknown: an unmoved slider keeps its
            // pixel position.
            return percent == storedPercent ? std::max(0, stored) : 0;
        };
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
    accept();
}

void TfrmWaterMark::btnCancelClick()
{
    reject();
}

void TfrmWaterMark::done(int result)
{
    stopPreview();
    QDialog::done(result);
}

} // namespace zelvo
