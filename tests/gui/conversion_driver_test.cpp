// The conversion as a user runs it from the main window: checked rows become one batch,
// rows and the progress window follow it, skipped sources, Cancel, pause and resume,
// the last-job actions, the preview's fitted drawing and the snapshot.
#include "app/frm_main.h"
#include "jobs/conversion_driver.h"
#include "jobs/frm_progress.h"
#include "jobs/job_list.h"
#include "jobs/power_service.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

using namespace zelvo;

namespace {

const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

QSize videoSize(const QString& path)
{
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return {};
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    for (int i = 0; i < 16; ++i) {
        if (probe.IsVideoStream(i)) {
            TVideoStreamInfo info;
            probe.GetVideoStreamInfo(i, info);
            probe.CloseFile();
            return {info.Width, info.Height};
        }
    }
    probe.CloseFile();
    return {};
}

} // namespace

class ConversionDriverTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    ScopedRecordingPrompts* prompts = nullptr;
    ScopedRecordingShell* shellDouble = nullptr;
    ScopedRecordingPower* powerDouble = nullptr;

    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString profilePath() const { return dir.filePath("profile.ini"); }
    QString outDir() const { return dir.filePath("out"); }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // Adds the files through the list's Add command and waits for their rows.
    static void addFiles(TfrmMain& w, const QStringList& paths)
    {
        QSignalSpy done(w.jobList, &TJobList::filesAdded);
        w.jobList->AddFiles(paths);
        QVERIFY(done.count() > 0 || done.wait(30000));
        QCOMPARE(w.jobList->count(), paths.size());
    }

    QStringList outputs() const { return QDir(outDir()).entryList(QDir::Files, QDir::Name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(profilePath());
    }

    void cleanupTestCase()
    {
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    void init()
    {
        prompts = new ScopedRecordingPrompts;
        prompts->service.defaultAnswer = PromptButton::Yes;
        shellDouble = new ScopedRecordingShell;
        powerDouble = new ScopedRecordingPower;
        QDir(outDir()).removeRecursively();
        QDir().mkpath(outDir());
        writeFile(
            settingsPath(),
            "[settings]\nOutPutDir=" + outDir().toUtf8() +
                "\nFormatCode=7\n[formatInfo7]\nparaVideoEncoder=mpeg4\nparaVideoSize=160x120\n"
                "paraVideoBitRate=400\nparaFrameRate=10\nparaAudioEncoder=mp2\n"
                "paraAudioBitRate=64\nparaSamplerate=22050\nparaChannel=1\nparaVolume=256\n");
        writeFile(profilePath(), "[formatInfo7]\nFormat=null\nFileExt=avi\n");
    }

    void cleanup()
    {
        delete powerDouble;
        delete shellDouble;
        delete prompts;
    }

    // Three sources convert, one that vanished after it was added is skipped with a
    // message naming it; two sources of the same name do not overwrite each other.
    void batchFromTheMainWindow()
    {
        const QString twin = dir.filePath("twin");
        QDir().mkpath(twin);
        QFile::remove(twin + "/av.mp4");
        QVERIFY(QFile::copy(kData + "/av.mp4", twin + "/av.mp4"));
        const QString gone = dir.filePath("gone.mp4");
        QFile::remove(gone);
        QVERIFY(QFile::copy(kData + "/ntsc.mp4", gone));

        TfrmMain w;
        w.show();
        addFiles(w, {kData + "/av.mp4", kData + "/ntsc.mp4", gone, twin + "/av.mp4"});

        // Nothing checked: the warning and no batch.
        w.UncheckAll1->trigger();
        w.btnStart->click();
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(prompts->service.requests[0].text,
                 QString("Please select a file by clicking the check box!"));
        QCOMPARE(prompts->service.requests[0].caption, QString("Warning"));
        QVERIFY(!w.conversion->running());
        prompts->service.requests.clear();

        w.CheckAll1->trigger();
        QVERIFY(QFile::remove(gone));
        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        w.SpeedButton1->click();
        QVERIFY(w.conversion->running());
        TfrmProgress* progress = w.conversion->progressWindow();
        QVERIFY(progress && progress->isVisible() && progress->isModal());
        QCOMPARE(progress->windowTitle(), QString("Progress"));
        QVERIFY(progress->ckOpen->isChecked());
        QVERIFY(!w.btnAdd->isEnabled() && !w.btnStart->isEnabled());
        progress->ckShutDown->setChecked(true);

        QCOMPARE(prompts->service.requests.size(), 1);
        QVERIFY2(prompts->service.requests[0].text.contains(gone),
                 qPrintable(prompts->service.requests[0].text));
        QCOMPARE(w.conversion->QueuedRows, (QList<int>{0, 1, 3}));
        QCOMPARE(w.QueuedRows.size(), 3);

        QVERIFY(ended.wait(120000));
        QVERIFY(!w.conversion->running());
        QTRY_VERIFY(!progress->isVisible());
        QCOMPARE(progress->lblProgress->text(), QString("[3/3]"));
        for (int row : {0, 1, 3})
            QCOMPARE(w.lvFiles->topLevelItem(row)->text(4), QString("100%"));
        QVERIFY(w.lvFiles->topLevelItem(2)->text(4) != QString("100%"));
        QCOMPARE(outputs(), (QStringList{"av_(new).avi", "av_(new_1).avi", "ntsc_(new).avi"}));
        for (const QString& name : outputs())
            QCOMPARE(videoSize(outDir() + "/" + name), QSize(160, 120));
        QVERIFY(w.btnAdd->isEnabled() && w.btnStart->isEnabled() && w.Start1->isEnabled());
        QVERIFY(!w.conversion->btnStop->isEnabled());
        // The last job finished: the folder opens and the power-off is asked for once.
        QCOMPARE(shellDouble->service.folders.size(), 1);
        QCOMPARE(powerDouble->service.calls, 1);
        prompts->service.defaultAnswer = PromptButton::Yes;
    }

    // Pause and resume are mirrored on the main window; Cancel stops the batch, the
    // stopped job keeps its figure, nothing after it is written and the computer stays on.
    void cancelStopsTheBatch()
    {
        TfrmMain w;
        w.show();
        const QString src = kData + "/av.mp4";
        addFiles(w, {src, kData + "/ntsc.mp4", kData + "/mpeg4_mp3.avi"});
        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        w.Start1->trigger();
        TfrmProgress* progress = w.conversion->progressWindow();
        QVERIFY(progress && progress->isVisible());
        progress->ckShutDown->setChecked(true);

        progress->btnPause->click();
        QVERIFY(!progress->btnPause->isEnabled() && progress->btnResume->isEnabled());
        QVERIFY(!w.conversion->btnPause->isEnabled() && w.conversion->btnResume->isEnabled());
        progress->btnResume->click();
        QVERIFY(progress->btnPause->isEnabled() && !progress->btnResume->isEnabled());
        QVERIFY(w.conversion->btnPause->isEnabled() && !w.conversion->btnResume->isEnabled());
        progress->btnPause->click(); // stopping a paused batch must not hang

        progress->btnCancel->click();
        QVERIFY(!progress->isVisible());
        QVERIFY(ended.count() > 0 || ended.wait(30000));
        QVERIFY(!w.conversion->running());
        QVERIFY(w.btnStart->isEnabled());
        QVERIFY(w.lvFiles->topLevelItem(2)->text(4) != QString("100%"));
        QVERIFY(!QFile::exists(outDir() + "/mpeg4_mp3_(new).avi"));
        QCOMPARE(powerDouble->service.calls, 0);
        QCOMPARE(shellDouble->service.folders.size(), 0);
    }

    void fittedDrawing_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("expected");
        // Margin (389 - 280) / 2 = 54.5 goes to the even 54 on both sides.
        QTest::newRow("4:3 over the full height") << QSize(640, 480) << QRect(54, 0, 281, 210);
        // (210 - 389 / (778 / 389) ...) a frame of exactly the area's shape fills it.
        QTest::newRow("same shape") << QSize(778, 420) << QRect(0, 0, 389, 210);
        // a = 1000/389, 210 - 100 / a = 171.1 -> margins 85.55 -> 86.
        QTest::newRow("wide over the full width") << QSize(1000, 100) << QRect(0, 86, 389, 38);
    }

    void fittedDrawing()
    {
        QFETCH(QSize, frame);
        QFETCH(QRect, expected);
        QCOMPARE(fittedRect(QSize(389, 210), frame), expected);
    }

    void previewAndSnapshot()
    {
        std::unique_ptr<TBitmap> frame;
        const QString snaps = dir.filePath("snaps");
        QDir(snaps).removeRecursively();
        IniFile(settingsPath()).writeString("settings", "SnapOutPutDir", snaps);
        IniFile(settingsPath()).writeString("settings", "snapJpg", "0");
        TfrmProgress w([&frame] { return frame.get(); },
                       [this] { return IniFile(settingsPath()); });
        w.show();
        QCOMPARE(w.previewImage().pixelColor(200, 100), QColor(166, 203, 240));

        // A frame without pixels is not drawn and the area keeps what it had.
        frame = std::make_unique<TBitmap>();
        w.drawPreview();
        QCOMPARE(w.previewImage().pixelColor(200, 100), QColor(166, 203, 240));

        frame = std::make_unique<TBitmap>(640, 480);
        frame->image.fill(QColor(200, 10, 10));
        QTRY_COMPARE(w.previewImage().pixelColor(54, 100), QColor(200, 10, 10)); // the timer
        QCOMPARE(w.previewImage().pixelColor(334, 100), QColor(200, 10, 10));
        QCOMPARE(w.previewImage().pixelColor(53, 100), QColor(166, 203, 240));
        QCOMPARE(w.previewImage().pixelColor(335, 100), QColor(166, 203, 240));

        w.imgbtnSnapClick();
        QCOMPARE(QDir(snaps).entryList(QDir::Files, QDir::Name),
                 (QStringList{"Snapshot_full.bmp", "Snapshot_small.bmp"}));
        QCOMPARE(QImage(snaps + "/Snapshot_full.bmp").size(), QSize(640, 480));
        QCOMPARE(QImage(snaps + "/Snapshot_small.bmp").size(), QSize(389, 210));
        w.close();
        QVERIFY(!w.previewTimer->isActive());
    }

    void captionShortening()
    {
        const QString sixty = QString("/v/") + QString(53, 'x') + ".avi";
        QCOMPARE(sixty.size(), 60);
        QCOMPARE(TConversionDriver::shortCaption(sixty), sixty.left(44) + "...avi");
        const QString fifty = QString(46, 'y') + ".avi";
        QCOMPARE(TConversionDriver::shortCaption(fifty), fifty);
    }
};

int main(int argc, char** argv)
{
    // Output naming may fall back to $HOME/videoconverter: keep that inside the test.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    ConversionDriverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "conversion_driver_test.moc"
