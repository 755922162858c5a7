// Building the main window's controls; the behaviour lives in frm_main.cpp and in the
// subsystems that own each group of controls.
#include "frm_main.h"

#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "jobs/path_box.h"
#include "jobs/qt_file_dialogs.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"
#include "media/transcoder/transcoder.h"
#include "platform/file_dialogs.h"
#include "profiles/format_catalog_list.h"
#include "profiles/parameter_panel.h"
#include "profiles/parameter_rows.h"
#include "related_software.h"
#include "skins.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace zelvo {
namespace {

// Sets the object name and returns the same pointer, so creating and naming fit in one expression.
// buildProfileControls relies on these names to find boxes with findChild.
template <typename T> T* named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Adds an action with the given text to the menu and names it.
QAction* addItem(QMenu* menu, const char* name, const QString& text)
{
    return named(menu->addAction(text), name);
}

// Places a label 20 pixels high at the given position. The parent owns it, and callers do not keep
// the pointer.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    return l;
}

} // namespace

// Builds the menu bar and the list's popup menu. Actions such as Add, Remove, Clear, Start and the
// check items are connected nowhere here; buildJobList hands them to the job list and the
// conversion driver, so it needs this to have run first.
void TfrmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("suiMainMenu1"));

    File1 = named(bar->addMenu(QStringLiteral("&File")), "File1");
    Edit1 = addItem(File1, "Edit1", QStringLiteral("&Add"));
    Remove1 = addItem(File1, "Remove1", QStringLiteral("&Remove"));
    Clear1 = addItem(File1, "Clear1", QStringLiteral("&Clear"));
    Start1 = addItem(File1, "Start1", QStringLiteral("&Start"));
    File1->addSeparator();
    Settings1 = addItem(File1, "Settings1", QStringLiteral("Se&ttings"));
    // Settings stays connected while hidden, and btnSettings is hidden the same way.
    Settings1->setVisible(false);
    connect(Settings1, &QAction::triggered, this, &TfrmMain::Settings1Click);
    Exit2 = addItem(File1, "Exit2", QStringLiteral("&Exit"));
    connect(Exit2, &QAction::triggered, this, &TfrmMain::Exit2Click);

    Edit2 = named(bar->addMenu(QStringLiteral("&Edit")), "Edit2");
    Crop1 = addItem(Edit2, "Crop1", QStringLiteral("&Crop"));
    Trim1 = addItem(Edit2, "Trim1", QStringLiteral("&Trim"));
    // "&&" shows a literal ampersand, while a single "&" marks the mnemonic letter.
    WaterMark1 = addItem(Edit2, "WaterMark1", QStringLiteral("&Video Effect && Water Mark"));
    WaterMark1->setVisible(false);
    Tracks1 = addItem(Edit2, "Tracks1", QStringLiteral("&Audio && Subtitles..."));
    connect(Crop1, &QAction::triggered, this, &TfrmMain::Crop1Click);
    connect(Trim1, &QAction::triggered, this, &TfrmMain::Trim1Click);
    connect(WaterMark1, &QAction::triggered, this, &TfrmMain::WaterMark1Click);
    connect(Tracks1, &QAction::triggered, this, &TfrmMain::Tracks1Click);
    Edit2->addSeparator();
    CheckAll1 = addItem(Edit2, "CheckAll1", QStringLiteral("&Check All"));
    UncheckAll1 = addItem(Edit2, "UncheckAll1", QStringLiteral("&Uncheck All"));
    ReserveCheck1 = addItem(Edit2, "ReserveCheck1", QStringLiteral("&Reverse Check"));
    Edit2->addSeparator();
    Check1 = addItem(Edit2, "Check1", QStringLiteral("C&heck"));
    Uncheck1 = addItem(Edit2, "Uncheck1", QStringLiteral("U&ncheck"));

    Tools1 = named(bar->addMenu(QStringLiteral("&Tools")), "Tools1");
    Options1 = addItem(Tools1, "Options1", QStringLiteral("&Preference"));
    connect(Options1, &QAction::triggered, this, &TfrmMain::Options1Click);
    Skin1 = named(Tools1->addMenu(QStringLiteral("&Skin")), "Skin1");
    // In the exclusive group, checking one skin unchecks the others.
    auto* skins = new QActionGroup(this);
    skins->setExclusive(true);
    const char* skinNames[] = {"Default", "Gray", "Orange", "Purple", "Red", "Green", "Light blue"};
    // Seven is the length of skinNames. Object names come out as "Skin11" to "Skin71": for i = 0,
    // "Skin" + "1" + "1".
    for (int i = 0; i < 7; ++i) {
        QAction* a = Skin1->addAction(QLatin1String(skinNames[i]));
        a->setObjectName(QStringLiteral("Skin") + QString::number(i + 1) + QLatin1Char('1'));
        a->setCheckable(true);
        skins->addAction(a);
        // triggered would toggle the mark before the handler sees it; the handler owns it.
        connect(a, &QAction::triggered, this, [this, i] { SkinClick(i); });
        SkinItems.append(a);
    }
    // Skin1Click and Edit2Click run each time their menu is about to open.
    connect(Skin1, &QMenu::aboutToShow, this, &TfrmMain::Skin1Click);
    connect(Edit2, &QMenu::aboutToShow, this, &TfrmMain::Edit2Click);

    RelatedSoftware1 = named(bar->addMenu(QStringLiteral("Related Software")), "RelatedSoftware1");
    // One action per entry. Object names start at 2, so i = 0 becomes "RelatedSoftware2".
    for (int i = 0; i < RelatedSoftwareCount(); ++i) {
        QAction* a = RelatedSoftware1->addAction(RelatedSoftwareName(i));
        a->setObjectName(QStringLiteral("RelatedSoftware%1").arg(i + 2));
        connect(a, &QAction::triggered, this, [this, i] { RelatedSoftwareClick(i); });
        RelatedItems.append(a);
    }

    Help1 = named(bar->addMenu(QStringLiteral("&Help")), "Help1");
    Help2 = addItem(Help1, "Help2", QStringLiteral("&Help"));
    Help1->addSeparator();
    WebSite1 = addItem(Help1, "WebSite1", QStringLiteral("&Web Site"));
    SupportandContact1 =
        addItem(Help1, "SupportandContact1", QStringLiteral("&Support and Contact"));
    About = addItem(Help1, "About", QStringLiteral("&About"));
    connect(Help2, &QAction::triggered, this, &TfrmMain::Help2Click);
    connect(WebSite1, &QAction::triggered, this, &TfrmMain::WebSite1Click);
    connect(SupportandContact1, &QAction::triggered, this, &TfrmMain::SupportandContact1Click);
    connect(About, &QAction::triggered, this, &TfrmMain::AboutClick);

    // The popup menu belongs to the window and is handed to the job list in buildJobList; its
    // Crop, Trim, Water Mark and Tracks items call the same handlers as the Edit menu.
    suiPopupMenu1 = named(new QMenu(this), "suiPopupMenu1");
    connect(suiPopupMenu1, &QMenu::aboutToShow, this, &TfrmMain::suiPopupMenu1Popup);
    Crop2 = addItem(suiPopupMenu1, "Crop2", QStringLiteral("&Crop"));
    Trim2 = addItem(suiPopupMenu1, "Trim2", QStringLiteral("&Trim"));
    WaterMark2 =
        addItem(suiPopupMenu1, "WaterMark2", QStringLiteral("&Video Effect && Water Mark"));
    WaterMark2->setVisible(false);
    Tracks2 = addItem(suiPopupMenu1, "Tracks2", QStringLiteral("&Audio && Subtitles..."));
    connect(Crop2, &QAction::triggered, this, &TfrmMain::Crop1Click);
    connect(Trim2, &QAction::triggered, this, &TfrmMain::Trim1Click);
    connect(WaterMark2, &QAction::triggered, this, &TfrmMain::WaterMark1Click);
    connect(Tracks2, &QAction::triggered, this, &TfrmMain::Tracks1Click);
    suiPopupMenu1->addSeparator();
    // Add, Remove, Clear and Start get their connections in buildJobList.
    AddFiles1 = addItem(suiPopupMenu1, "AddFiles1", QStringLiteral("Add"));
    Remove2 = addItem(suiPopupMenu1, "Remove2", QStringLiteral("Remove"));
    Clear2 = addItem(suiPopupMenu1, "Clear2", QStringLiteral("Clear"));
    Start2 = addItem(suiPopupMenu1, "Start2", QStringLiteral("Start"));
    suiPopupMenu1->addSeparator();
    Infomation1 = addItem(suiPopupMenu1, "Infomation1", QStringLiteral("Video Infomation"));
    connect(Infomation1, &QAction::triggered, this, &TfrmMain::Infomation1Click);
}

