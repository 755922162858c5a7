// The window as a new account meets it (no settings folder at all), and jobs that cannot
// give what their profile and effects ask for: each fails visibly with its reason while
// the rest of the batch converts.
#include "fresh_home.h"
#include "app/frm_main.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/player/ff_player.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace zelvo;

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // An empty string stands for both a timeout after 120 s and a non-zero exit, so a caller
    // comparing streams gets an empty list and duration gets 0.0.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool succeeds(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A normal exit is required as well, so a process that crashed never counts as success,
    // whatever its exit code reads.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// "codec_name|codec_type|width|height" or "codec_name|codec_type|sample_rate|channels" per
// stream.
QStringList streams(const QString& path)
{
    // p=0 drops the section name and nk=1 drops the keys. A video stream then reads like
    // "h264|video|320|240" and an audio stream like "aac|audio|44100|2".
    return run("ffprobe", {"-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,sample_rate,channels", "-of",
                           "compact=p=0:nk=1", path})
        .split('\n', Qt::SkipEmptyParts);
}

double duration(const QString& path)
{
    // This is the container's duration in seconds; if ffprobe fails, the empty output converts to
    // 0.0.
    return run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                           "default=nw=1:nk=1", path})
        .toDouble();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // A QVERIFY in a void helper returns only from the helper. The test records the failure but
    // the caller carries on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void addFiles(TfrmMain& w, const QStringList& paths)
{
    QSignalSpy done(w.jobList, &TJobList::filesAdded);
    // Jobs go straight into the job list, with no dialog. The count check then requires each path
    // to add exactly one job.
    w.jobList->AddFiles(paths);
    QVERIFY(done.count() > 0 || done.wait(30000));
    QCOMPARE(w.jobList->count(), paths.size());
}

void convert(TfrmMain& w)
{
    // The spy is created before the click. The test waits only if the batch is still running after
    // the click, since a batch that never started would send nothing to wait for.
    QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
    w.btnStart->click();
    if (w.conversion->running())
        QVERIFY(ended.wait(120000));
}

} // namespace

class FirstRunTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray oldHome;
    // The conversions end by opening the output folder: never in a real file manager.
    std::unique_ptr<ScopedRecordingShell> shell;
    QString source; // 3 s, 640x360, 25 fps, H.264 and stereo AAC

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        source = dir.filePath("clip.mp4");
        // A 3-second test pattern and a 440 Hz sine are encoded together; -shortest ends the file
        // with the shorter input.
        QVERIFY(succeeds("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=s=640x360:r=25:d=3", "-f", "lavfi", "-i",
                                    "sine=f=440:d=3", "-ac", "2", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-c:a", "aac", "-shortest", source}));
        oldHome = qgetenv("HOME");
        shell = std::make_unique<ScopedRecordingShell>();
    }

    void cleanupTestCase()
    {
        shell.reset();
        qputenv("HOME", oldHome);
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    // Cleared after every test function, so each test sees its own settings-write warning.
    // unwritableSettingsStillConvertAsChosen counts on exactly one.
    void cleanup() { resetIniWriteFailureNotices(); }

    // A home folder with nothing of ours in it: Start with the defaults converts to the
    // default profile's streams without a single message, and what the user chose in
    // the first run is there at the next start.
    void firstRunConvertsWithTheDefaults()
    {
        const QString home = dir.filePath("home");
        QVERIFY(QDir().mkpath(home));
        enterFreshHome(home);
        ScopedRecordingPrompts prompts;
        // Every question is answered Yes. The only ones this test expects are the two exit
        // questions counted at its end.
        prompts.service.defaultAnswer = PromptButton::Yes;

        auto w = std::make_unique<TfrmMain>();
        w->show();
        QCOMPARE(w->edt1->text(), QString("iPod Video H.264 (*.mp4)"));
        addFiles(*w, {source});
        convert(*w);
        QVERIFY2(prompts.service.requests.isEmpty(),
                 qPrintable(prompts.service.requests.value(0).text));
        QCOMPARE(w->lvFiles->topLevelItem(0)->text(4), QString("100%"));

        // The default output goes to videoconverter under HOME, named after the source's base name
        // plus "_(new)" and the profile's extension.
        const QString output = home + "/videoconverter/clip_(new).mp4";
        QVERIFY(QFile::exists(output));
        // The default profile turns the 640x360 source into 320x240 H.264 and keeps stereo AAC at
        // 44100 Hz. The duration may differ from the 3-second source by less than 0.1 s.
        QCOMPARE(streams(output),
                 (QStringList{"h264|video|320|240", "aac|audio|44100|2"}));
        QVERIFY2(std::abs(duration(output) - 3.0) < 0.1, qPrintable(QString::number(duration(output))));
        // -xerror makes ffmpeg stop with an error at the first decoding error, so decoding the
        // whole output to null checks every packet.
        QVERIFY(succeeds("ffmpeg", {"-v", "error", "-xerror", "-i", output, "-f", "null", "-"}));

        const QString config = home + "/.config/zelvo-video-converter";
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(config).constData(), &st), 0);
        // The settings folder must have been created with owner-only access, mode 0700.
        QCOMPARE(st.st_mode & 0777, 0700u);
        const IniFile stored(config + "/zelvozovavorvideoconverter.ini");
        QCOMPARE(stored.readString("formatInfo1", "paraVideoEncoder", ""), QString("libx264"));

        // Choices of the first run, then a restart.
        const QString chosen = home + "/converted";
        w->edDirectory->setText(chosen);
        w->trcVolume->setValue(90);
        // setValue does not send sliderReleased, so the test sends it by hand, as the end of a
        // drag would.
        emit w->trcVolume->sliderReleased();
        w->ckMute->click();
        QVERIFY(w->close());
        w.reset();
        resetIniWriteFailureNotices(); // nothing held in memory: the file must carry it

        w = std::make_unique<TfrmMain>();
        w->show();
        QCOMPARE(w->edDirectory->text(), chosen);
        QCOMPARE(w->trcVolume->value(), 90);
        QCOMPARE(w->FFPlayer->AudioVolume.load(), 90);
        QVERIFY(w->ckMute->isChecked());
        QCOMPARE(w->edt1->text(), QString("iPod Video H.264 (*.mp4)"));
        QVERIFY(w->close());
        // One exit question per close: the first window and the restarted one.
        QCOMPARE(prompts.service.requests.size(), 2); // the two exit questions
        for (const PromptRequest& r : prompts.service.requests)
            QCOMPARE(r.text, QString("Do you really want to exit?"));
    }

    // Settings that cannot be written (a file stands where the folder should be): one
    // warning says so, and the run goes on with what the user picks, conversion included.
    void unwritableSettingsStillConvertAsChosen()
    {
        const QString home = dir.filePath("home2");
        QVERIFY(QDir().mkpath(home));
        // HOME is set directly here; with nothing written to the settings, the output still lands
        // in videoconverter under this home.
        qputenv("HOME", QFile::encodeName(home));
        writeFile(dir.filePath("blocker"), "a file, not a folder\n");
        // The settings path lies inside a regular file, so no folder can be made for it and every
        // write fails. Profiles come from the shipped file, so the formats still load.
        setSettingsFileOverride(dir.filePath("blocker") + "/zelvozovavorvideoconverter.ini");
        setProfileFileOverride(ZELVO_SHIPPED_PROFILE_FILE);
        ScopedRecordingPrompts prompts;
        prompts.service.defaultAnswer = PromptButton::Yes;

        TfrmMain w;
        w.show();
        addFiles(w, {source});
        const int big = w.cmbVideoSize->findText("640x480");
        QVERIFY(big > 0);
        w.cmbVideoSize->setCurrentIndex(big);
        // setCurrentIndex does not send activated, which the combo box sends only for a user's
        // choice, so the test sends it by hand.
        emit w.cmbVideoSize->activated(big);
        convert(w);
        QCOMPARE(w.lvFiles->topLevelItem(0)->text(4), QString("100%"));
        // The 640x480 output proves the choice was used from memory although it could not be
        // saved.
        QCOMPARE(streams(home + "/videoconverter/clip_(new).mp4"),
                 (QStringList{"h264|video|640|480", "aac|audio|44100|2"}));
        QCOMPARE(prompts.service.requests.size(), 1);
        QVERIFY2(prompts.service.requests[0].text.contains("will not be kept"),
                 qPrintable(prompts.service.requests[0].text));
    }

    void failedJobsAreShown_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("failing");  // -1: both rows fail
        QTest::addColumn<QString>("reason"); // in the row's tool tip and the report

        // The settings written in failedJobsAreShown select format 7, so this section is the whole
        // profile: 160x120 MPEG-4 video with mono MP2 at 22050 Hz in an AVI file, with a null
        // Format.
        const QByteArray good = "[formatInfo7]\nFormat=null\nFileExt=avi\nVideoSize=160x120\n"
                                "VideoBitRate=400\nFrameRate=25\nVideoEncoder=MPEG-4\n"
                                "SampleRate=22050\nAudioBitRate=64\nAudioEncoder=MP2\n"
                                "Channel=mono 1 channel\n";
        QByteArray noVideo = good;
        noVideo.replace("VideoEncoder=MPEG-4", "VideoEncoder=NoSuchCodec");
        QByteArray noAudio = good;
        noAudio.replace("AudioEncoder=MP2", "AudioEncoder=NoSuchAudio");
        QByteArray refused = good;
        // A profile whose encoder, as the row's name says, refuses a frame rate of 7. Its reason
        // is a line from the engine's log.
        refused.replace("VideoEncoder=MPEG-4", "VideoEncoder=MPEG1Video");
        refused.replace("FrameRate=25", "FrameRate=7");
        QTest::newRow("unknown video encoder in the profile file") << noVideo << -1 << "NoSuchCodec";
        // The engine's message sends the user to its log; the row carries the log's line.
        QTest::newRow("encoder refusing the profile's frame rate")
            << refused << -1 << "does not support";
        QTest::newRow("unknown audio encoder in the profile file") << noAudio << -1 << "NoSuchAudio";
        QTest::newRow("missing overlay image") << good << 1 << "missing.png";
        QTest::newRow("overlay that is not a picture") << good << 1 << "notapicture.png";
        QTest::newRow("crop of the whole picture") << good << 1 << "crop leaves nothing";
        QTest::newRow("input removed after it was added") << good << 1 << "No such file";
    }

    void failedJobsAreShown()
    {
        QFETCH(QByteArray, profile);
        QFETCH(int, failing);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const QString out = work.filePath("out");
        writeFile(work.filePath("profile.ini"), profile);
        writeFile(work.filePath("settings.ini"),
                  "[settings]\nFormatCode=7\nOutPutDir=" + out.toUtf8() + "\n");
        setSettingsFileOverride(work.filePath("settings.ini"));
        setProfileFileOverride(work.filePath("profile.ini"));
        writeFile(work.filePath("notapicture.png"), "this is text, not a picture\n");
        const QString kept = work.filePath("kept.mp4");
        // The second file is named after the removal row so that row's expected output name and
        // its "No such file" reason match the file that is taken away.
        const QString other = work.filePath(QTest::currentDataTag() == QByteArray("input removed after it was added")
                                                ? "removed.mp4"
                                                : "second.mp4");
        QVERIFY(QFile::copy(source, kept) && QFile::copy(source, other));
        ScopedRecordingPrompts prompts;
        prompts.service.defaultAnswer = PromptButton::Yes;

        TfrmMain w;
        w.show();
        addFiles(w, {kept, other});
        // Effects are set on the second job only, so in these rows the first job must still
        // convert.
        TlvFilesRecord* job = w.jobList->record(1);
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "missing overlay image")
            job->WatermarkImage = work.filePath("missing.png");
        else if (tag == "overlay that is not a picture")
            job->WatermarkImage = work.filePath("notapicture.png");
        else if (tag == "crop of the whole picture")
            job->CropLeft = job->CropRight = 320;
        else if (tag == "input removed after it was added")
            QVERIFY(QFile::remove(other));
        convert(w);

        const QStringList names = {"kept_(new).avi",
                                   tag == "input removed after it was added" ? "removed_(new).avi"
                                                                            : "second_(new).avi"};
        QStringList failedFiles;
        for (int row = 0; row < 2; ++row) {
            QTreeWidgetItem* item = w.lvFiles->topLevelItem(row);
            const QString output = out + "/" + names[row];
            // A failed row shows failedText, has its reason in the tool tip and leaves no output
            // file. Any other row shows 100% and the good profile's two streams.
            if (failing == -1 || failing == row) {
                failedFiles << item->text(0);
                QCOMPARE(item->text(4), TConversionDriver::failedText());
                QVERIFY2(item->toolTip(4).contains(reason), qPrintable(item->toolTip(4)));
                QVERIFY2(!QFile::exists(output), qPrintable(output));
            } else {
                QCOMPARE(item->text(4), QString("100%"));
                QCOMPARE(streams(output), (QStringList{"mpeg4|video|160|120", "mp2|audio|22050|1"}));
            }
        }
        // One message at the end names every failed file with its reason.
        QCOMPARE(prompts.service.requests.size(), 1);
        const QString report = prompts.service.requests[0].text;
        QVERIFY2(report.startsWith("These files were not converted:\n"), qPrintable(report));
        for (const QString& f : failedFiles)
            QVERIFY2(report.contains(f + ": "), qPrintable(report));
        // The reason appears once per failed file in the report. For example, rows marked -1
        // expect it twice.
        QCOMPARE(report.count(reason), failedFiles.size());
        // Start is enabled again once the batch has ended, failures included.
        QVERIFY(w.btnStart->isEnabled());
    }
};

// QTEST_MAIN supplies main, creating the application object and running the test functions in the
// order they are declared.
QTEST_MAIN(FirstRunTest)
#include "first_run_test.moc"
