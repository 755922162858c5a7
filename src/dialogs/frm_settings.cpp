#include "frm_settings.h"

#include "dialog_keys.h"
#include "profiles/parameter_rows.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "profiles/format_catalog_list.h"
#include "profiles/parameter_panel.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>

namespace zelvo {

namespace {

const QString kSettings = QStringLiteral("settings");
constexpr int kListMaxHeight = 247;

// The dialog's catalog: picks without storing, opens on the dialog's own choice and
// drops down right below the format box.
class TSettingsCatalogList : public TFormatCatalogList {
public:
    TSettingsCatalogList(QLineEdit* edt1, QToolButton* imgbtn1, QListWidget* lst1,
                         std::function<QString()> settingsPath,
                         std::function<QString()> currentName, QObject* parent)
        : TFormatCatalogList(edt1, imgbtn1, lst1, nullptr, std::move(settingsPath), parent),
          currentName_(std::move(currentName))
    {
        setStoresChoice(false);
    }

protected:
    void placeAfterBuild() override { placeBelow(); }
    void placeOnClick() override { placeBelow(); }
    // Opening the list must not put the stored name back over a choice not yet stored.
    QString openingFormatName() const override { return currentName_(); }

private:
    void placeBelow()
    {
        const int rows = lst1_->count();
        const int height =
            rows * kRowHeight > kListMaxHeight ? kListMaxHeight : rows * kRowHeight + kRowHeight;
        QWidget* parent = lst1_->parentWidget();
        const QPoint left = parent->mapFromGlobal(edt1_->mapToGlobal(QPoint(0, edt1_->height())));
        const QPoint right =
            parent->mapFromGlobal(imgbtn1_->mapToGlobal(QPoint(imgbtn1_->width(), 0)));
        lst1_->setGeometry(left.x(), left.y(), qMax(right.x() - left.x(), edt1_->width()), height);
    }

    std::function<QString()> currentName_;
};

QLabel* label(QWidget* parent, const QString& text, int x, int y, int width)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, width, 21);
    return l;
}

} // namespace

TfrmSettings::TfrmSettings(std::function<QString()> settingsPath,
                           std::function<QString()> profilePath, QWidget* parent)
    : QDialog(parent), settingsPath_(std::move(settingsPath)), profilePath_(std::move(profilePath))
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);
    buildControls();

    catalogList = new TSettingsCatalogList(
        edt1, imgbtn1, lst1, settingsPath_, [this] { return formatName_; }, this);
    TParameterBoxes boxes;
    boxes.cmbVideoSize = cmbVideoSize;
    boxes.cmbVideoBitRate = cmbVideoBitRate;
    boxes.cmbFrameRate = cmbFrameRate;
    boxes.cmbVideoEncoder = cmbVideoEncoder;
    boxes.cmbZoom = cmbZoom;
    boxes.cmbSamplerate = cmbSamplerate;
    boxes.cmbAudioBitRate = cmbAudioBitRate;
    boxes.cmbAudioEncoder = cmbAudioEncoder;
    boxes.cmbChannel = cmbChannel;
    boxes.cmbVolume = cmbVolume;
    parameterPanel = new TParameterPanel(
        boxes, [this] { return formatCode_; }, settingsPath_, profilePath_, this);
    parameterPanel->setKeepsEdits(true);
    // The zoom box keeps the captions it is designed with.
    cmbZoom->clear();
    cmbZoom->addItems({QStringLiteral("Full screen"), QStringLiteral("Letterbox"),
                       QStringLiteral("Pan and Scan")});

    connect(catalogList, &TFormatCatalogList::entryChosen, this, &TfrmSettings::entryChosen);
    connect(edt1, &QLineEdit::textChanged, this, &TfrmSettings::edt1Change);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
    KeepEnterInReadOnlyBoxes(this);
}

