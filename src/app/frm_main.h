#pragma once

#include "global_object.h"
#include "media/player/player_types.h"
#include "platform/bitmap.h"
#include "update/ad_info.h"

#include <QList>
#include <QMainWindow>

#include <cstdint>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zelvo {

class TJobListKeeper;

class IniFile;
class TfrmAbout;
class TfrmPreference;
class TfrmSettings;
class TfrmTrim;
class TfrmCrop;
class TfrmWaterMark;
class TfrmTracks;
struct TJobSelection;
class TFFPlayer;
class TPlayerWidget;
class TfrmFileInfo;
class TFormatCatalogList;
class TConversionDriver;
class TJobList;
class TParameterPanel;
class TQtFileDialogs;
class TTranscoder;
class TUpdateCheck;

// The main window: composes the subsystems' controls and owns the start-up steps.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    TGlobalObject* GlobalObject() const { return globalObject_.get(); }
    IniFile settings() const;

    // Main-window state shared by several subsystems.
    QString CurrentFormatCode;
    QString CurrentFormatName;
    std::unique_ptr<TBitmap> PreviewFrame;
    QList<QTreeWidgetItem*> QueuedRows;
    bool ClosingForUpgrade = false;
    TAdRows AdRows;      // news rows of the update feed, filled once per run
    QString FeedVersion; // the feed's newest version
    bool PlayerStopped = true;
    bool PlayerPaused = false;
    bool PlayAfterAdd = false; // Play on an empty list: preview once files are added
    std::int64_t MediaDuration = 0;
    bool SeekDragging = false;
    std::unique_ptr<TFFPlayer> FFPlayer;
    TPlayerWidget* PreviewPanel = nullptr;

    // Menus and actions (object names as the handlers expect).
    QMenu* File1 = nullptr;
    QAction* Edit1 = nullptr; // File > Add
    QAction* Remove1 = nullptr;
    QAction* Clear1 = nullptr;
    QAction* Start1 = nullptr;
    QAction* Settings1 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Edit2 = nullptr;
    QAction* Crop1 = nullptr;
    QAction* Trim1 = nullptr;
    QAction* WaterMark1 = nullptr;
    QAction* Tracks1 = nullptr;
    QAction* CheckAll1 = nullptr;
    QAction* UncheckAll1 = nullptr;
    QAction* ReserveCheck1 = nullptr;
    QAction* Check1 = nullptr;
    QAction* Uncheck1 = nullptr;
    QMenu* Tools1 = nullptr;
    QAction* Options1 = nullptr;
    QMenu* Skin1 = nullptr;
    QList<QAction*> SkinItems; // Skin11 .. Skin71
    QMenu* RelatedSoftware1 = nullptr;
    QList<QAction*> RelatedItems; // in menu order
    QMenu* Help1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* WebSite1 = nullptr;
    QAction* SupportandContact1 = nullptr;
    QAction* About = nullptr;
    QMenu* suiPopupMenu1 = nullptr;
    QAction* Crop2 = nullptr;
    QAction* Trim2 = nullptr;
    QAction* WaterMark2 = nullptr;
    QAction* Tracks2 = nullptr;
    QAction* AddFiles1 = nullptr;
    QAction* Remove2 = nullptr;
    QAction* Clear2 = nullptr;
    QAction* Start2 = nullptr;
    QAction* Infomation1 = nullptr;

    // Toolbar.
    QToolButton* btnAdd = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* btnClear = nullptr;
    QToolButton* BtnEdit = nullptr;
    QToolButton* btnStart = nullptr;
    QToolButton* btnExit = nullptr;
    QToolButton* btnSettings = nullptr;

    // File list, parameter panel, output group.
    QTreeWidget* lvFiles = nullptr;
    QGroupBox* grpbxVideo = nullptr;
    QGroupBox* grpbxAudio = nullptr;
    QComboBox* cmbVideoSize = nullptr;
    QComboBox* cmbVideoBitRate = nullptr;
    QComboBox* cmbFrameRate = nullptr;
    QComboBox* cmbVideoEncoder = nullptr;
    QComboBox* cmbZoom = nullptr;
    QComboBox* cmbSamplerate = nullptr;
    QComboBox* cmbAudioBitRate = nullptr;
    QComboBox* cmbAudioEncoder = nullptr;
    QComboBox* cmbChannel = nullptr;
    QComboBox* cmbVolume = nullptr;
    QGroupBox* grpbxOutput = nullptr;
    QLineEdit* edt1 = nullptr;
    QToolButton* imgbtn1 = nullptr;
    QListWidget* lst1 = nullptr;
    TFormatCatalogList* catalogList = nullptr; // edt1, imgbtn1, lst1
    TParameterPanel* parameterPanel = nullptr; // the ten boxes and btnDefault
    QPushButton* btnDefault = nullptr;
    QLineEdit* edDirectory = nullptr;
    QPushButton* btnBrows = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    TJobList* jobList = nullptr; // lvFiles, the output folder box and their commands

    // The task component the window's commands use, for the window's whole life.
    std::unique_ptr<TTranscoder> CCAVC;
    // Declared after CCAVC so it goes first: it unhooks itself from the component.
    std::unique_ptr<TConversionDriver> conversion;

    // Preview area.
    TPlayerWidget* pan1 = nullptr;
    QSlider* trcPreview = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblPTS = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnPAuse = nullptr;
    QToolButton* imgbtnStop = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QSlider* trcVolume = nullptr;
    QCheckBox* ckMute = nullptr;
    QLabel* imgPreview = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QLabel* lblSnapshot = nullptr; // names the files of the last snapshot for a few seconds

