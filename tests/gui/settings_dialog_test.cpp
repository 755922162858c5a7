// The profile settings dialog: what each showing restores, that nothing is stored
// before "Ok", what "Ok" stores and hands back, the leave checks, "Default", the zoom
// captions and the dialog's catalog drop-down.
#include "dialogs/frm_settings.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/format_catalog_list.h"
#include "profiles/parameter_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace zelvo;

namespace {

// Codes of the catalog's "Apple iPod" entries; rows 1 to 9 of the list while that
// category is expanded.
const QByteArray kProfiles =
    "[formatInfo0]\n"
    "VideoSize=320x240,352x288,640x480\niVideoSize=2\n"
    "VideoBitRate=512,768,1000\niVideoBitRate=1\n"
    "FrameRate=29.97,25\niFrameRate=1\n"
    "VideoEncoder=MPEG-4,H264\niVideoEncoder=0\n"
    "SampleRate=44100,48000\niSampleRate=1\n"
    "AudioBitRate=96,128,96.5\niAudioBitRate=1\n"
    "AudioEncoder=AAC,MP3\niAudioEncoder=0\n"
    "Channel=stereo 2 channels,mono 1 channel,as source\niChannel=0\n"
    "Volume=25%,50%,100%,abc%\niVolume=2\n"
    "[formatInfo1]\nVideoSize=320x240\nVideoBitRate=768\nFrameRate=25\nVideoEncoder=H264\n"
    "paraMaxBitrate=big\nSampleRate=44100\nAudioBitRate=128\nAudioEncoder=AAC\n"
    "[formatInfo2]\n"
    "VideoSize=320x240,640x480\nVideoBitRate=768,1500\nFrameRate=29.97,25\n"
    "VideoEncoder=H264,MPEG-4\nSampleRate=44100\nAudioBitRate=128\n"
    "AudioEncoder=AAC,MP3\nChannel=stereo 2 channels,mono 1 channel\n"
    "Volume=100%,50%\nparaLevel=31\nparaGop=0\n"
    "[formatInfo3]\nVideoSize=null\nVideoBitRate=null\nFrameRate=null\nVideoEncoder=null\n"
    "SampleRate=22050,44100\niSampleRate=1\nAudioBitRate=128,192\nAudioEncoder=MP3\n"
    "Channel=stereo 2 channels\n";

// The format names open() writes beside codes 0 and 2. Tests expect edt1 and FormatName() to show
// exactly these after that code is shown or picked.
const QString kName0 = QStringLiteral("iPod Video MPEG-4 (*.mp4)");
const QString kName2 = QStringLiteral("iPod MPEG-4 Excellent (320 x 240)(*.mp4)");

} // namespace