// Builds the toolbar from a table in which each entry names the window member that receives its
// button.
void TfrmMain::buildToolbar(QWidget* central)
{
    struct Button {
        QToolButton** field;
        const char* name;
        const char* text;
        QStyle::StandardPixmap icon;
    };
    const Button buttons[] = {
        {&btnAdd, "btnAdd", "&Add", QStyle::SP_DialogOpenButton},
        {&btnRemove, "btnRemove", "&Remove", QStyle::SP_TrashIcon},
        {&btnClear, "btnClear", "&Clear", QStyle::SP_DialogResetButton},
        {&BtnEdit, "BtnEdit", "&Edit", QStyle::SP_FileDialogDetailedView},
        {&btnStart, "btnStart", "&Start", QStyle::SP_MediaPlay},
        {&btnExit, "btnExit", "&Exit", QStyle::SP_DialogCloseButton},
        {&btnSettings, "btnSettings", "&Settings", QStyle::SP_FileDialogInfoView},
    };
    // The buttons are 70 wide on a 72-pixel pitch, so they start at 8, 80, 152 and so on, up to
    // 440 for the seventh.
    int x = 8;
    for (const Button& b : buttons) {
        auto* t = named(new QToolButton(central), b.name);
        t->setText(QLatin1String(b.text));
        t->setIcon(style()->standardIcon(b.icon));
        t->setIconSize(QSize(24, 24));
        t->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        t->setAutoRaise(true);
        t->setGeometry(x, 4, 70, 53);
        x += 72;
        *b.field = t;
    }
    // Only Exit and Settings are connected here; BtnEdit is connected in buildProfileControls and
    // the others in buildJobList.
    btnSettings->setVisible(false);
    connect(btnExit, &QToolButton::clicked, this, &TfrmMain::Exit2Click);
    connect(btnSettings, &QToolButton::clicked, this, &TfrmMain::Settings1Click);
}

