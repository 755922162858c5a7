// The file list: adding files (dialog and drag-and-drop) with their probe, the rows'
// texts and jobs, removing, clearing, check marks, the pop-up, the output folder box
// with "Brows" and "Open", the folder picker, the rows' drawing, and many files at once.
#include "app/frm_main.h"
#include "app/skins.h"
#include "jobs/fm_directory.h"
#include "jobs/job_list.h"
#include "jobs/job_list_delegate.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/transcoder/transcoder.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

using namespace zelvo;

namespace {

// Folder of the test media, fixed when the test target is built as ZELVO_TEST_DATA_DIR; every
// media file the tests add or copy comes from here.
const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

// Joins a file name onto kData with a slash, so data("av.mp4") gives kData + "/av.mp4"; it does
// not check that the file exists.
QString data(const char* name)
{
    return kData + "/" + name;
}

// The controls the main window hands to the job list, on a window of their own.
struct Harness {
    // Parent of every control below, so they all go when the harness goes. Members are destroyed
    // in reverse order of declaration, so list, declared last, is destroyed while window and its
    // controls still exist.
    QWidget window;
    // Five columns; the tests read column 0 as the source path and column 3 as the destination
    // name, and addingFiles checks the header caption of column 3.
    QTreeWidget* lvFiles = new QTreeWidget(&window);
    QLineEdit* edDirectory = new QLineEdit(&window);
    QPushButton* btnBrows = new QPushButton("Brows", &window);
    QPushButton* btnOpen = new QPushButton("Open", &window);
    QToolButton* btnAdd = new QToolButton(&window);
    QToolButton* btnRemove = new QToolButton(&window);
    QToolButton* btnClear = new QToolButton(&window);
    QToolButton* btnStart = new QToolButton(&window);
    QMenu* popup = new QMenu(&window);
    // The list's context points at this transcoder; addingFiles checks through TasksCount that the
    // probes leave no task behind.
    TTranscoder transcoder;
    // Read through the skinIndex function each time the list asks for it, so rowDrawing can set it
    // after construction and before the rows are drawn.
    int skin = 0;
    std::unique_ptr<TJobList> list;

    // Lays out the controls, fills the folder box from the settings file and hands controls and
    // context to a new TJobList. The list is created last, once every control it is given exists
    // and is set up.
    explicit Harness(const QString& settings, const QString& profile)
    {
        window.resize(560, 260);
        lvFiles->setGeometry(0, 0, 540, 190);
        lvFiles->setRootIsDecorated(false);
        lvFiles->setColumnCount(5);
        edDirectory->setGeometry(0, 200, 300, 22);
        edDirectory->setReadOnly(true);
        // OutPutDir from the settings file, or defaultOutputFolder() when the key is absent.
        // unusableOutputFolderFallsBackWhileAdding shows that a value that cannot be used is still
        // shown here until files are added.
        edDirectory->setText(
            IniFile(settings).readString("settings", "OutPutDir", defaultOutputFolder()));
        // One action, so the pop-up has something to show when the keys or the right button open
        // it.
        popup->addAction("Add");
        // Remove, Clear and Start begin disabled; addingFiles checks that they are enabled once
        // rows exist, so enabling them is left to the list.
        for (QWidget* w : {(QWidget*)btnRemove, (QWidget*)btnClear, (QWidget*)btnStart})
            w->setEnabled(false);
        // Only these controls are given to the list; it keeps no other link to the window.
        TJobListControls c;
        c.lvFiles = lvFiles;
        c.edDirectory = edDirectory;
        c.btnBrows = btnBrows;
        c.btnOpen = btnOpen;
        c.btnAdd = btnAdd;
        c.btnRemove = btnRemove;
        c.btnClear = btnClear;
        c.startButtons = {btnStart};
        c.suiPopupMenu1 = popup;
        TJobListContext context;
        context.transcoder = &transcoder;
        // Both paths are captured by value and handed over as functions, so the list gets them
        // each time it asks rather than holding its own copies.
        context.settingsFile = [settings] { return settings; };
        context.profileFile = [profile] { return profile; };
        // Captures this, so it returns the value of skin at the moment of the call, not at
        // construction.
        context.skinIndex = [this] { return skin; };
        list = std::make_unique<TJobList>(c, context);
        window.show();
    }

    // Column 0 of each top-level row, top to bottom; this is the source path of each job, which
    // removing compares with record(i)->SourceFile.
    QStringList captions() const
    {
        QStringList l;
        for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
            l << lvFiles->topLevelItem(i)->text(0);
        return l;
    }

    // Runs one Add command answered with these paths and waits until it is handled.
    bool add(ScopedRecordingFileDialogs& dialogs, const QStringList& paths)
    {
        // The spy is made before the click so that it counts a filesAdded sent by this Add
        // command.
        QSignalSpy done(list.get(), &TJobList::filesAdded);
        // The recording dialog service answers the next open request with these paths; the click
        // below makes that request.
        dialogs.service.openAnswers = {paths};
        btnAdd->click();
        // Returns false if no filesAdded arrives within 30 seconds; callers wrap the result in
        // QVERIFY.
        return done.wait(30000);
    }
};

} // namespace

