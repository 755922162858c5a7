/*
 * Builds the preferences dialog at fixed pixel positions, fills every control from the settings
 * file each time the program shows it, and writes them all back in one batch on "&Ok". settings_
 * opens the file afresh for each read or write, so FormShow, btnBrowsClick, btnOpenClick and
 * btnOkClick each see the file as it is at that moment. FormShow and the four click handlers
 * together keep each snapshot pair (sizes, formats) with at least one box checked. The JPEG slider
 * and spin box mirror each other and are enabled only while JPG is checked. The priority radios
 * sit in a button group whose ids equal the stored values 0..3.
 */
#include "frm_preference.h"

#include "dialog_controls.h"
#include "dialog_keys.h"
#include "jobs/convert_at_once.h"
#include "jobs/path_box.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryFile>

#include <algorithm>

namespace zelvo {
namespace {

// Section holding every key below; btnOkClick also writes convertAtOnceKey() into it.
const QString kSettings = QStringLiteral("settings");
const QString kSnapOutPutDir = QStringLiteral("SnapOutPutDir");
const QString kSnapFullSize = QStringLiteral("snapFullSize");
const QString kSnapSmallSize = QStringLiteral("snapSmallSize");
const QString kSnapBmp = QStringLiteral("snapBmp");
const QString kSnapJpg = QStringLiteral("snapJpg");
const QString kJpgCmp = QStringLiteral("jpgCmp");
const QString kPriority = QStringLiteral("priority");
const QString kKeepJobList = QStringLiteral("KeepJobList");
const QString kSegmentMinutes = QStringLiteral("SegmentMinutes");
// Used when the key is missing on showing, and by "&Default".
constexpr int kDefaultSegmentMinutes = 10;

constexpr int kDefaultQuality = 30;
// Matches the button-group id of rdNormal, which is the second radio built below.
constexpr int kDefaultPriority = 1; // "Normal"

// Writes "1" or "0", which FormShow reads back as checked only for exactly 1.
QString flag(const QCheckBox* box)
{
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// Whether a snapshot could be saved there: the folder exists and a file can be created in
// it (root passes every permission check, so asking the file system is the honest test).
bool canWriteInto(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    // The XXXXXX part makes the name unique, and QTemporaryFile removes the file when probe goes
    // out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".zelvo-write-test-XXXXXX")));
    // The test is whether open() really creates the file; it fails on a permission error or a
    // read-only file system.
    return probe.open();
}

} // namespace

TfrmPreference::TfrmPreference(std::function<IniFile()> settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings))
{
    setObjectName(QStringLiteral("frmPreference"));
    setWindowTitle(QStringLiteral("Preference"));
    setModal(true);
    // Every control below is placed at absolute coordinates, so the size cannot change.
    setFixedSize(420, 384);

    lblSnapDirectory = named(new QLabel(QStringLiteral("Snapshot folder:"), this),
                             "lblSnapDirectory", 12, 14, 96, 21);
    // The caption takes what its text needs; the folder box the rest up to the buttons.
    lblSnapDirectory->resize(lblSnapDirectory->sizeHint().width(), 21);
    // Example: a caption 90 wide spans x 12..101, right() is 101, boxLeft is 106, and the box is
    // 178 wide, ending at 283, just before "&Brows" at 288.
    const int boxLeft = lblSnapDirectory->geometry().right() + 5;
    edtSnapDirectory =
        named(new TPathBox(this), "edtSnapDirectory", boxLeft, 14, 284 - boxLeft, 21);
    // The folder changes only through "&Brows" or "&Default", never by typing.
    edtSnapDirectory->setReadOnly(true);
    QPalette light = edtSnapDirectory->palette();
    // Painting the base in Midlight sets the read-only box apart from editable ones.
    light.setColor(QPalette::Base, light.color(QPalette::Midlight));
    edtSnapDirectory->setPalette(light);
    btnBrows = named(new QPushButton(QStringLiteral("&Brows"), this), "btnBrows", 288, 12, 60, 25);
    btnOpen = named(new QPushButton(QStringLiteral("&Open"), this), "btnOpen", 350, 12, 60, 25);

    ckFullSize =
        named(new QCheckBox(QStringLiteral("Full Size"), this), "ckFullSize", 16, 50, 90, 21);
    ckSmallSize =
        named(new QCheckBox(QStringLiteral("Small Size"), this), "ckSmallSize", 112, 50, 90, 21);
    ckBmp = named(new QCheckBox(QStringLiteral("BMP"), this), "ckBmp", 224, 50, 80, 21);
    ckJpg = named(new QCheckBox(QStringLiteral("JPG"), this), "ckJpg", 310, 50, 80, 21);

    lblCmp = named(new QLabel(QStringLiteral("Jpg Compression Quality:"), this), "lblCmp", 16, 84,
                   300, 21);
    trcCmp = named(new QSlider(Qt::Horizontal, this), "trcCmp", 16, 108, 310, 30);
    trcCmp->setTickPosition(QSlider::TicksBelow);
    trcCmp->setTickInterval(10);
    trcCmp->setPageStep(10);
    spedCmp = named(new QSpinBox(this), "spedCmp", 336, 110, 60, 22);
    spedCmp->setToolTip(
        QStringLiteral("JPEG quality: higher values give better pictures and larger "
                       "files (minimum 1, maximum 100)."));
    // Only the arrows change the value; typed digits are ignored.
    if (auto* edit = spedCmp->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    // Both ranges are equal, so the mirroring connections never clamp one control against the
    // other.
    trcCmp->setRange(1, 100);
    spedCmp->setRange(1, 100);
    lblCmpNote = named(
        new QLabel(QStringLiteral("(The higher the value, the better the image quality.)"), this),
        "lblCmpNote", 16, 140, 380, 21);

    rdGrpPriority = named(new QGroupBox(QStringLiteral("Work priority"), this), "rdGrpPriority", 12,
                          174, 396, 60);
    priorityGroup_ = new QButtonGroup(this);
    // Parallel arrays. Index i is the radio's group id and also its stored priority, so the order
    // must stay Idle, Normal, Lower, Lowest.
    QRadioButton** radios[] = {&rdIdle, &rdNormal, &rdLower, &rdLowest};
    const char* radioNames[] = {"rdIdle", "rdNormal", "rdLower", "rdLowest"};
    const char* radioTexts[] = {"Idle", "Normal", "Lower", "Lowest"};
    for (int i = 0; i < 4; ++i) {
        *radios[i] = named(new QRadioButton(QLatin1String(radioTexts[i]), rdGrpPriority),
                           radioNames[i], 12 + 96 * i, 26, 90, 21);
        // Using i as the id lets checkedId() and button() translate directly to and from the
        // stored value.
        priorityGroup_->addButton(*radios[i], i);
    }

    lblConvertAtOnce =
        named(new QLabel(QStringLiteral("Convert"), this), "lblConvertAtOnce", 16, 244, 56, 22);
    spedConvertAtOnce = named(new QSpinBox(this), "spedConvertAtOnce", 74, 244, 56, 22);
    // The upper bound comes from maxConvertAtOnce(); the lower bound of 1 means there is always at
    // least one conversion.
    spedConvertAtOnce->setRange(1, maxConvertAtOnce());
    spedConvertAtOnce->setToolTip(
        QStringLiteral("How many files are converted at the same time (at most one per core)."));
    lblConvertAtOnce->setBuddy(spedConvertAtOnce);
    lblConvertAtOnceFiles = named(new QLabel(QStringLiteral("files at once"), this),
                                  "lblConvertAtOnceFiles", 136, 244, 200, 22);

    ckKeepJobList = named(
        new QCheckBox(QStringLiteral("&Keep the file list when the program closes"), this),
        "ckKeepJobList", 16, 274, 390, 21);
    ckKeepJobList->setToolTip(
        QStringLiteral("The list is always kept while the program runs, so that a crash or "
                       "a power cut loses nothing; this keeps it after Exit too."));
    lblSegmentMinutes = named(new QLabel(QStringLiteral("&Resumable above"), this),
                              "lblSegmentMinutes", 16, 304, 100, 22);
    lblSegmentMinutes->resize(lblSegmentMinutes->sizeHint().width(), 22);
    spedSegmentMinutes = named(new QSpinBox(this), "spedSegmentMinutes",
                               lblSegmentMinutes->geometry().right() + 6, 304, 56, 22);
    // The range runs from 0 to one day (1440 minutes).
    spedSegmentMinutes->setRange(0, 24 * 60);
    spedSegmentMinutes->setToolTip(
        QStringLiteral("Files whose output is longer than this are converted in pieces that "
                       "an interrupted conversion resumes from (0: never)."));
    // The caption's "&R" mnemonic moves the focus to the spin box.
    lblSegmentMinutes->setBuddy(spedSegmentMinutes);
    lblSegmentMinutesUnit =
        named(new QLabel(QStringLiteral("minutes of output (0: never)"), this),
              "lblSegmentMinutesUnit", spedSegmentMinutes->geometry().right() + 6, 304, 220, 22);

    btnDefault =
        named(new QPushButton(QStringLiteral("&Default"), this), "btnDefault", 12, 342, 88, 26);
    btnOk = named(new QPushButton(QStringLiteral("&Ok"), this), "btnOk", 222, 342, 88, 26);
    // Enter in the dialog triggers "&Ok".
    btnOk->setDefault(true);
    btnCancel =
        named(new QPushButton(QStringLiteral("&Cancel"), this), "btnCancel", 320, 342, 88, 26);

    // These use clicked, not toggled, so a setChecked from FormShow or "&Default" does not run the
    // pair checks.
    connect(ckFullSize, &QCheckBox::clicked, this, &TfrmPreference::ckFullSizeClick);
    connect(ckSmallSize, &QCheckBox::clicked, this, &TfrmPreference::ckSmallSizeClick);
    connect(ckBmp, &QCheckBox::clicked, this, &TfrmPreference::ckBmpClick);
    connect(ckJpg, &QCheckBox::clicked, this, &TfrmPreference::ckJpgClick);
    // However "JPG" changes (click, showing, "&Default"), the quality follows it.
    connect(ckJpg, &QCheckBox::toggled, this, [this](bool on) {
        trcCmp->setEnabled(on);
        spedCmp->setEnabled(on);
    });
    // The two connections cannot loop: setValue with the value already held emits no valueChanged.
    connect(trcCmp, &QSlider::valueChanged, spedCmp, &QSpinBox::setValue);
    connect(spedCmp, &QSpinBox::valueChanged, trcCmp, &QSlider::setValue);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);
    KeepEnterInReadOnlyBoxes(this);
}

int TfrmPreference::priorityIndex() const
{
    // checkedId() is -1 when no radio is checked, for example before the first showing.
    const int id = priorityGroup_->checkedId();
    return id < 0 ? kDefaultPriority : id;
}

void TfrmPreference::setPriorityIndex(int index)
{
    // button() returns null for an index outside 0..3, and the call then does nothing.
    if (QAbstractButton* b = priorityGroup_->button(index))
        b->setChecked(true);
}

void TfrmPreference::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only a show() from the program reloads. Restoring a minimized window is spontaneous, so it
    // keeps any unsaved edits.
    if (!e->spontaneous())
        FormShow();
}

