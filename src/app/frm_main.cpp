/*
 * Builds the widgets in the constructor; FormCreate then creates the global object, applies the
 * stored skin, installs the application's exception handler and loads the player libraries. The
 * first showing runs FormShow, which reads the output folder, format, volume and mute from the
 * settings file, builds the format list, restores the kept job list and starts the update check.
 * The edit dialogs reach the selected job through jobSelection and report back through jobEdited,
 * so the job list keeper follows each change. Closing asks first unless an upgrade requested it,
 * then closeDown stops conversion and preview once.
 */
#include "frm_main.h"

#include "application.h"
#include "dialogs/frm_crop.h"
#include "dialogs/frm_file_info.h"
#include "dialogs/frm_preference.h"
#include "dialogs/frm_settings.h"
#include "dialogs/frm_tracks.h"
#include "dialogs/frm_trim.h"
#include "dialogs/frm_water_mark.h"
#include "dialogs/job_selection.h"
#include "frm_about.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "jobs/job_list_keeper.h"
#include "jobs/qt_file_dialogs.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/player/ff_player.h"
#include "media/transcoder/transcoder.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"
#include "profiles/format_catalog_list.h"
#include "profiles/parameter_panel.h"
#include "profiles/profile_file.h"
#include "related_software.h"
#include "skins.h"
#include "update/update_check.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>

namespace zelvo {

namespace {
// The section that every setting of this window is read from and written to.
const QString kSettings = QStringLiteral("settings");
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    // A fixed-size dialog-style window: no maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
    buildMenus();
    buildToolbar(central);
    buildFileList(central);
    buildParameterPanel(central);
    buildOutputGroup(central);
    buildPreviewArea(central);
    buildJobList();
    buildPlayer();
    // Runs last, because loadPlayerLibraries may write to mmoLog, which must exist by then.
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // Ending without a crash: the list goes unless the user keeps it.
    if (keeper_)
        keeper_->closeCleanly(settings().readBool(kSettings, QStringLiteral("KeepJobList"), false));
    // Unregistered only when the default is still this window's service, so a service set by
    // another owner is left alone.
    if (defaultFileDialogService() == fileDialogs_.get())
        setDefaultFileDialogService(nullptr);
}

IniFile TfrmMain::settings() const
{
    // A new IniFile on each call; it needs globalObject_, so nothing may call it before
    // FormCreate.
    return IniFile(globalObject_->SettingsFile());
}

void TfrmMain::FormCreate()
{
    globalObject_ = std::make_unique<TGlobalObject>();
    setApplicationTitle(globalObject_->ProgramName());

    applySkin(settings().readInteger(kSettings, QStringLiteral("skinIndex"), 0));

    // The cast gives null when the application is not a TApplication; exceptions from event
    // handlers then stay uncaught by notify.
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()))
        app->installExceptionHandler();
    loadPlayerLibraries();
}

bool TfrmMain::loadPlayerLibraries()
{
    TFFmpegLoader& loader = FFLoader();
    // When the libraries are already loaded there is nothing more to do, so repeated calls are
    // cheap.
    if (loader.LibsLoaded(PlayerLibraries))
        return true;
    loader.SetLibraryPath(programFolder() + QStringLiteral("LibAV"));
    if (loader.LoadLibs(PlayerLibraries))
        return true;
    // A multi-line message such as "a\nb" is logged as "a; b".
    mmoLog->appendPlainText(loader.LastErrMsg().replace(QLatin1Char('\n'), QStringLiteral("; ")));
    return false;
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // SkinClick hides and shows the window again; the flag keeps FormShow to the first showing.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    setFixedSize(786, 522);
    setPreviewIdle();

    PreviewFrame = std::make_unique<TBitmap>();

    const IniFile ini = settings();
    edDirectory->setText(
        ini.readString(kSettings, QStringLiteral("OutPutDir"), defaultOutputFolder()));
    CurrentFormatCode =
        ini.readString(kSettings, QStringLiteral("FormatCode"), QStringLiteral("1"));
    CurrentFormatName = ini.readString(kSettings, QStringLiteral("FormatName"),
                                       QStringLiteral("iPod Video MPEG-4"));
    int volume = ini.readInteger(kSettings, QStringLiteral("volume"), 0);
    // For example, a stored 200 shows the bar at 64.
    if (volume < 0 || volume > 128)
        volume = 64; // shown only; the stored value stays until the user moves the bar
    trcVolume->setValue(volume);
    // setValue raises no change when the bar already stands there: the player must
    // still play at the volume the bar shows.
    FFPlayer->AudioVolume = trcVolume->value();
    // Set only now, so a change raised by the setValue above is not taken for the user's move.
    volumeShown_ = true;
    ckMute->setChecked(ini.readBool(kSettings, QStringLiteral("mute"), false));
    // setChecked raises no click, so the player's mute is set here directly.
    FFPlayer->Mute = ckMute->isChecked();

    edt1->setTextMargins(4, 2, 0, 0);

    jobList->setupColumns();

    globalObject_->SetVersionText(programVersionText());
    setWindowTitle(globalObject_->ProgramName() + globalObject_->VersionText());

    catalogList->BuildList();
    // The name that the built list put in the box wins over the stored one.
    CurrentFormatName = edt1->text();
    // Runs after the format is settled, since the keeper's callback copies CurrentFormatCode into
    // the kept document.
    restoreKeptList();

    startUpdateCheck();
}