void TfrmMain::buildFileList(QWidget* central)
{
    lvFiles = named(new QTreeWidget(central), "lvFiles");
    // The right edge, 8 + 512 = 520, matches the right edge of the audio group below.
    lvFiles->setGeometry(8, 58, 512, 142);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting off, rows stay in the order they were added; previewFile's backward search
    // depends on that order.
    lvFiles->setSortingEnabled(false);
    lvFiles->setUniformRowHeights(true);
    // The list neither receives nor passes on context-menu events.
    lvFiles->setContextMenuPolicy(Qt::PreventContextMenu);
}

// Builds the video and audio groups of labelled combo boxes.
void TfrmMain::buildParameterPanel(QWidget* central)
{
    struct Box {
        QComboBox** field;
        const char* name;
        const char* caption;
        bool editable;
    };
    // Eight video rows share the groups' height, so the rows are closer than the default
    // pitch; the audio rows keep the same pitch and line up with them.
    auto fill = [](QGroupBox* group, std::initializer_list<Box> boxes) {
        QList<TParameterRow> rows;
        for (const Box& b : boxes) {
            auto* c = named(new QComboBox(group), b.name);
            c->setEditable(b.editable);
            *b.field = c;
            rows.append({new QLabel(QLatin1String(b.caption), group), c});
        }
        LayOutParameterRows(group, rows, 17, 21, 20);
    };
    // The audio group takes more of the width: "stereo 2 channels" is its longest choice,
    // while the video boxes hold numbers and short encoder names.
    grpbxVideo = named(new QGroupBox(QStringLiteral("Video Options"), central), "grpbxVideo");
    grpbxVideo->setGeometry(8, 204, 232, 190);
    // Found by name: the panel owns their behaviour.
    QComboBox* cmbDeinterlace = nullptr;
    QComboBox* cmbQuality = nullptr;
    QComboBox* cmbTargetSize = nullptr;
    // The editable boxes accept typed values; the others offer fixed choices only.
    fill(grpbxVideo, {{&cmbVideoSize, "cmbVideoSize", "Frame Size:", true},
                      {&cmbVideoBitRate, "cmbVideoBitRate", "BitRate (Kbps):", true},
                      {&cmbQuality, "cmbQuality", "Quality:", true},
                      {&cmbFrameRate, "cmbFrameRate", "FrameRate (Fps):", false},
                      {&cmbVideoEncoder, "cmbVideoEncoder", "Encoder:", false},
                      {&cmbZoom, "cmbZoom", "Zoom:", false},
                      {&cmbDeinterlace, "cmbDeinterlace", "Deinterlace:", false},
                      {&cmbTargetSize, "cmbTargetSize", "Target Size:", true}});
    grpbxAudio = named(new QGroupBox(QStringLiteral("Audio Options"), central), "grpbxAudio");
    // x = 244 is the video group's right edge, 8 + 232, plus a 4-pixel gap. Both groups are 190
    // high from y = 204.
    grpbxAudio->setGeometry(244, 204, 276, 190);
    fill(grpbxAudio, {{&cmbSamplerate, "cmbSamplerate", "SampleRate (Hz):", true},
                      {&cmbAudioBitRate, "cmbAudioBitRate", "BitRate (Kbps):", true},
                      {&cmbAudioEncoder, "cmbAudioEncoder", "Encoder:", false},
                      {&cmbChannel, "cmbChannel", "Channel:", false},
                      {&cmbVolume, "cmbVolume", "Volume:", false}});
}