void TfrmPreference::FormShow()
{
    // A single opening of the file serves every read of this showing.
    const IniFile ini = settings_();
    edtSnapDirectory->setText(ini.readString(kSettings, kSnapOutPutDir, defaultOutputFolder()));
    // The snapshot buttons read a flag as set only when it is exactly 1; so does this box.
    ckFullSize->setChecked(ini.readInteger(kSettings, kSnapFullSize, 1) == 1);
    ckSmallSize->setChecked(ini.readInteger(kSettings, kSnapSmallSize, 1) == 1);
    ckBmp->setChecked(ini.readInteger(kSettings, kSnapBmp, 1) == 1);
    ckJpg->setChecked(ini.readInteger(kSettings, kSnapJpg, 1) == 1);
    // A hand-edited file can turn off both of a pair, and a snapshot would then save
    // nothing without a word; show the pair as "&Default" sets it instead.
    if (!ckFullSize->isChecked() && !ckSmallSize->isChecked())
        ckFullSize->setChecked(true);
    if (!ckBmp->isChecked() && !ckJpg->isChecked())
        ckBmp->setChecked(true);
    // Example: a stored 150 shows as 100, and a stored 0 shows as 1.
    const int quality = std::clamp(ini.readInteger(kSettings, kJpgCmp, kDefaultQuality), 1, 100);
    trcCmp->setValue(quality);
    spedCmp->setValue(quality);
    // An unknown priority runs the worker at "Normal"; show that, so "&Ok" cannot store it.
    const int priority = ini.readInteger(kSettings, kPriority, kDefaultPriority);
    // Example: a stored 7 or -1 shows as 1, "Normal".
    setPriorityIndex(priority >= 0 && priority <= 3 ? priority : kDefaultPriority);
    spedConvertAtOnce->setValue(readConvertAtOnce(ini));
    ckKeepJobList->setChecked(ini.readBool(kSettings, kKeepJobList, false));
    spedSegmentMinutes->setValue(std::clamp(
        ini.readInteger(kSettings, kSegmentMinutes, kDefaultSegmentMinutes), 0, 24 * 60));
    // The toggled lambda does not run when setChecked leaves the state unchanged, so the enabled
    // state is set here directly.
    trcCmp->setEnabled(ckJpg->isChecked());
    spedCmp->setEnabled(ckJpg->isChecked());
}