void TfrmSettings::buildControls()
{
    setFixedSize(540, 300);

    label(this, QStringLiteral("Format:"), 12, 12, 60);
    edt1 = new QLineEdit(this);
    edt1->setObjectName(QStringLiteral("edt1"));
    edt1->setGeometry(76, 12, 420, 22);
    edt1->setTextMargins(4, 2, 0, 0);
    imgbtn1 = new QToolButton(this);
    imgbtn1->setObjectName(QStringLiteral("imgbtn1"));
    imgbtn1->setArrowType(Qt::DownArrow);
    imgbtn1->setGeometry(496, 12, 22, 22);

    struct Box {
        QComboBox** field;
        const char* name;
        const char* caption;
        bool editable;
    };
    auto fill = [](QGroupBox* group, std::initializer_list<Box> list) {
        QList<TParameterRow> rows;
        for (const Box& b : list) {
            auto* c = new QComboBox(group);
            c->setObjectName(QLatin1String(b.name));
            c->setEditable(b.editable);
            *b.field = c;
            rows.append({new QLabel(QLatin1String(b.caption), group), c});
        }
        LayOutParameterRows(group, rows);
    };
    // As in the main window, the audio group is the wider one.
    grpbxVideo = new QGroupBox(QStringLiteral("Video Options"), this);
    grpbxVideo->setObjectName(QStringLiteral("grpbxVideo"));
    grpbxVideo->setGeometry(10, 46, 244, 146);
    fill(grpbxVideo, {{&cmbVideoSize, "cmbVideoSize", "Frame Size:", true},
                      {&cmbVideoBitRate, "cmbVideoBitRate", "BitRate (Kbps):", true},
                      {&cmbFrameRate, "cmbFrameRate", "FrameRate (Fps):", false},
                      {&cmbVideoEncoder, "cmbVideoEncoder", "Encoder:", false},
                      {&cmbZoom, "cmbZoom", "Zoom:", false}});
    grpbxAudio = new QGroupBox(QStringLiteral("Audio Options"), this);
    grpbxAudio->setObjectName(QStringLiteral("grpbxAudio"));
    grpbxAudio->setGeometry(258, 46, 272, 146);
    fill(grpbxAudio, {{&cmbSamplerate, "cmbSamplerate", "SampleRate (Hz):", true},
                      {&cmbAudioBitRate, "cmbAudioBitRate", "BitRate (Kbps):", true},
                      {&cmbAudioEncoder, "cmbAudioEncoder", "Encoder:", false},
                      {&cmbChannel, "cmbChannel", "Channel:", false},
                      {&cmbVolume, "cmbVolume", "Volume:", false}});

    auto button = [this](const char* name, const QString& caption, int x) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 262, 80, 26);
        b->setAutoDefault(false);
        // A click must not take the focus: leaving a box on the way to "Cancel" would
        // report its typed text, and "Ok" runs the checks itself.
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    btnDefault = button("btnDefault", QStringLiteral("&Default"), 10);
    btnOk = button("btnOk", QStringLiteral("&Ok"), 360);
    btnOk->setDefault(true); // Enter accepts; Ok checks the box being edited itself
    btnCancel = button("btnCancel", QStringLiteral("&Cancel"), 450);

    // Created last so the open list lies over the groups.
    lst1 = new QListWidget(this);
    lst1->setObjectName(QStringLiteral("lst1"));
    lst1->setVisible(false);
}

void TfrmSettings::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

void TfrmSettings::FormShow()
{
    const IniFile ini(settingsPath_());
    formatCode_ = ini.readString(kSettings, QStringLiteral("FormatCode"), QStringLiteral("1"));
    formatName_ = ini.readString(kSettings, QStringLiteral("FormatName"),
                                 QStringLiteral("iPod Video MPEG-4"));
    {
        // The boxes are rebuilt once, below, whether or not the box text changes.
        const QSignalBlocker block(edt1);
        catalogList->BuildList();
    }
    rebuildBoxes();
}

void TfrmSettings::rebuildBoxes()
{
    parameterPanel->fillLists();
    parameterPanel->restoreByIndex();
    parameterPanel->enableGroups();
}

void TfrmSettings::edt1Change()
{
    rebuildBoxes();
}

void TfrmSettings::entryChosen(const QString& code, const QString& name)
{
    // Two entries may share a text; an unchanged box text raises no change.
    const bool sameTextOtherCode = edt1->text() == name && code != formatCode_;
    formatCode_ = code;
    formatName_ = name;
    if (sameTextOtherCode)
        rebuildBoxes();
}

