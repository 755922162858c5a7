/*
 * Drives the converter's main window TfrmMain through Qt Test. Each case writes a settings file
 * into a temporary folder, points the settings override at it, and builds and shows a fresh window
 * through open(). init gives every case a new prompt recorder. cleanup deletes that recorder,
 * clears the override and returns to skin 0, so cases share no prompts, settings path or skin.
 * Checks read the window's widgets and public members, the recorded prompts and shell addresses,
 * and the settings file read back through IniFile. Later cases cover the update feed, help links,
 * the About, Preference and Settings dialogs, the event-loop exception handler, player library
 * loading and the splash cover.
 */
#include "app/application.h"
#include "app/frm_about.h"
#include "app/frm_cover.h"
#include "app/frm_main.h"
#include "app/skins.h"
#include "dialogs/frm_preference.h"
#include "dialogs/frm_settings.h"
#include "jobs/conversion_driver.h"
#include "jobs/frm_progress.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/player/ff_player.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"
#include "update/feed_server.h"
#include "update/update_check.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

using namespace zelvo;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a file that is missing
// compares equal to one that is empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Posted events raise exceptions inside the event loop through this object: QEvent::User throws an
// FFmpegException, User + 1 throws a std::runtime_error, and every other type goes on to
// QObject::event.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw FFmpegException("Option 'vcodec' refused");
        if (e->type() == QEvent::User + 1)
            throw std::runtime_error("Out of space");
        return QObject::event(e);
    }
};

} // namespace

// dir lives as long as the test object, so settings.ini keeps one path for every case; open()
// removes it first so nothing carries over.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Created in init and deleted in cleanup, so each case starts with empty request and answer
    // lists.
    ScopedRecordingPrompts* prompts = nullptr;

    QString settingsPath() const { return dir.filePath("settings.ini"); }

    // A null pointer leaves no file at all, while a pointer to an empty array leaves an empty
    // file. The file and the override are in place before construction because startValues expects
    // the stored values right after open returns.
    std::unique_ptr<TfrmMain> open(const QByteArray* content)
    {
        // Without this removal, a value written by an earlier case would be read by the next
        // window.
        QFile::remove(settingsPath());
        if (content) {
            QFile f(settingsPath());
            f.open(QIODevice::WriteOnly);
            f.write(*content);
        }
        setSettingsFileOverride(settingsPath());
        auto w = std::make_unique<TfrmMain>();
        w->show();
        return w;
    }