void TfrmMain::startUpdateCheck()
{
    // Each call deletes a check made earlier and clears the flag that closeForUpgrade sets to skip
    // the exit question.
    ClosingForUpgrade = false;
    delete updateCheck_;
    updateCheck_ = new TUpdateCheck(globalObject_->ProgramName(), globalObject_->VersionText(),
                                    globalObject_->UpdateURL(), this);
    connect(updateCheck_, &TUpdateCheck::closeForUpgrade, this, [this] {
        ClosingForUpgrade = true;
        close();
    });
    connect(updateCheck_, &TUpdateCheck::finished, this, [this] {
        // Copied when the check finishes; until then both hold their defaults.
        AdRows = updateCheck_->AdRows();
        FeedVersion = updateCheck_->FeedVersion();
    });
    updateCheck_->start();
}

void TfrmMain::catalogEntryChosen(const QString& code, const QString& name)
{
    // For example, with two entries both named "MP4 Video" under codes "3" and "5", choosing "5"
    // while the box shows that name changes no text.
    const bool sameText = edt1->text() == name;
    const bool otherCode = code != CurrentFormatCode;
    CurrentFormatCode = code;
    CurrentFormatName = name;
    parameterPanel->seedProfile();
    // An unchanged box text raises no change, yet the panel must follow a new code.
    if (sameText && otherCode)
        parameterPanel->edt1Change();
}

void TfrmMain::BtnEditClick()
{
    // Opens at the button's lower left corner.
    suiPopupMenu1->popup(BtnEdit->mapToGlobal(QPoint(0, BtnEdit->height())));
}

void TfrmMain::setPreviewIdle()
{
    imgbtnPlay->setEnabled(true);
    imgbtnPAuse->setEnabled(false);
    imgbtnStop->setEnabled(false);
    imgbtnSnap->setEnabled(false);
    trcPreview->setValue(0);
    trcPreview->setEnabled(false);
    PlayerStopped = true;
    PlayerPaused = false;
}

void TfrmMain::Exit2Click()
{
    close();
}

namespace {
void enableAll(std::initializer_list<QAction*> actions, bool on)
{
    for (QAction* a : actions)
        a->setEnabled(on);
}
} // namespace

void TfrmMain::Edit2Click()
{
    WaterMark1->setVisible(true);
    // The item commands need at least one row and a selection.
    const bool row = lvFiles->topLevelItemCount() > 0 && !lvFiles->selectedItems().isEmpty();
    enableAll({Crop1, Trim1, WaterMark1, Tracks1, CheckAll1, UncheckAll1, ReserveCheck1, Check1,
               Uncheck1},
              row);
}

void TfrmMain::suiPopupMenu1Popup()
{
    WaterMark2->setVisible(true);
    const bool row = lvFiles->topLevelItemCount() > 0 && !lvFiles->selectedItems().isEmpty();
    enableAll({Crop2, Trim2, WaterMark2, Tracks2, Infomation1, Remove2, Clear2, Start2}, row);
    // Adding files works even on an empty list.
    AddFiles1->setEnabled(true);
}