public slots:
    void BtnEditClick();
    void FormShow();
    void FormActivate() {}
    void Exit2Click();
    void Skin1Click();
    void SkinClick(int index); // Skin11Click .. Skin71Click
    void trcVolumeMouseUp();
    void trcVolumeChange(int value);
    void imgbtnPlayClick();
    void imgbtnPauseClick();
    void imgbtnStopClick();
    void imgbtnSnapClick();
    void ckMuteClick();
    void Infomation1Click();
    void Help2Click();
    void WebSite1Click();
    void SupportandContact1Click();
    void AboutClick();
    void Options1Click();
    void Settings1Click();  // also the hidden toolbar button
    void Crop1Click();      // and the pop-up's Crop
    void Trim1Click();      // and the pop-up's Trim
    void WaterMark1Click(); // and the pop-up's Video Effect & Water Mark
    void Tracks1Click();    // and the pop-up's Audio & Subtitles
    void RelatedSoftwareClick(int index);
    void Edit2Click();         // the Edit menu opens
    void suiPopupMenu1Popup(); // the list's pop-up opens

public:
    // The preview player's events, delivered on the main thread.
    void FFPlayerFileOpen(std::int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                          int& screenHeight);
    void FFPlayerPosition(std::int64_t position);
    void FFPlayerState(TPlayState state);
    // What Exit does once the user agreed: stops the conversion and the preview, saves the
    // settings. Once only; a signal's end calls it without the question.
    void closeDown();
    // Adds path to the list and plays it in the preview once it is there.
    void previewFile(const QString& path);
    // Adds files to the list as the Add command does (files named on the command line).
    void addFiles(const QStringList& paths);
    // A job's own settings changed (trim, crop, effects, tracks): the kept list follows.
    void jobEdited();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate();
    // Loads the player's libraries once; a failure goes to mmoLog as one line.
    bool loadPlayerLibraries();
    void buildMenus();
    void buildToolbar(QWidget* central);
    void buildFileList(QWidget* central);
    void buildParameterPanel(QWidget* central);
    void buildOutputGroup(QWidget* central);
    void buildProfileControls();
    void catalogEntryChosen(const QString& code, const QString& name);
    void buildPreviewArea(QWidget* central);
    void buildJobList();
    void setPreviewIdle();
    void buildPlayer();
    void setPreviewButtons(bool playing, bool paused);
    void openPreview(QTreeWidgetItem* row);
    // Opens the previewed file again where it stood, so a changed job shows.
    void refreshPreview(QTreeWidgetItem* row);
    // Seeks to where the seek bar stands.
    void seekToBar();
    void showSnapshotNote(const QStringList& files);
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool FormCloseQuery();
    void startUpdateCheck();
    TJobSelection jobSelection();
    // Brings back the list an earlier window kept and keeps this one from now on.
    void restoreKeptList();

    std::unique_ptr<TGlobalObject> globalObject_;
    TfrmFileInfo* frmFileInfo_ = nullptr; // created on first use, kept
    TfrmAbout* frmAbout_ = nullptr;       // likewise
    TfrmPreference* frmPreference_ = nullptr;
    TfrmSettings* frmSettings_ = nullptr;
    TfrmTrim* frmTrim_ = nullptr;           // created once, kept
    TfrmCrop* frmCrop_ = nullptr;           // made anew for every opening
    TfrmWaterMark* frmWaterMark_ = nullptr; // likewise
    TfrmTracks* frmTracks_ = nullptr;       // likewise
    QString previewedFile_;                 // the file the preview opened last
    std::unique_ptr<TQtFileDialogs> fileDialogs_;
    TUpdateCheck* updateCheck_ = nullptr;
    bool shown_ = false;
    bool volumeShown_ = false; // the stored volume is on the bar: later moves are the user's
    QTimer* snapshotNoteTimer_ = nullptr;
    bool closedDown_ = false;
    std::unique_ptr<TJobListKeeper> keeper_;
};

} // namespace zelvo
