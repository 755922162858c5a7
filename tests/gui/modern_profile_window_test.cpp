// A new user picks an HEVC row of the catalog's third block in the window and converts a
// small clip with its defaults: the output is HEVC tagged hvc1 in 1080p, as the row says,
// and it decodes. The open catalog with the third block's icons goes to screenshots/.
#include "fresh_home.h"
#include "app/frm_main.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_list.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"
#include "profiles/format_catalog_list.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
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

const QString kShots = QStringLiteral(ZELVO_SCREENSHOT_DIR);
const QString kCategory = QStringLiteral("HEVC / H.265 Video");
const QString kEntry = QStringLiteral("HEVC 1080p (*.mp4)");

struct Run {
    bool ok = false;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    r.ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return r;
}

int rowOf(QListWidget* list, const QString& text)
{
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text() == text)
            return row;
    return -1;
}

} // namespace

class ModernProfileWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray oldHome;
    QString home;
    QString source;
    std::unique_ptr<ScopedRecordingShell> shell; // the output folder never really opens
    std::unique_ptr<ScopedRecordingPrompts> prompts;
    std::unique_ptr<TfrmMain> w;

    // A press on a row of the open list, as the platform delivers it through the window.
    void pressRow(int row, int x)
    {
        QListWidgetItem* item = w->lst1->item(row);
        w->lst1->scrollToItem(item);
        const QPoint p(x, w->lst1->visualItemRect(item).center().y());
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {},
                          w->lst1->viewport()->mapTo(w.get(), p));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        // Half a second of 4:3 pictures and sound, much smaller than the row's frame.
        source = dir.filePath("clip.mp4");
        const Run made = run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                        "testsrc2=s=320x240:r=25:d=0.5", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=0.5", "-c:v", "libx264",
                                        "-pix_fmt", "yuv420p", "-c:a", "aac", source});
        QVERIFY2(made.ok, qPrintable(made.err));

        // A home folder with nothing of ours in it, and the shipped profiles.
        oldHome = qgetenv("HOME");
        home = dir.filePath("home");
        QVERIFY(QDir().mkpath(home));
        enterFreshHome(home);
        shell = std::make_unique<ScopedRecordingShell>();
        prompts = std::make_unique<ScopedRecordingPrompts>();
        prompts->service.defaultAnswer = PromptButton::Yes;

        w = std::make_unique<TfrmMain>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanupTestCase()
    {
        if (w) {
            w->imgbtnStop->click();
            w->close();
            w.reset();
        }
        prompts.reset();
        shell.reset();
        qputenv("HOME", oldHome);
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    // The catalog shows the third block's categories; opening the HEVC one and pressing
    // its first entry makes that row the current profile.
    void pickingTheHevcRow()
    {
        w->imgbtn1->click();
        QVERIFY(w->lst1->isVisible());
        const int header = rowOf(w->lst1, kCategory);
        QVERIFY2(header >= 0, "no HEVC category in the catalog");
        QCOMPARE(w->catalogList->itemInfo(header)->Code, 30);
        pressRow(header, 10); // the glyph opens the category
        QVERIFY(!w->catalogList->itemInfo(header)->Collapsed);
        QCOMPARE(w->lst1->item(header + 1)->text(), kEntry);

        // The list as the user sees it, the third block's icons in view.
        w->lst1->scrollToItem(w->lst1->item(w->lst1->count() - 1));
        QVERIFY(QDir().mkpath(kShots));
        QVERIFY(w->grab().save(kShots + "/modern_catalog.png"));

        pressRow(header + 1, 100);
        QVERIFY(!w->lst1->isVisible());
        QCOMPARE(w->edt1->text(), kEntry);
        QCOMPARE(w->CurrentFormatCode, QStringLiteral("3000"));
        // The panel shows the row's own encoder.
        QCOMPARE(w->cmbVideoEncoder->currentText(), QStringLiteral("HEVC"));
    }

    // One small file with the row's defaults: HEVC in hvc1, 1920x1080, the source's length,
    // and it decodes without a complaint.
    void convertingWithTheDefaults()
    {
        QSignalSpy added(w->jobList, &TJobList::filesAdded);
        w->jobList->AddFiles({source});
        QVERIFY(added.count() > 0 || added.wait(30000));
        QCOMPARE(w->jobList->count(), 1);

        QSignalSpy ended(w->conversion.get(), &TConversionDriver::batchEnded);
        w->btnStart->click();
        if (w->conversion->running())
            QVERIFY(ended.wait(120000));
        QVERIFY2(prompts->service.requests.isEmpty(),
                 qPrintable(prompts->service.requests.value(0).text));
        QCOMPARE(w->lvFiles->topLevelItem(0)->text(4), QString("100%"));

        const QString output = home + "/videoconverter/clip_(new).mp4";
        QVERIFY2(QFile::exists(output), qPrintable(output));
        const Run probe =
            run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,codec_tag_string,width,height,pix_fmt:format="
                            "duration",
                            "-of", "default=nw=1", output});
        QVERIFY2(probe.ok, qPrintable(probe.err));
        const QStringList lines = probe.out.split('\n');
        for (const char* expected : {"codec_name=hevc", "codec_tag_string=hvc1", "width=1920",
                                     "height=1080", "pix_fmt=yuv420p"})
            QVERIFY2(lines.contains(expected), qPrintable(expected + (" in\n" + probe.out)));
        const QStringList duration = lines.filter("duration=");
        QCOMPARE(duration.size(), 1);
        QVERIFY2(qAbs(duration[0].mid(9).toDouble() - 0.5) < 0.1, qPrintable(duration[0]));

        const Run decoded = run("ffmpeg", {"-v", "error", "-i", output, "-f", "null", "-"});
        QVERIFY2(decoded.ok && decoded.err.isEmpty(), qPrintable(decoded.err));
    }
};

QTEST_MAIN(ModernProfileWindowTest)
#include "modern_profile_window_test.moc"