// Each pair keeps at least one of its two boxes checked.
void TfrmPreference::ckFullSizeClick()
{
    // On a click the box has already changed. If the user just unchecked the only checked box of
    // the pair, it is checked again at once.
    if (!ckFullSize->isChecked() && !ckSmallSize->isChecked())
        ckFullSize->setChecked(true);
}

void TfrmPreference::ckSmallSizeClick()
{
    if (!ckSmallSize->isChecked() && !ckFullSize->isChecked())
        ckSmallSize->setChecked(true);
}

void TfrmPreference::ckBmpClick()
{
    if (!ckBmp->isChecked() && !ckJpg->isChecked())
        ckBmp->setChecked(true);
}

void TfrmPreference::ckJpgClick()
{
    if (!ckJpg->isChecked() && !ckBmp->isChecked())
        ckJpg->setChecked(true);
}

void TfrmPreference::btnBrowsClick()
{
    // The picker starts at the shown folder. An empty result (cancel) or the same folder changes
    // nothing.
    const QString folder = fileDialogs().pickFolder(edtSnapDirectory->text());
    if (folder.isEmpty() || folder == edtSnapDirectory->text())
        return;
    // An unusable folder is refused before anything is stored or shown.
    if (!canWriteInto(folder)) {
        prompts().ask({QStringLiteral("Snapshots cannot be saved in ") + folder +
                           QStringLiteral(". Please select another folder."),
                       QStringLiteral("Warning"), PromptIcon::Warning, PromptButton::Ok});
        return;
    }
    // Stored at once: the folder stays chosen even when the dialog is cancelled.
    settings_().writeString(kSettings, kSnapOutPutDir, folder);
    edtSnapDirectory->setText(folder);
}

