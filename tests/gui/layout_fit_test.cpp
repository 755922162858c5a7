// Every window and dialog in every skin at its size, as a new user sees it with the default
// fonts: no label, button, box, group title, tab, column header or menu title is cut off
// (texts shortened on purpose carry the whole text as a tooltip). Screenshots of each go
// into the build folder ("screenshots/") for a look by eye.
#include "app/frm_about.h"
#include "app/frm_cover.h"
#include "app/frm_main.h"
#include "app/skins.h"
#include "dialogs/frm_crop.h"
#include "dialogs/frm_file_info.h"
#include "dialogs/frm_preference.h"
#include "dialogs/frm_settings.h"
#include "dialogs/frm_tracks.h"
#include "dialogs/frm_trim.h"
#include "dialogs/frm_water_mark.h"
#include "jobs/conversion_driver.h"
#include "jobs/fm_directory.h"
#include "jobs/frm_progress.h"
#include "jobs/job_list.h"
#include "jobs/lv_files_record.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "text_fit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace zelvo;
using zelvo::test::cutTexts;

namespace {

// Folder with the test clips, fixed at build time; av.mp4, tracks.mkv and ntsc.mp4 are read from
// it below.
const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);
// Build-folder target for the screenshots; initTestCase creates it before any picture is saved.
const QString kShots = QStringLiteral(ZELVO_SCREENSHOT_DIR);

// Gives a dialog one fixed job without a job list: the first callable always returns the same
// record, and the second takes an int and a string and does nothing with them.
TJobSelection selectionOf(TlvFilesRecord* job)
{
    return {[job] { return job; }, [](int, const QString&) {}};
}

// Shows w, checks every page of its tab widgets and saves a picture of each page.
QStringList checkShown(QWidget* w, const QString& shotName)
{
    w->show();
    QStringList cuts;
    // A window that never shows is reported as one entry in the cut list, so the test goes on and
    // fails with a readable message.
    if (!QTest::qWaitForWindowExposed(w))
        return {w->objectName() + ": never shown"};
    QApplication::processEvents(); // layouts that wait for the first showing
    QList<QTabWidget*> tabs = w->findChildren<QTabWidget*>();
    // A window without tabs gets a single check and one picture named after shotName alone.
    if (tabs.isEmpty()) {
        cuts << cutTexts(w);
        w->grab().save(kShots + "/" + shotName + ".png");
        return cuts;
    }
    // Only the first tab widget found is paged through; every other widget is checked as it looks
    // while those pages show.
    QTabWidget* pages = tabs.first();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        // Each page checks the whole window again, so a cut text seen on several pages is kept
        // only once.
        for (const QString& c : cutTexts(w))
            if (!cuts.contains(c))
                cuts << c;
        // Picture names count pages from 1: index 0 is saved as, for example,
        // skin1_settings_page1.png.
        w->grab().save(kShots + "/" + shotName + "_page" + QString::number(i + 1) + ".png");
    }
    // Brings back the first page so the window is left as it was opened.
    pages->setCurrentIndex(0);
    return cuts;
}

} // namespace

