/*
 * Builds the watermark dialog's widgets at fixed positions: a preview group with a player, a seek
 * slider, play and pause buttons and two time labels, plus a text page, an image page and an
 * effects page. Each build method creates its widgets through named(), then connects them to the
 * dialog's handler slots or to small lambdas. Position and transparency sliders each copy their
 * value into a read-only box beside them, while effect sliders and spin boxes drive each other in
 * both directions. buildEffectPage ends by calling btnResetClick, so the effect controls start
 * from whatever values that handler sets. setColor selects a colour in the font colour list and
 * adds the colour first if it is not there.
 */
#include "frm_water_mark.h"

#include "dialog_controls.h"
#include "jobs/path_box.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

// The dialog's controls: the preview and the three pages, built once in the constructor.

namespace zelvo {
namespace {

// Every caption is 20 pixels high and 110 wide unless the caller passes a width; the parent owns
// the label, so callers may drop the returned pointer.
QLabel* caption(QWidget* parent, const char* text, int x, int y, int width = 110)
{
    auto* l = new QLabel(QLatin1String(text), parent);
    l->setGeometry(x, y, width, 20);
    return l;
}

// A 40 x 22 box that starts at "0", which matches the slider's starting value of 0 until the first
// valueChanged.
QLineEdit* numberBox(QWidget* parent, const char* name, int x, int y)
{
    auto* box = named(new QLineEdit(QStringLiteral("0"), parent), name, x, y, 40, 22);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignRight);
    // It only mirrors its slider: Tab goes from slider to slider.
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}

// A captioned slider with the number box that mirrors it; every position row is laid out so.
QSlider* sliderRow(QWidget* page, const char* text, const char* sliderName, const char* boxName,
                   int y, int max, QLineEdit*& box, bool percent = true)
{
    // The caption sits at y, the slider 22 pixels below it, the number box to the right at x 286,
    // and an optional "%" at x 330. The box comes back through the reference argument.
    caption(page, text, 10, y, 150);
    auto* slider = named(new QSlider(Qt::Horizontal, page), sliderName, 10, y + 22, 270, 22);
    box = numberBox(page, boxName, 286, y + 22);
    if (percent)
        caption(page, "%", 330, y + 24, 16);
    // The range starts at 0 and the value stays at 0, so no valueChanged fires here. The caller's
    // connection updates the box only when the value later changes.
    slider->setRange(0, max);
    return slider;
}

// The name is the text shown in the colour list; the colour is stored as that item's data, which
// setColor searches.
struct NamedColor {
    const char* name;
    QColor color;
};

// Sixteen colours, added to the font colour list in this order.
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

// Fills a 16 x 12 pixmap and draws a 1-pixel black border on its outermost pixels, so even a white
// swatch stands out from the list.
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

void TfrmWaterMark::buildPreview()
{
    grpPreview =
        named(new QGroupBox(QStringLiteral("Source Preview"), this), "grpPreview", 8, 8, 376, 352);
    // The time and the length each get a row of their own, so neither is cut.
    imgPreview = named(new TPlayerWidget(grpPreview), "imgPreview", 10, 22, 356, 247);
    trcPreview = named(new TJumpSlider(Qt::Horizontal, grpPreview), "trcPreview", 10, 274, 356, 22);
    // The slider starts disabled, and the dialog's own eventFilter receives its events.
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setEnabled(false);
    trcPreview->installEventFilter(this);
    // SeekOnSteps is given trcPreviewMouseUp as the callback to run for this slider.
    SeekOnSteps(trcPreview, this, [this] { trcPreviewMouseUp(); });
    // Play and pause start disabled; nothing in these build methods enables them.
    spdBtnPlay = named(new QToolButton(grpPreview), "spdBtnPlay", 10, 300, 26, 24);
    spdBtnPlay->setText(QStringLiteral("\u25B6"));
    spdBtnPlay->setToolTip(QStringLiteral("play"));
    spdBtnPause = named(new QToolButton(grpPreview), "spdBtnPause", 40, 300, 26, 24);
    spdBtnPause->setText(QStringLiteral("\u2759\u2759"));
    spdBtnPause->setToolTip(QStringLiteral("pause"));
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(false);
    // Both labels run from x 74 to 366, the same right edge as the player (10 + 356).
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
    // The QColor is stored as item data so setColor can find an entry by colour rather than by
    // name.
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

    // The text field holds both the watermark text and the chosen style, in its own font; every
    // edit reaches edtFontChange.
    edtFont = named(new QLineEdit(page), "edtFont", 10, 154, 340, 40);

    // Text positions run from 0 to 100 and carry a "%" caption.
    trcTextHoriz = sliderRow(page, "Horizontal Position:", "trcTextHoriz", "edtTextHoriz", 204, 100,
                             edtTextHoriz);
    trcTextVert =
        sliderRow(page, "Vertical Position:", "trcTextVert", "edtTextVert", 252, 100, edtTextVert);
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
        // Copies the field's current font, changes only this one property through the member
        // pointer and writes the font back, so the other style bits stay as they were.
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
    // The number box is the connection's context, so the connection ends when that box is
    // destroyed.
    connect(trcTextHoriz, &QSlider::valueChanged, edtTextHoriz,
            [this](int v) { edtTextHoriz->setText(QString::number(v)); });
    connect(trcTextVert, &QSlider::valueChanged, edtTextVert,
            [this](int v) { edtTextVert->setText(QString::number(v)); });
    connect(btnClearText, &QPushButton::clicked, this, &TfrmWaterMark::btnClearTextClick);
}

void TfrmWaterMark::buildImagePage(QWidget* page)
{
    caption(page, "Image:", 10, 12, 60);
    // The path box is read-only, so its text changes only from code; each change reaches
    // edtAddImageChange.
    edtAddImage = named(new TPathBox(page), "edtAddImage", 70, 10, 210, 24);
    edtAddImage->setReadOnly(true);
    btnBrows = named(new QPushButton(QStringLiteral("&Brows"), page), "btnBrows", 286, 9, 64, 26);

    trcImageHoriz = sliderRow(page, "Horizontal Position:", "trcImageHoriz", "edtImageHoriz", 46,
                              100, edtImageHoriz);
    trcImageVert = sliderRow(page, "Vertical Position:", "trcImageVert", "edtImageVert", 96, 100,
                             edtImageVert);
    // Transparency runs from 0 to 255 and shows no "%" caption.
    trcImageAlpha = sliderRow(page, "Transparency:", "trcImageAlpha", "edtImageAlpha", 146, 255,
                              edtImageAlpha, false);

    // Both radio buttons share the page as parent, so Qt makes them exclusive. Style 1 is checked
    // to begin with.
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
    // Each row names its widgets and points at the dialog members the loop fills in.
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
    // Rows sit 54 pixels apart, at y 10, 64, 118 and 172. After the loop y is 226, so the check
    // boxes land at 230.
    int y = 10;
    for (const Row& r : rows) {
        caption(page, r.label, 10, y, 150);
        QSlider* trc = named(new QSlider(Qt::Horizontal, page), r.slider, 10, y + 22, 260, 22);
        QSpinBox* sped = named(new QSpinBox(page), r.spin, 280, y + 21, 70, 24);
        trc->setRange(r.min, r.max);
        sped->setRange(r.min, r.max);
        trc->setSingleStep(1);
        sped->setSingleStep(1);
        // The two-way link does not loop, because setValue emits valueChanged only when the value
        // actually changes.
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
    // Called last, once every effect slider, spin box and check box member has been assigned.
    btnResetClick();
}

void TfrmWaterMark::setColor(const QColor& color)
{
    // findData compares the stored QColor values, so an equal colour matches a preset entry.
    int index = suiColorBoxcmb->findData(color);
    if (index < 0) {
        // A colour outside the list (set elsewhere) stays choosable rather than being lost.
        suiColorBoxcmb->addItem(swatch(color), color.name(), color);
        // The colour just added is the last item in the list.
        index = suiColorBoxcmb->count() - 1;
    }
    suiColorBoxcmb->setCurrentIndex(index);
}

} // namespace zelvo