// Builds the output group, with the read-only format box, its drop-down arrow, the Default button,
// the output folder and the second Start button. It ends by calling buildProfileControls, so the
// parameter boxes and BtnEdit must already exist.
void TfrmMain::buildOutputGroup(QWidget* central)
{
    grpbxOutput = named(new QGroupBox(QStringLiteral("Output"), central), "grpbxOutput");
    // The group spans 8..773, and 773 is the right edge of the preview column (530 + 243).
    grpbxOutput->setGeometry(8, 398, 765, 92);

    label(grpbxOutput, QStringLiteral("Format:"), 10, 22, 60);
    edt1 = named(new QLineEdit(grpbxOutput), "edt1");
    // The format box is read-only; the catalog list and the arrow button change it.
    edt1->setReadOnly(true);
    edt1->setGeometry(80, 22, 420, 22);
    imgbtn1 = named(new QToolButton(grpbxOutput), "imgbtn1");
    imgbtn1->setArrowType(Qt::DownArrow);
    imgbtn1->setGeometry(500, 22, 22, 22);
    btnDefault = named(new QPushButton(QStringLiteral("Default"), grpbxOutput), "btnDefault");
    btnDefault->setGeometry(530, 22, 70, 22);

    label(grpbxOutput, QStringLiteral("Output:"), 10, 54, 60);
    edDirectory = named(new TPathBox(grpbxOutput), "edDirectory");
    edDirectory->setReadOnly(true);
    edDirectory->setGeometry(80, 54, 420, 22);
    btnBrows = named(new QPushButton(QStringLiteral("Brows"), grpbxOutput), "btnBrows");
    btnBrows->setGeometry(506, 54, 60, 22);
    btnOpen = named(new QPushButton(QStringLiteral("Open"), grpbxOutput), "btnOpen");
    btnOpen->setGeometry(570, 54, 60, 22);

    // SpeedButton1 is the second Start button; buildJobList connects it along with btnStart.
    SpeedButton1 = named(new QPushButton(QStringLiteral("&Start"), grpbxOutput), "SpeedButton1");
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    SpeedButton1->setGeometry(650, 22, 100, 54);

    // The catalog drops down over the window, so it belongs to the central widget.
    lst1 = named(new QListWidget(central), "lst1");
    lst1->setVisible(false);
    buildProfileControls();
}

// Hands the format box, the catalog and the parameter boxes to their subsystems and links them
// through entryChosen and edt1's textChanged.
void TfrmMain::buildProfileControls()
{
    // The profile subsystem owns the behaviour of the format box, the catalog and the
    // parameter boxes; the window only hands them over.
    auto settingsPath = [this] { return globalObject_->SettingsFile(); };
    catalogList = new TFormatCatalogList(edt1, imgbtn1, lst1, edDirectory, settingsPath, this);
    TParameterBoxes boxes;
    boxes.cmbVideoSize = cmbVideoSize;
    boxes.cmbVideoBitRate = cmbVideoBitRate;
    boxes.cmbFrameRate = cmbFrameRate;
    boxes.cmbVideoEncoder = cmbVideoEncoder;
    boxes.cmbZoom = cmbZoom;
    // These three boxes are held only by the group, so they are looked up by object name; a name
    // mismatch yields null.
    boxes.cmbDeinterlace = grpbxVideo->findChild<QComboBox*>(QStringLiteral("cmbDeinterlace"));
    boxes.cmbQuality = grpbxVideo->findChild<QComboBox*>(QStringLiteral("cmbQuality"));
    boxes.cmbTargetSize = grpbxVideo->findChild<QComboBox*>(QStringLiteral("cmbTargetSize"));
    boxes.cmbSamplerate = cmbSamplerate;
    boxes.cmbAudioBitRate = cmbAudioBitRate;
    boxes.cmbAudioEncoder = cmbAudioEncoder;
    boxes.cmbChannel = cmbChannel;
    boxes.cmbVolume = cmbVolume;
    boxes.btnDefault = btnDefault;
    // The format code and the file paths are passed as lambdas, so the panel always reads their
    // current values.
    parameterPanel = new TParameterPanel(
        boxes, [this] { return CurrentFormatCode; }, settingsPath,
        [this] { return globalObject_->ProfileFile(); }, this);
    connect(catalogList, &TFormatCatalogList::entryChosen, this, &TfrmMain::catalogEntryChosen);
    // Any change to the format box's text, whether typed or set by the catalog, goes to the panel.
    connect(edt1, &QLineEdit::textChanged, parameterPanel, &TParameterPanel::edt1Change);
    connect(BtnEdit, &QToolButton::clicked, this, &TfrmMain::BtnEditClick);
}