// Each test function gets its own prompt recorder and dialog through init and cleanup. The profile
// file is written once and shared. open() rewrites the settings file before each showing.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Owned here: created in init and deleted in cleanup. messages() dereferences it, so it may
    // only be used between the two.
    ScopedRecordingPrompts* prompts = nullptr;
    // Created by the first showAgain() of a test and reset in cleanup. Later showings within one
    // test reuse this object, so tests can check what each new showing reloads.
    std::unique_ptr<TfrmSettings> dlg;

    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString profilePath() const { return dir.filePath("profiles.ini"); }
    // A missing key reads back as "<missing>". This lets the rows tables tell an absent key, such
    // as paraGop, apart from one stored with an empty or zero value.
    QString stored(const QString& section, const QString& key) const
    {
        return IniFile(settingsPath()).readString(section, key, "<missing>");
    }
    // The whole settings file, or empty bytes if it cannot be opened. Tests compare a copy taken
    // before with one taken after to show that the dialog wrote nothing.
    QByteArray settingsBytes() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The text of every prompt recorded since init, in order. Comparing it with a list checks both
    // the number of reports and their wording.
    QStringList messages() const
    {
        QStringList texts;
        for (const PromptRequest& r : prompts->service.requests)
            texts << r.text;
        return texts;
    }

    // Writes the settings file with the given current format and sections, then shows
    // the dialog (created once per test, as the main window keeps it).
    void open(const QString& code, const QByteArray& sections = QByteArray())
    {
        // Any code other than "2" is paired with kName0. For example, open("1") and open("3") both
        // write kName0 as FormatName.
        const QString name = code == "2" ? kName2 : kName0;
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The caller's sections are appended after the single [lstformat] entry, so they must
        // start with their own header, as every "[formatInfo0]\n..." argument does.
        f.write("[settings]\nFormatCode=" + code.toUtf8() + "\nFormatName=" + name.toUtf8() +
                "\n[lstformat]\n0=0\n" + sections);
        f.close();
        showAgain();
    }
    void showAgain()
    {
        // Built only on the first showing of a test. Later calls show the same dialog again, as
        // the main window does.
        if (!dlg)
            dlg = std::make_unique<TfrmSettings>([this] { return settingsPath(); },
                                                 [this] { return profilePath(); });
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Widgets only get focus in the active window, and leave() and the hasFocus checks depend
        // on focus. That is why the test waits for activation as well as exposure.
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    }

    // Looked up by object name. A data row naming no such child yields null, so the rows must use
    // the boxes' exact object names.
    QComboBox* box(const QString& name) const { return dlg->findChild<QComboBox*>(name); }

    static void pick(QComboBox* b, int index)
    {
        b->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, because Qt sends that signal only for
        // user choices. It is emitted here by hand so the dialog reacts as it would to a pick.
        emit b->activated(index);
    }
    static void type(QComboBox* b, const QString& text)
    {
        b->lineEdit()->setText(text);
        // QLineEdit::setText does not emit textEdited. Emitting it imitates typing, which reaches
        // the dialog's edit handling without any focus change or check.
        emit b->lineEdit()->textEdited(text);
    }
    void leave(QComboBox* b)
    {
        b->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(b->hasFocus());
        // Focus goes to the frame rate box, or to the video encoder box when b is the frame rate
        // box itself. Focus therefore always leaves b for another box, with a tab reason.
        QWidget* other = b == dlg->cmbFrameRate ? dlg->cmbVideoEncoder : dlg->cmbFrameRate;
        other->setFocus(Qt::TabFocusReason);
        // Waiting for the focus to go makes any focus-out check, and any prompt it raises,
        // complete before the caller looks at messages().
        QTRY_VERIFY(!b->hasFocus());
    }

    // Mouse input goes through the window, as the platform delivers it.
    void click(QWidget* target, QPoint p)
    {
        // target's point is converted to dialog coordinates and sent to the dialog's window. The
        // press then passes through the window as a real one would, which closes the catalog list
        // in catalogDropsDownBelowTheFormatBox.
        QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, target->mapTo(dlg.get(), p));
    }
    void clickRow(int row, int x = 40)
    {
        QListWidgetItem* item = dlg->lst1->item(row);
        // The row is scrolled into view first, because visualItemRect is only clickable for a row
        // on screen. The tests click row 15 at x = 5 to expand a category and use the default x =
        // 40 to pick a format.
        dlg->lst1->scrollToItem(item);
        click(dlg->lst1->viewport(), QPoint(x, dlg->lst1->visualItemRect(item).center().y()));
    }
    void openList()
    {
        // The same button hides the list again, as okStoresTheBoxesAndMakesTheFormatCurrent shows,
        // so calling this while the list is open would fail the check.
        dlg->imgbtn1->click();
        QVERIFY(dlg->lst1->isVisible());
    }

