// The parameter panel of the main window: rebuilding from the two files, the group
// enabling, the typing rules, the leave and change checks with their messages, the
// value tables, "Default", and the painting of the list rows.
#include "app/application.h"
#include "app/frm_main.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "profiles/parameter_item_delegate.h"
#include "profiles/parameter_panel.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace zelvo;

namespace {

// The profile file that every window in these tests rebuilds from, one formatInfo section per
// profile code. Section 1 has full lists, i keys naming the default item and extra para keys.
// Section 2 has null video lists. Section 3 has an empty video encoder and a null audio encoder.
// Section 4 has encoders but null sizes. Section 5's size list ends in a comma. Section 6 lists
// "as source" first. Section 7 carries an unreadable paraMaxBitrate ahead of paraLevel. Code 99
// has no section at all.
const QByteArray kProfiles =
    "[formatInfo1]\nFormat=ipod\nFileExt=mp4\n"
    "VideoSize=320x240,352x288,640x480\niVideoSize=2\n"
    "VideoBitRate=512,768,1000\niVideoBitRate=1\n"
    "FrameRate=29.97,25\niFrameRate=1\n"
    "VideoEncoder=MPEG-4,H264,Foo\niVideoEncoder=0\n"
    "SampleRate=44100,48000\niSampleRate=0\n"
    "AudioBitRate=96,128,96.5\niAudioBitRate=1\n"
    "AudioEncoder=AAC,MP3\niAudioEncoder=0\n"
    "Channel=stereo 2 channels,mono 1 channel,as source,quad\niChannel=0\n"
    "Volume=100%,50%,abc%,110%\niVolume=0\n"
    "paraBitExact=True\nparaLevel=30\nparaGop=0\n"
    "[formatInfo2]\nVideoSize=null\nVideoBitRate=null\nFrameRate=null\nVideoEncoder=null\n"
    "SampleRate=44100,22050\nAudioBitRate=128\nAudioEncoder=MP3\nChannel=stereo 2 channels\n"
    "Volume=100%\n"
    "[formatInfo3]\nVideoSize=320x240\nVideoBitRate=512\nFrameRate=25\nVideoEncoder=\n"
    "SampleRate=44100\nAudioEncoder=null\n"
    "[formatInfo4]\nVideoSize=null\nVideoEncoder=MPEG-4\nAudioEncoder=AAC\n"
    "[formatInfo5]\nVideoSize=352x288,\nVideoEncoder=MPEG-4\nAudioEncoder=AAC\n"
    "[formatInfo6]\nVideoSize=as source,320x240\nVideoBitRate=768\nVideoEncoder=MPEG-4\n"
    "AudioEncoder=AAC\nVolume=100%\n"
    "[formatInfo7]\nVideoEncoder=H264\nparaMaxBitrate=big\nparaLevel=31\nAudioEncoder=AAC\n";

} // namespace

