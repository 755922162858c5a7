// The conversion as a user runs it from the main window: checked rows become one batch,
// rows and the progress window follow it, skipped sources, Cancel, pause and resume,
// the last-job actions, several files at once, the preview's fitted drawing and the
// snapshot.
#include "app/frm_main.h"
#include "jobs/conversion_driver.h"
#include "jobs/convert_at_once.h"
#include "jobs/frm_progress.h"
#include "jobs/job_list.h"
#include "jobs/power_service.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/layout_rules.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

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

    // 30 s: red for the first 10 s, blue after, with a tone; long enough to report progress.
    QString longSource() const { return dir.filePath("red_blue.mp4"); }

    static QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QStringList outputs() const { return QDir(outDir()).entryList(QDir::Files, QDir::Name); }

    // Every packet of every stream decodes without a complaint.
    static bool decodesCleanly(const QString& path)
    {
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0 && p.readAllStandardError().trimmed().isEmpty();
    }

    // Gives the row an effect and holds every hooked frame for 2 ms, so the job lasts
    // long enough for progress reports (they come at most every 100 ms).
    static void slowDown(TfrmMain& w, int row)
    {
        w.jobList->record(row)->Exposure = 1;
        TCustomHookEvent inner = w.CCAVC->OnCustomHook;
        w.CCAVC->OnCustomHook = [inner](void* sender, PHookInfo info) {
            QThread::msleep(2);
            inner(sender, info);
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        QProcess gen;
        gen.start("ffmpeg",
                  {"-v", "error", "-y", "-f", "lavfi", "-i",
                   "color=c=red:s=320x240:r=25:d=10[a];color=c=blue:s=320x240:r=25:d=20[b];"
                   "[a][b]concat=n=2:v=1:a=0",
                   "-f", "lavfi", "-i", "sine=f=440:d=30", "-c:v", "mpeg4", "-q:v", "5", "-c:a",
                   "aac", "-shortest", longSource()});
        QVERIFY(gen.waitForFinished(120000) && gen.exitCode() == 0);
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

    // Three sources convert, one that vanished after it was added fails: its row says so
    // with the reason, and the end of the batch names it; two sources of the same name do
    // not overwrite each other.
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
        addFiles(w, {kData + "/av.mp4", kData + "/ntsc.mp4", longSource(), gone, twin + "/av.mp4"});
        // Each row names the file its conversion writes; the twin gets the next free name.
        QCOMPARE(w.lvFiles->topLevelItem(0)->text(3), QString("av_(new).avi"));
        QCOMPARE(w.lvFiles->topLevelItem(2)->text(3), QString("red_blue_(new).avi"));
        QCOMPARE(w.lvFiles->topLevelItem(4)->text(3), QString("av_(new_1).avi"));
        w.CCAVC->SetProgressInterval(100);
        // Row 2 converts 20 s from second 10.
        w.jobList->record(2)->TrimStart = 10'000'000;
        w.jobList->record(2)->TrimLength = 20'000'000;
        slowDown(w, 2);
        // What each row's progress column showed, with the window's job counter then.
        QList<QPair<int, QString>> seen;
        connect(w.lvFiles, &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
            TfrmProgress* p = w.conversion->progressWindow();
            if (column == 4 && !item->text(4).isEmpty() && p)
                seen.append(
                    {w.lvFiles->indexOfTopLevelItem(item),
                     item->text(4) + " " + p->lblProgress->text() + " " + p->lblLength->text()});
        });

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
        w.lvFiles->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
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
        // Before the first report the window already tells the first job.
        QCOMPARE(progress->lblProgress->text(), QString("[1/3]"));
        QCOMPARE(progress->lblTime->text(), QString("0 Second"));
        QCOMPARE(progress->lblLength->text(), QString("2 Second"));
        QCOMPARE(progress->lblSize->text(), QString("0 kb"));
        QCOMPARE(progress->lblOutput->toolTip(), kData + "/av.mp4");
        QVERIFY(!progress->lblOutput->text().isEmpty());

        // The vanished file is marked at once and told about when the batch ends.
        QCOMPARE(prompts->service.requests.size(), 0);
        QCOMPARE(w.lvFiles->topLevelItem(3)->text(4), TConversionDriver::failedText());
        QVERIFY(!w.lvFiles->topLevelItem(3)->toolTip(4).isEmpty());
        QCOMPARE(w.conversion->QueuedRows, (QList<int>{0, 2, 4}));
        QCOMPARE(w.QueuedRows.size(), 3);

        QVERIFY(ended.wait(120000));
        QVERIFY(!w.conversion->running());
        QTRY_VERIFY(!progress->isVisible());
        QCOMPARE(progress->lblProgress->text(), QString("[3/3]"));
        for (int row : {0, 2, 4})
            QCOMPARE(w.lvFiles->topLevelItem(row)->text(4), QString("100%"));
        QCOMPARE(w.lvFiles->topLevelItem(1)->text(4), QString());
        QCOMPARE(w.lvFiles->topLevelItem(3)->text(4), TConversionDriver::failedText());
        QCOMPARE(prompts->service.requests.size(), 1);
        const QString report = prompts->service.requests[0].text;
        QVERIFY2(report.startsWith("These files were not converted:\n" + gone + ": "),
                 qPrintable(report));
        QCOMPARE(report.count('\n'), 1);
        // Task 1's reports went to row 2 under "[2/3]", against the trimmed 20 s, and no
        // figure went past 100.
        bool midway = false;
        for (const auto& [row, text] : seen) {
            const int percent = text.section('%', 0, 0).toInt();
            QVERIFY2(percent >= 0 && percent <= 100, qPrintable(text));
            if (row == 2 && !text.startsWith("100%")) {
                QCOMPARE(text.section(' ', 1), QString("[2/3] 20 Second"));
                midway = true;
            }
        }
        QVERIFY2(midway, "no progress report of the trimmed job");
        QCOMPARE(outputs(), (QStringList{"av_(new).avi", "av_(new_1).avi", "red_blue_(new).avi"}));
        QCOMPARE(w.lvFiles->topLevelItem(0)->text(3), QString("av_(new).avi"));
        QCOMPARE(w.lvFiles->topLevelItem(4)->text(3), QString("av_(new_1).avi"));
        for (const QString& name : outputs())
            QCOMPARE(videoSize(outDir() + "/" + name), QSize(160, 120));
        const QString trimmed = outDir() + "/red_blue_(new).avi";
        const double seconds = run("ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                               "-of", "default=nw=1:nk=1", trimmed})
                                   .toDouble();
        QVERIFY2(std::abs(seconds - 20) < 0.5, qPrintable(QString::number(seconds)));
        const QString first = dir.filePath("first.png");
        QFile::remove(first);
        run("ffmpeg", {"-v", "error", "-y", "-i", trimmed, "-frames:v", "1", first});
        const QColor c = QImage(first).pixelColor(80, 60);
        QVERIFY2(c.blue() > 200 && c.red() < 60, qPrintable(c.name())); // from second 10
        QVERIFY(w.btnAdd->isEnabled() && w.btnStart->isEnabled() && w.Start1->isEnabled());
        QVERIFY(!w.conversion->btnStop->isEnabled());
        // The last job finished: the folder opens and the power-off is asked for once.
        QCOMPARE(shellDouble->service.folders.size(), 1);
        QCOMPARE(powerDouble->service.calls, 1);
        prompts->service.defaultAnswer = PromptButton::Yes;

        // Converted again, the first row's names are taken: the row shows the new one,
        // which is the file written.
        progress->ckShutDown->setChecked(false);
        w.UncheckAll1->trigger();
        w.lvFiles->topLevelItem(0)->setCheckState(0, Qt::Checked);
        w.btnStart->click();
        QVERIFY(ended.wait(120000));
        QCOMPARE(w.lvFiles->topLevelItem(0)->text(3), QString("av_(new_2).avi"));
        QVERIFY(outputs().contains("av_(new_2).avi"));
        QCOMPARE(w.jobList->record(0)->DestFile, outDir() + "/av_(new_2).avi");
    }

    void cancelStopsTheBatch_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two at once") << 2;
    }

    // Pause and resume are mirrored on the main window and hold every running job; Cancel
    // stops the batch, the stopped and the waiting job read "Cancelled", neither leaves a
    // file, nothing is reported as failed and the computer stays on.
    void cancelStopsTheBatch()
    {
        QFETCH(int, atOnce);
        if (atOnce > maxConvertAtOnce())
            QSKIP("this machine has fewer cores");
        IniFile(settingsPath()).writeString("settings", "ConvertAtOnce", QString::number(atOnce));
        const QString second = dir.filePath("second.mp4");
        QFile::remove(second);
        QVERIFY(QFile::copy(longSource(), second));
        TfrmMain w;
        w.show();
        addFiles(w, {longSource(), second});
        w.CCAVC->SetProgressInterval(100);
        slowDown(w, 0);
        slowDown(w, 1);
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
        for (int row = 0; row < atOnce; ++row)
            QTRY_VERIFY_WITH_TIMEOUT(!w.lvFiles->topLevelItem(row)->text(4).isEmpty(), 30000);
        progress->btnPause->click(); // stopping a paused batch must not hang
        for (int task = 0; task < 2; ++task)
            QCOMPARE(w.CCAVC->Task(task).Paused(), task < atOnce);
        QCOMPARE(w.CCAVC->Task(1).Running(), atOnce > 1); // one at a time: not started yet

        progress->btnCancel->click();
        QVERIFY(!progress->isVisible());
        QVERIFY(ended.count() > 0 || ended.wait(30000));
        QVERIFY(!w.conversion->running());
        QVERIFY(w.btnStart->isEnabled());
        QCOMPARE(w.lvFiles->topLevelItem(0)->text(4), TConversionDriver::cancelledText());
        QCOMPARE(w.lvFiles->topLevelItem(1)->text(4), TConversionDriver::cancelledText());
        QCOMPARE(outputs(), QStringList());
        QCOMPARE(prompts->service.requests.size(), 0);
        QCOMPARE(powerDouble->service.calls, 0);
        QCOMPARE(shellDouble->service.folders.size(), 0);
    }

    // The conversion hook draws each job's own effects: the text shows in its output, a
    // job without effects converts as decoded, and a job whose overlay file cannot be
    // read fails with the reason instead of converting without it; the batch goes on.
    void effectsInTheOutput()
    {
        TfrmMain w;
        w.show();
        QStringList copies;
        for (const char* name : {"text.mp4", "plain.mp4", "badimage.mp4"}) {
            QFile::remove(dir.filePath(name));
            QVERIFY(QFile::copy(longSource(), dir.filePath(name)));
            copies << dir.filePath(name);
        }
        addFiles(w, copies);
        for (int i = 0; i < 3; ++i)
            w.jobList->record(i)->TrimLength = 1'000'000;
        TlvFilesRecord* text = w.jobList->record(0);
        text->WatermarkText = "MMMM";
        text->WatermarkFont.Size = 60;
        text->WatermarkFont.Bold = true;
        text->WatermarkFont.Color = QColor(255, 255, 255);
        w.jobList->record(2)->WatermarkImage = dir.filePath("no_such_picture.png");

        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        w.btnStart->click();
        QVERIFY(ended.wait(120000));
        for (int row = 0; row < 2; ++row)
            QCOMPARE(w.lvFiles->topLevelItem(row)->text(4), QString("100%"));
        QCOMPARE(w.lvFiles->topLevelItem(2)->text(4), TConversionDriver::failedText());
        QVERIFY2(w.lvFiles->topLevelItem(2)->toolTip(4).contains("no_such_picture.png"),
                 qPrintable(w.lvFiles->topLevelItem(2)->toolTip(4)));
        QVERIFY(!QFile::exists(outDir() + "/badimage_(new).avi"));
        QCOMPARE(prompts->service.requests.size(), 1);
        QVERIFY(prompts->service.requests[0].text.contains(copies[2] + ": "));

        auto firstFrame = [this](const QString& name) {
            const QString png = dir.filePath(name + ".png");
            QFile::remove(png);
            run("ffmpeg", {"-v", "error", "-y", "-i", outDir() + "/" + name + "_(new).avi",
                           "-frames:v", "1", png});
            return QImage(png);
        };
        auto whitePixels = [](const QImage& img) {
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    n += c.red() > 180 && c.green() > 180 && c.blue() > 180;
                }
            return n;
        };
        const QImage withText = firstFrame("text");
        const QImage plain = firstFrame("plain");
        QCOMPARE(withText.size(), QSize(160, 120));
        QVERIFY2(whitePixels(withText) > 100, qPrintable(QString::number(whitePixels(withText))));
        QCOMPARE(whitePixels(plain), 0);
    }

    void convertAtOnce_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("one after another") << 1;
        QTest::newRow("two at once") << 2;
    }

    // Two sources of the same name, the first twice as long. At once, both run together:
    // each row follows its own job to "100%", the window lists the running files under
    // the batch's bar, and the folder opens and the power-off comes once, after the last
    // job to end (here the first row's). One at a time, the second starts only once the
    // first has ended. Either way each job writes its own complete file.
    void convertAtOnce()
    {
        QFETCH(int, atOnce);
        if (atOnce > maxConvertAtOnce())
            QSKIP("this machine has fewer cores");
        IniFile(settingsPath()).writeString("settings", "ConvertAtOnce", QString::number(atOnce));
        QStringList sources;
        for (const char* sub : {"x", "y"}) {
            const QString folder = dir.filePath(sub);
            QDir().mkpath(folder);
            QFile::remove(folder + "/clip.mp4");
            QVERIFY(QFile::copy(longSource(), folder + "/clip.mp4"));
            sources << folder + "/clip.mp4";
        }
        TfrmMain w;
        w.show();
        addFiles(w, sources);
        w.CCAVC->SetProgressInterval(100);
        const qint64 lengths[] = {6'000'000, 3'000'000};
        for (int row = 0; row < 2; ++row) {
            w.jobList->record(row)->TrimLength = lengths[row];
            w.jobList->record(row)->Exposure = 1; // hooked, so the hook below holds its frames
        }
        // Which job each hooked frame came from, in the order the workers got there.
        auto order = std::make_shared<QList<int>>();
        auto orderLock = std::make_shared<std::mutex>();
        TCustomHookEvent inner = w.CCAVC->OnCustomHook;
        w.CCAVC->OnCustomHook = [inner, order, orderLock](void* sender, PHookInfo info) {
            {
                std::lock_guard lock(*orderLock);
                order->append(info->TaskIndex);
            }
            QThread::msleep(8);
            inner(sender, info);
        };

        // What the window and the end-of-batch actions showed at each row change.
        QList<int> bar;
        QSet<QString> listed;
        int mostListed = 0;
        bool actedEarly = false;
        connect(w.lvFiles, &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
            TfrmProgress* p = w.conversion->progressWindow();
            if (column != 4 || item->text(4).isEmpty() || !p)
                return;
            bar.append(p->progbarFile->value());
            mostListed = std::max(mostListed, p->lvRunning->topLevelItemCount());
            for (int i = 0; i < p->lvRunning->topLevelItemCount(); ++i)
                listed.insert(p->lvRunning->topLevelItem(i)->text(0));
            if (item->text(4) == "100%" &&
                (shellDouble->service.folders.size() > 0 || powerDouble->service.calls > 0))
                actedEarly = true;
        });

        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        w.btnStart->click();
        TfrmProgress* progress = w.conversion->progressWindow();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(w.conversion->jobSlots(), atOnce);
        QCOMPARE(progress->lvRunning->isVisible(), atOnce > 1);
        progress->ckShutDown->setChecked(true);
        QVERIFY(ended.wait(120000));

        for (int row = 0; row < 2; ++row)
            QCOMPARE(w.lvFiles->topLevelItem(row)->text(4), QString("100%"));
        QCOMPARE(progress->lblProgress->text(), QString("[2/2]"));
        QVERIFY2(!actedEarly, "an end-of-batch action came before every job had ended");
        QCOMPARE(shellDouble->service.folders.size(), 1);
        QCOMPARE(powerDouble->service.calls, 1);
        QCOMPARE(prompts->service.requests.size(), 0);

        // Frames of the second job before the last of the first: both ran together.
        {
            std::lock_guard lock(*orderLock);
            QVERIFY(order->contains(0) && order->contains(1));
            const bool overlapped = order->indexOf(1) < order->lastIndexOf(0);
            QCOMPARE(overlapped, atOnce > 1);
        }
        if (atOnce > 1) {
            // The bar is the batch's: it never goes back when the jobs' reports alternate.
            QVERIFY2(std::is_sorted(bar.begin(), bar.end()),
                     qPrintable(QString::number(bar.size())));
            QCOMPARE(mostListed, 2);
            QCOMPARE(listed, (QSet<QString>{shortenedPath(sources[0]), shortenedPath(sources[1])}));
        } else {
            QCOMPARE(mostListed, 0);
        }

        // Each job its own file, whole: both streams, its own length, clean decoding.
        const QStringList names = outputs();
        QCOMPARE(names, (QStringList{"clip_(new).avi", "clip_(new_1).avi"}));
        QList<int> seconds;
        for (const QString& name : names) {
            const QString path = outDir() + "/" + name;
            QStringList kinds = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type",
                                                "-of", "default=nw=1:nk=1", path})
                                    .split('\n');
            kinds.sort();
            QCOMPARE(kinds, (QStringList{"audio", "video"}));
            QCOMPARE(videoSize(path), QSize(160, 120));
            seconds << qRound(run("ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                              "-of", "default=nw=1:nk=1", path})
                                  .toDouble());
            QVERIFY2(decodesCleanly(path), qPrintable(path));
        }
        std::sort(seconds.begin(), seconds.end());
        QCOMPARE(seconds, (QList<int>{3, 6}));
    }

    // A source whose length is unknown shows "--" and a busy bar, then "100%" at its end.
    void unknownLength()
    {
        const QString raw = dir.filePath("no_length.m4v");
        QFile::remove(raw);
        run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       "color=c=green:s=320x240:r=25:d=20", "-c:v", "mpeg4", "-f", "m4v", raw});
        QVERIFY(QFile::exists(raw));
        TfrmMain w;
        w.show();
        addFiles(w, {raw});
        w.CCAVC->SetProgressInterval(100);
        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        QStringList seen;
        bool busyBar = false;
        connect(w.lvFiles, &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
            if (column != 4)
                return;
            seen << item->text(4);
            const QProgressBar* bar = w.conversion->progressWindow()->progbarFile;
            if (item->text(4) == "--")
                busyBar = bar->minimum() == 0 && bar->maximum() == 0 &&
                          w.conversion->progressWindow()->lblLength->text() == "--";
        });
        w.btnStart->click();
        QVERIFY(ended.wait(120000));
        QVERIFY2(seen.contains("--") && busyBar, qPrintable(seen.join(',')));
        QCOMPARE(seen.last(), QString("100%"));
        QVERIFY(QFile::exists(outDir() + "/no_length_(new).avi"));
    }

    // Leaving the program during a batch stops it once the user confirms.
    void exitStopsTheBatch()
    {
        TfrmMain w;
        w.show();
        addFiles(w, {longSource(), kData + "/ntsc.mp4"});
        w.CCAVC->SetProgressInterval(100);
        slowDown(w, 0);
        QSignalSpy ended(w.conversion.get(), &TConversionDriver::batchEnded);
        w.btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.lvFiles->topLevelItem(0)->text(4).isEmpty(), 30000);
        prompts->service.requests.clear();
        QVERIFY(w.close());
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(prompts->service.requests[0].text, QString("Do you really want to exit?"));
        QVERIFY(ended.count() > 0 || ended.wait(30000));
        QVERIFY(!QFile::exists(outDir() + "/ntsc_(new).avi"));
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
        QCOMPARE(fitPicture(frame, QRect(0, 0, 389, 210)), expected);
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
        // The window says what it saved.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(),
                 QString("Snapshot saved: Snapshot_full.bmp, Snapshot_small.bmp"));
        w.close();
        QVERIFY(!w.previewTimer->isActive());
    }

    // The news box stays empty without rows, shows a row's text every 10 s, and a click
    // opens only an http address, with the program's query.
    void newsBox()
    {
        RecordingShellService& shellRecord = shellDouble->service;
        TfrmProgress w({}, {});
        w.show();
        QCOMPARE(w.tmr1->interval(), 10000);
        QVERIFY(w.tmr1->isActive());
        w.tmr1Timer();
        QVERIFY(w.mem1->toPlainText().isEmpty());

        w.newsRows = [] { return QList<TNewsRow>{{"Other product", "https://example.invalid/p"}}; };
        w.newsQuery = [] { return QString("Prog 1.0"); };
        w.tmr1Timer();
        QCOMPARE(w.mem1->toPlainText(), QString("Other product"));
        w.mem1Click();
        QCOMPARE(shellRecord.addresses, QList<QString>{"https://example.invalid/p?Prog 1.0"});

        w.newsRows = [] { return QList<TNewsRow>{{"No link", "mailto:x"}}; };
        w.tmr1Timer();
        w.mem1Click();
        QCOMPARE(shellRecord.addresses.size(), 1);
        w.close();
        QVERIFY(!w.tmr1->isActive());
    }

    void captionShortening()
    {
        const QString sixty = QString("/v/") + QString(53, 'x') + ".avi";
        QCOMPARE(sixty.size(), 60);
        QCOMPARE(shortenedPath(sixty), sixty.left(44) + "...avi");
        const QString fifty = QString(46, 'y') + ".avi";
        QCOMPARE(shortenedPath(fifty), fifty);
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