void TfrmPreference::btnOpenClick()
{
    // The stored folder, not the box: "&Default" changes only the box until "&Ok".
    if (edtSnapDirectory->text().size() > 2)
        shell().openFolder(
            settings_().readString(kSettings, kSnapOutPutDir, defaultOutputFolder()));
}

void TfrmPreference::btnDefaultClick()
{
    // Only the controls change; nothing reaches the file until "&Ok".
    edtSnapDirectory->setText(defaultOutputFolder());
    ckBmp->setChecked(true);
    ckJpg->setChecked(false);
    ckFullSize->setChecked(true);
    ckSmallSize->setChecked(false);
    setPriorityIndex(kDefaultPriority);
    spedConvertAtOnce->setValue(1);
    ckKeepJobList->setChecked(false);
    spedSegmentMinutes->setValue(kDefaultSegmentMinutes);
    // Both controls are set, although the mirror would also carry the value across.
    trcCmp->setValue(20);
    spedCmp->setValue(20);
}

void TfrmPreference::btnOkClick()
{
    const QString folder = edtSnapDirectory->text();
    // An empty box stores the default folder, so the stored path is never blank.
    QList<std::pair<QString, QString>> values = {
        {kSnapOutPutDir, folder.isEmpty() ? defaultOutputFolder() : folder},
        {kSnapBmp, flag(ckBmp)},
        {kSnapJpg, flag(ckJpg)},
        {kSnapFullSize, flag(ckFullSize)},
        {kSnapSmallSize, flag(ckSmallSize)}};
    if (spedCmp->value() > 0)
        values.append({kJpgCmp, QString::number(spedCmp->value())});
    // If no radio is checked, priorityIndex() stores 1.
    values.append({kPriority, QString::number(priorityIndex())});
    values.append({convertAtOnceKey(), QString::number(spedConvertAtOnce->value())});
    values.append({kKeepJobList, flag(ckKeepJobList)});
    values.append({kSegmentMinutes, QString::number(spedSegmentMinutes->value())});
    // A failed write has been reported by the file; keep the dialog and its edits open.
    if (!settings_().writeStrings(kSettings, values))
        return;
    // The dialog closes with Accepted only after the write has succeeded.
    accept();
}

} // namespace zelvo