// Each test writes a settings file that selects a profile code, builds a fresh TfrmMain on it,
// drives the panel's boxes and then reads back what was stored, or compares the raw bytes to show
// that nothing was written.
class ParameterPanelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Created in init and deleted in cleanup, so each test function starts with an empty list of
    // recorded prompts.
    ScopedRecordingPrompts* prompts = nullptr;

    // This is the same path that initTestCase registers as the settings override, so the window
    // reads and writes exactly this file.
    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString stored(const QString& code, const QString& key) const
    {
        // The "<missing>" fallback lets a test tell a key that was never written apart from one
        // stored as an empty string.
        return IniFile(settingsPath()).readString("formatInfo" + code, key, "<missing>");
    }
    QByteArray settingsBytes() const
    {
        QFile f(settingsPath());
        // An unreadable file gives an empty array, which compares unequal to a file that had
        // content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList messages() const
    {
        // Prompt texts in the order the panel raised them, so tests can check both the count and
        // the wording.
        QStringList texts;
        for (const PromptRequest& r : prompts->service.requests)
            texts << r.text;
        return texts;
    }

    // A main window showing the profile of the given code.
    std::unique_ptr<TfrmMain> open(const QString& code, const QByteArray& sections = QByteArray())
    {
        // The file is rewritten for every window, so values stored by earlier tests do not carry
        // over. Any extra sections go after the [settings] section.
        QFile f(settingsPath());
        f.open(QIODevice::WriteOnly);
        f.write("[settings]\nFormatCode=" + code.toUtf8() + "\n" + sections);
        f.close();
        // The window is built only after the file is written, because it takes the starting
        // profile code from it.
        auto w = std::make_unique<TfrmMain>();
        w->show();
        return w;
    }

    static void showProfile(TfrmMain* w, const QString& code)
    {
        // This switches profiles inside the same window without touching the settings file. Values
        // stored earlier by this window stay in effect, and the panel rebuilds through the same
        // handler that a change of the profile field triggers.
        w->CurrentFormatCode = code;
        w->parameterPanel->edt1Change();
    }

    // Picking an item the way the user does.
    static void pick(QComboBox* box, int index)
    {
        // setCurrentIndex on its own emits only currentIndexChanged. Emitting activated as well
        // reproduces what a user's pick from the list delivers.
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    static void leave(TfrmMain* w)
    {
        // Focus changes only take effect in the active window, so the window is made active first.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Focus is put on the frame size box first and then tabbed away to the frame rate box.
        // Losing focus is what runs the size box's leave check. QTRY waits for the focus events to
        // arrive.
        w->cmbVideoSize->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(w->cmbVideoSize->hasFocus());
        w->cmbFrameRate->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!w->cmbVideoSize->hasFocus());
    }

    static QComboBox* deinterlace(TfrmMain* w)
    {
        // There is no member pointer for this box, so it is found by object name. Callers check
        // that the result is not null.
        return w->findChild<QComboBox*>("cmbDeinterlace");
    }

    static QStringList items(QComboBox* box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }

private slots:
    void initTestCase()
    {
        QFile f(dir.filePath("profiles.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kProfiles);
        f.close();
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(f.fileName());
    }
    void init()
    {
        // A fresh recorder for each test, so prompts from one test cannot satisfy or break the
        // checks of the next.
        prompts = new ScopedRecordingPrompts;
        resetIniWriteFailureNotices();
    }
    void cleanup() { delete prompts; }

    void enablingFollowsTheEncoderLists_data()
    {
        // Rows give a profile code, whether the video and audio groups should be enabled, and how
        // many frame size items are expected.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<int>("sizes");
        QTest::newRow("video and audio") << "1" << true << true << 3;
        QTest::newRow("audio only: video lists null") << "2" << false << true << 0;
        // A filled size list does not enable video when the encoder list is empty. Audio stays off
        // here because AudioEncoder is null.
        QTest::newRow("empty encoder list, filled sizes") << "3" << false << false << 1;
        QTest::newRow("encoders, sizes null") << "4" << true << true << 0;
        QTest::newRow("no profile section") << "99" << false << false << 0;
    }

    void enablingFollowsTheEncoderLists()
    {
        QFETCH(QString, code);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        auto w = open(code);
        QVERIFY(deinterlace(w.get()));
        // The video group includes zoom and deinterlace besides the four list boxes, and every one
        // of them must follow the same flag.
        for (QComboBox* b : {w->cmbVideoSize, w->cmbVideoBitRate, w->cmbFrameRate,
                             w->cmbVideoEncoder, w->cmbZoom, deinterlace(w.get())})
            QVERIFY2(b->isEnabled() == video, qPrintable(b->objectName()));
        for (QComboBox* b : {w->cmbSamplerate, w->cmbAudioBitRate, w->cmbAudioEncoder,
                             w->cmbChannel, w->cmbVolume})
            QVERIFY2(b->isEnabled() == audio, qPrintable(b->objectName()));
        // A null list gives no items, while "352x288," in section 5 gives two items.
        QTEST(w->cmbVideoSize->count(), "sizes");
        const QColor text = w->cmbVideoBitRate->palette().color(QPalette::Active, QPalette::Text);
        // The bit rate text is painted black exactly when the video group is enabled.
        QCOMPARE(text == QColor(Qt::black), video);
        // The volume dropdown shows all of its items without scrolling, with a floor of 1 when the
        // list is empty.
        QCOMPARE(w->cmbVolume->maxVisibleItems(), qMax(1, w->cmbVolume->count()));
        // Building the panel must raise no prompt, even for profiles with odd lists.
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void rebuildRestoresStoredChoicesAndWritesNothing()
    {
        // The stored values cover several cases: a size that differs from the list only in case, a
        // bit rate in no list, an index for frame rate and encoder, an index past the end of the
        // volume list, a sample rate given as text and an empty audio bit rate.
        const QByteArray sections =
            "[formatInfo1]\nparaVideoSize=352X288\nparaVideoBitRate=999\niFrameRate=0\n"
            "iVideoEncoder=1\nparaZoom=lbox\niVolume=9\nparaSampleRate=48000\nparaAudioBitRate=\n";
        auto w = open("1", sections);
        const QByteArray before = settingsBytes();
        QCOMPARE(items(w->cmbVideoSize), QStringList({"320x240", "352x288", "640x480"}));
        QCOMPARE(w->cmbVideoSize->currentIndex(), 1);                       // case ignored
        QCOMPARE(w->cmbVideoBitRate->currentText(), QStringLiteral("999")); // typed text
        QCOMPARE(w->cmbFrameRate->currentText(), QStringLiteral("29.97"));
        QCOMPARE(w->cmbVideoEncoder->currentText(), QStringLiteral("H264"));
        QCOMPARE(w->cmbZoom->currentIndex(), 1);
        // iVolume=9 points past the four volume items, so nothing is selected.
        QCOMPARE(w->cmbVolume->currentIndex(), -1); // stored index past the list
        QCOMPARE(w->cmbSamplerate->currentIndex(), 1);
        QCOMPARE(w->cmbAudioBitRate->currentText(), QString()); // stored empty stays empty
        // Channel has nothing stored, so it falls back to the profile's iChannel=0.
        QCOMPARE(w->cmbChannel->currentText(), QStringLiteral("stereo 2 channels"));
        // Showing stored choices writes nothing back to the settings file.
        QCOMPARE(settingsBytes(), before);
    }

    void neverEditedProfileShowsItsOwnDefaultsAndIsSeededOnFirstChange()
    {
        auto w = open("1");
        const QByteArray before = settingsBytes();
        // With nothing stored, each box shows the item named by the profile's own i key. For
        // example, iVideoSize=2 picks 640x480 and iVideoBitRate=1 picks 768.
        QCOMPARE(w->cmbVideoSize->currentText(), QStringLiteral("640x480"));
        QCOMPARE(w->cmbVideoBitRate->currentText(), QStringLiteral("768"));
        QCOMPARE(w->cmbFrameRate->currentText(), QStringLiteral("25"));
        QCOMPARE(w->cmbAudioBitRate->currentText(), QStringLiteral("128"));
        QCOMPARE(w->cmbZoom->currentIndex(), 1); // "Letter Box", what a conversion uses
        QCOMPARE(settingsBytes(), before);

        // The first change seeds the whole profile section, not just the zoom key. Display names
        // are written through the tables: MPEG-4 becomes mpeg4, AAC becomes libfaac and 100%
        // becomes 256.
        pick(w->cmbZoom, 2);
        QCOMPARE(stored("1", "paraZoom"), QStringLiteral("pan"));
        QCOMPARE(stored("1", "paraVideoEncoder"), QStringLiteral("mpeg4"));
        QCOMPARE(stored("1", "paraVideoSize"), QStringLiteral("640x480"));
        QCOMPARE(stored("1", "paraAudioEncoder"), QStringLiteral("libfaac"));
        QCOMPARE(stored("1", "paraVolume"), QStringLiteral("256"));
    }

    void zoomAndListShapes_data()
    {
        // Profile 4 stores lbox and profile 5 stores the row's zoom value. Each row gives the
        // index expected after switching from 4 to 5.
        QTest::addColumn<QByteArray>("zoom");
        QTest::addColumn<int>("index");
        QTest::newRow("center shows nothing") << QByteArray("center") << -1;
        QTest::newRow("pan") << QByteArray("pan") << 2;
        QTest::newRow("unknown") << QByteArray("wide") << -1;
        // A null or empty value leaves index 1 from profile 4 in place rather than clearing it.
        QTest::newRow("null keeps the selection") << QByteArray("null") << 1;
        QTest::newRow("empty keeps the selection") << QByteArray("") << 1;
    }

    void zoomAndListShapes()
    {
        QFETCH(QByteArray, zoom);
        auto w = open("4", "[formatInfo4]\nparaZoom=lbox\n[formatInfo5]\nparaZoom=" + zoom + "\n");
        QCOMPARE(w->cmbZoom->currentIndex(), 1);
        showProfile(w.get(), "5");
        QTEST(w->cmbZoom->currentIndex(), "index");
        // The zoom list keeps its three items whatever value is stored.
        QCOMPARE(w->cmbZoom->count(), 3);
        if (w->cmbZoom->currentIndex() < 0)
            QCOMPARE(w->cmbZoom->currentText(), QString());
        // A trailing comma gives an empty last item.
        QCOMPARE(items(w->cmbVideoSize), QStringList({"352x288", ""}));
    }

    void deinterlaceShowsTheStoredChoice_data()
    {
        // Rows give the settings sections and the deinterlace text expected for profile 1.
        QTest::addColumn<QByteArray>("sections");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << QByteArray() << "Auto";
        QTest::newRow("on") << QByteArray("[formatInfo1]\nparaDeinterlace=on\n") << "On";
        // The stored value is matched without regard to case.
        QTest::newRow("off, any case")
            << QByteArray("[formatInfo1]\nparaDeinterlace=OFF\n") << "Off";
        QTest::newRow("unknown reads as auto")
            << QByteArray("[formatInfo1]\nparaDeinterlace=yes\n") << "Auto";
        // A choice stored under profile 4 does not reach profile 1.
        QTest::newRow("another profile's choice")
            << QByteArray("[formatInfo4]\nparaDeinterlace=off\n") << "Auto";
    }

    void deinterlaceShowsTheStoredChoice()
    {
        QFETCH(QByteArray, sections);
        auto w = open("1", sections);
        const QByteArray before = settingsBytes();
        QComboBox* box = deinterlace(w.get());
        QVERIFY(box);
        QCOMPARE(items(box), QStringList({"Auto", "On", "Off"}));
        // The box is not editable, so only its three items can ever show.
        QVERIFY(!box->isEditable());
        QTEST(box->currentText(), "shown");
        QCOMPARE(settingsBytes(), before);
    }

    void deinterlaceChangeIsStoredPerProfileAtOnce()
    {
        auto w = open("1", "[formatInfo4]\nparaDeinterlace=on\n");
        QComboBox* box = deinterlace(w.get());
        // Each pick on profile 1 is written at once as the lower-case key. The last pick leaves
        // "off" stored.
        const struct {
            int index;
            const char* value;
        } picks[] = {{1, "on"}, {2, "off"}, {0, "auto"}, {2, "off"}};
        for (const auto& p : picks) {
            pick(box, p.index);
            QCOMPARE(stored("1", "paraDeinterlace"), QString::fromLatin1(p.value));
        }
        // Switching to profile 4 shows that profile's stored "on", and switching back shows
        // profile 1's "off". Neither pick changed profile 4's key.
        showProfile(w.get(), "4");
        QCOMPARE(box->currentText(), QStringLiteral("On"));
        showProfile(w.get(), "1");
        QCOMPARE(box->currentText(), QStringLiteral("Off"));
        QCOMPARE(stored("4", "paraDeinterlace"), QStringLiteral("on"));
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void frameSizeLeaveCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("para");
        QTest::addColumn<QString>("index");
        const QString title = QStringLiteral("Zelvo Apple TV Video Converter");
        const QString odd =
            QStringLiteral("Frame Size must be a multiple of 2.\nThe correct value:");
        const QString invalid = QStringLiteral("Frame Size is not a valid value!");
        // An odd dimension is rounded down to an even one, so 321x240 becomes 320x240. That
        // corrected value is shown in the message, in the box and in the stored setting.
        QTest::newRow("odd width") << "321x240" << odd + "320x240"
                                   << "Input Error!"
                                   << "320x240"
                                   << "320x240"
                                   << "0";
        // Zero is corrected up to 2, giving 2x2.
        QTest::newRow("zero") << "0x0" << odd + "2x2"
                              << "Input Error!"
                              << "2x2"
                              << "2x2"
                              << "0";
        QTest::newRow("odd height of a listed width") << "640x481" << odd + "640x480"
                                                      << "Input Error!"
                                                      << "640x480"
                                                      << "640x480"
                                                      << "0";
        // A size found in the list stores that item's index, here 1.
        QTest::newRow("a listed size") << "352x288"
                                       << ""
                                       << ""
                                       << "352x288"
                                       << "352x288"
                                       << "1";
        QTest::newRow("unlisted even size") << "400x300"
                                            << ""
                                            << ""
                                            << "400x300"
                                            << "400x300"
                                            << "0";
        // "As Source" stays in the box but is not stored. The earlier 176x144 and index 7 remain.
        QTest::newRow("as source") << "As Source"
                                   << ""
                                   << ""
                                   << "As Source"
                                   << "176x144"
                                   << "7";
        // Invalid text gets a different message, with the window title as its caption, and the
        // stored values stay 176x144 and 7. The text is split at its last x, so "640x480x2" has
        // "640x480" as its width and is refused.
        QTest::newRow("split at the last x") << "640x480x2" << invalid << title << "352x288"
                                             << "176x144"
                                             << "7";
        QTest::newRow("no x") << "320" << invalid << title << "352x288"
                              << "176x144"
                              << "7";
        QTest::newRow("no width") << "x240" << invalid << title << "352x288"
                                  << "176x144"
                                  << "7";
        QTest::newRow("negative") << "-320x240" << invalid << title << "352x288"
                                  << "176x144"
                                  << "7";
    }

    void frameSizeLeaveCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // 176x144 is in no list and index 7 points past the list, so the box starts with that text
        // typed in.
        auto w = open("1", "[formatInfo1]\nparaVideoSize=176x144\niVideoSize=7\n");
        QCOMPARE(w->cmbVideoSize->currentText(), QStringLiteral("176x144"));
        w->cmbVideoSize->lineEdit()->setText(typed);
        // setText does not emit textEdited, so it is emitted by hand to mark the text as typed by
        // the user.
        emit w->cmbVideoSize->lineEdit()->textEdited(typed);
        leave(w.get());
        QCOMPARE(messages(), message.isEmpty() ? QStringList() : QStringList{message});
        // The caption is compared only when a prompt was expected.
        if (!message.isEmpty())
            QTEST(prompts->service.requests[0].caption, "caption");
        QTEST(w->cmbVideoSize->currentText(), "shown");
        QTEST(stored("1", "paraVideoSize"), "para");
        QTEST(stored("1", "iVideoSize"), "index");
    }

    void pickingAFrameSizeStoresIt()
    {
        auto w = open("1");
        // Picking from the list stores both the item text and its index.
        pick(w->cmbVideoSize, 0);
        QCOMPARE(stored("1", "paraVideoSize"), QStringLiteral("320x240"));
        QCOMPARE(stored("1", "iVideoSize"), QStringLiteral("0"));
    }

    void typingRules()
    {
        auto w = open("1");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // The size box accepts only digits and one x. "3a2x4x0-" drops the letter, the second x
        // and the minus, leaving 32x40, and it does so without any prompt.
        QLineEdit* size = w->cmbVideoSize->lineEdit();
        size->clear();
        QTest::keyClicks(size, "3a2x4x0-");
        QCOMPARE(size->text(), QStringLiteral("32x40"));
        QVERIFY(prompts->service.requests.isEmpty());
        size->clear();
        // A leading x is accepted, and the second x is dropped.
        QTest::keyClicks(size, "x1x");
        QCOMPARE(size->text(), QStringLiteral("x1"));

        QLineEdit* rate = w->cmbVideoBitRate->lineEdit();
        rate->clear();
        QTest::keyClicks(rate, "5");
        // The bit rate box refuses both a period and a letter, raising one prompt for each key.
        QTest::keyClick(rate, Qt::Key_Period);
        QTest::keyClick(rate, Qt::Key_X);
        QCOMPARE(rate->text(), QStringLiteral("5"));
        QCOMPARE(messages(), QStringList({"Please enter numerical.", "Please enter numerical."}));
        // Each accepted keystroke is stored at once. -1 as the index marks typed text.
        QCOMPARE(stored("1", "paraVideoBitRate"), QStringLiteral("5"));
        QCOMPARE(stored("1", "iVideoBitRate"), QStringLiteral("-1")); // typed, not picked
        // Keys that carry no character pass: Left moves, Delete empties the box, which
        // the change check then refuses.
        QTest::keyClick(rate, Qt::Key_Left);
        QCOMPARE(rate->cursorPosition(), 0);
        // With the cursor at 0, Delete removes the only character. The empty text is refused, the
        // box returns to 768, and the stored 5 is kept.
        QTest::keyClick(rate, Qt::Key_Delete);
        QCOMPARE(messages().size(), 3);
        QCOMPARE(messages().last(), QStringLiteral("Video BitRate is not a valid value!"));
        QCOMPARE(rate->text(), QStringLiteral("768"));
        QCOMPARE(stored("1", "paraVideoBitRate"), QStringLiteral("5"));
    }

    void numberBoxesCheckEveryChange_data()
    {
        // Rows give a box's object name, its settings key suffix, the message it raises on empty
        // text, and its second list item.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("second");
        QTest::newRow("video bit rate") << "cmbVideoBitRate"
                                        << "VideoBitRate"
                                        << "Video BitRate is not a valid value!"
                                        << "768";
        QTest::newRow("sample rate") << "cmbSamplerate"
                                     << "SampleRate"
                                     << "Audio SampleRate is not a valid value!"
                                     << "48000";
        QTest::newRow("audio bit rate") << "cmbAudioBitRate"
                                        << "AudioBitRate"
                                        << "Audio BitRate is not a valid value!"
                                        << "128";
    }

    void numberBoxesCheckEveryChange()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        QFETCH(QString, message);
        QFETCH(QString, second);
        auto w = open("1");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto* b = w->findChild<QComboBox*>(box);
        // The boxes are found by name so that one test body covers all three.
        b->lineEdit()->setText("4096");
        QTest::keyClick(b->lineEdit(), Qt::Key_End);
        // Backspacing "4096" passes through 409, 40 and 4, all valid, then reaches empty text.
        // Only that last step is refused, with a single message, and the box moves to item 1.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(b->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(messages(), QStringList{message});
        QCOMPARE(b->currentIndex(), 1);
        QCOMPARE(b->currentText(), second);
        // The stored value is the last valid one, typed.
        QCOMPARE(stored("1", "para" + key), QStringLiteral("4"));
        QCOMPARE(stored("1", "i" + key), QStringLiteral("-1"));
        // Picking stores the item and its index; "as source" is a valid text.
        pick(b, 0);
        QCOMPARE(stored("1", "i" + key), QStringLiteral("0"));
        // "as source" is not numeric but is accepted, and it raises no further prompt.
        b->addItem("as source");
        pick(b, b->count() - 1);
        QCOMPARE(stored("1", "para" + key), QStringLiteral("as source"));
        QCOMPARE(messages().size(), 1);
    }

    void audioBitRateTakesADecimal()
    {
        auto w = open("1");
        // The audio bit rate takes 96.5. This pick also seeds the profile, which stores the video
        // bit rate of 768.
        pick(w->cmbAudioBitRate, 2);
        QCOMPARE(stored("1", "paraAudioBitRate"), QStringLiteral("96.5"));
        w->cmbVideoBitRate->addItem("96.5");
        // The same decimal text is refused by the video bit rate box, and the seeded value stays.
        pick(w->cmbVideoBitRate, 3);
        QCOMPARE(messages(), QStringList{"Video BitRate is not a valid value!"});
        QCOMPARE(stored("1", "paraVideoBitRate"), QStringLiteral("768")); // the seeded value
    }

    void listChangesWriteThroughTheTables()
    {
        auto w = open("1");
        // Choosing H264 writes libx264 and also copies the profile's extra para keys. paraGop=0 is
        // skipped because only values above zero are copied.
        pick(w->cmbVideoEncoder, 1);
        QCOMPARE(stored("1", "paraVideoEncoder"), QStringLiteral("libx264"));
        QCOMPARE(stored("1", "paraBitExact"), QStringLiteral("True"));
        QCOMPARE(stored("1", "paraLevel"), QStringLiteral("30"));
        QCOMPARE(stored("1", "paraGop"), QStringLiteral("<missing>")); // 0 is not above 0
        pick(w->cmbVideoEncoder, 2); // a name in no table: the old engine name stays
        QCOMPARE(stored("1", "iVideoEncoder"), QStringLiteral("2"));
        QCOMPARE(stored("1", "paraVideoEncoder"), QStringLiteral("libx264"));
        // Changing back to MPEG-4 writes mpeg4 but leaves paraLevel from H264 in place.
        pick(w->cmbVideoEncoder, 0); // another encoder removes nothing
        QCOMPARE(stored("1", "paraVideoEncoder"), QStringLiteral("mpeg4"));
        QCOMPARE(stored("1", "paraLevel"), QStringLiteral("30"));

        pick(w->cmbFrameRate, 0);
        QCOMPARE(stored("1", "paraFrameRate"), QStringLiteral("29.97"));
        pick(w->cmbAudioEncoder, 1);
        QCOMPARE(stored("1", "paraAudioEncoder"), QStringLiteral("libmp3lame"));

        // The channel table maps stereo to 2 and mono to 1. Both "as source" and the unknown
        // "quad" store "as source", and each pick also stores its index.
        const struct {
            int index;
            const char* channel;
        } channels[] = {{1, "1"}, {2, "as source"}, {3, "as source"}, {0, "2"}};
        for (const auto& c : channels) {
            pick(w->cmbChannel, c.index);
            QCOMPARE(stored("1", "iChannel"), QString::number(c.index));
            QCOMPARE(stored("1", "paraChannel"), QString::fromLatin1(c.channel));
        }

        // 50% maps to 128. 110% matches no step, so the stored volume is kept without any prompt.
        pick(w->cmbVolume, 1);
        QCOMPARE(stored("1", "paraVolume"), QStringLiteral("128"));
        pick(w->cmbVolume, 3); // 110 is no step
        QCOMPARE(stored("1", "paraVolume"), QStringLiteral("128"));
        QVERIFY(prompts->service.requests.isEmpty());
        // "abc%" cannot be read as a number. That raises an error prompt, and the index is still
        // stored while the volume keeps 128.
        pick(w->cmbVolume, 2); // "abc%": the number cannot be read
        QCOMPARE(messages(), QStringList{"'abc' is not a valid integer value."});
        QCOMPARE(prompts->service.requests[0].icon, PromptIcon::Error);
        QCOMPARE(stored("1", "iVolume"), QStringLiteral("2"));
        QCOMPARE(stored("1", "paraVolume"), QStringLiteral("128"));
    }

    void unreadableExtraKeyStopsTheCopyWithAMessage()
    {
        // Profile 7's encoder is written first. Then the unreadable "big" stops the copy of extra
        // keys with a message, so paraLevel, which follows it, is not written.
        auto w = open("7");
        pick(w->cmbVideoEncoder, 0);
        QCOMPARE(stored("7", "paraVideoEncoder"), QStringLiteral("libx264"));
        QCOMPARE(messages(), QStringList{"'big' is not a valid integer value."});
        QCOMPARE(stored("7", "paraLevel"), QStringLiteral("<missing>"));
    }

    void defaultPutsTheProfilesDefaultsBack()
    {
        // Every stored choice here differs from profile 1's defaults, so each row below proves
        // that Default rewrote it.
        auto w = open("1", "[formatInfo1]\nparaVideoSize=176x144\nparaVideoBitRate=5\n"
                           "iFrameRate=0\niVideoEncoder=1\nparaZoom=pan\niChannel=2\n"
                           "paraVolume=64\niVolume=1\nparaAudioEncoder=libmp3lame\n"
                           "paraDeinterlace=off\n");
        QCOMPARE(deinterlace(w.get())->currentText(), QStringLiteral("Off"));
        w->btnDefault->click();
        QCOMPARE(w->cmbVideoSize->currentText(), QStringLiteral("640x480"));
        // Default selects "full" at index 0, whereas a never-edited profile shows index 1. The
        // stored paraZoom follows suit.
        QCOMPARE(w->cmbZoom->currentIndex(), 0);
        QCOMPARE(deinterlace(w.get())->currentText(), QStringLiteral("Auto"));
        const struct {
            const char* key;
            const char* value;
        } rows[] = {
            {"paraVideoSize", "640x480"}, {"iVideoSize", "2"},
            {"paraVideoBitRate", "768"},  {"iVideoBitRate", "1"},
            {"paraFrameRate", "25"},      {"paraVideoEncoder", "mpeg4"},
            {"paraZoom", "full"},         {"paraSampleRate", "44100"},
            {"paraAudioBitRate", "128"},  {"paraAudioEncoder", "libfaac"},
            {"paraChannel", "2"},         {"paraVolume", "256"},
            {"paraDeinterlace", "auto"},
        };
        for (const auto& r : rows)
            QVERIFY2(stored("1", r.key) == QLatin1String(r.value), r.key);
        QVERIFY(prompts->service.requests.isEmpty());
    }

    void defaultOnAnAudioProfileReportsNothing()
    {
        // Profile 2 has null video lists, so Default writes only the audio keys and raises no
        // prompt about the disabled video boxes.
        auto w = open("2");
        w->btnDefault->click();
        QVERIFY2(prompts->service.requests.isEmpty(), qPrintable(messages().join('|')));
        QVERIFY(!w->cmbVideoSize->isEnabled());
        QCOMPARE(stored("2", "paraVideoSize"), QStringLiteral("<missing>"));
        QCOMPARE(stored("2", "paraVideoEncoder"), QStringLiteral("<missing>"));
        QVERIFY(!deinterlace(w.get())->isEnabled());
        QCOMPARE(stored("2", "paraDeinterlace"), QStringLiteral("<missing>"));
        QCOMPARE(stored("2", "paraAudioEncoder"), QStringLiteral("libmp3lame"));
        QCOMPARE(stored("2", "paraSampleRate"), QStringLiteral("44100"));
    }

    void defaultWithAnAsSourceSizeLeavesTheStoredSize()
    {
        // Profile 6's first size is "as source". Default shows it but keeps the stored 320x240,
        // while other keys such as the bit rate are still written.
        auto w = open("6", "[formatInfo6]\nparaVideoSize=320x240\n");
        w->btnDefault->click();
        QCOMPARE(w->cmbVideoSize->currentText(), QStringLiteral("as source"));
        QCOMPARE(stored("6", "paraVideoSize"), QStringLiteral("320x240"));
        QCOMPARE(stored("6", "paraVideoBitRate"), QStringLiteral("768"));
    }

    void rowsArePaintedByThePanel()
    {
        // The delegate is driven directly on a hand-built option, with no view, and the result is
        // read back from an image.
        TParameterItemDelegate delegate;
        QStandardItemModel model;
        model.appendRow(new QStandardItem(QString(60, QLatin1Char('W'))));
        QImage img(120, 20, QImage::Format_RGB32);
        // A red fill shows which pixels the delegate leaves untouched.
        img.fill(Qt::red);
        QStyleOptionViewItem option;
        option.rect = img.rect();
        option.state = QStyle::State_Selected;
        // The font metrics are set from the option's own font so that text measuring matches what
        // is drawn.
        option.fontMetrics = QFontMetrics(option.font);
        {
            QPainter p(&img);
            delegate.paint(&p, option, model.index(0, 0));
        }
        // A selected row has a white outer pixel followed by two different colours at its first
        // inset pixels.
        QCOMPARE(QColor(img.pixel(0, 0)), QColor(Qt::white));
        QCOMPARE(QColor(img.pixel(1, 1)), QColor(122, 159, 218));
        QCOMPARE(QColor(img.pixel(2, 2)), QColor(185, 205, 236));
        option.state = QStyle::State_None;
        img.fill(Qt::red);
        {
            QPainter p(&img);
            delegate.paint(&p, option, model.index(0, 0));
        }
        // An unselected row fills with white at the same inset pixel.
        QCOMPARE(QColor(img.pixel(2, 2)), QColor(Qt::white));
        // Long text is cut with an ellipsis: nothing reaches the last 3 pixels, and the
        // text does reach close to them.
        bool nearEdge = false;
        // 60 W's cannot fit in 120 pixels. The ellipsis keeps the last 3 columns white in every
        // row, while some pixel between x=100 and 116 is painted.
        for (int y = 0; y < 20; ++y) {
            for (int x = 117; x < 120; ++x)
                QCOMPARE(QColor(img.pixel(x, y)), QColor(Qt::white));
            for (int x = 100; x < 117; ++x)
                nearEdge = nearEdge || QColor(img.pixel(x, y)) != QColor(Qt::white);
        }
        QVERIFY(nearEdge);
    }

    void editButtonOpensThePopupMenuBelowItself()
    {
        auto w = open("1");
        w->BtnEdit->click();
        // The menu is waited for because showing it may not be immediate. It must open at the
        // button's bottom-left corner in global coordinates.
        QTRY_VERIFY(w->suiPopupMenu1->isVisible());
        QCOMPARE(w->suiPopupMenu1->geometry().topLeft(),
                 w->BtnEdit->mapToGlobal(QPoint(0, w->BtnEdit->height())));
        // The menu is closed before the window is destroyed at the end of the test.
        w->suiPopupMenu1->close();
    }
};

int main(int argc, char** argv)
{
    // The test runs inside a TApplication rather than the plain application object that QTEST_MAIN
    // would create.
    TApplication app(argc, argv);
    ParameterPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "parameter_panel_test.moc"
