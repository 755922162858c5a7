// How the window meets the desktop: files handed over on its command line ("Open with")
// join the list as the Add command adds them, and a folder or web page that cannot be
// opened is reported in the window with the launcher's reason. The launcher is a script
// of the test's own: no file manager or browser is ever started.
#include "app/application.h"
#include "app/command_line.h"
#include "app/frm_main.h"
#include "jobs/job_list.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/file_dialogs.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

using namespace zelvo;

namespace {

QStringList rowTexts(const TfrmMain& w)
{
    QStringList rows;
    for (int i = 0; i < w.lvFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = w.lvFiles->topLevelItem(i);
        QStringList columns;
        for (int c = 0; c < w.lvFiles->columnCount(); ++c)
            columns << row->text(c);
        columns << (row->checkState(0) == Qt::Checked ? "checked" : "unchecked");
        rows << columns.join('|');
    }
    return rows;
}

bool writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    // The result is whatever setPermissions returns, so a false here can also mean the script was
    // written but could not be made executable; owner-only read, write and execute is enough for
    // the test's own process to run it.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class DesktopIntegrationTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Folder of the fixture media, fixed when the test is built; commandLineNamesOnlyFiles also
    // makes it the current directory for a moment.
    QString data = QStringLiteral(ZELVO_TEST_DATA_DIR);
    QByteArray oldHome;

    // Each window gets a settings file named after it inside the temporary folder, set before the
    // window is constructed, so two windows in one test never share settings; cleanup clears the
    // override after every test function.
    std::unique_ptr<TfrmMain> openWindow(const QString& name)
    {
        setSettingsFileOverride(dir.filePath(name + ".ini"));
        auto w = std::make_unique<TfrmMain>();
        w->show();
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Loading the transcoder libraries is a precondition for every test here: if it fails,
        // initTestCase fails and no test function runs.
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        // The default output folder is made under HOME.
        oldHome = qgetenv("HOME");
        qputenv("HOME", dir.path().toUtf8());
    }

    // HOME goes back to the value saved in initTestCase, so what follows this test in the same
    // process sees the real home.
    void cleanupTestCase() { qputenv("HOME", oldHome); }

    void cleanup() { setSettingsFileOverride(QString()); }