// Creates the transcoder, the file dialogs, the job list and the conversion driver, and connects
// the Start buttons and actions to the driver.
void TfrmMain::buildJobList()
{
    CCAVC = std::make_unique<TTranscoder>();
    CCAVC->SetPreviewBitmap(true);
    fileDialogs_ = std::make_unique<TQtFileDialogs>();
    // The service gets a raw pointer; fileDialogs_ keeps the object alive.
    setDefaultFileDialogService(fileDialogs_.get());

    TJobListControls c;
    c.lvFiles = lvFiles;
    c.edDirectory = edDirectory;
    c.btnBrows = btnBrows;
    c.btnOpen = btnOpen;
    c.btnAdd = btnAdd;
    c.btnRemove = btnRemove;
    c.btnClear = btnClear;
    // Both Start buttons are listed so the job list can treat them alike; they are connected to
    // the driver at the end.
    c.startButtons = {btnStart, SpeedButton1};
    c.suiPopupMenu1 = suiPopupMenu1;
    c.addActions = {Edit1, AddFiles1};
    c.removeActions = {Remove1, Remove2};
    c.clearActions = {Clear1, Clear2};
    c.CheckAll1 = CheckAll1;
    c.UncheckAll1 = UncheckAll1;
    c.ReserveCheck1 = ReserveCheck1;
    c.Check1 = Check1;
    c.Uncheck1 = Uncheck1;
    TJobListContext context;
    context.transcoder = CCAVC.get();
    // Each lambda reads the path again on every call.
    context.settingsFile = [this] { return globalObject_->SettingsFile(); };
    context.profileFile = [this] { return globalObject_->ProfileFile(); };
    context.skinIndex = [] { return currentSkin(); };
    jobList = new TJobList(c, std::move(context), this);

    TConversionContext conv;
    conv.window = this;
    conv.jobList = jobList;
    conv.transcoder = CCAVC.get();
    conv.addControls = {btnAdd};
    conv.removeControls = {btnRemove};
    conv.clearControls = {btnClear};
    conv.startControls = {btnStart, SpeedButton1};
    conv.startActions = {Start1, Start2};
    conv.settingsFile = [this] { return globalObject_->SettingsFile(); };
    conv.profileFile = [this] { return globalObject_->ProfileFile(); };
    conv.formatCode = [this] { return CurrentFormatCode; };
    conv.checkFrameSize = [this] { parameterPanel->cmbVideoSizeExit(); };
    // Clicking imgbtnStop runs the same handler as the button. click() does nothing while the
    // button is disabled, which it is whenever the preview is not playing.
    conv.stopPreview = [this] { imgbtnStop->click(); };
    // The rows are rebuilt from AdRows on each call, so later changes to AdRows are picked up.
    conv.newsRows = [this] {
        QList<TNewsRow> rows;
        for (const TAdInfo& ad : AdRows)
            rows.append({ad.Info, ad.Url});
        return rows;
    };
    conv.newsQuery = [this] {
        // The query is the program name, a space, then FeedVersion.
        return globalObject_->ProgramName() + QLatin1Char(' ') + FeedVersion;
    };
    // The driver gets the addresses of these window fields, not copies of their values.
    conv.previewFrame = &PreviewFrame;
    conv.queuedRowItems = &QueuedRows;
    conversion = std::make_unique<TConversionDriver>(std::move(conv));
    // Casting to QAbstractButton gives the list one element type, since one button is a
    // QToolButton and the other a QPushButton.
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(btnStart), static_cast<QAbstractButton*>(SpeedButton1)})
        connect(b, &QAbstractButton::clicked, conversion.get(), &TConversionDriver::btnStartClick);
    for (QAction* a : {Start1, Start2})
        connect(a, &QAction::triggered, conversion.get(), &TConversionDriver::btnStartClick);
}