// The fixture shares one temporary folder across slots. That folder holds the settings file, a
// clip with a long name in a deep folder, and the prompt double; the dialogs read the settings
// file through the overrides set in initTestCase.
class LayoutFitTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Kept on the heap so it lives from initTestCase to cleanupTestCase, across every slot in
    // between.
    ScopedRecordingPrompts* prompts = nullptr;
    QString source; // a clip with a long name in a deep folder

    QString settingsPath() const { return dir.filePath("settings.ini"); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(kShots));
        const QFont font = QApplication::font();
        // Logs the platform and the font size in points and pixels, so a cut report can be matched
        // to the metrics it was measured with.
        qInfo("platform %s, default font %s %d pt (%d px)",
              qPrintable(QGuiApplication::platformName()), qPrintable(QFontInfo(font).family()),
              font.pointSize(), QFontMetrics(font).height());
        // The overrides are set before any window is built, so every window and dialog reads this
        // file and the shipped profiles.
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(ZELVO_SHIPPED_PROFILE_FILE);
        const QString deep = dir.filePath("holidays/2026/summer at the lake with everyone");
        QVERIFY(QDir().mkpath(deep));
        source = deep + "/the whole family on the boat, second day.mp4";
        QVERIFY(QFile::copy(kData + "/av.mp4", source));
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A long snapshot folder name is set, so the labels that show that path are filled with
        // long text.
        f.write("[settings]\nOutPutDir=" + dir.filePath("out").toUtf8() + "\nSnapOutPutDir=" +
                dir.filePath("a long folder name for the snapshots").toUtf8() + "\n");
        f.close();
        prompts = new ScopedRecordingPrompts;
        prompts->service.defaultAnswer = PromptButton::Yes;
    }

    void cleanupTestCase()
    {
        // Leaves skin 0 applied after the data rows have switched skins.
        applySkin(0);
        delete prompts;
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    // The checker itself: a cut text is found, a text that fits is not, and a text
    // shortened on purpose passes only with its tooltip.
    void checkerFindsCutTexts()
    {
        QWidget w;
        w.setObjectName("w");
        auto* fits = new QLabel("Length", &w);
        fits->setGeometry(0, 0, 200, 30);
        auto* cut = new QLabel("Trimmed Length", &w);
        cut->setObjectName("cut");
        // Six pixels narrower than its text, so the label must be reported as cut.
        cut->setGeometry(0, 40, cut->fontMetrics().horizontalAdvance("Trimmed Length") - 6, 30);
        auto* button = new QPushButton("Snapshot folder:", &w);
        button->setObjectName("button");
        button->setGeometry(0, 80, 30, 30);
        auto* shortened = new QLabel(&w);
        shortened->setObjectName("shortened");
        // The property marks the text as shortened on purpose. Without a tooltip holding the whole
        // text, it is still reported, as "shortened".
        shortened->setProperty("elidedOnPurpose", true);
        shortened->setGeometry(0, 120, 60, 30);
        shortened->setText(
            shortened->fontMetrics().elidedText("/a/long/path/of/a/file.mp4", Qt::ElideMiddle, 60));
        auto* box = new QCheckBox("stereo 2 channels", &w);
        box->setObjectName("box");
        box->setGeometry(0, 160, 40, 22);
        w.resize(300, 200);
        w.show();
        QStringList cuts = cutTexts(&w);
        // The test expects four reports: the label at 200 px fits. The rest must come in the order
        // the widgets were made: cut, button, shortened, box.
        QVERIFY2(cuts.size() == 4, qPrintable(cuts.join('\n')));
        QVERIFY(cuts[0].startsWith("w/cut: 'Trimmed Length' needs"));
        QVERIFY(cuts[1].startsWith("w/button: 'Snapshot folder:'"));
        QVERIFY(cuts[2].startsWith("w/shortened: shortened"));
        QVERIFY(cuts[3].startsWith("w/box: 'stereo 2 channels'"));
        // The tooltip clears the shortened entry, and sizing to sizeHint clears the box and the
        // label. Only the 30 px button is left.
        shortened->setToolTip("/a/long/path/of/a/file.mp4");
        box->resize(box->sizeHint());
        cut->resize(cut->sizeHint());
        cuts = cutTexts(&w); // only the button is left too narrow
        QVERIFY2(cuts.size() == 1 && cuts[0].startsWith("w/button"), qPrintable(cuts.join('\n')));
    }

    void everyWindowInEverySkin_data()
    {
        QTest::addColumn<int>("skin");
        // One data row per skin, tagged from 1: index 0 runs as "skin1".
        for (int i = 0; i < kSkinCount; ++i)
            QTest::addRow("skin%d", i + 1) << i;
    }

    void everyWindowInEverySkin()
    {
        QFETCH(int, skin);
        // The skin is applied before any window is built, so every widget is laid out in it.
        applySkin(skin);
        const QString tag = QStringLiteral("skin%1_").arg(skin + 1);
        QStringList cuts;

        TfrmMain w;
        w.show();
        QSignalSpy added(w.jobList, &TJobList::filesAdded);
        w.jobList->AddFiles({source});
        // Counting first covers a signal already sent while AddFiles ran; otherwise the wait
        // catches it.
        QVERIFY(added.count() > 0 || added.wait(30000));
        QCOMPARE(w.jobList->count(), 1);
        w.cmbChannel->setCurrentIndex(w.cmbChannel->count() - 1);
        cuts << checkShown(&w, tag + "main");
        // The catalog drop-down open over the window.
        w.imgbtn1->click();
        cuts << checkShown(&w, tag + "main_catalog");
        // The second click closes the drop-down again before the dialogs open over the window.
        w.imgbtn1->click();

        TlvFilesRecord* job = w.jobList->record(0);
        QVERIFY(job);
        {
            // Each dialog lives in its own block, so it is destroyed before the next one is shown.
            TfrmTrim d(selectionOf(job), &w);
            cuts << checkShown(&d, tag + "trim");
        }
        {
            TfrmCrop d(selectionOf(job), &w);
            cuts << checkShown(&d, tag + "crop");
        }
        {
            TfrmWaterMark d(selectionOf(job), QString(), &w);
            d.show(); // the preview starts and tells the length
            // Waits until the preview has replaced the label's starting "Length" text, so the
            // picture shows the filled-in length.
            QTRY_VERIFY(!d.lblLength->text().startsWith("Length"));
            cuts << checkShown(&d, tag + "watermark");
        }
        {
            // A film with named tracks of both kinds, bitmap subtitles among them.
            TlvFilesRecord film;
            // The record is local to this block; selectionOf keeps its address, which is used only
            // while the dialog exists.
            film.SourceFile = kData + "/tracks.mkv";
            TfrmTracks d(selectionOf(&film), QStringLiteral("mkv"), &w);
            cuts << checkShown(&d, tag + "tracks");
        }
        {
            TfrmPreference d([this] { return IniFile(settingsPath()); }, &w);
            cuts << checkShown(&d, tag + "preference");
        }
        {
            TfrmSettings d([this] { return settingsPath(); },
                           [] { return QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE); }, &w);
            cuts << checkShown(&d, tag + "settings");
        }
        {
            TfrmFileInfo d(&w);
            d.SetSourceFile(source);
            cuts << checkShown(&d, tag + "file_info");
        }
        {
            // About texts are passed in directly, with spaces around the version.
            TfrmAbout d("Zelvo Apple TV Video Converter", " 3.300 ", "https://www.example.com/",
                        &w);
            cuts << checkShown(&d, tag + "about");
        }
        {
            TfmDirectory d(&w);
            cuts << checkShown(&d, tag + "folder_picker");
        }
        {
            TfrmProgress d([] { return nullptr; }, [this] { return IniFile(settingsPath()); }, &w);
            d.show();
            // Two running jobs and wide values fill every label, so the longest texts are checked.
            d.setJobSlots(2);
            d.setRunningJob(0, source, "45%");
            d.setRunningJob(1, kData + "/ntsc.mp4", "3%");
            d.lblTime->setText("3725 Second");
            d.lblLength->setText("3725 Second");
            d.lblSize->setText("1234567 kb");
            d.lblProgress->setText("[12/12]");
            d.showSource(source);
            d.lblTimeLeft->setText("61:05");
            cuts << checkShown(&d, tag + "progress");
        }
        // The same cut can turn up in several screenshots. It is reported once, and the message
        // lists every cut together.
        cuts.removeDuplicates();
        QVERIFY2(cuts.isEmpty(), qPrintable(cuts.join('\n')));
        QVERIFY(w.close());
    }
};

int main(int argc, char** argv)
{
    // HOME points at an empty folder before QApplication starts, so settings paths resolve as for
    // a new user. Declared first, the folder is removed only after the application is gone.
    QTemporaryDir home; // a new user's home folder
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    LayoutFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "layout_fit_test.moc"