private slots:
    void initTestCase()
    {
        // Written once for all tests. From here on, tests only rewrite the settings file, and the
        // dialog reads this one through profilePath().
        QFile f(profilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kProfiles);
    }
    void init()
    {
        // A fresh recorder for each test, so messages() and requests hold only this test's
        // prompts.
        prompts = new ScopedRecordingPrompts;
        resetIniWriteFailureNotices();
    }
    void cleanup()
    {
        // The dialog is destroyed before the recorder goes, while the recording prompts are still
        // in place.
        dlg.reset();
        delete prompts;
    }

    void showingRestoresTheStoredChoices_data()
    {
        // Each row gives the lines of [formatInfo0], the box name, and the expected text and
        // chosenIndex. For example, iVideoBitRate=2 over 512, 768 and 1000 shows "1000" at index
        // 2.
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::newRow("stored index")
            << QByteArray("iVideoBitRate=2\nparaVideoBitRate=1000") << "cmbVideoBitRate"
            << "1000" << 2;
        // A negative index shows the stored text as typed, with chosenIndex -1. The frame rate row
        // below shows nothing instead.
        QTest::newRow("negative index: the stored text, typed")
            << QByteArray("iVideoBitRate=-1\nparaVideoBitRate=900") << "cmbVideoBitRate"
            << "900" << -1;
        QTest::newRow("negative sample rate")
            << QByteArray("iSampleRate=-1\nparaSampleRate=32000") << "cmbSamplerate"
            << "32000" << -1;
        QTest::newRow("negative frame rate: no selection")
            << QByteArray("iFrameRate=-1\nparaFrameRate=25") << "cmbFrameRate"
            << "" << -1;
        // Index 0 is 320x240, which disagrees with the stored 700x400, so the text is kept as
        // typed and no item is chosen.
        QTest::newRow("size typed in the main panel, stored with index 0")
            << QByteArray("iVideoSize=0\nparaVideoSize=700x400") << "cmbVideoSize"
            << "700x400" << -1;
        // 352X288 matches item 1, 352x288, apart from case, so item 1 is selected and its
        // lower-case text is shown.
        QTest::newRow("size index and text agree, case aside")
            << QByteArray("iVideoSize=1\nparaVideoSize=352X288") << "cmbVideoSize"
            << "352x288" << 1;
        // Format 0 has three channel items, so index 7 selects none, leaving the text empty and
        // the index at -1.
        QTest::newRow("index past the list") << QByteArray("iChannel=7") << "cmbChannel"
                                             << "" << -1;
        // A never-edited profile shows its own defaults, so "Ok" keeps them.
        QTest::newRow("never edited: volume") << QByteArray() << "cmbVolume"
                                              << "100%" << 2;
        // With no [formatInfo0] lines, the profile's own iVideoSize=2 picks 640x480, just as its
        // iVolume=2 picks 100% in the row above.
        QTest::newRow("never edited: frame size") << QByteArray() << "cmbVideoSize"
                                                  << "640x480" << 2;
        QTest::newRow("zoom lbox") << QByteArray("paraZoom=lbox") << "cmbZoom"
                                   << "Letterbox" << 1;
        // On a first showing, an unknown zoom value selects nothing. Compare
        // zoomBoxKeepsItsCaptionsAndUnknownValuesKeepTheSelection, where an earlier showing had
        // already chosen an item.
        QTest::newRow("zoom center: no such item") << QByteArray("paraZoom=center") << "cmbZoom"
                                                   << "" << -1;
    }

    void showingRestoresTheStoredChoices()
    {
        QFETCH(QByteArray, section);
        QFETCH(QString, box);
        open("0", "[formatInfo0]\n" + section + "\n");
        const QByteArray before = settingsBytes();
        QComboBox* b = this->box(box);
        QTEST(b->currentText(), "text");
        QTEST(dlg->parameterPanel->chosenIndex(b), "index");
        QCOMPARE(dlg->edt1->text(), kName0);
        QCOMPARE(dlg->FormatCode(), QStringLiteral("0"));
        QVERIFY(b->isEnabled());
        // Showing alone must neither write the file nor raise any prompt.
        QCOMPARE(settingsBytes(), before);
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void zoomBoxKeepsItsCaptionsAndUnknownValuesKeepTheSelection()
    {
        open("0", "[formatInfo0]\nparaZoom=pan\n");
        QStringList items;
        for (int i = 0; i < dlg->cmbZoom->count(); ++i)
            items << dlg->cmbZoom->itemText(i);
        // The three captions are fixed: stored values such as "pan" select among them without
        // being shown.
        QCOMPARE(items, QStringList({"Full screen", "Letterbox", "Pan and Scan"}));
        QCOMPARE(dlg->cmbZoom->currentIndex(), 2);
        dlg->reject();
        QVERIFY(IniFile(settingsPath()).writeString("formatInfo0", "paraZoom", "wide"));
        showAgain();
        // Here "wide" is unknown. On this re-showing it neither adds a fourth item nor clears the
        // index 2 left by "pan".
        QCOMPARE(dlg->cmbZoom->currentIndex(), 2);
        QCOMPARE(dlg->cmbZoom->count(), 3);
    }

    void nothingIsStoredWhileOpenAndCancelDiscards()
    {
        open("0", "[formatInfo0]\niVideoBitRate=0\nparaVideoBitRate=512\n");
        const QByteArray before = settingsBytes();

        type(dlg->cmbVideoBitRate, "900");
        leave(dlg->cmbVideoBitRate);
        pick(dlg->cmbChannel, 1);
        pick(dlg->cmbFrameRate, 0);
        pick(dlg->cmbVideoSize, 0);
        pick(dlg->cmbZoom, 2);
        type(dlg->cmbSamplerate, "");
        leave(dlg->cmbSamplerate); // reported, not stored
        dlg->btnDefault->click();
        openList();
        // Expanding row 15 adds 3 rows to the list, which read 42 + 9 + 9 before, and picking code
        // 2 below happens in the dialog only.
        clickRow(15, 5); // expands "Microsoft Zune"
        QCOMPARE(dlg->lst1->count(), 42 + 9 + 9 + 3);
        // Row 3 lies among the iPod rows 1 to 9, and clicking it makes code 2 current in the
        // dialog without storing it.
        clickRow(3); // code 2
        QCOMPARE(dlg->FormatCode(), QStringLiteral("2"));
        QCOMPARE(dlg->edt1->text(), kName2);
        QCOMPARE(settingsBytes(), before);
        // Of all the edits above, only the emptied sample rate raised a report. The typed "900"
        // bit rate is accepted.
        QCOMPARE(messages(), QStringList{"Audio SampleRate is not a valid value!"});

        click(dlg->btnCancel, QPoint(5, 5));
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QCOMPARE(settingsBytes(), before);

        // The next showing starts again from the file.
        showAgain();
        QCOMPARE(dlg->FormatCode(), QStringLiteral("0"));
        QCOMPARE(dlg->edt1->text(), kName0);
        // "512" is the value the file stores for format 0, not the typed 900. Cancel therefore
        // dropped every edit, including Default and the picked code.
        QCOMPARE(dlg->cmbVideoBitRate->currentText(), QStringLiteral("512"));
        QCOMPARE(dlg->cmbChannel->currentIndex(), 0);
        QCOMPARE(dlg->cmbZoom->currentIndex(), 1); // never edited: "Letter Box"
        QCOMPARE(dlg->lst1->count(), 42 + 9 + 9); // the unsaved expansion is gone
        QVERIFY(!dlg->lst1->isVisible());
        QCOMPARE(settingsBytes(), before);
    }

    void okStoresTheBoxesAndMakesTheFormatCurrent()
    {
        open("0", "[formatInfo2]\niVideoBitRate=-1\nparaVideoBitRate=900\n");
        // This typed size belongs to format 0, and the rows below confirm that
        // formatInfo0/paraVideoSize is never written.
        type(dlg->cmbVideoSize, "640x360"); // an edit of format 0, lost by picking 2
        openList();
        clickRow(15, 5); // expands "Microsoft Zune": stored on "Ok"
        clickRow(3);
        QVERIFY(!dlg->lst1->isVisible());
        // Picking rebuilt the boxes for code 2, with its typed bit rate.
        QCOMPARE(dlg->cmbVideoSize->currentText(), QStringLiteral("320x240"));
        // formatInfo2 has no size lines in the file, so the first size item shows, while its
        // stored iVideoBitRate=-1 brings back the typed 900.
        QCOMPARE(dlg->cmbVideoBitRate->currentText(), QStringLiteral("900"));
        // Opening the list again keeps the dialog's own choice in the box.
        type(dlg->cmbVideoSize, "800x600");
        openList();
        QCOMPARE(dlg->edt1->text(), kName2);
        dlg->imgbtn1->click();
        QVERIFY(!dlg->lst1->isVisible());
        // Closing the list without clicking a row keeps the typed 800x600 rather than refilling
        // the box for code 2.
        QCOMPARE(dlg->cmbVideoSize->currentText(), QStringLiteral("800x600"));

        pick(dlg->cmbVolume, 1);
        pick(dlg->cmbChannel, 1);
        pick(dlg->cmbZoom, 1);
        pick(dlg->cmbAudioEncoder, 1);
        pick(dlg->cmbFrameRate, 1);
        click(dlg->btnOk, QPoint(5, 5));
        QVERIFY(prompts->service.requests.isEmpty());
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(dlg->FormatCode(), QStringLiteral("2"));
        QCOMPARE(dlg->FormatName(), kName2);

        const struct {
            const char* section;
            const char* key;
            // Expected values after "Ok". Volume is stored scaled: the picked 50% gives 50 * 256 /
            // 100 = 128, as 100% gives 256 later. Frame rate pick 1 over "29.97,25" gives 25, and
            // the encoders are stored as libx264 and libmp3lame.
            const char* value;
        } rows[] = {
            {"settings", "FormatCode", "2"},
            {"lstformat", "6", "0"},
            {"formatInfo2", "iVideoSize", "-1"},
            {"formatInfo2", "paraVideoSize", "800x600"},
            {"formatInfo2", "iVideoBitRate", "-1"},
            {"formatInfo2", "paraVideoBitRate", "900"},
            {"formatInfo2", "iFrameRate", "1"},
            {"formatInfo2", "paraFrameRate", "25"},
            {"formatInfo2", "iVideoEncoder", "0"},
            {"formatInfo2", "paraVideoEncoder", "libx264"},
            {"formatInfo2", "paraLevel", "31"},
            {"formatInfo2", "paraGop", "<missing>"},
            {"formatInfo2", "paraZoom", "lbox"},
            {"formatInfo2", "iSampleRate", "0"},
            {"formatInfo2", "paraSampleRate", "44100"},
            {"formatInfo2", "paraAudioBitRate", "128"},
            {"formatInfo2", "iChannel", "1"},
            {"formatInfo2", "paraChannel", "1"},
            {"formatInfo2", "iVolume", "1"},
            {"formatInfo2", "paraVolume", "128"},
            {"formatInfo2", "iAudioEncoder", "1"},
            {"formatInfo2", "paraAudioEncoder", "libmp3lame"},
            {"formatInfo0", "paraVideoSize", "<missing>"},
        };
        // On failure, the message names the key and the value actually stored.
        for (const auto& r : rows)
            QVERIFY2(
                stored(r.section, r.key) == QLatin1String(r.value),
                qPrintable(
                    QStringLiteral("%1/%2 = %3").arg(r.section, r.key, stored(r.section, r.key))));
        QCOMPARE(stored("settings", "FormatName"), kName2);
        // The chosen name is written both as the current FormatName and as the profile's
        // Description.
        QCOMPARE(stored("formatInfo2", "Description"), kName2);

        // The next showing is the stored state.
        showAgain();
        QCOMPARE(dlg->edt1->text(), kName2);
        QCOMPARE(dlg->cmbVideoSize->currentText(), QStringLiteral("800x600"));
        QCOMPARE(dlg->cmbZoom->currentIndex(), 1);
    }

    void okOnANeverEditedProfileKeepsItsDefaults()
    {
        open("0");
        dlg->btnOk->click();
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        // A never-edited profile stores its own defaults: iVolume=2 gives 100%, stored as 256;
        // iVideoSize=2 gives 640x480; and iSampleRate=1 gives 48000.
        QCOMPARE(stored("formatInfo0", "paraVolume"), QStringLiteral("256"));
        QCOMPARE(stored("formatInfo0", "paraVideoSize"), QStringLiteral("640x480"));
        QCOMPARE(stored("formatInfo0", "paraSampleRate"), QStringLiteral("48000"));

        // An audio profile without a volume list: video boxes off and unchecked, the
        // volume the profile's seeding gives.
        QVERIFY(IniFile(settingsPath()).writeString("settings", "FormatCode", "3"));
        showAgain();
        QVERIFY(!dlg->cmbVideoSize->isEnabled());
        QVERIFY(!dlg->cmbFrameRate->isEnabled());
        QVERIFY(dlg->cmbSamplerate->isEnabled());
        dlg->btnOk->click();
        QVERIFY2(prompts->service.requests.isEmpty(), qPrintable(messages().join('|')));
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(stored("formatInfo3", "paraVolume"), QStringLiteral("256"));
        // Code 3's iSampleRate=1 over "22050,44100" gives 44100. With its video boxes off, no
        // video encoder is stored.
        QCOMPARE(stored("formatInfo3", "paraSampleRate"), QStringLiteral("44100"));
        QCOMPARE(stored("formatInfo3", "paraAudioEncoder"), QStringLiteral("libmp3lame"));
        QCOMPARE(stored("formatInfo3", "paraVideoEncoder"), QStringLiteral("<missing>"));
    }

    void leavingAnEditableBoxChecksItWithoutStoring_data()
    {
        // Each row gives the box, the typed text, the expected report (empty for none) and the
        // text left shown. Every rejected value falls back to the box's second item, for example
        // "12x" gives 352x288 and an empty sample rate gives 48000.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const QString odd =
            QStringLiteral("Frame Size must be a multiple of 2.\nThe correct value:");
        // Odd sizes are rounded down to even ones: 321x240 becomes 320x240, and the report ends
        // with the corrected value.
        QTest::newRow("odd size corrected") << "cmbVideoSize"
                                            << "321x240" << odd + "320x240"
                                            << "320x240";
        QTest::newRow("size without height") << "cmbVideoSize"
                                             << "12x"
                                             << "Frame Size is not a valid value!"
                                             << "352x288";
        // "as source" and the decimal 96.5 are accepted without a report and left exactly as
        // typed.
        QTest::newRow("size as source") << "cmbVideoSize"
                                        << "as source"
                                        << ""
                                        << "as source";
        QTest::newRow("empty video bit rate") << "cmbVideoBitRate"
                                              << ""
                                              << "Video BitRate is not a valid value!"
                                              << "768";
        QTest::newRow("typed video bit rate") << "cmbVideoBitRate"
                                              << "900"
                                              << ""
                                              << "900";
        QTest::newRow("empty sample rate") << "cmbSamplerate"
                                           << ""
                                           << "Audio SampleRate is not a valid value!"
                                           << "48000";
        QTest::newRow("empty audio bit rate") << "cmbAudioBitRate"
                                              << ""
                                              << "Audio BitRate is not a valid value!"
                                              << "128";
        QTest::newRow("decimal audio bit rate") << "cmbAudioBitRate"
                                                << "96.5"
                                                << ""
                                                << "96.5";
    }

    void leavingAnEditableBoxChecksItWithoutStoring()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        open("0");
        const QByteArray before = settingsBytes();
        QComboBox* b = this->box(box);
        b->setFocus(Qt::MouseFocusReason);
        type(b, typed);
        QVERIFY(prompts->service.requests.isEmpty()); // typing alone is not checked
        leave(b);
        QCOMPARE(messages(), message.isEmpty() ? QStringList() : QStringList{message});
        QTEST(b->currentText(), "shown");
        if (!message.isEmpty())
            QTRY_VERIFY(b->hasFocus());
        QCOMPARE(settingsBytes(), before);
    }

    void okChecksTheBoxBeingEdited()
    {
        open("0");
        const QByteArray before = settingsBytes();
        dlg->cmbVideoBitRate->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(dlg->cmbVideoBitRate->hasFocus());
        // Real key events delete the three characters of the shown 768, so the box is being
        // edited, with focus, when "Ok" is pressed.
        QTest::keyClick(dlg->cmbVideoBitRate->lineEdit(), Qt::Key_End);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(dlg->cmbVideoBitRate->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(dlg->cmbVideoBitRate->currentText(), QString());
        click(dlg->btnOk, QPoint(5, 5));
        QCOMPARE(messages(), QStringList{"Video BitRate is not a valid value!"});
        QVERIFY(dlg->isVisible());
        // The rejected "Ok" keeps the dialog open, returns focus to the box and writes nothing.
        QVERIFY(dlg->cmbVideoBitRate->hasFocus());
        QCOMPARE(settingsBytes(), before);
        // The check picked the second item; "Ok" again stores it.
        click(dlg->btnOk, QPoint(5, 5));
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(stored("formatInfo0", "paraVideoBitRate"), QStringLiteral("768"));
        QCOMPARE(stored("formatInfo0", "iVideoBitRate"), QStringLiteral("1"));
        // The second "Ok" raises no new report, because the first check already put the valid
        // second item into the box.
        QCOMPARE(messages().size(), 1);
    }

    void cancelWithABoxLeftInvalidReportsNothing()
    {
        open("0");
        const QByteArray before = settingsBytes();
        dlg->cmbSamplerate->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(dlg->cmbSamplerate->hasFocus());
        type(dlg->cmbSamplerate, "");
        // Pressing Cancel takes focus from the emptied sample rate box, yet no check is reported
        // and nothing is written.
        click(dlg->btnCancel, QPoint(5, 5));
        QVERIFY(!dlg->isVisible());
        QVERIFY2(prompts->service.requests.isEmpty(), qPrintable(messages().join('|')));
        QCOMPARE(settingsBytes(), before);
    }

    void unreadableNumberOnOkStoresNothing_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("message");
        // Code 1 carries paraMaxBitrate=big. The volume row picks item 3, "abc%", of format 0.
        QTest::newRow("extra encoder key") << "1" << -1 << "'big' is not a valid integer value.";
        QTest::newRow("volume item") << "0" << 3 << "'abc' is not a valid integer value.";
    }

    void unreadableNumberOnOkStoresNothing()
    {
        QFETCH(QString, code);
        QFETCH(int, volume);
        open(code);
        // A volume of -1 leaves the volume box as shown.
        if (volume >= 0)
            pick(dlg->cmbVolume, volume);
        const QByteArray before = settingsBytes();
        dlg->btnOk->click();
        QTEST(messages().value(0), "message");
        // An unreadable number is reported with the error icon, and "Ok" leaves the dialog open
        // without writing.
        QCOMPARE(prompts->service.requests.value(0).icon, PromptIcon::Error);
        QVERIFY(dlg->isVisible());
        QCOMPARE(settingsBytes(), before);
    }

    void defaultSelectsTheProfileIndexesOnly()
    {
        open("0", "[formatInfo0]\niVideoSize=0\niVideoBitRate=-1\nparaVideoBitRate=900\n"
                  "iFrameRate=0\niVideoEncoder=1\nparaZoom=pan\niSampleRate=0\n"
                  "iAudioBitRate=0\niChannel=2\niVolume=0\niAudioEncoder=1\n");
        const QByteArray before = settingsBytes();
        dlg->cmbVideoBitRate->addItem("4000"); // a refill would drop it
        dlg->btnDefault->click();
        const struct {
            QComboBox* box;
            const char* text;
        } rows[] = {
            {dlg->cmbVideoSize, "640x480"}, {dlg->cmbVideoBitRate, "768"},
            {dlg->cmbFrameRate, "25"},      {dlg->cmbVideoEncoder, "MPEG-4"},
            {dlg->cmbZoom, "Full screen"},  {dlg->cmbSamplerate, "48000"},
            {dlg->cmbAudioBitRate, "128"},  {dlg->cmbChannel, "stereo 2 channels"},
            {dlg->cmbVolume, "100%"},       {dlg->cmbAudioEncoder, "AAC"},
        };
        for (const auto& r : rows)
            QVERIFY2(r.box->currentText() == QLatin1String(r.text),
                     qPrintable(r.box->objectName()));
        QCOMPARE(dlg->parameterPanel->chosenIndex(dlg->cmbVideoBitRate), 1);
        // The extra "4000" is still there, so Default changed only the selection and did not
        // refill the box.
        QCOMPARE(dlg->cmbVideoBitRate->count(), 4);
        QCOMPARE(settingsBytes(), before);
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void catalogDropsDownBelowTheFormatBox()
    {
        open("0");
        openList();
        // 52 rows need more than 247 pixels.
        QCOMPARE(dlg->lst1->height(), 247);
        // The list sits directly below edt1, left-aligned with it, and opens on the current
        // format's row.
        QCOMPARE(dlg->lst1->y(), dlg->edt1->geometry().bottom() + 1);
        QCOMPARE(dlg->lst1->x(), dlg->edt1->x());
        QCOMPARE(dlg->lst1->currentItem()->text(), kName0);
        // A press elsewhere in the dialog closes it, choosing nothing.
        click(dlg->grpbxVideo, QPoint(2, 2));
        // The press outside the list closes it without changing the current code.
        QVERIFY(!dlg->lst1->isVisible());
        QCOMPARE(dlg->FormatCode(), QStringLiteral("0"));
    }
};

int main(int argc, char** argv)
{
    // A QApplication is created because the dialog's widgets need one. qExec then runs each
    // private slot between init and cleanup.
    QApplication app(argc, argv);
    SettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_dialog_test.moc"