// Builds the preview column at x = 530, 243 wide: the panel, the seek bar, the time labels, the
// four buttons, volume, mute, the snapshot note and the hidden log.
void TfrmMain::buildPreviewArea(QWidget* central)
{
    pan1 = named(new TPlayerWidget(central), "pan1");
    pan1->setGeometry(530, 58, 243, 171);
    // With autofill on, the grey Window colour in the palette paints the empty panel.
    pan1->setAutoFillBackground(true);
    QPalette p = pan1->palette();
    p.setColor(QPalette::Window, QColor(128, 128, 128));
    pan1->setPalette(p);

    // The seek bar gets its range from FFPlayerFileOpen when a file opens.
    trcPreview = named(new TJumpSlider(Qt::Horizontal, central), "trcPreview");
    trcPreview->setGeometry(530, 232, 243, 20);
    trcPreview->setTickPosition(QSlider::NoTicks);
    lblTime = named(new QLabel(QStringLiteral("00:00:00"), central), "lblTime");
    lblTime->setGeometry(530, 252, 110, 18);
    lblPTS = named(new QLabel(QStringLiteral("00:00:00"), central), "lblPTS");
    lblPTS->setGeometry(663, 252, 110, 18);
    lblPTS->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    struct Button {
        QToolButton** field;
        const char* name;
        const char* hint;
        QStyle::StandardPixmap icon;
    };
    const Button buttons[] = {
        {&imgbtnPlay, "imgbtnPlay", "play", QStyle::SP_MediaPlay},
        {&imgbtnPAuse, "imgbtnPAuse", "pause", QStyle::SP_MediaPause},
        {&imgbtnStop, "imgbtnStop", "stop", QStyle::SP_MediaStop},
        {&imgbtnSnap, "imgbtnSnap", "capture image", QStyle::SP_DialogSaveButton},
    };
    // The buttons sit at 530, 558, 586 and 614, each 26 wide, ending at 640, before the volume bar
    // at 648.
    int x = 530;
    for (const Button& b : buttons) {
        auto* t = named(new QToolButton(central), b.name);
        t->setToolTip(QLatin1String(b.hint));
        t->setIcon(style()->standardIcon(b.icon));
        t->setAutoRaise(true);
        t->setGeometry(x, 272, 26, 26);
        x += 28;
        *b.field = t;
    }
    trcVolume = named(new TJumpSlider(Qt::Horizontal, central), "trcVolume");
    trcVolume->setGeometry(648, 275, 62, 20);
    // trcVolumeChange passes the value straight to the player's AudioVolume, so 0..128 is the
    // player's volume range.
    trcVolume->setRange(0, 128);
    ckMute = named(new QCheckBox(QStringLiteral("Mute"), central), "ckMute");
    ckMute->setGeometry(714, 275, 60, 20);
    // A drag is stored on release; trcVolumeChange skips storing while the slider is held down.
    connect(trcVolume, &QSlider::sliderReleased, this, &TfrmMain::trcVolumeMouseUp);
    connect(ckMute, &QCheckBox::clicked, this, &TfrmMain::ckMuteClick);

    lblSnapshot = named(new QLabel(central), "lblSnapshot");
    lblSnapshot->setGeometry(530, 302, 243, 20);
    lblSnapshot->setProperty("elidedOnPurpose", true); // the tooltip holds the whole paths
    lblSnapshot->hide();
    snapshotNoteTimer_ = new QTimer(this);
    snapshotNoteTimer_->setSingleShot(true);
    // The note stays visible for 6 seconds after the last snapshot.
    snapshotNoteTimer_->setInterval(6000);
    connect(snapshotNoteTimer_, &QTimer::timeout, lblSnapshot, &QLabel::hide);

    imgPreview = named(new QLabel(central), "imgPreview");
    imgPreview->setVisible(false);
    // The log stays hidden, but preview code still writes probe information, timing and errors to
    // it.
    mmoLog = named(new QPlainTextEdit(central), "mmoLog");
    mmoLog->setReadOnly(true);
    mmoLog->setVisible(false);
}

} // namespace zelvo