// Each private slot runs between init() and cleanup(). The temporary folder lives as long as the
// object, so files written by one test stay for the next; init rewrites the settings, the profile
// and the output folder each time.
class JobListTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The three recording doubles are created in init and deleted in cleanup, so requests and
    // answers never carry over between tests.
    ScopedRecordingPrompts* prompts = nullptr;
    ScopedRecordingFileDialogs* dialogs = nullptr;
    ScopedRecordingShell* shellDouble = nullptr;
    // Replaced by each harness() call and reset in cleanup before the doubles are deleted.
    std::unique_ptr<Harness> h;

    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString profilePath() const { return dir.filePath("profile.ini"); }
    QString outDir() const { return dir.filePath("out"); }

    // Truncates any earlier content. A failing QVERIFY here returns from this helper only, and the
    // calling test goes on.
    void writeFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // Builds a new harness on the settings and profile files that init wrote, dropping any earlier
    // one.
    Harness& harness()
    {
        h = std::make_unique<Harness>(settingsPath(), profilePath());
        return *h;
    }

    // Three rows: a.mp4, b.mp4, c.avi.
    void threeRows(Harness& w)
    {
        // Tests share the temporary folder, so src may already exist from an earlier test.
        QDir().mkpath(dir.filePath("src"));
        QStringList paths;
        for (const char* name : {"a.mp4", "b.mp4", "c.avi"}) {
            const QString p = dir.filePath(QString("src/") + name);
            // QFile::copy does not overwrite an existing file, so the copy left by an earlier test
            // is removed first.
            QFile::remove(p);
            // The character at index 2 picks the source: for "c.avi" it is 'a', so the AVI sample
            // is used; for "a.mp4" and "b.mp4" it is 'm', so both get av.mp4.
            QVERIFY(QFile::copy(data(name[2] == 'a' ? "mpeg4_mp3.avi" : "av.mp4"), p));
            paths << p;
        }
        QVERIFY(w.add(*dialogs, paths));
        // All three copies must pass the probe, so the tests that build on these rows start from
        // exactly three rows.
        QCOMPARE(w.lvFiles->topLevelItemCount(), 3);
    }