    // commandLineFiles resolves names against the current directory. Traced: "av.mp4" becomes
    // data/av.mp4; "--preview" is dropped along with "played.mp4" after it; "--unknown-option" is
    // dropped; the file URL becomes its local path; after "--" even "--preview" is a file name,
    // data/--preview; "sub/../title.mp3" is normalised to data/title.mp3.
    void commandLineNamesOnlyFiles()
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(data));
        const QStringList files =
            commandLineFiles({"av.mp4", "--preview", "played.mp4", "--unknown-option",
                              QUrl::fromLocalFile(data + "/tone.wav").toString(), "--", "--preview",
                              "sub/../title.mp3"});
        // Restored before the comparison because a failing QCOMPARE returns at once and would
        // leave the directory changed for later tests.
        QDir::setCurrent(before);
        QCOMPARE(files, (QStringList{data + "/av.mp4", data + "/tone.wav", data + "/--preview",
                                     data + "/title.mp3"}));
    }

    void filesOnTheCommandLineJoinTheListAsAddAddsThem()
    {
        ScopedRecordingPrompts prompts;
        const QStringList files{data + "/av.mp4", data + "/tone.wav", data + "/mpeg4_mp3.avi"};

        // The window as main() sets it up for "zelvo-video-converter a b c".
        auto given = openWindow("given");
        // The spy exists before addFiles, and count() > 0 || wait covers both cases: a signal sent
        // during the call and one sent later, up to 30 seconds.
        QSignalSpy givenAdded(given->jobList, &TJobList::filesAdded);
        given->addFiles(commandLineFiles(files));
        QVERIFY(givenAdded.count() > 0 || givenAdded.wait(30000));

        // The same files through File > Add in a window of its own settings.
        auto added = openWindow("added");
        ScopedRecordingFileDialogs dialogs;
        // The queued answer makes the Add button's open dialog return these three paths without
        // showing a dialog.
        dialogs.service.openAnswers << files;
        QSignalSpy addAdded(added->jobList, &TJobList::filesAdded);
        added->btnAdd->click();
        QVERIFY(addAdded.count() > 0 || addAdded.wait(30000));

        QCOMPARE(given->lvFiles->topLevelItemCount(), 3);
        // Whole rows are compared, every column plus the check state and in order. The two checks
        // after it pin that the order is the order in which the files were given.
        QCOMPARE(rowTexts(*given), rowTexts(*added));
        QCOMPARE(given->lvFiles->topLevelItem(0)->text(0), files[0]);
        QCOMPARE(given->lvFiles->topLevelItem(2)->text(0), files[2]);
        QVERIFY(prompts.service.requests.isEmpty());
    }

    void failedOpenIsToldOnceWithTheReason()
    {
        // Four launchers. One prints a reason on stderr with its first argument in it and exits 3.
        // One exits 4 and prints nothing. One path is never created. One writes its first argument
        // to handed.txt.
        const QString failing = dir.filePath("failing-launcher");
        QVERIFY(writeScript(failing, "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                     "exit 3\n"));
        const QString silent = dir.filePath("silent-launcher");
        QVERIFY(writeScript(silent, "exit 4\n"));
        const QString missing = dir.filePath("no-such-launcher");
        const QString working = dir.filePath("working-launcher");
        const QString handed = dir.filePath("handed.txt");
        QVERIFY(writeScript(working, "printf '%s' \"$1\" > '" + handed.toUtf8() + "'\n"));

        auto w = openWindow("open");
        const QString folder = dir.filePath("out");
        QVERIFY(QDir().mkpath(folder));
        w->edDirectory->setText(folder);
        auto* webSite = w->findChild<QAction*>("WebSite1");
        QVERIFY(webSite);

        const struct {
            const char* name;
            QString launcher;
            bool folder; // the output folder's "Open", else Help > Web Site
            QString reason;
        } rows[] = {
            {"launcher fails", failing, true,
             "xdg-open: no method available for opening '" + folder + "'"},
            {"launcher fails silently", silent, false, "the program that opens it failed"},
            {"no launcher", missing, true,
             "no program to open it was found (the desktop's launcher xdg-open is missing; "
             "the package xdg-utils has it)"},
        };
        for (const auto& r : rows) {
            ScopedRecordingPrompts prompts;
            // Installed for one row only and reset to nullptr at the end of the iteration, because
            // the launcher object is destroyed when the loop body ends.
            LauncherShellService launcher(r.launcher);
            setShellService(&launcher);
            if (r.folder)
                w->btnOpen->click();
            else
                webSite->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(prompts.service.requests.size(), 1, 10000);
            // Expected text traced for the silent row: "Cannot open " + the web page + ": the
            // program that opens it failed." The failing row instead carries the launcher's own
            // stderr line as its reason.
            const QString what = r.folder
                                     ? "the folder " + folder
                                     : "the web page https://zelvo.app/zovavor-video-converter.htm";
            QCOMPARE(prompts.service.requests[0].text,
                     "Cannot open " + what + ": " + r.reason + ".");
            QCOMPARE(prompts.service.requests[0].icon, PromptIcon::Warning);
            // The launcher has ended: nothing more will come of it.
            QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
            QVERIFY2(prompts.service.requests.size() == 1, r.name);
            setShellService(nullptr);
        }

        // A launcher that does its work: the folder is handed over and nothing is said.
        ScopedRecordingPrompts prompts;
        LauncherShellService launcher(working);
        setShellService(&launcher);
        w->btnOpen->click();
        // The file's existence only shows that printf has started writing, so the test waits for
        // the launcher process to end before reading it back.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(handed), 10000);
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
        QFile f(handed);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), folder);
        QVERIFY(prompts.service.requests.isEmpty());
        setShellService(nullptr);
    }
};

int main(int argc, char** argv)
{
    // The application object must exist before any widget is made; qExec then runs initTestCase,
    // each test function with cleanup after it, and cleanupTestCase.
    TApplication app(argc, argv);
    DesktopIntegrationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_integration_test.moc"