private slots:
    // Runs before each case, so every case starts with a new recorder and the same write-failure
    // notice state.
    void init()
    {
        prompts = new ScopedRecordingPrompts;
        resetIniWriteFailureNotices();
    }
    // Skin 0 is applied again because skinMenu leaves skin 1 on the application, and the empty
    // override stops later code from using this case's file.
    void cleanup()
    {
        delete prompts;
        setSettingsFileOverride(QString());
        applySkin(0);
    }

    // Each row gives the file bytes, whether the file exists, and the folder, format code, format
    // name, volume, mute state and skin that the window must show.
    void startValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<int>("skin");

        const QString d = defaultOutputFolder();
        // The stored default text names no catalog entry: the box shows the profile that
        // converts, the catalog text of the code.
        const QString n = "iPod Video H.264 (*.mp4)";
        // 2000 deterministic bytes: i = 0 gives 11 and i = 1 gives 48. Because 37 is odd, every
        // run of 256 covers every byte value; the row expects every default.
        QByteArray garbage;
        for (int i = 0; i < 2000; ++i)
            garbage.append(char((i * 37 + 11) % 256));
        // This row and the next both pass an empty array; exists alone decides between no file and
        // an empty one.
        QTest::newRow("no file") << QByteArray() << false << d << "1" << n << 0 << false << 0;
        QTest::newRow("empty file") << QByteArray() << true << d << "1" << n << 0 << false << 0;
        QTest::newRow("binary garbage") << garbage << true << d << "1" << n << 0 << false << 0;
        // The keys differ in case from the other rows (OutPutDir, MUTE, Volume) and the lines end
        // in CRLF, yet every value is read.
        QTest::newRow("stored values, CRLF")
            << QByteArray("[settings]\r\nOutPutDir=/srv/videos\r\nFormatCode=402\r\n"
                          "FormatName=PSP MPEG-4 Mini Size "
                          "(*.mp4)\r\nVolume=100\r\nMUTE=1\r\nskinIndex=3\r\n")
            << true << "/srv/videos"
            << "402"
            << "PSP MPEG-4 Mini Size (*.mp4)" << 100 << true << 3;
        // Out-of-range volumes, above 128 or below 0, show 64, while an unreadable value shows 0,
        // the same as a missing key.
        QTest::newRow("volume 300 shows 64")
            << QByteArray("[settings]\nvolume=300\n") << true << d << "1" << n << 64 << false << 0;
        QTest::newRow("volume -1 shows 64")
            << QByteArray("[settings]\nvolume=-1\n") << true << d << "1" << n << 64 << false << 0;
        QTest::newRow("volume not a number") << QByteArray("[settings]\nvolume=loud\nmute=x\n")
                                             << true << d << "1" << n << 0 << false << 0;
        // 128 equals the slider maximum checked in windowShapeAndCaption, so it is kept as stored.
        QTest::newRow("volume 128 kept")
            << QByteArray("[settings]\nvolume=128\n") << true << d << "1" << n << 128 << false << 0;
        // Skin indexes 7 and -1 both fall back to skin 0.
        QTest::newRow("skinIndex 7")
            << QByteArray("[settings]\nskinIndex=7\n") << true << d << "1" << n << 0 << false << 0;
        QTest::newRow("skinIndex -1")
            << QByteArray("[settings]\nskinIndex=-1\n") << true << d << "1" << n << 0 << false << 0;
        // The first value of the first section wins, giving volume 10; mute=1 in the repeated
        // section is not taken.
        QTest::newRow("duplicate sections and keys")
            << QByteArray("[settings]\nvolume=10\nvolume=20\n[settings]\nvolume=30\nmute=1\n")
            << true << d << "1" << n << 10 << false << 0;
        // A 1 MB value before the wanted keys does not stop the reader. Volume 5 and code 7 are
        // read, and since no FormatName is stored, the name comes from the catalog text for code
        // 7.
        QTest::newRow("1 MB line") << QByteArray("[settings]\nnotes=" + QByteArray(1 << 20, 'x') +
                                                 "\nvolume=5\nFormatCode=7\n")
                                   << true << d << "7" << "iPod Touch MPEG-4 (320 x 240) (*.mp4)"
                                   << 5 << false << 0;
    }

    void startValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        auto w = open(exists ? &content : nullptr);
        QTEST(w->edDirectory->text(), "dir");
        QTEST(w->CurrentFormatCode, "code");
        QTEST(w->CurrentFormatName, "name");
        QTEST(w->trcVolume->value(), "volume");
        QCOMPARE(w->FFPlayer->AudioVolume.load(), w->trcVolume->value()); // plays as shown
        QCOMPARE(w->edt1->text(), w->CurrentFormatName);
        QTEST(w->ckMute->isChecked(), "mute");
        QTEST(currentSkin(), "skin");
        QVERIFY(w->isVisible());
        // Opening the window reads; it never writes the file back.
        QCOMPARE(QFile::exists(settingsPath()), exists);
        // Byte-for-byte equality also covers the garbage and CRLF rows, so the window must not
        // rewrite or normalise them.
        if (exists)
            QCOMPARE(readAll(settingsPath()), content);
        // Starting from any of these files raises no prompt.
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void windowShapeAndCaption()
    {
        auto w = open(nullptr);
        QCOMPARE(w->size(), QSize(786, 522));
        // The caption ends with a space after the version, while applicationTitle carries no
        // version.
        QCOMPARE(w->windowTitle(), QStringLiteral("Zelvo Apple TV Video Converter 3.300 "));
        QCOMPARE(applicationTitle(), QStringLiteral("Zelvo Apple TV Video Converter"));
        QCOMPARE(w->lvFiles->columnCount(), 5);
        QCOMPARE(w->lvFiles->headerItem()->text(2), QStringLiteral("Trimmed Length"));
        QCOMPARE(w->lvFiles->columnWidth(3), 120);
        // findChild returns null for a missing or renamed control; QVERIFY2 then reports the
        // object name that failed.
        for (const char* name :
             {"btnAdd",    "btnRemove",  "btnClear",     "BtnEdit",    "btnStart",
              "btnExit",   "lvFiles",    "edt1",         "imgbtn1",    "edDirectory",
              "btnBrows",  "btnOpen",    "SpeedButton1", "btnDefault", "cmbVideoSize",
              "cmbVolume", "grpbxVideo", "grpbxAudio",   "pan1",       "trcPreview",
              "trcVolume", "ckMute",     "lblTime",      "lblPTS"}) {
            QWidget* c = w->findChild<QWidget*>(name);
            QVERIFY2(c && c->isVisible(), name);
        }
        // These exist but stay hidden when the window first shows.
        for (const char* name : {"btnSettings", "mmoLog", "lst1", "imgPreview"}) {
            QWidget* c = w->findChild<QWidget*>(name);
            QVERIFY2(c && !c->isVisible(), name);
        }
        // Idle preview controls.
        QVERIFY(w->imgbtnPlay->isEnabled());
        QVERIFY(!w->imgbtnPAuse->isEnabled());
        QVERIFY(!w->imgbtnStop->isEnabled());
        QVERIFY(!w->imgbtnSnap->isEnabled());
        QVERIFY(!w->trcPreview->isEnabled());
        // The preview frame object must exist even while nothing plays.
        QVERIFY(w->PreviewFrame);
        QCOMPARE(w->trcVolume->maximum(), 128);
        QStringList menus;
        for (QAction* a : w->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "&Edit", "&Tools", "Related Software", "&Help"}));
        // Skin actions are looked up by object name; Skin71 is the highest checked here.
        QVERIFY(w->findChild<QAction*>("Skin71"));
    }

    // The same actions are checked twice: first with an empty list, then after one row is added,
    // made current and selected. Edit2Click and suiPopupMenu1Popup set the enabled states, so both
    // run again on each pass before the checks.
    void rowCommandsNeedASelectedRow()
    {
        auto w = open(nullptr);
        const QList<QAction*> editRows = {w->Crop1,         w->Trim1,     w->WaterMark1,
                                          w->Tracks1,       w->CheckAll1, w->UncheckAll1,
                                          w->ReserveCheck1, w->Check1,    w->Uncheck1};
        const QList<QAction*> popupRows = {w->Crop2,       w->Trim2,   w->WaterMark2, w->Tracks2,
                                           w->Infomation1, w->Remove2, w->Clear2,     w->Start2};
        for (bool withRow : {false, true}) {
            if (withRow) {
                auto* item = new QTreeWidgetItem(w->lvFiles, QStringList("/tmp/a.avi"));
                w->lvFiles->setCurrentItem(item);
                item->setSelected(true);
            }
            w->Edit2Click();
            w->suiPopupMenu1Popup();
            QVERIFY(w->WaterMark1->isVisible() && w->WaterMark2->isVisible());
            for (QAction* a : editRows + popupRows)
                QVERIFY2(a->isEnabled() == withRow, qPrintable(a->objectName()));
            // Adding files stays enabled whether or not a row exists.
            QVERIFY(w->AddFiles1->isEnabled());
        }
    }

    // Opening with volume 300 shows 64 but leaves the file untouched; only a user change writes.
    void volumeAndMuteAreWrittenWhenTheUserChangesThem()
    {
        const QByteArray content("[settings]\nvolume=300\n");
        auto w = open(&content);
        QCOMPARE(w->trcVolume->value(), 64);
        QCOMPARE(readAll(settingsPath()), content);
        // A change from keys, the wheel or a click on the groove is kept at once...
        w->trcVolume->setValue(70);
        // The default -5 makes a missing key fail distinctly from any real slider value.
        QCOMPARE(IniFile(settingsPath()).readInteger("settings", "volume", -5), 70);
        // ...a drag when it ends.
        w->trcVolume->setSliderDown(true);
        w->trcVolume->setValue(80);
        QCOMPARE(IniFile(settingsPath()).readInteger("settings", "volume", -5), 70);
        w->trcVolume->setSliderDown(false);
        QCOMPARE(IniFile(settingsPath()).readInteger("settings", "volume", -5), 80);
        QCOMPARE(w->FFPlayer->AudioVolume.load(), 80);
        // Clicks the box by mouse near its left edge, halfway down. The stored mute becomes the
        // string 1.
        QTest::mouseClick(w->ckMute, Qt::LeftButton, {}, QPoint(5, w->ckMute->height() / 2));
        QCOMPARE(IniFile(settingsPath()).readString("settings", "mute", ""), QStringLiteral("1"));
    }

    void skinMenu()
    {
        auto w = open(nullptr);
        // The checks start from skin 0, which cleanup applied after the earlier case.
        w->Skin1Click();
        QVERIFY(w->SkinItems[0]->isChecked());
        // The action named Skin21 selects skin index 1, moves the check mark, stores the index and
        // applies that skin's style sheet.
        w->findChild<QAction*>("Skin21")->trigger();
        QCOMPARE(currentSkin(), 1);
        QVERIFY(w->SkinItems[1]->isChecked() && !w->SkinItems[0]->isChecked());
        QVERIFY(w->isVisible());
        QCOMPARE(IniFile(settingsPath()).readInteger("settings", "skinIndex", -1), 1);
        QVERIFY(qApp->styleSheet().contains("gray theme"));
        // The checked skin again: nothing happens, nothing is written.
        QFile::remove(settingsPath());
        w->findChild<QAction*>("Skin21")->trigger();
        QVERIFY(!QFile::exists(settingsPath()));
        QVERIFY(w->SkinItems[1]->isChecked());
    }

    void unwritableSettingsStartWithDefaultsAndSaySoOnWrite()
    {
        // /proc/version can be read but not written by a user process, so reading yields the
        // defaults while every write fails.
        setSettingsFileOverride("/proc/version");
        const QByteArray before = readAll("/proc/version");
        auto w = std::make_unique<TfrmMain>();
        w->show();
        QCOMPARE(w->CurrentFormatCode, QStringLiteral("1"));
        QVERIFY(prompts->service.requests.isEmpty());
        // The first write comes from the mute click. It raises exactly one warning naming the
        // file, and the file's content stays as it was.
        w->ckMute->click();
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Warning);
        QVERIFY(prompts->service.requests[0].text.contains("/proc/version"));
        QCOMPARE(readAll("/proc/version"), before);
    }

    void closeAsksFirst()
    {
        auto w = open(nullptr);
        // The recorder answers prompts from this queue. No keeps the window open, and Yes lets the
        // next close go ahead.
        prompts->service.answers = {PromptButton::No};
        w->close();
        QVERIFY(w->isVisible());
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(prompts->service.requests[0].text, QStringLiteral("Do you really want to exit?"));
        QCOMPARE(prompts->service.requests[0].caption, QStringLiteral("Warning"));
        QCOMPARE(prompts->service.requests[0].buttons, PromptButton::Yes | PromptButton::No);
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Question);
        prompts->service.answers = {PromptButton::Yes};
        w->close();
        QVERIFY(!w->isVisible());

        auto upgrade = open(nullptr);
        // When ClosingForUpgrade is set, close skips the question: the count stays at 2, one for
        // each earlier close.
        upgrade->ClosingForUpgrade = true;
        upgrade->close();
        QVERIFY(!upgrade->isVisible());
        QCOMPARE(prompts->service.requests.size(), 2);
    }

    // The first showing fetches the feed: a newer version is offered, No keeps the window
    // and its news rows reach the progress window's box with the feed's version in links;
    // Yes opens the installer and closes without the exit question. Without a feed
    // address nothing is fetched and the built-in rows are used.
    void updateCheckAtFirstShowing()
    {
        ScopedRecordingShell shellDouble;
        QTemporaryDir cache;
        // The cache folder points at a temporary folder, so a feed cached by another run cannot
        // answer in place of the server; the old value is restored at the end.
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        FeedServer server;
        // The feed gives version 9.5 and one news row with its text and page address.
        server.answer.body =
            "<XMLPackage><count number=\"1\"/><videoversion number=\"9.5\"/><row info=\"x\"/>"
            "<row0 info=\"Our other product\" url=\"https://zelvo.app/other.htm\"/></XMLPackage>";
        TUpdateCheck::setDefaultFeedUrl(server.url());

        // No answers the upgrade question that the first showing raises.
        prompts->service.answers = {PromptButton::No};
        auto w = open(nullptr);
        // The feed is fetched asynchronously, so QTRY waits until the row arrives.
        QTRY_COMPARE(w->AdRows.size(), 1);
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(w->AdRows[0].Info, QStringLiteral("Our other product"));
        QCOMPARE(w->FeedVersion, QStringLiteral("9.5"));
        QCOMPARE(prompts->service.requests.size(), 1);
        QCOMPARE(prompts->service.requests[0].text,
                 "Do you want to upgrade to " + w->GlobalObject()->ProgramName() + " 9.5 now?");
        QVERIFY(w->isVisible() && !w->ClosingForUpgrade);
        QVERIFY(shellDouble.service.addresses.isEmpty());

        // The progress window's news box draws from the same rows.
        TfrmProgress* progress = w->conversion->ensureProgressWindow();
        // The timer handler is called directly to fill the news box from the window's rows;
        // clicking the box sends the row's address with the program name and feed version
        // appended.
        progress->tmr1Timer();
        QCOMPARE(progress->mem1->toPlainText(), QStringLiteral("Our other product"));
        progress->mem1Click();
        QCOMPARE(shellDouble.service.addresses,
                 QList<QString>{"https://zelvo.app/other.htm?" + w->GlobalObject()->ProgramName() +
                                " 9.5"});
        shellDouble.service.addresses.clear();
        // A Yes is queued before each window is destroyed, so an exit question raised then gets an
        // answer.
        prompts->service.answers = {PromptButton::Yes};
        w.reset();

        prompts->service.requests.clear();
        prompts->service.answers = {PromptButton::Yes};
        // Yes to the upgrade question opens UpdateURL through the shell and closes the window
        // without asking about exit.
        auto upgrading = open(nullptr);
        QTRY_VERIFY(!upgrading->isVisible());
        QVERIFY(upgrading->ClosingForUpgrade);
        QCOMPARE(prompts->service.requests.size(), 1); // the upgrade question only
        QCOMPARE(shellDouble.service.addresses,
                 QList<QString>{upgrading->GlobalObject()->UpdateURL()});
        upgrading.reset();

        // With no feed address, and with the file the earlier windows cached removed, nothing is
        // fetched and the built-in rows appear.
        TUpdateCheck::setDefaultFeedUrl(QUrl());
        QFile::remove(cache.filePath("zelvo-video-converter/zelvo.xml"));
        server.requests.clear();
        prompts->service.requests.clear();
        auto offline = open(nullptr);
        QTRY_COMPARE(offline->AdRows, builtInAdRows());
        QVERIFY(server.requests.isEmpty());
        QVERIFY(prompts->service.requests.isEmpty());
        prompts->service.answers = {PromptButton::Yes};
        offline.reset();
        qputenv("XDG_CACHE_HOME", oldCache);
    }

    // Help, Web Site, Support and Related Software open their pages through the shell;
    // the About box shows name and version, its link goes the same way, and it is kept.
    void helpLinksAndAbout()
    {
        ScopedRecordingShell shellDouble;
        auto w = open(nullptr);
        const TGlobalObject* g = w->GlobalObject();
        w->Help2->trigger();
        w->WebSite1->trigger();
        w->SupportandContact1->trigger();
        QCOMPARE(
            shellDouble.service.addresses,
            (QList<QString>{g->HelpURL(), g->WebSiteURL(), QStringLiteral("https://zelvo.app/")}));

        // Each of the 10 related items opens one https page whose from query item is the program
        // name; the set of paths shows that all 10 differ.
        QCOMPARE(w->RelatedItems.size(), 10);
        QSet<QString> pages;
        for (QAction* item : w->RelatedItems) {
            shellDouble.service.addresses.clear();
            item->trigger();
            QCOMPARE(shellDouble.service.addresses.size(), 1);
            const QUrl url(shellDouble.service.addresses[0]);
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded),
                     g->ProgramName());
            pages.insert(url.path());
        }
        QCOMPARE(pages.size(), 10);

        shellDouble.service.addresses.clear();
        // The zero-delay timer fires while trigger is still running the box in its own event loop,
        // so the checks and the OK click happen before trigger returns.
        TfrmAbout* seen[2] = {nullptr, nullptr};
        for (TfrmAbout*& about : seen) {
            QTimer::singleShot(0, w.get(), [&w, &about] {
                about = w->findChild<TfrmAbout*>(QStringLiteral("frmAbout"));
                QVERIFY(about && about->isVisible());
                QCOMPARE(about->windowTitle(), QStringLiteral("About"));
                QCOMPARE(about->size(), QSize(360, 190));
                QCOMPARE(about->lblName->text(),
                         w->GlobalObject()->ProgramName() + w->GlobalObject()->VersionText());
                emit about->lblWebSite->linkActivated(w->GlobalObject()->WebSiteURL());
                about->btn1->click();
            });
            w->About->trigger();
        }
        QVERIFY(seen[0] && !seen[0]->isVisible());
        // The same object comes back on the second trigger: the box is kept and hidden, not
        // deleted.
        QCOMPARE(seen[0], seen[1]);
        // Each pass's link activation sends the site address to the shell once.
        QCOMPARE(shellDouble.service.addresses, (QList<QString>{g->WebSiteURL(), g->WebSiteURL()}));
    }

    // "Preference" shows its dialog modally, created once and kept.
    void preferenceDialogIsKept()
    {
        auto w = open(nullptr);
        QDialog* seen[2] = {nullptr, nullptr};
        for (QDialog*& dialog : seen) {
            // The zero-delay timer fires while the modal dialog's loop runs inside trigger; reject
            // then ends it.
            QTimer::singleShot(0, w.get(), [&w, &dialog] {
                dialog = w->findChild<TfrmPreference*>();
                QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Preference"));
                dialog->reject();
            });
            w->Options1->trigger();
        }
        QVERIFY(seen[0] && !seen[0]->isVisible());
        QCOMPARE(seen[0], seen[1]);
    }

    // The hidden Settings command opens the kept profile dialog; Cancel leaves the window's
    // format alone, Ok makes the dialog's format and boxes the window's own.
    void settingsDialogHandsItsFormatToTheWindow()
    {
        auto w = open(nullptr);
        QCOMPARE(w->CurrentFormatCode, QStringLiteral("1"));
        // The dialog starts from the settings file, which now names another format.
        IniFile ini(settingsPath());
        ini.writeString("settings", "FormatCode", "402");
        ini.writeString("settings", "FormatName", "PSP MPEG-4 Mini Size (*.mp4)");

        TfrmSettings* seen[2] = {nullptr, nullptr};
        for (int pass = 0; pass < 2; ++pass) {
            const bool ok = pass == 1;
            QTimer::singleShot(0, w.get(), [&w, &seen, pass, ok] {
                auto* dialog = w->findChild<TfrmSettings*>();
                QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
                seen[pass] = dialog;
                QCOMPARE(dialog->FormatCode(), QStringLiteral("402"));
                // setCurrentIndex does not emit activated, so the signal is emitted by hand to run
                // the dialog's user-choice handler.
                dialog->cmbVideoBitRate->setCurrentIndex(1);
                emit dialog->cmbVideoBitRate->activated(1);
                if (ok)
                    dialog->btnOk->click();
                else
                    dialog->btnCancelClick();
            });
            // The first pass uses the menu action and the second the hidden button; both must
            // reach the same kept dialog.
            if (pass == 0)
                w->Settings1->trigger();
            else
                w->btnSettings->click();
            // After Cancel the window keeps code 1 and its own format text.
            if (!ok) {
                QCOMPARE(w->CurrentFormatCode, QStringLiteral("1"));
                QVERIFY(w->edt1->text() != QStringLiteral("PSP MPEG-4 Mini Size (*.mp4)"));
            }
        }
        QVERIFY(seen[0] && seen[0] == seen[1]);
        QCOMPARE(w->CurrentFormatCode, QStringLiteral("402"));
        QCOMPARE(w->CurrentFormatName, QStringLiteral("PSP MPEG-4 Mini Size (*.mp4)"));
        QCOMPARE(w->edt1->text(), QStringLiteral("PSP MPEG-4 Mini Size (*.mp4)"));
        QCOMPARE(w->cmbVideoBitRate->currentText(), seen[1]->cmbVideoBitRate->itemText(1));
        // OK stores the bit-rate index under the section named after the format code.
        QCOMPARE(IniFile(settingsPath()).readInteger("formatInfo402", "iVideoBitRate", -9), 1);
    }

    void exceptionsInTheEventLoopAreShownAndTheProgramGoesOn()
    {
        auto w = open(nullptr); // creating the window installs the handler
        Thrower t;
        // Both events are posted before either is delivered. The handler shows each as a prompt
        // with a period added: a warning for the FFmpegException, an error for the other
        // exception, and the application title as the caption.
        QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
        // Delivery happens only in the event loop, which QTRY keeps running while it waits.
        QTRY_COMPARE(prompts->service.requests.size(), 2);
        QCOMPARE(prompts->service.requests[0].text, QStringLiteral("Option 'vcodec' refused."));
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Warning);
        QCOMPARE(prompts->service.requests[0].caption,
                 QStringLiteral("Zelvo Apple TV Video Converter"));
        QCOMPARE(prompts->service.requests[1].text, QStringLiteral("Out of space."));
        QCOMPARE(prompts->service.requests[1].icon, PromptIcon::Error);
        QVERIFY(w->isVisible());
    }

    void playerLibrariesLoadAtCreationOrOneLineGoesToTheLog()
    {
        TFFmpegLoader& loader = FFLoader();
        // Unloading first, and pointing SDL at a missing path, makes the load during window
        // creation fail. The failure appears as one log line, and the window still opens.
        loader.UnloadLibs(PlayerLibraries);
        loader.SetFileName(libSDL, "/nonexistent/libSDL2-2.0.so.0");
        {
            auto w = open(nullptr);
            const QString log = w->mmoLog->toPlainText();
            QVERIFY2(log.startsWith("Load library /nonexistent/libSDL2-2.0.so.0 error: "),
                     qPrintable(log));
            QVERIFY(!log.contains('\n'));
            QVERIFY(w->isVisible());
            QVERIFY(!loader.LibsLoaded(PlayerLibraries));
        }
        // With the file name cleared, the libraries load, the log stays empty, and the library
        // path is the program folder's LibAV.
        loader.SetFileName(libSDL, QString());
        auto w = open(nullptr);
        QCOMPARE(w->mmoLog->toPlainText(), QString());
        QVERIFY(loader.LibsLoaded(PlayerLibraries));
        QCOMPARE(loader.LibraryPath(), programFolder() + "LibAV");
    }

    void splashPicture_data()
    {
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QSize>("size");
        // With no picture the built-in one gives 399 x 239. A single picture sets the cover size,
        // and when both exist the second is used.
        QTest::newRow("none: built-in") << false << false << QSize(399, 239);
        QTest::newRow("first only") << true << false << QSize(30, 20);
        QTest::newRow("second only") << false << true << QSize(40, 24);
        QTest::newRow("both: the second") << true << true << QSize(40, 24);
    }

    void splashPicture()
    {
        QFETCH(bool, first);
        QFETCH(bool, second);
        QTemporaryDir program;
        QDir(program.path()).mkdir("skin");
        auto picture = [&](const char* name, QSize s, Qt::GlobalColor c) {
            QImage img(s, QImage::Format_RGB32);
            img.fill(c);
            QVERIFY(img.save(program.filePath(QString("skin/") + name), "JPG"));
        };
        if (first)
            picture("videocover.jpg", QSize(30, 20), Qt::red);
        if (second)
            picture("zovavorcover.jpg", QSize(40, 24), Qt::blue);
        TfrmCover cover;
        // FormCreate takes the program folder with a trailing slash and looks for the pictures in
        // its skin folder.
        cover.FormCreate(program.path() + "/");
        cover.show();
        QTEST(cover.size(), "size");
        QTEST(cover.imgCover->pixmap().size(), "size");
        QCOMPARE(cover.tmr1->interval(), 1000);

        // It closes on its timer once the main window shows.
        QWidget mainWindow;
        cover.setMainWindow(&mainWindow);
        // The timer handler is called directly: the cover stays while the main window is hidden
        // and hides once it shows.
        cover.tmr1Timer();
        QVERIFY(cover.isVisible());
        mainWindow.show();
        cover.tmr1Timer();
        QVERIFY(!cover.isVisible());
    }
};

int main(int argc, char** argv)
{
    // The application object is built before the test object because the tests create widgets.
    // qExec runs each private slot with init and cleanup around it, and each _data slot supplies
    // the rows for its test.
    TApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
