// A new user builds a three-file batch with a trim on one file and a watermark on
// another, starts it, and the window is killed during the second file. The next start
// brings the list back with its settings and states; Start converts only what was not
// done; each output exists once and decodes.
//
// The killed window is this test program started again in the "builder" role.
#include "fresh_home.h"
#include "app/frm_main.h"
#include "app/global_object.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "jobs/job_list_file.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace zelvo;

namespace {

const char* kRole = "ZELVO_KEPT_LIST_ROLE";

QString tool(const QStringList& args, const QString& program = "ffprobe")
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

QStringList sources(const QString& folder)
{
    return {folder + "/a.mkv", folder + "/b.mkv", folder + "/c.mkv"};
}

// The builder: adds the files, trims the first, puts a watermark on the second, starts
// and converts until it is killed.
int runBuilder(const QString& folder)
{
    ScopedRecordingPrompts prompts;
    prompts.service.defaultAnswer = PromptButton::Yes;
    TfrmMain w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 3;
    QSignalSpy added(w.jobList, &TJobList::filesAdded);
    w.jobList->AddFiles(sources(folder));
    if (added.count() == 0 && !added.wait(30000))
        return 4;
    if (w.jobList->count() != 3)
        return 5;
    TlvFilesRecord* a = w.jobList->record(0);
    a->TrimStart = 500000;
    a->TrimLength = 1000000;
    w.jobList->row(0)->setText(2, QStringLiteral("1"));
    TlvFilesRecord* b = w.jobList->record(1);
    b->WatermarkText = QStringLiteral("KEPT");
    b->ProcessText = true;
    w.jobEdited();
    w.btnStart->click();
    // Converts until the test kills it.
    return QCoreApplication::exec();
}

} // namespace

class KeptListWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString home, folder;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        folder = dir.filePath("media");
        QVERIFY(QDir().mkpath(folder));
        // The second file is long enough to be caught while it converts.
        const double lengths[] = {2, 90, 2};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(tool({"-v", "error", "-y", "-f", "lavfi", "-i",
                           QString("testsrc2=size=320x240:rate=25:duration=%1").arg(lengths[i]),
                           "-f", "lavfi", "-i",
                           QString("sine=frequency=440:duration=%1").arg(lengths[i]), "-c:v",
                           "mpeg4", "-q:v", "4", "-c:a", "aac", "-shortest",
                           sources(folder)[i]},
                          "ffmpeg"),
                     QString());
        home = dir.filePath("home");
        QVERIFY(QDir().mkpath(home));
        enterFreshHome(home);
        // Files of more than 12 s go in resumable pieces (the second one here).
        QVERIFY(QDir().mkpath(home + "/.config/zelvo-video-converter"));
        QFile settings(home + "/.config/zelvo-video-converter/zelvozovavorvideoconverter.ini");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[settings]\nSegmentMinutes=0.2\n");
    }

    void killedBatchComesBackAndFinishes()
    {
        // The first window, killed during the second file.
        const QString kept = home + "/.local/state/zelvo-video-converter/job-list.json";
        QProcess builder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRole, folder);
        env.insert("ZELVO_PROFILES", ZELVO_SHIPPED_PROFILE_FILE);
        builder.setProcessEnvironment(env);
        builder.setProcessChannelMode(QProcess::ForwardedChannels);
        builder.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(builder.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        bool caught = false;
        while (!caught && waited.elapsed() < 120000 && builder.state() == QProcess::Running) {
            TJobListDocument d;
            if (QFile::exists(kept) && !ReadJobListFile(kept, d) && d.Jobs.size() == 3)
                caught = d.Jobs[0].State == TKeptJobState::Done &&
                         d.Jobs[1].State == TKeptJobState::Interrupted;
            if (!caught)
                QTest::qWait(50);
        }
        QVERIFY2(caught, "the second file was never seen converting");
        // The long file goes in pieces: wait until one of them is finished, so that the
        // next start has something to resume.
        const QString out = home + "/videoconverter";
        auto finishedPieces = [&out] {
            int finished = 0;
            for (const QString& work :
                 QDir(out).entryList({"*.zelvo-work"}, QDir::Dirs | QDir::Hidden)) {
                QFile f(out + "/" + work + "/journal.json");
                if (f.open(QIODevice::ReadOnly))
                    finished += QJsonDocument::fromJson(f.readAll())
                                    .object()
                                    .value("finished")
                                    .toObject()
                                    .size();
            }
            return finished;
        };
        while (finishedPieces() < 2 && waited.elapsed() < 120000 &&
               builder.state() == QProcess::Running)
            QTest::qWait(50);
        const int resumedFrom = finishedPieces();
        QVERIFY2(resumedFrom >= 2, "no piece of the long file was finished");
        ::kill(pid_t(builder.processId()), SIGKILL);
        QVERIFY(builder.waitForFinished(10000));

        // The next start: the list, its settings and states are back.
        ScopedRecordingPrompts prompts;
        prompts.service.defaultAnswer = PromptButton::Yes;
        auto w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->jobList->count(), 3);
        QCOMPARE(w->lvFiles->topLevelItem(0)->text(4), QString("100%"));
        QCOMPARE(w->lvFiles->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(w->lvFiles->topLevelItem(1)->checkState(0), Qt::Checked);
        QCOMPARE(w->lvFiles->topLevelItem(2)->checkState(0), Qt::Checked);
        QCOMPARE(w->jobList->record(0)->TrimStart, 500000);
        QCOMPARE(w->jobList->record(0)->TrimLength, 1000000);
        QCOMPARE(w->jobList->record(1)->WatermarkText, QString("KEPT"));
        QVERIFY(w->jobList->record(1)->ProcessText);
        QVERIFY2(w->mmoLog->toPlainText().contains("Restored 3 files"),
                 qPrintable(w->mmoLog->toPlainText()));

        // Start converts what was not done.
        QSignalSpy ended(w->conversion.get(), &TConversionDriver::batchEnded);
        w->btnStart->click();
        if (w->conversion->running())
            QVERIFY(ended.wait(240000));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->lvFiles->topLevelItem(i)->text(4), QString("100%"));
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 (QStringList{"a_(new).mp4", "b_(new).mp4", "c_(new).mp4"}));
        const double lengths[] = {1, 90, 2};
        const QStringList names = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            const QString file = out + "/" + names[i] + "_(new).mp4";
            QCOMPARE(tool({"-v", "error", "-i", file, "-f", "null", "-"}, "ffmpeg"), QString());
            const double seconds =
                tool({"-v", "error", "-show_entries", "format=duration", "-of",
                      "default=nw=1:nk=1", file})
                    .toDouble();
            QVERIFY2(std::abs(seconds - lengths[i]) < 0.2, qPrintable(file));
        }
        // The pieces' work folder goes once the output is written.
        QVERIFY(QDir(out).entryList({"*.zelvo-work"}, QDir::Dirs | QDir::Hidden).isEmpty());
        w->close();
    }

    // A clean Exit drops the list unless the user keeps it; a kept list comes back with
    // each file's own choices.
    void cleanExitKeepsTheListOnlyWhenAsked()
    {
        ScopedRecordingPrompts prompts;
        prompts.service.defaultAnswer = PromptButton::Yes;
        for (const bool keep : {false, true}) {
            auto w = std::make_unique<TfrmMain>();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            w->jobList->btnClearClick();
            IniFile(w->GlobalObject()->SettingsFile())
                .writeString("settings", "KeepJobList", keep ? "1" : "0");
            QSignalSpy added(w->jobList, &TJobList::filesAdded);
            w->jobList->AddFiles({sources(folder)[0], sources(folder)[2]});
            QVERIFY(added.count() > 0 || added.wait(30000));
            TlvFilesRecord* c = w->jobList->record(1);
            c->AudioTrack = QStringLiteral("1");
            c->KeepSubtitles = false;
            c->BurnSubtitles = QStringLiteral("eng");
            w->jobEdited();
            QVERIFY(w->close());
            w.reset();

            w = std::make_unique<TfrmMain>();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            if (!keep) {
                QCOMPARE(w->jobList->count(), 0);
            } else {
                QCOMPARE(w->jobList->count(), 2);
                const TlvFilesRecord* back = w->jobList->record(1);
                QCOMPARE(back->SourceFile, sources(folder)[2]);
                QCOMPARE(back->AudioTrack, QString("1"));
                QVERIFY(!back->KeepSubtitles);
                QCOMPARE(back->BurnSubtitles, QString("eng"));
                QVERIFY(w->mmoLog->toPlainText().contains(
                    "Restored 2 files from the last session (0 done"));
            }
            QVERIFY(w->close());
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString builderFolder = qEnvironmentVariable(kRole);
    if (!builderFolder.isEmpty()) {
        FFLoader().LoadLibs(TranscoderLibraries);
        return runBuilder(builderFolder);
    }
    KeptListWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kept_list_window_test.moc"