void TfrmMain::Infomation1Click()
{
    QTreeWidgetItem* row = lvFiles->currentItem();
    if (lvFiles->topLevelItemCount() == 0 || !row)
        return;
    // Parented to the window, so Qt deletes it with the window.
    if (!frmFileInfo_)
        frmFileInfo_ = new TfrmFileInfo(this);
    frmFileInfo_->SetSourceFile(row->text(0));
    frmFileInfo_->exec();
}

void TfrmMain::Help2Click()
{
    shell().openAddress(globalObject_->HelpURL());
}

void TfrmMain::WebSite1Click()
{
    shell().openAddress(globalObject_->WebSiteURL());
}

void TfrmMain::SupportandContact1Click()
{
    shell().openAddress(SupportAddress());
}

void TfrmMain::RelatedSoftwareClick(int index)
{
    shell().openAddress(RelatedSoftwareAddress(index, globalObject_->ProgramName()));
}

void TfrmMain::AboutClick()
{
    if (!frmAbout_)
        frmAbout_ = new TfrmAbout(globalObject_->ProgramName(), globalObject_->VersionText(),
                                  globalObject_->WebSiteURL(), this);
    frmAbout_->exec();
}

void TfrmMain::Options1Click()
{
    if (!frmPreference_)
        frmPreference_ = new TfrmPreference([this] { return settings(); }, this);
    frmPreference_->exec(); // every showing reloads from the settings file
}

void TfrmMain::Settings1Click()
{
    catalogList->SaveCategoryStates();
    if (!frmSettings_)
        frmSettings_ = new TfrmSettings([this] { return globalObject_->SettingsFile(); },
                                        [this] { return globalObject_->ProfileFile(); }, this);
    if (frmSettings_->exec() != QDialog::Accepted)
        return;
    // The dialog stored its format as the current one: take it over.
    const QString shownName = edt1->text();
    CurrentFormatCode = frmSettings_->FormatCode();
    CurrentFormatName = frmSettings_->FormatName();
    catalogList->BuildList();
    if (edt1->text() == shownName) // no text change, so the panel would not rebuild
        parameterPanel->edt1Change();
}

TJobSelection TfrmMain::jobSelection()
{
    TJobSelection s;
    // Picks the first row when none is selected, and gives null on an empty list.
    s.job = [this]() -> TlvFilesRecord* {
        if (lvFiles->topLevelItemCount() == 0)
            return nullptr;
        if (!jobList->selectedRow())
            lvFiles->setCurrentItem(lvFiles->topLevelItem(0));
        return jobList->selectedRecord();
    };
    s.setRowText = [this](int column, const QString& text) {
        // Does nothing when no row is selected.
        if (QTreeWidgetItem* row = jobList->selectedRow())
            row->setText(column, text);
    };
    return s;
}

void TfrmMain::Crop1Click()
{
    imgbtnStopClick();
    // Deleting a null pointer does nothing, so the first opening needs no check.
    delete frmCrop_;
    frmCrop_ = new TfrmCrop(jobSelection(), this);
    frmCrop_->exec();
    // Called whatever the dialog's result, so even a cancelled edit touches the kept list.
    jobEdited();
}

void TfrmMain::Trim1Click()
{
    imgbtnStopClick();
    if (!frmTrim_)
        frmTrim_ = new TfrmTrim(jobSelection(), this);
    frmTrim_->exec();
    jobEdited();
}

void TfrmMain::WaterMark1Click()
{
    imgbtnStopClick();
    delete frmWaterMark_;
    frmWaterMark_ = new TfrmWaterMark(jobSelection(), QString(), this);
    frmWaterMark_->exec();
    jobEdited();
}

void TfrmMain::Tracks1Click()
{
    // No player of its own: the preview plays on and shows the new choice after "OK".
    delete frmTracks_;
    frmTracks_ =
        new TfrmTracks(jobSelection(),
                       TProfileFile(globalObject_->ProfileFile()).FileExt(CurrentFormatCode), this);
    // A cancelled or unchanged dialog leaves the list, the kept list and the preview alone.
    if (frmTracks_->exec() != QDialog::Accepted || !frmTracks_->Changed())
        return;
    lvFiles->viewport()->update(); // the row shows the choice
    jobEdited();
    refreshPreview(jobList->selectedRow());
}

void TfrmMain::Skin1Click()
{
    const int index = settings().readInteger(kSettings, QStringLiteral("skinIndex"), 0);
    // A stored index outside the menu leaves every item unchecked.
    for (int i = 0; i < SkinItems.size(); ++i)
        SkinItems[i]->setChecked(i == index);
}

