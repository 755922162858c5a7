// A new user picks a fit-to-size output, types a smaller target into the panel and
// converts a clip in the window: the file is at most the target, near it, and decodes.
#include "fresh_home.h"
#include "app/frm_main.h"
#include "app/global_object.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

using namespace zelvo;

namespace {

// Runs a program (ffprobe unless another is given) and waits up to two minutes. It returns the
// trimmed standard output followed by standard error. A timeout, crash or nonzero exit yields
// "failed: " plus standard error, so an empty result means a run that succeeded and printed
// nothing.
QString run(const QStringList& args, const QString& program = "ffprobe")
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(p.readAllStandardError());
    // Standard error is kept even on success, so a warning still makes a comparison with the
    // expected text fail.
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

} // namespace

class SizeFitWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // HOME and TMPDIR as they were before initTestCase, put back in cleanupTestCase.
    QByteArray oldHome, oldTmp;
    // home is the fresh home folder the output lands in, passLogs is the TMPDIR that must be empty
    // after converting, and clip is the generated source.
    QString home, passLogs, clip;
    std::unique_ptr<ScopedRecordingShell> shell;
    std::unique_ptr<ScopedRecordingPrompts> prompts;
    // The window is destroyed before the prompt and shell recorders in cleanupTestCase.
    std::unique_ptr<TfrmMain> w;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The media libraries must load before the window or any probe work; a failure stops the
        // whole test case.
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        clip = dir.filePath("clip.mkv");
        // Generates a 5-second 320x240 clip at 25 fps with a 440 Hz tone. The video is H.264 at
        // constant quantiser 12 and the audio is AAC. The empty-string comparison requires ffmpeg
        // to succeed silently at error verbosity.
        QCOMPARE(run({"-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=size=320x240:rate=25:duration=5", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
                      "-qp", "12", "-c:a", "aac", "-shortest", clip},
                     "ffmpeg"),
                 QString());

        // Saved before enterFreshHome and qputenv change them.
        oldHome = qgetenv("HOME");
        oldTmp = qgetenv("TMPDIR");
        home = dir.filePath("home");
        passLogs = dir.filePath("tmp"); // where the passes keep their statistics
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(passLogs));
        enterFreshHome(home);
        // Any pass statistics written to the temporary folder land where the test later checks
        // they were removed.
        qputenv("TMPDIR", QFile::encodeName(passLogs));
        shell = std::make_unique<ScopedRecordingShell>();
        prompts = std::make_unique<ScopedRecordingPrompts>();
        // Every question is answered Yes so the run never blocks; the test still fails if any
        // question was recorded.
        prompts->service.defaultAnswer = PromptButton::Yes;

        // The window is created only once HOME, TMPDIR and the recording services are in place.
        w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanupTestCase()
    {
        // The null check covers an initTestCase that stopped before creating the window.
        if (w) {
            w->close();
            w.reset();
        }
        prompts.reset();
        shell.reset();
        qputenv("HOME", oldHome);
        qputenv("TMPDIR", oldTmp);
        // The overrides are cleared so that nothing later inherits the test's settings or profile
        // paths.
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    void convertsToATargetTypedIntoThePanel()
    {
        // The fit-to-size output from the catalog, found by typing its name.
        auto* list = w->findChild<QListWidget*>(QStringLiteral("lst1"));
        QVERIFY(list);
        // Alt+Down on the format field opens the catalog list. The typed name then selects the
        // matching row, and Return picks it.
        QTest::keyClick(w->edt1, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(list->isVisible());
        QTest::keyClicks(list, QStringLiteral("fit to 10"));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(w->edt1->text(), QStringLiteral("Fit to 10 MB H.264 (*.mp4)"));
        // The format's settings are kept under "formatInfo" followed by its code, and the typed
        // target is expected there.
        const QString section = QStringLiteral("formatInfo") + w->CurrentFormatCode;

        auto* target = w->findChild<QComboBox*>(QStringLiteral("cmbTargetSize"));
        auto* quality = w->findChild<QComboBox*>(QStringLiteral("cmbQuality"));
        auto* frameSize = w->findChild<QComboBox*>(QStringLiteral("cmbVideoSize"));
        QVERIFY(target && quality && frameSize);
        QVERIFY(target->isEnabled());
        QCOMPARE(target->currentText(), QStringLiteral("10M")); // the row's own target
        QCOMPARE(quality->currentText(), QStringLiteral("Off"));

        // The source's own frame, and half a megabyte for its 5 s.
        const int asSource = frameSize->findText(QStringLiteral("as source"));
        QVERIFY(asSource >= 0);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
        // handler for a user's choice.
        frameSize->setCurrentIndex(asSource);
        emit frameSize->activated(asSource);
        target->setFocus();
        // Selecting everything first makes "500k" replace "10M" instead of being appended to it.
        target->lineEdit()->selectAll();
        QTest::keyClicks(target->lineEdit(), QStringLiteral("500k"));
        frameSize->setFocus(); // leaving the box checks it
        // The settings file is read after focus leaves the box, so the check shows the value was
        // stored and not just displayed.
        const IniFile settings(w->GlobalObject()->SettingsFile());
        QCOMPARE(settings.readString(section, QStringLiteral("paraTargetSize"), QString()),
                 QStringLiteral("500k"));

        QSignalSpy added(w->jobList, &TJobList::filesAdded);
        w->jobList->AddFiles({clip});
        // The signal may already have fired during AddFiles; otherwise the spy waits up to 30 s.
        QVERIFY(added.count() > 0 || added.wait(30000));
        QSignalSpy ended(w->conversion.get(), &TConversionDriver::batchEnded);
        w->btnStart->click();
        // The wait happens only while a batch is still running, so a batchEnded that already fired
        // does not cause a timeout.
        if (w->conversion->running())
            QVERIFY(ended.wait(240000));
        QVERIFY2(prompts->service.requests.isEmpty(),
                 qPrintable(prompts->service.requests.value(0).text));
        // Column 4 of the first row holds the job's progress.
        QCOMPARE(w->lvFiles->topLevelItem(0)->text(4), QString("100%"));

        const QString output = home + "/videoconverter/clip_(new).mp4";
        QVERIFY2(QFile::exists(output), qPrintable(output));
        const qint64 size = QFileInfo(output).size();
        // The file must be at most 500000 bytes and no less than 425000, which is 85 percent of
        // that.
        QVERIFY2(size <= 500000 && size >= 425000, qPrintable(QString::number(size)));
        // Each stream's codec type, then width and height, one per line (audio has no frame size).
        // So this expects one 320x240 video stream followed by one audio stream.
        QCOMPARE(run({"-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                      "default=nw=1:nk=1", output}),
                 QString("video\n320\n240\naudio"));
        // Decoding the whole file to the null muxer must print nothing at error verbosity.
        QCOMPARE(run({"-v", "error", "-i", output, "-f", "null", "-"}, "ffmpeg"), QString());
        // The passes must leave no statistics files behind; any that remain are listed on failure.
        QVERIFY2(QDir(passLogs).isEmpty(),
                 qPrintable(QDir(passLogs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .join(' ')));
    }
};

QTEST_MAIN(SizeFitWindowTest)
#include "size_fit_window_test.moc"