private slots:
    // Runs once for the whole object, before the first init.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The probes need the transcoder libraries. cancellingOrMissingLibrariesAddNothing unloads
        // them and loads them again at its end.
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        // Lets QSignalSpy store previewRequested's QTreeWidgetItem* argument and lets
        // value<QTreeWidgetItem*>() read it back.
        qRegisterMetaType<QTreeWidgetItem*>();
    }

    // Before each test: fresh doubles, an empty output folder and known settings. The settings
    // name a format section holding paraZoom=pan, and the profile's section of the same name gives
    // FileExt=avi; addingFiles expects ZoomMode "pan" and ".avi" destination names from these.
    void init()
    {
        prompts = new ScopedRecordingPrompts;
        dialogs = new ScopedRecordingFileDialogs;
        shellDouble = new ScopedRecordingShell;
        QFile::remove(settingsPath());
        // Removed and made again so that addingFiles' check that the folder is empty sees only
        // this test's writes.
        QDir(outDir()).removeRecursively();
        QDir().mkpath(outDir());
        writeFile(settingsPath(), "[settings]\nOutPutDir=" + outDir().toUtf8() +
                                      "\nFormatCode=402\n[formatInfo402]\nparaZoom=pan\n");
        writeFile(profilePath(), "[formatInfo402]\nFormat=null\nFileExt=avi\n");
    }

    // The harness goes first, so the list is destroyed before the doubles it may still call.
    void cleanup()
    {
        h.reset();
        delete shellDouble;
        delete dialogs;
        delete prompts;
    }

    // One Add command answers with five entries: a file, a folder, 4096 bytes of 'z', an MP3 and
    // the first file again. Only the first file and the MP3 become rows, so folders, files the
    // probe refuses and a second copy of a path are all dropped.
    void addingFiles()
    {
        Harness& w = harness();
        const QString folder = dir.filePath("a folder");
        QDir().mkpath(folder);
        const QString garbage = dir.filePath("garbage.avi");
        writeFile(garbage, QByteArray(4096, 'z'));
        // CASE and case differ only in case, so these are two files only where the file system
        // tells case apart.
        const QString upper = dir.filePath("CASE/AV.mp4");
        const QString lower = dir.filePath("case/AV.mp4");
        QDir().mkpath(dir.filePath("CASE"));
        QDir().mkpath(dir.filePath("case"));
        QVERIFY(QFile::copy(data("av.mp4"), upper));
        QVERIFY(QFile::copy(data("av.mp4"), lower));

        QVERIFY(w.add(*dialogs, {lower, folder, garbage, data("title.mp3"), lower}));
        // Exactly one dialog for the command, using the list's own filter and allowing several
        // files.
        QCOMPARE(dialogs->service.openRequests.size(), 1);
        QCOMPARE(dialogs->service.openRequests[0].filter, TJobList::openFileFilter());
        QVERIFY(dialogs->service.openRequests[0].multiple);
        QCOMPARE(w.captions(), QStringList({lower, data("title.mp3")}));

        // The same path in a second command is skipped; the other case is another file.
        QVERIFY(w.add(*dialogs, {lower, upper}));
        QCOMPARE(w.captions(), QStringList({lower, data("title.mp3"), upper}));
        QVERIFY(prompts->service.requests.isEmpty());

        // Texts, check marks and the job of a row.
        QTreeWidgetItem* first = w.lvFiles->topLevelItem(0);
        // The expected destination name joins the source's base name "AV", the suffix "_(new)" and
        // the profile's extension "avi".
        const QStringList texts = {first->text(0), first->text(1), first->text(2), first->text(3),
                                   first->text(4)};
        QCOMPARE(texts, QStringList({lower, "2", "2", "AV_(new).avi", ""}));
        // Listed names are told apart from the rows' as well as from files on disk.
        QCOMPARE(w.lvFiles->topLevelItem(2)->text(3), QString("AV_(new_1).avi"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w.lvFiles->topLevelItem(i)->checkState(0), Qt::Checked);
        // record() gives the job behind a row by its index; the row's texts above and this job
        // come from the same probe.
        const TlvFilesRecord* job = w.list->record(0);
        QVERIFY(job);
        QCOMPARE(job->SourceFile, lower);
        // The job's destination is the output folder box's folder joined with the name shown in
        // column 3.
        QCOMPARE(job->DestFile, outDir() + "/AV_(new).avi");
        QCOMPARE(job->Duration, 2);
        QCOMPARE(job->ZoomMode, QString("pan")); // "parazoom" read without regard to case
        QCOMPARE(job->TrimStart, 0);
        QCOMPARE(job->TrimLength, 0);
        // Neither written file sets the values from here down, so these are what a job gets when
        // the settings say nothing about them.
        QCOMPARE(job->ImageAlpha, 168);
        QCOMPARE(job->TransparentStyle, 1);
        QCOMPARE(job->Brightness, 255);
        QCOMPARE(job->Saturation, 255);
        QCOMPARE(job->WatermarkFont.Name, QString("MS Sans Serif"));
        QCOMPARE(job->WatermarkFont.Size, 8);
        QCOMPARE(job->WatermarkFont.Color, QColor(Qt::black));
        // Nothing is written at adding: the names only are reserved in the list.
        QVERIFY(QDir(outDir()).isEmpty());

        // Column 3's header caption is the one the list sets.
        QCOMPARE(w.lvFiles->headerItem()->text(3), QString("Destination File"));
        // At least the width the layout gives it, and as wide as its caption needs.
        QVERIFY(w.lvFiles->columnWidth(2) >= 90);
        QVERIFY(w.lvFiles->columnWidth(2) >= w.lvFiles->header()->sectionSizeHint(2));
        // After adding, the first row is the selected one, and the three buttons the harness
        // disabled are enabled.
        QCOMPARE(w.list->selectedRow(), w.lvFiles->topLevelItem(0));
        QVERIFY(w.btnStart->isEnabled() && w.btnClear->isEnabled() && w.btnRemove->isEnabled());
        QCOMPARE(w.transcoder.TasksCount(), 0); // no task outlives the command
    }

    // An empty answer stands for a cancelled dialog. processEvents lets anything the click queued
    // run before the checks.
    void cancellingOrMissingLibrariesAddNothing()
    {
        Harness& w = harness();
        dialogs->service.openAnswers = {QStringList()}; // cancelled
        w.btnAdd->click();
        QCoreApplication::processEvents();
        QCOMPARE(w.list->pendingFiles(), 0);
        QCOMPARE(w.lvFiles->topLevelItemCount(), 0);
        QCOMPARE(dialogs->service.openRequests.size(), 1);

        // Second half: the libraries are unloaded and libavformat is pointed at a file that does
        // not exist, so neither the button nor a direct AddFiles call can probe. The dialog count
        // staying at 1 shows the button does not even open it.
        TFFmpegLoader& loader = FFLoader();
        loader.UnloadLibs(TranscoderLibraries);
        loader.SetFileName(libAVFormat, "/nonexistent/libavformat.so.59");
        dialogs->service.openAnswers = {{data("av.mp4")}};
        w.btnAdd->click();
        w.list->AddFiles({data("av.mp4")});
        QCoreApplication::processEvents();
        // The file name is put back before the checks, and the libraries are loaded again at the
        // end, so later tests can probe.
        loader.SetFileName(libAVFormat, QString());
        QCOMPARE(dialogs->service.openRequests.size(), 1); // no dialog without libraries
        QCOMPARE(w.list->pendingFiles(), 0);
        QCOMPARE(w.lvFiles->topLevelItemCount(), 0);
        QVERIFY(loader.LoadLibs(TranscoderLibraries));
    }

    // /proc/version is a file on Linux, so no folder can be made under it. This settings file
    // carries no format section, and the expected destination name keeps ".mp4".
    void unusableOutputFolderFallsBackWhileAdding()
    {
        writeFile(settingsPath(), "[settings]\nOutPutDir=/proc/version/out\n");
        Harness& w = harness();
        // The unusable folder is still shown at start; nothing is tested until files are added.
        QCOMPARE(w.edDirectory->text(), QString("/proc/version/out"));
        QVERIFY(w.add(*dialogs, {data("av.mp4"), data("ntsc.mp4")}));
        QCOMPARE(prompts->service.requests.size(), 1); // once: the default is stored
        QVERIFY(prompts->service.requests[0].text.startsWith(
            "Cannot create output directory:/proc/version/out.It will create default directory "));
        QCOMPARE(w.edDirectory->text(), defaultOutputFolder());
        // The fallback is written back to the settings file as well as shown in the box.
        QCOMPARE(IniFile(settingsPath()).readString("settings", "OutPutDir", ""),
                 defaultOutputFolder());
        // The second file's job also lands in the default folder, so the fallback happens before
        // any destination is named.
        QCOMPARE(w.list->record(1)->DestFile, defaultOutputFolder() + "/ntsc_(new).mp4");
    }

    // Each row gives the index made current (-1: none), the file names left after Remove, and the
    // file name of the row selected afterwards. For example, removing index 1 of a, b, c leaves a,
    // c and selects c, which has moved into index 1.
    void removing_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("last selects the new last") << 2 << QStringList{"a.mp4", "b.mp4"} << "b.mp4";
        QTest::newRow("middle selects the former third")
            << 1 << QStringList{"a.mp4", "c.avi"} << "c.avi";
        QTest::newRow("first selects the former second")
            << 0 << QStringList{"b.mp4", "c.avi"} << "b.mp4";
        QTest::newRow("none selected: nothing")
            << -1 << QStringList{"a.mp4", "b.mp4", "c.avi"} << "";
    }

    void removing()
    {
        QFETCH(int, selected);
        QFETCH(QStringList, left);
        QFETCH(QString, selectedAfter);
        Harness& w = harness();
        threeRows(w);
        // For the -1 row only the selection is cleared; nothing being removed then shows that
        // Remove acts on the selection.
        w.lvFiles->clearSelection();
        if (selected >= 0)
            w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(selected));
        w.btnRemove->click();
        QStringList names;
        // File names only, since full paths carry the temporary folder.
        for (const QString& c : w.captions())
            names << QFileInfo(c).fileName();
        QCOMPARE(names, left);
        // selectedRow() may be null; that case is compared as an empty string.
        QCOMPARE(w.list->selectedRow() ? QFileInfo(w.list->selectedRow()->text(0)).fileName()
                                       : QString(),
                 selectedAfter);
        // Each remaining row still carries its own job.
        for (int i = 0; i < w.list->count(); ++i)
            QCOMPARE(w.list->record(i)->SourceFile, w.lvFiles->topLevelItem(i)->text(0));
    }

    // A source path too wide for its cell gives up its folders before its file name; a
    // cell too narrow even for the name shows the name's start and end.
    void cellTextsShortenKeepingTheName()
    {
        // A one-row, four-column model stands in for the list; shownText needs only font metrics,
        // an index and a width in pixels.
        QStandardItemModel model(1, 4);
        const QString path = "/home/someone/videos/holidays/2026/the whole family.mp4";
        model.setData(model.index(0, 0), path);
        model.setData(model.index(0, 3), "the whole family_(new_12).mp4");
        const QFontMetrics fm(QApplication::font());
        const QModelIndex source = model.index(0, 0);
        // At 2000 pixels the whole path fits and comes back unchanged.
        QCOMPARE(TJobListDelegate::shownText(fm, source, 2000), path);

        // nameWidth is the width of the marker character followed by "/the whole family.mp4", the
        // least a shortened path needs. The 30 spare pixels leave room for a few leading
        // characters, so the result must begin with "/h".
        const int nameWidth =
            fm.horizontalAdvance(QChar(0x2026) + QString("/the whole family.mp4"));
        const QString shown = TJobListDelegate::shownText(fm, source, nameWidth + 30);
        QVERIFY2(shown.endsWith(QChar(0x2026) + QString("/the whole family.mp4")) &&
                     shown.startsWith("/h") && fm.horizontalAdvance(shown) <= nameWidth + 30,
                 qPrintable(shown));

        // Half of nameWidth cannot hold even the file name, so no folder part remains and the
        // name's start and end are kept.
        const QString narrow = TJobListDelegate::shownText(fm, source, nameWidth / 2);
        QVERIFY2(!narrow.contains('/') && narrow.startsWith("the") && narrow.endsWith(".mp4") &&
                     fm.horizontalAdvance(narrow) <= nameWidth / 2,
                 qPrintable(narrow));

        // Column 3, the destination name, is shortened with the same marker.
        const QString dest = TJobListDelegate::shownText(fm, model.index(0, 3), nameWidth / 2);
        QVERIFY2(dest.endsWith(".mp4") && dest.contains(QChar(0x2026)), qPrintable(dest));
    }

    // The list without a mouse: Delete removes the selected row, Enter previews it, the
    // menu key and Shift+F10 open the pop-up at the current row.
    void keysOfTheList()
    {
        Harness& w = harness();
        threeRows(w);
        // Shown again and waited for, so that the key events below reach a window that is exposed.
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(1));
        QSignalSpy preview(w.list.get(), &TJobList::previewRequested);
        // Return on the current row asks for a preview of that same row.
        QTest::keyClick(w.lvFiles, Qt::Key_Return);
        QCOMPARE(preview.size(), 1);
        QCOMPARE(preview[0][0].value<QTreeWidgetItem*>(), w.lvFiles->topLevelItem(1));

        // Delete removes the current row, index 1; as in the removing rows, the row that moves
        // into index 1 becomes selected.
        QTest::keyClick(w.lvFiles, Qt::Key_Delete);
        QCOMPARE(w.list->count(), 2);
        QCOMPARE(QFileInfo(w.list->selectedRow()->text(0)).fileName(),
                 QFileInfo(w.captions()[1]).fileName());

        // The menu key alone and F10 with Shift must each open the pop-up.
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
              std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            QTest::keyClick(w.lvFiles, key, modifiers);
            QTRY_VERIFY(w.popup->isVisible());
            const QRect row = w.lvFiles->visualItemRect(w.lvFiles->currentItem());
            // The pop-up opens at the current row, not above it; the row's top is mapped to global
            // coordinates to compare with the pop-up's geometry.
            QVERIFY(w.popup->geometry().top() >=
                    w.lvFiles->viewport()->mapToGlobal(row.topLeft()).y());
            // Hidden so that the next key must open the pop-up again for QTRY_VERIFY to pass.
            w.popup->hide();
        }
    }

    void removingTheLastRowAndClearingStopThePreview()
    {
        Harness& w = harness();
        QSignalSpy emptied(w.list.get(), &TJobList::listEmptied);
        // Clear on an empty list sends no listEmptied; removing the only row sends exactly one.
        w.btnClear->click(); // nothing to clear
        QCOMPARE(emptied.size(), 0);
        QVERIFY(w.add(*dialogs, {data("av.mp4")}));
        w.btnRemove->click();
        QCOMPARE(w.list->count(), 0);
        QCOMPARE(emptied.size(), 1);

        threeRows(w);
        // Clearing also drops files still waiting for their probe.
        w.list->AddFiles({data("ntsc.mp4"), data("tone.wav")});
        // AddFiles returns before probing, so both files are still waiting right after the call.
        QCOMPARE(w.list->pendingFiles(), 2);
        w.btnClear->click();
        QCOMPARE(w.list->count(), 0);
        QCOMPARE(w.list->pendingFiles(), 0);
        QCOMPARE(emptied.size(), 2);
        // Lets pending events run, so a probe that was under way when Clear was clicked cannot
        // bring rows back.
        QTest::qWait(0);
        QCOMPARE(w.list->count(), 0);
    }

    // before and after hold one character per row, 'x' for checked and '-' for unchecked, with row
    // 1 current. For example "reverse" turns x-- into -xx. The operation is a member name of
    // TJobList, used as it stands.
    void checkOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("before"); // marks of the three rows; row 1 selected
        QTest::addColumn<QString>("after");
        QTest::newRow("check all") << "CheckAll1Click"
                                   << "x--"
                                   << "xxx";
        QTest::newRow("uncheck all") << "UncheckAll1Click"
                                     << "xx-"
                                     << "---";
        QTest::newRow("reverse") << "ReserveCheck1Click"
                                 << "x--"
                                 << "-xx";
        QTest::newRow("check selected") << "Check1Click"
                                        << "---"
                                        << "-x-";
        QTest::newRow("uncheck selected") << "Uncheck1Click"
                                          << "xxx"
                                          << "x-x";
    }

    void checkOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Harness& w = harness();
        threeRows(w);
        for (int i = 0; i < 3; ++i)
            w.lvFiles->topLevelItem(i)->setCheckState(0, before[i] == 'x' ? Qt::Checked
                                                                          : Qt::Unchecked);
        w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(1));
        // Calls the member by its name; invokeMethod returns false when no such invokable member
        // exists.
        QVERIFY(QMetaObject::invokeMethod(w.list.get(), operation.toLatin1().constData()));
        QString marks;
        for (int i = 0; i < 3; ++i)
            marks += w.lvFiles->topLevelItem(i)->checkState(0) == Qt::Checked ? 'x' : '-';
        QCOMPARE(marks, after);
    }

    void rightButtonOpensThePopupAndDoubleClickAsksForAPreview()
    {
        Harness& w = harness();
        threeRows(w);
        QWidget* viewport = w.lvFiles->viewport();
        const QRect second = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(1));
        // A left click only selects; the pop-up must stay closed.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, second.center());
        QVERIFY(!w.popup->isVisible());
        // The right click at x 60 must open the pop-up at that very point, within 3 pixels by
        // Manhattan distance once mapped to global coordinates.
        QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(60, second.center().y()));
        QTRY_VERIFY(w.popup->isVisible());
        QVERIFY((w.popup->pos() - viewport->mapToGlobal(QPoint(60, second.center().y())))
                    .manhattanLength() < 3);
        w.popup->close();

        QSignalSpy preview(w.list.get(), &TJobList::previewRequested);
        const QRect third = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(2));
        // A single click then a double click on the third row send exactly one preview request,
        // for that row.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, third.center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, third.center());
        QCOMPARE(preview.size(), 1);
        QCOMPARE(preview[0][0].value<QTreeWidgetItem*>(), w.lvFiles->topLevelItem(2));
    }

    void checkBoxClicks()
    {
        Harness& w = harness();
        threeRows(w);
        QWidget* viewport = w.lvFiles->viewport();
        const QRect row = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(1));
        // The box's place comes from the delegate's own checkBoxRect for a 140-pixel cell at the
        // row's top, so the click lands where the box is drawn.
        const QPoint box =
            TJobListDelegate::checkBoxRect(QRect(0, row.top(), 140, row.height())).center();
        // Rows start checked, so the first click on the box unchecks; a click 60 pixels right, on
        // the caption, changes nothing; the next click on the box checks again.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, box);
        QCOMPARE(w.lvFiles->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, box + QPoint(60, 0)); // the caption
        QCOMPARE(w.lvFiles->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, box);
        QCOMPARE(w.lvFiles->topLevelItem(1)->checkState(0), Qt::Checked);
    }

    // Skins 0 to 6, shown as 1 to 7, each with the tint its second row should get; -1 stands for
    // no built-in skin and expects a grey.
    void rowDrawing_data()
    {
        QTest::addColumn<int>("skin");
        QTest::addColumn<QColor>("tint");
        const QColor tints[] = {{226, 230, 246}, {236, 236, 236}, {248, 242, 224}, {246, 230, 241},
                                {247, 225, 225}, {226, 247, 225}, {225, 240, 247}};
        for (int i = 0; i < 7; ++i)
            QTest::addRow("skin %d", i + 1) << i << tints[i];
        QTest::newRow("no built-in skin") << -1 << QColor(235, 235, 235);
    }

    void rowDrawing()
    {
        QFETCH(int, skin);
        QFETCH(QColor, tint);
        Harness& w = harness();
        // Set before the rows are added and drawn, so the list reads this skin when it paints
        // them.
        w.skin = skin;
        threeRows(w);
        w.lvFiles->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(2));
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.btnOpen->setFocus(); // the list does not hold the focus
        // The viewport is grabbed into an image and sampled at fixed points; the list is 540
        // pixels wide, so x 520 is still inside the rows.
        const QImage img = w.lvFiles->viewport()->grab().toImage();
        auto at = [&](int x, int y) { return QColor(img.pixel(x, y)); };
        const QRect r0 = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(0));
        const QRect r1 = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(1));
        const QRect r2 = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(2));
        const int x = 520; // beyond the texts of the last column
        QCOMPARE(at(x, r0.center().y()), QColor(Qt::white));
        QCOMPARE(at(x, r1.center().y()), tint);
        QCOMPARE(at(x, r2.center().y()), QColor(229, 236, 248)); // current row, list unfocused
        QCOMPARE(at(x, r2.top()), QColor(152, 181, 226));        // its frame
        QCOMPARE(at(0, r1.center().y()), QColor(Qt::white));     // the row is narrowed by 1 pixel

        // The hand-drawn box: black edges; a tick only on checked rows.
        const auto dark = [&](const QRect& r) {
            int n = 0;
            for (int px = 4; px <= 12; ++px)
                for (int py = r.top() + 4; py <= r.top() + 10; ++py)
                    n += at(px, py).lightness() < 80;
            return n;
        };
        QVERIFY(at(2, r0.center().y()).lightness() < 80);  // left edge
        QVERIFY(at(15, r0.center().y()).lightness() < 80); // right edge
        QVERIFY(dark(r0) > 4);
        QCOMPARE(dark(r2), 0);

        // With the focus in the list the current row turns darker and its frame too.
        w.lvFiles->setFocus();
        QTRY_VERIFY(w.lvFiles->hasFocus());
        const QImage focused = w.lvFiles->viewport()->grab().toImage();
        QCOMPARE(QColor(focused.pixel(x, r2.center().y())), QColor(185, 204, 236));
        QCOMPARE(QColor(focused.pixel(x, r2.top())), QColor(122, 160, 218));
    }

    void outputFolderBox()
    {
        Harness& w = harness();
        const QString picked = dir.filePath("picked");
        QDir().mkpath(picked);
        auto stored = [&] {
            return IniFile(settingsPath()).readString("settings", "OutPutDir", "<none>");
        };

        // A cancelled picker leaves the stored folder as it was.
        dialogs->service.folderAnswers = {QString()}; // cancelled
        w.btnBrows->click();
        QCOMPARE(stored(), outDir());
        dialogs->service.folderAnswers = {picked};
        w.btnBrows->click();
        QCOMPARE(w.edDirectory->text(), picked);
        QCOMPARE(stored(), picked);

        // The same folder again writes nothing.
        QFile::remove(settingsPath());
        dialogs->service.folderAnswers = {picked};
        w.btnBrows->click();
        QVERIFY(!QFile::exists(settingsPath()));
        // Three picker requests were made; the one that chose the folder already shown wrote
        // nothing.
        QCOMPARE(dialogs->service.folderRequests, 3);
        // Each time the picker opens at the folder the box shows.
        QCOMPARE(dialogs->service.folderStarts, QStringList({outDir(), outDir(), picked}));

        // Any change of the box's text is stored.
        w.edDirectory->setText(dir.filePath("typed"));
        QCOMPARE(stored(), dir.filePath("typed"));

        // "Open" shows the stored folder, only when the box holds more than 2 characters.
        w.btnOpen->click();
        QCOMPARE(shellDouble->service.folders, QList<QString>({dir.filePath("typed")}));
        // "/a" has only 2 characters, so Open asks the shell for nothing and the list of opened
        // folders stays at one.
        w.edDirectory->setText("/a");
        w.btnOpen->click();
        QCOMPARE(shellDouble->service.folders.size(), 1);
    }

    // The drop carries a file, a folder, a web address and the same file again; only one row
    // results, just as for the dialog, and no dialog is opened.
    void droppingFilesAddsThemByTheSameRules()
    {
        Harness& w = harness();
        QSignalSpy done(w.list.get(), &TJobList::filesAdded);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(data("av.mp4")), QUrl::fromLocalFile(kData),
                      QUrl("http://127.0.0.1/remote.mp4"), QUrl::fromLocalFile(data("av.mp4"))});
        QWidget* viewport = w.lvFiles->viewport();
        // The drag must be accepted on entering, because its data carries URLs.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        // Dropped files go through the same probe, so the test waits for filesAdded just as with
        // the dialog.
        QVERIFY(done.wait(30000));
        QCOMPARE(w.captions(), QStringList({data("av.mp4")}));
        QVERIFY(dialogs->service.openRequests.isEmpty());

        // Text without files is refused.
        QMimeData text;
        text.setText("hello");
        QDragEnterEvent refused(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());
    }

    void manyFilesFillTheListWhileTheWindowStaysResponsive()
    {
        // 500 symbolic links to the same clip, named with three zero-padded digits, so i = 7 gives
        // "clip007.mp4". QFile::link fails if the name exists, hence the remove first.
        const int files = 500;
        QDir().mkpath(dir.filePath("many"));
        QStringList paths;
        for (int i = 0; i < files; ++i) {
            const QString p = dir.filePath(QString("many/clip%1.mp4").arg(i, 3, 10, QChar('0')));
            QFile::remove(p);
            QVERIFY(QFile::link(data("ntsc.mp4"), p));
            paths << p;
        }
        Harness& w = harness();
        QSignalSpy done(w.list.get(), &TJobList::filesAdded);
        // A ticking timer stands for the user's clicks and repaints.
        QElapsedTimer clock;
        qint64 last = 0, longestGap = 0;
        int partialSeen = 0;
        // Every 5 ms the timer records the longest gap between its own ticks and counts the ticks
        // that find some rows but not all. A long gap would mean the event loop was blocked.
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            const int rows = w.list->count();
            if (rows > 0 && rows < files)
                ++partialSeen;
        });
        clock.start();
        ticker.start();
        dialogs->service.openAnswers = {paths};
        w.btnAdd->click();
        // The command returns at once with no rows, because the probes run afterwards.
        QCOMPARE(w.list->count(), 0); // the command returns at once; the probes follow
        // Up to 300 seconds for all 500 probes.
        QVERIFY(done.wait(300000));
        const qint64 total = clock.elapsed();
        ticker.stop();
        QCOMPARE(w.list->count(), files);
        // More than five partial sightings means rows appear while the rest are still being
        // probed, and no gap may reach 250 ms.
        QVERIFY2(partialSeen > 5, "rows should appear while the rest are probed");
        QVERIFY2(longestGap < 250,
                 qPrintable(QString("event loop blocked for %1 ms").arg(longestGap)));
        // Prints the total time, the time per file and the longest gap for the record; no check
        // rests on these numbers.
        qInfo("%d files added in %lld ms: %.2f ms per file, longest wait of the event loop %lld ms",
              files, total, double(total) / files, longestGap);
    }

    // The overrides make the main window use this test's settings and profile files. The inner
    // block destroys the window before checking that the default dialog service is gone.
    void mainWindowComposesTheList()
    {
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(profilePath());
        {
            TfrmMain w;
            w.show();
            QVERIFY(w.jobList && w.CCAVC);
            QVERIFY(w.CCAVC->PreviewBitmap());
            QVERIFY(defaultFileDialogService()); // the real dialogs, behind the test's
            QCOMPARE(w.edDirectory->text(), outDir());

            QSignalSpy done(w.jobList, &TJobList::filesAdded);
            // Two answers, used in order by the menu's Add and then by the pop-up's Add.
            dialogs->service.openAnswers = {{data("av.mp4")}, {data("ntsc.mp4")}};
            w.Edit1->trigger(); // File > Add
            QVERIFY(done.wait(30000));
            w.AddFiles1->trigger(); // the pop-up's Add
            QVERIFY(done.wait(30000));
            QCOMPARE(w.jobList->count(), 2);
            QCOMPARE(w.lvFiles->topLevelItem(0)->text(3), QString("av_(new).avi"));
            // Start and the other start button are enabled once the window's list has rows.
            QVERIFY(w.btnStart->isEnabled() && w.SpeedButton1->isEnabled());

            w.UncheckAll1->trigger();
            QCOMPARE(w.lvFiles->topLevelItem(1)->checkState(0), Qt::Unchecked);
            w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(1));
            w.Check1->trigger();
            QCOMPARE(w.lvFiles->topLevelItem(1)->checkState(0), Qt::Checked);
            w.Remove2->trigger();
            QCOMPARE(w.jobList->count(), 1);
            w.Clear1->trigger();
            QCOMPARE(w.jobList->count(), 0);

            // The rows take the skin's tint.
            QVERIFY(w.lvFiles->itemDelegate()->inherits("zelvo::TJobListDelegate"));
            // Skin 4 should give the second row the same tint as row "skin 5" in rowDrawing_data,
            // (247, 225, 225).
            applySkin(4);
            dialogs->service.openAnswers = {{data("av.mp4"), data("ntsc.mp4")}};
            w.btnAdd->click();
            QVERIFY(done.wait(30000));
            w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(0));
            const QImage img = w.lvFiles->viewport()->grab().toImage();
            const QRect second = w.lvFiles->visualItemRect(w.lvFiles->topLevelItem(1));
            // Sampled 6 pixels in from the viewport's right edge, beyond the row's texts.
            QCOMPARE(QColor(img.pixel(w.lvFiles->viewport()->width() - 6, second.center().y())),
                     QColor(247, 225, 225));
            // The skin is set back to 0 so that later tests draw as before.
            applySkin(0);
        }
        QVERIFY(!defaultFileDialogService());
        // Overrides are cleared so later tests return to the defaults.
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    void folderPicker()
    {
        TfmDirectory picker;
        QCOMPARE(picker.windowTitle(), QString("Brows"));
        QCOMPARE(picker.size(), QSize(322, 351));
        QCOMPARE(picker.lblPrompt->text(), QString("Please select an output directory:"));
        const QString disc = dir.filePath("disc");
        const QString plain = dir.filePath("plain");
        QDir().mkpath(disc + "/sub");
        QDir().mkpath(plain);
        // Treats every path under disc as an optical drive, so no real drive is needed.
        picker.IsOpticalDrive = [disc](const QString& p) { return p.startsWith(disc); };

        picker.show();
        // With no folder in use the picker opens at home, never at "/".
        QCOMPARE(picker.selectedPath(), QDir::homePath());
        QVERIFY(picker.btnOk->isEnabled());

        // OK on a folder under disc keeps the picker open, leaves Result empty and shows one
        // Information prompt captioned with applicationTitle().
        QVERIFY(picker.selectPath(disc + "/sub"));
        picker.btnOk->click();
        QVERIFY(picker.isVisible());
        QCOMPARE(picker.Result(), QString());
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(
            prompts->service.requests[0].text,
            QString("Output folder cannot be located in CD-ROM.Please select another folder."));
        QCOMPARE(prompts->service.requests[0].caption, applicationTitle());
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Information);

        // A plain writable folder is accepted: the picker hides, result() is Accepted and Result()
        // returns the folder.
        QVERIFY(picker.selectPath(plain));
        picker.btnOk->click();
        QVERIFY(!picker.isVisible());
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.Result(), plain);

        // The next showing opens at the folder in use; a folder that is gone opens at
        // what is left of it.
        picker.setStartFolder(plain);
        // Showing the picker again clears Result(), so an earlier choice does not leak into the
        // next use.
        picker.show();
        QCOMPARE(picker.selectedPath(), plain);
        QCOMPARE(picker.Result(), QString());
        picker.hide();
        // Neither "gone" nor "deeper" exists, so the picker opens at plain, the nearest existing
        // folder.
        picker.setStartFolder(plain + "/gone/deeper");
        picker.show();
        QCOMPARE(picker.selectedPath(), plain);

        // A folder nobody can write into is refused with the reason, even for root.
        prompts->service.requests.clear();
        QVERIFY(picker.selectPath("/proc"));
        picker.btnOk->click();
        QVERIFY(picker.isVisible());
        QCOMPARE(picker.Result(), QString());
        QCOMPARE(prompts->service.requests.size(), 1);
        const QString refusal = prompts->service.requests[0].text;
        // The reason sits between the brackets and must not be empty: the text must be longer than
        // the same sentence with empty brackets.
        QVERIFY2(refusal.startsWith("Files cannot be written into /proc (") &&
                     refusal.endsWith("). Please select another folder.") &&
                     refusal.size() > QString("Files cannot be written into /proc (). Please "
                                              "select another folder.")
                                          .size(),
                 qPrintable(refusal));
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Warning);

        QVERIFY(picker.selectPath(plain));
        // Cancel hides the picker, leaves Result() empty and gives Rejected.
        picker.btnCancel->click();
        QVERIFY(!picker.isVisible());
        QCOMPARE(picker.Result(), QString());
        QCOMPARE(picker.result(), int(QDialog::Rejected));
    }
};

int main(int argc, char** argv)
{
    // Output naming may fall back to $HOME/videoconverter: keep that inside the test.
    QTemporaryDir home;
    // Set before QApplication is built, so everything reading HOME sees the temporary folder.
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    JobListTest test;
    // Runs each private slot in turn, wrapped by initTestCase, init and cleanup.
    return QTest::qExec(&test, argc, argv);
}

#include "job_list_test.moc"