void TfrmSettings::btnDefaultClick()
{
    const TProfileFile profile(profilePath_());
    auto select = [&](QComboBox* box, const char* key) {
        parameterPanel->selectIndex(box, profile.defaultIndex(formatCode_, QLatin1String(key)));
    };
    select(cmbVideoSize, "iVideoSize");
    select(cmbFrameRate, "iFrameRate");
    select(cmbVideoBitRate, "iVideoBitRate");
    select(cmbVideoEncoder, "iVideoEncoder");
    parameterPanel->selectIndex(cmbZoom, 0);
    select(cmbAudioBitRate, "iAudioBitRate");
    select(cmbChannel, "iChannel");
    select(cmbVolume, "iVolume");
    select(cmbSamplerate, "iSampleRate");
    select(cmbAudioEncoder, "iAudioEncoder");
}

void TfrmSettings::btnOkClick()
{
    // "Ok" can be reached without leaving the box being edited (a click does not move
    // the focus, nor do the shortcut and Enter): a value that would fail the leave
    // check is not stored.
    if (!parameterPanel->checkEditableBoxes())
        return;

    TKeyValues values;
    auto add = [&values](const char* key, const QString& value) {
        values.append({QLatin1String(key), value});
    };
    auto index = [this](QComboBox* box) {
        return QString::number(parameterPanel->chosenIndex(box));
    };
    add("Description", formatName_);
    add("iVideoSize", index(cmbVideoSize));
    add("iVideoBitRate", index(cmbVideoBitRate));
    add("iVideoEncoder", index(cmbVideoEncoder));
    add("iFrameRate", index(cmbFrameRate));
    add("iSampleRate", index(cmbSamplerate));
    add("iAudioBitRate", index(cmbAudioBitRate));
    add("iChannel", index(cmbChannel));
    add("iVolume", index(cmbVolume));
    add("iAudioEncoder", index(cmbAudioEncoder));
    add("paraVideoSize", cmbVideoSize->currentText());
    add("paraVideoBitRate", cmbVideoBitRate->currentText());
    add("paraFrameRate", cmbFrameRate->currentText());
    if (const QString zoom = zoomValue(cmbZoom->currentIndex()); !zoom.isEmpty())
        add("paraZoom", zoom);
    QString error;
    const QString videoEncoder = cmbVideoEncoder->currentText();
    if (const auto engine = videoEncoderEngineName(videoEncoder)) {
        add("paraVideoEncoder", *engine);
        if (isH264DisplayName(videoEncoder))
            values.append(h264ExtraKeys(TProfileFile(profilePath_()), formatCode_, &error));
    }
    add("paraSampleRate", cmbSamplerate->currentText());
    add("paraAudioBitRate", cmbAudioBitRate->currentText());
    if (const auto channel = channelValue(cmbChannel->currentText()))
        add("paraChannel", *channel);
    if (error.isEmpty() && cmbVolume->currentIndex() >= 0) {
        if (const auto volume = volumeValue(cmbVolume->currentText(), &error))
            add("paraVolume", *volume);
    }
    if (const auto engine = audioEncoderEngineName(cmbAudioEncoder->currentText()))
        add("paraAudioEncoder", *engine);

    // A value that cannot be read stores nothing at all, rather than half a profile.
    if (!error.isEmpty()) {
        prompts().ask(
            {error + QLatin1Char('.'), applicationTitle(), PromptIcon::Error, PromptButton::Ok});
        return;
    }

    // Keys the boxes do not cover (a profile without a volume list) get the profile's
    // own defaults first, as in the main panel.
    parameterPanel->seedProfile();
    IniFile settings(settingsPath_());
    if (!settings.writeStrings(formatSectionName(formatCode_), values))
        return; // reported by the file layer; the edits stay in the boxes
    catalogList->SaveCategoryStates();
    if (!settings.writeStrings(kSettings, {{QStringLiteral("FormatName"), formatName_},
                                           {QStringLiteral("FormatCode"), formatCode_}}))
        return;
    accept();
}

} // namespace zelvo