void TfrmMain::SkinClick(int index)
{
    if (index == currentSkin()) {
        // Checked again, as a click on a checked item may have unchecked it.
        SkinItems[index]->setChecked(true);
        return;
    }
    hide();
    applySkin(index);
    for (int i = 0; i < SkinItems.size(); ++i)
        SkinItems[i]->setChecked(i == index);
    show();
    settings().writeInteger(kSettings, QStringLiteral("skinIndex"), index);
}

void TfrmMain::trcVolumeMouseUp()
{
    settings().writeInteger(kSettings, QStringLiteral("volume"), trcVolume->value());
}

void TfrmMain::ckMuteClick()
{
    FFPlayer->Mute = ckMute->isChecked();
    // Stored as 1 or 0, which FormShow reads back with readBool.
    settings().writeInteger(kSettings, QStringLiteral("mute"), ckMute->isChecked() ? 1 : 0);
}

bool TfrmMain::FormCloseQuery()
{
    if (!ClosingForUpgrade) {
        const int answer =
            prompts().ask({QStringLiteral("Do you really want to exit?"), QStringLiteral("Warning"),
                           PromptIcon::Question, PromptButton::Yes | PromptButton::No});
        // Any answer but Yes keeps the window open.
        if (answer != PromptButton::Yes)
            return false;
    }
    closeDown();
    return true;
}

void TfrmMain::closeDown()
{
    // Runs only once, since Exit and a signal's end can both call it.
    if (closedDown_)
        return;
    closedDown_ = true;
    if (conversion && conversion->running())
        CCAVC->Stop(true);
    FFPlayer->Stop(false);
    catalogList->SaveCategoryStates();
    PreviewFrame.reset();
    QueuedRows.clear();
    if (keeper_)
        keeper_->closeCleanly(settings().readBool(kSettings, QStringLiteral("KeepJobList"), false));
}

void TfrmMain::jobEdited()
{
    // Before restoreKeptList there is no keeper, and edits are not recorded.
    if (keeper_)
        keeper_->touch();
}

void TfrmMain::restoreKeptList()
{
    // With an overridden settings file, the list lives beside that file as job-list.json, so
    // separate settings keep separate lists.
    const QString path = settingsFileOverridden()
                             ? QFileInfo(globalObject_->SettingsFile()).absolutePath() +
                                   QStringLiteral("/job-list.json")
                             : KeptJobListPath();
    keeper_ = std::make_unique<TJobListKeeper>(
        *jobList, lvFiles,
        [this](TJobListDocument& d) {
            // For example, format code "1" copies every key of section "formatInfo1" into the
            // document.
            d.FormatCode = CurrentFormatCode;
            const IniFile ini = settings();
            const QString section = QStringLiteral("formatInfo") + CurrentFormatCode;
            for (const QString& key : ini.readSection(section))
                d.Parameters.append({key, ini.readString(section, key, QString())});
        },
        path, this);
    const TJobListKeeper::TRestored r = keeper_->restore();
    if (!r.error.isEmpty())
        mmoLog->appendPlainText(QStringLiteral("The kept file list could not be read: ") + r.error);
    if (r.rows > 0) {
        // For example, 5 rows with 2 done, 1 failed and 2 interrupted log "Restored 5 files from
        // the last session (2 done, 1 failed, 2 interrupted). Start converts the files that are
        // not done."
        QString line = QStringLiteral("Restored %1 files from %2 (%3 done, %4 failed, %5 "
                                      "interrupted).")
                           .arg(r.rows)
                           .arg(r.unclean ? QStringLiteral("the last session, which did not end "
                                                           "cleanly")
                                          : QStringLiteral("the last session"))
                           .arg(r.done)
                           .arg(r.failed)
                           .arg(r.interrupted);
        if (r.done > 0)
            line += QStringLiteral(" Start converts the files that are not done.");
        mmoLog->appendPlainText(line);
    }
    // A keeper error is logged even when the restore itself succeeded.
    if (!keeper_->lastError().isEmpty())
        mmoLog->appendPlainText(QStringLiteral("The file list cannot be kept: ") +
                                keeper_->lastError());
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    if (FormCloseQuery())
        e->accept();
    else
        e->ignore();
}

} // namespace zelvo
