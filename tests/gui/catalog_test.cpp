// The format catalog drop-down of the main window: building, expanding, choosing,
// opening and closing, saving the category states, and the row painting.
#include "app/application.h"
#include "app/frm_main.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "profiles/format_catalog_list.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace zelvo;

namespace {

// Path of the profile file given at build time; initTestCase points the profile override at it, so
// every window builds its catalog from that file rather than from a file inside the temporary
// folder.
const QString kShipped = QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE);

// Reads a whole file, giving an empty array when it cannot be opened; this carries the settings
// one window wrote into the next window's start.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing file and an empty file both give an empty array, and open() then writes nothing at
    // all.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test builds a fresh main window over a settings file in one temporary folder, so all tests
// share that one path and each test rewrites it through open().
class CatalogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Created in init() and deleted in cleanup(), so every test records its own prompts and
    // answers.
    ScopedRecordingPrompts* prompts = nullptr;

    // The same path initTestCase hands to setSettingsFileOverride, so the window reads and writes
    // exactly the file these helpers inspect.
    QString settingsPath() const { return dir.filePath("settings.ini"); }
    QString stored(const QString& section, const QString& key) const
    {
        // The "<missing>" default tells an absent key apart from a key stored empty, which
        // choosingAnEntry relies on for the encoder value.
        return IniFile(settingsPath()).readString(section, key, "<missing>");
    }

    // Deletes any earlier settings first, so a window starts only from the given text; an empty
    // argument means a first start with no settings file at all.
    std::unique_ptr<TfrmMain> open(const QByteArray& settings = QByteArray())
    {
        // Without this removal, values chosen or saved by an earlier test or window would leak
        // into this start.
        QFile::remove(settingsPath());
        if (!settings.isEmpty()) {
            QFile f(settingsPath());
            f.open(QIODevice::WriteOnly);
            f.write(settings);
        }
        // The window reads the settings as it is built, so the file must be written before this
        // line; showing it gives the list real geometry for the clicks and grabs.
        auto w = std::make_unique<TfrmMain>();
        w->show();
        return w;
    }

    // Gives the top of the format box in central-widget coordinates, the same coordinates as the
    // list's geometry, so the two can be compared directly.
    static int boxTop(TfrmMain* w) { return w->edt1->mapTo(w->centralWidget(), QPoint()).y(); }
    // The item info of a list row; catalogList owns it and the tests only read it.
    static TItemInfo* info(TfrmMain* w, int row) { return w->catalogList->itemInfo(row); }

    // A point on a row of the open list, scrolled into view first.
    static QPoint rowPoint(TfrmMain* w, int row, int x)
    {
        // Expanded lists are taller than the viewport, so an unscrolled row could have a rectangle
        // outside the view and the click would miss it.
        QListWidgetItem* item = w->lst1->item(row);
        w->lst1->scrollToItem(item);
        // The x coordinate chooses the part of the row: x 8 or 10 hits the glyph that toggles a
        // category, while x 60 or more lands on the text, which only selects the row.
        return QPoint(x, w->lst1->visualItemRect(item).center().y());
    }

    // Mouse input goes through the window, as the platform delivers it.
    static QPoint inWindow(QWidget* target, QPoint p) { return target->mapTo(target->window(), p); }
    // The press goes to the top-level window handle at the mapped point, so the window's own
    // filtering of presses outside the list sees it as it would see a real click.
    static void click(QWidget* target, QPoint p, Qt::MouseButton button = Qt::LeftButton)
    {
        // An empty modifier set means a plain click with no keys held.
        QTest::mouseClick(target->window()->windowHandle(), button, {}, inWindow(target, p));
    }
    static void doubleClick(QWidget* target, QPoint p)
    {
        QTest::mouseDClick(target->window()->windowHandle(), Qt::LeftButton, {},
                           inWindow(target, p));
    }
    // Every row press in these tests goes to the list's viewport, where item rectangles are
    // measured.
    static void pressRow(TfrmMain* w, int row, int x)
    {
        click(w->lst1->viewport(), rowPoint(w, row, x));
    }

private slots:
    // Runs once before all tests, so every window in this test case uses the temporary settings
    // file and the shipped profile file.
    void initTestCase()
    {
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(kShipped);
    }
    // Runs before each test with a fresh recorder and cleared write-failure notices, so one test's
    // notice cannot hide or cause another's.
    void init()
    {
        prompts = new ScopedRecordingPrompts;
        resetIniWriteFailureNotices();
    }
    // Deleting the recorder ends its scope once each test is over.
    void cleanup() { delete prompts; }

    // Checks the first start, with no settings file.
    void firstStartShowsAllCategoriesCollapsed()
    {
        auto w = open();
        // There are 42 rows, every one a collapsed category.
        QCOMPARE(w->lst1->count(), 42);
        for (int row = 0; row < 42; ++row) {
            const TItemInfo* i = info(w.get(), row);
            QVERIFY(i->IsCategory && !i->IsEntry && i->Collapsed);
            // Rows 0 to 27 carry codes 0 to 27; rows 28 to 33 reuse codes 0 to 5; rows 34 to 41
            // carry codes 30 to 37. For example, row 30 has code 2 and row 40 has code 36.
            QCOMPARE(i->Code, row < 28 ? row : row < 34 ? row - 28 : row - 4);
            QCOMPARE(i->CategoryName, w->lst1->item(row)->text());
        }
        QCOMPARE(w->lst1->item(4)->text(), QStringLiteral("Sony PSP"));
        // Row 32 has code 4, the same code as row 4, which is why a single stored key opens both
        // rows later.
        QCOMPARE(w->lst1->item(32)->text(), QStringLiteral("General Video formates"));
        QVERIFY(!w->lst1->isVisible());
        // No stored name of an entry: the box names the entry of the code that converts.
        QCOMPARE(w->edt1->text(), QStringLiteral("iPod Video H.264 (*.mp4)"));
        // No stored name, so no row is selected.
        QCOMPARE(w->lst1->currentRow(), -1);
        // 42 rows need more than 362 pixels: the list is 362 high, right above the box.
        QCOMPARE(w->lst1->height(), 362);
        // QRect::bottom() is top plus height minus 1, so a gap of 2 leaves exactly one free pixel
        // row above the box.
        QCOMPARE(w->lst1->geometry().bottom(), boxTop(w.get()) - 2);
        QCOMPARE(w->lst1->x(), w->edt1->mapTo(w->centralWidget(), QPoint()).x());
        // Column 0 of row 4 of the format table holds the name that expandingAndCollapsing later
        // sees as the first entry under row 4.
        QCOMPARE(w->catalogList->FormatTable().text(4, 0), QStringLiteral("MPEG-1 Video (*.mpg)"));
        QVERIFY(!QFile::exists(settingsPath())); // building reads only
        QVERIFY(prompts->service.requests.isEmpty());
    }

    // Each case gives the header row, the number of entries it opens, the code of the first entry
    // and its text.
    void expandingAndCollapsing_data()
    {
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("firstCode");
        QTest::addColumn<QString>("firstText");
        QTest::newRow("first block Sony PSP: the general video entries")
            << 4 << 10 << 400 << "MPEG-1 Video (*.mpg)";
        QTest::newRow("first block GPhone: the QuickTime entry")
            << 3 << 1 << 300 << "MOV - Quick Time Video (*.mov)";
        QTest::newRow("first block Sony PS3: the general audio entries")
            << 5 << 7 << 500 << "MP3 MPEG Layer-3 Audio (*.mp3)";
        QTest::newRow("iRiver") << 10 << 10 << 1000 << "iRiver H.264 Video (*.mp4)";
        // Row 30 has code 2 (30 - 28), and its entries start at 200.
        QTest::newRow("second block Apple TV")
            << 30 << 6 << 200 << "Apple TV (640 x 480) MPEG-4 Excellent (*.mp4)";
    }

    void expandingAndCollapsing()
    {
        QFETCH(int, header);
        QFETCH(int, entries);
        QFETCH(int, firstCode);
        QFETCH(QString, firstText);
        auto w = open();
        // The arrow button opens the list, which is hidden until then.
        w->imgbtn1->click();
        QVERIFY(w->lst1->isVisible());
        // A press at x 10 lands on the glyph and opens the category.
        pressRow(w.get(), header, 10);
        QCOMPARE(w->lst1->count(), 42 + entries);
        QVERIFY(!info(w.get(), header)->Collapsed);
        QCOMPARE(w->lst1->item(header + 1)->text(), firstText);
        // The entry codes run on by one from firstCode, e.g. 400 to 409 for the ten entries under
        // row 4.
        for (int i = 0; i < entries; ++i) {
            const TItemInfo* e = info(w.get(), header + 1 + i);
            QVERIFY(e->IsEntry && !e->IsCategory);
            QCOMPARE(e->Code, firstCode + i);
        }
        // The row right after the last entry is the next category's header, so no more entries
        // were inserted than expected.
        QVERIFY(info(w.get(), header + 1 + entries)->IsCategory);
        QVERIFY(w->lst1->isVisible());
        // A second press on the same glyph closes the category, and the list stays open both
        // times.
        pressRow(w.get(), header, 10);
        QCOMPARE(w->lst1->count(), 42);
        QVERIFY(info(w.get(), header)->Collapsed);
        QVERIFY(w->lst1->isVisible());
    }

    // Each case gives the header to open, the entry's place below it, and the code and name it
    // should store.
    void choosingAnEntry_data()
    {
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("first General Video formates") << 26 << 2 << "402"
                                                      << "MPEG-4 Video (*.mp4)";
        // Rows 26 and 32 both open general video entries, so either way the third entry stores
        // 402.
        QTest::newRow("second General Video formates") << 32 << 2 << "402"
                                                       << "MPEG-4 Video (*.mp4)";
        QTest::newRow("first block Sony PSP") << 4 << 2 << "402"
                                              << "MPEG-4 Video (*.mp4)";
        QTest::newRow("first block QuickTime") << 18 << 0 << "300"
                                               << "MOV - Quick Time Video (*.mov)";
        QTest::newRow("DVD PAL") << 22 << 1 << "2201"
                                 << "DVD - PAL MPEG-2 Moive (*.mpg)";
    }

    void choosingAnEntry()
    {
        QFETCH(int, header);
        QFETCH(int, slot);
        QFETCH(QString, code);
        QFETCH(QString, name);
        auto w = open();
        w->imgbtn1->click();
        // Opens the category so its entries exist as rows before one of them is clicked.
        pressRow(w.get(), header, 10);
        // Any button chooses.
        click(w->lst1->viewport(), rowPoint(w.get(), header + 1 + slot, 100), Qt::RightButton);
        // Choosing closes the list and writes the code and name straight into the settings file.
        QVERIFY(!w->lst1->isVisible());
        QCOMPARE(stored("settings", "FormatCode"), code);
        QCOMPARE(stored("settings", "FormatName"), name);
        QCOMPARE(w->CurrentFormatCode, code);
        QCOMPARE(w->CurrentFormatName, name);
        QCOMPARE(w->edt1->text(), name);
        // The panel now shows that profile, whose settings were seeded on choosing.
        QVERIFY(w->cmbVideoEncoder->count() > 0);
        // The stored encoder must exist and not be empty, showing that the profile section
        // formatInfo<code> was written.
        const QString encoder = stored("formatInfo" + code, "paraVideoEncoder");
        QVERIFY2(!encoder.isEmpty() && encoder != "<missing>", qPrintable(encoder));
    }

    void sameNameWithAnotherStoredCodeRebuildsThePanel()
    {
        // An older file may hold a code that no longer matches its name.
        auto w = open("[settings]\nFormatCode=2704\nFormatName=MPEG-4 Video (*.mp4)\n");
        QCOMPARE(w->edt1->text(), QStringLiteral("MPEG-4 Video (*.mp4)"));
        QCOMPARE(w->cmbVideoEncoder->count(), 0); // 2704 is WAV: audio only
        w->imgbtn1->click();
        // Row 32 has code 4; opening it makes rows 33 to 42 its entries, so row 35 is slot 2, code
        // 402, the same name as the stored one.
        pressRow(w.get(), 32, 10);
        pressRow(w.get(), 35, 100);
        // Even though the name is unchanged, the new code is taken and the video controls are
        // built.
        QCOMPARE(w->CurrentFormatCode, QStringLiteral("402"));
        QVERIFY(w->cmbVideoEncoder->count() > 0);
        QVERIFY(w->cmbVideoSize->isEnabled());
    }

    void categoryStatesAreSavedOnCloseAndLaterRowsWin()
    {
        auto w = open();
        w->imgbtn1->click();
        // Opening row 0 inserts 9 entries, so the header that was row 26 moves to row 35.
        pressRow(w.get(), 0, 10);  // first block Apple iPod: expanded
        pressRow(w.get(), 35, 10); // first block General Video formates (26 + 9 entries)
        QVERIFY(!info(w.get(), 35)->Collapsed);
        QCOMPARE(info(w.get(), 35)->Code, 26);
        // The recorder answers Yes to the prompt the close raises, so the window does close and
        // save.
        prompts->service.answers = {PromptButton::Yes};
        w->close();
        // Key 0 is written once for row 0 and again for row 28, which shares code 0; row 28 is
        // collapsed and written later, so the stored value is "1".
        QCOMPARE(stored("lstformat", "0"), QStringLiteral("1")); // the second iPod row decides
        QCOMPARE(stored("lstformat", "26"), QStringLiteral("0"));
        QCOMPARE(stored("lstformat", "27"), QStringLiteral("1"));
        // Codes 0 to 27 and 30 to 37 give 28 + 8 = 36 distinct keys, because rows 28 to 33 reuse
        // codes 0 to 5.
        QCOMPARE(IniFile(settingsPath()).readSection("lstformat").size(), 36);

        // The next start shows category 26 open with its own entries.
        QByteArray content = readAll(settingsPath());
        // The first window is destroyed before the second one reads the file.
        w.reset();
        w = open(content);
        // 52 = 42 + 10: only category 26 opens, since key 0 was saved as collapsed.
        QCOMPARE(w->lst1->count(), 52);
        QCOMPARE(w->lst1->item(27)->text(), QStringLiteral("MPEG-1 Video (*.mpg)"));
    }

    void aCategoryStoredOpenShowsWhatExpandingByHandShows()
    {
        // Key 4 opens the first block's Sony PSP and the second block's general video.
        auto w = open("[lstformat]\n4=0\n");
        // Both rows with code 4 open ten entries each: 42 + 10 + 10 = 62.
        QCOMPARE(w->lst1->count(), 62);
        QCOMPARE(w->lst1->item(5)->text(), QStringLiteral("MPEG-1 Video (*.mpg)"));
        // Row 4's entries fill rows 5 to 14, codes 400 to 409.
        QCOMPARE(info(w.get(), 5)->Code, 400);
        QCOMPARE(info(w.get(), 14)->Code, 409);
    }

    void storedNameIsSelectedCaseIgnored()
    {
        // With row 4 open, row 7 is its third entry, code 402. The match ignores the surrounding
        // spaces and the letter case, and takes the first such row although row 32's entries hold
        // the same name.
        auto w = open("[settings]\nFormatName=  mpeg-4 video (*.MP4) \n[lstformat]\n4=0\n");
        QCOMPARE(w->lst1->currentRow(), 7);
        // No match: nothing selected, the box still shows the stored text.
        auto other = open("[settings]\nFormatName=Gone (*.xyz)\n");
        QCOMPARE(other->edt1->text(), QStringLiteral("Gone (*.xyz)"));
        QCOMPARE(other->lst1->currentRow(), -1);
    }

    void pressOnCategoryTextNeitherTogglesNorCloses()
    {
        auto w = open();
        w->imgbtn1->click();
        // A press at x 60 lands on the text: it selects the row but neither toggles the category
        // nor closes the list.
        pressRow(w.get(), 2, 60);
        QCOMPARE(w->lst1->count(), 42);
        QVERIFY(info(w.get(), 2)->Collapsed);
        QVERIFY(w->lst1->isVisible());
        QCOMPARE(w->lst1->currentRow(), 2);
        // The click resized the list to its open size.
        QCOMPARE(w->lst1->height(), 386);
        QCOMPARE(w->lst1->geometry().bottom(), boxTop(w.get()) - 2);
    }

    // Both spots on the row, text and glyph, are tried.
    void doubleClickTogglesOnce_data()
    {
        QTest::addColumn<int>("x");
        QTest::newRow("on the text") << 80;
        QTest::newRow("on the glyph") << 8;
    }

    void doubleClickTogglesOnce()
    {
        QFETCH(int, x);
        auto w = open();
        w->imgbtn1->click();
        // Row 1 has five entries, so a single toggle gives 47; a toggle per click would leave 42.
        doubleClick(w->lst1->viewport(), rowPoint(w.get(), 1, x));
        QVERIFY(!info(w.get(), 1)->Collapsed);
        QCOMPARE(w->lst1->count(), 47);
    }

    void hoverSelectsTheRowUnderThePointer()
    {
        auto w = open();
        w->imgbtn1->click();
        // Moving the pointer is enough to change the current row, with no button pressed.
        QTest::mouseMove(w->windowHandle(),
                         inWindow(w->lst1->viewport(), rowPoint(w.get(), 6, 50)));
        // QTRY waits because the hover selection follows the move event only once events are
        // processed.
        QTRY_COMPARE(w->lst1->currentRow(), 6);
        QTest::mouseMove(w->windowHandle(),
                         inWindow(w->lst1->viewport(), rowPoint(w.get(), 9, 50)));
        QTRY_COMPARE(w->lst1->currentRow(), 9);
    }

    void openingAndClosing()
    {
        // Category 18 is stored open, so its first entry, the stored name, is row 19.
        auto w = open("[settings]\nFormatName=MOV - Quick Time Video (*.mov)\n[lstformat]\n18=0\n");
        // The box text now differs from the stored name, to show which of the two actions puts the
        // stored name back.
        w->edt1->setText("something else");
        // A click on the format box opens the list on the stored entry.
        click(w->edt1, QPoint(20, 10));
        QVERIFY(w->lst1->isVisible());
        QCOMPARE(w->lst1->currentRow(), 19);
        QCOMPARE(w->lst1->height(), 386);
        QCOMPARE(w->edt1->text(), QStringLiteral("something else"));
        // A second click on the box closes the list.
        click(w->edt1, QPoint(20, 10));
        QVERIFY(!w->lst1->isVisible());
        // The arrow button also puts the stored name back into the box.
        w->imgbtn1->click();
        QVERIFY(w->lst1->isVisible());
        QCOMPARE(w->edt1->text(), QStringLiteral("MOV - Quick Time Video (*.mov)"));
        w->imgbtn1->click();
        QVERIFY(!w->lst1->isVisible());
        // A double click opens and closes again, as its first click opened it.
        doubleClick(w->edt1, QPoint(20, 10));
        QVERIFY(!w->lst1->isVisible());
        // Calling the double-click handler directly opens the list on the stored entry.
        w->catalogList->edt1DblClick();
        QVERIFY(w->lst1->isVisible());
        QCOMPARE(w->lst1->currentRow(), 19);
    }

    // Each case names a widget by object name, the button pressed on it, and whether the press
    // should close the list.
    void pressesElsewhereCloseTheList_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("closes");
        QTest::newRow("file list") << "lvFiles" << int(Qt::LeftButton) << true;
        QTest::newRow("video group") << "grpbxVideo" << int(Qt::LeftButton) << true;
        QTest::newRow("output folder box") << "edDirectory" << int(Qt::LeftButton) << true;
        QTest::newRow("start button") << "SpeedButton1" << int(Qt::LeftButton) << true;
        // A right-button press on the file list leaves the list open.
        QTest::newRow("right button") << "lvFiles" << int(Qt::RightButton) << false;
        // Presses on the box and the arrow leave the list open at press time; their own click
        // handling decides what happens next.
        QTest::newRow("format box") << "edt1" << int(Qt::LeftButton) << false;
        QTest::newRow("arrow button") << "imgbtn1" << int(Qt::LeftButton) << false;
    }

    void pressesElsewhereCloseTheList()
    {
        QFETCH(QString, target);
        QFETCH(int, button);
        QFETCH(bool, closes);
        auto w = open();
        w->imgbtn1->click();
        // Looked up by object name, so a renamed widget fails here rather than passing silently.
        QWidget* t = w->findChild<QWidget*>(target);
        QVERIFY(t);
        QTest::mousePress(w->windowHandle(), Qt::MouseButton(button), {},
                          inWindow(t, QPoint(5, 5)));
        // Checked between press and release: the closing happens on the press.
        QCOMPARE(w->lst1->isVisible(), !closes);
        // The release is still sent so no button remains held down for later input.
        QTest::mouseRelease(w->windowHandle(), Qt::MouseButton(button), {},
                            inWindow(t, QPoint(5, 5)));
    }

    // Without a mouse: the box opens the list, the arrows, Page keys, Home and End move,
    // Right and Left open and close a category, typing finds an entry even inside a
    // closed category, Enter chooses it and Escape closes without choosing.
    void keyboardDrivesTheList()
    {
        auto w = open();
        QListWidget* list = w->lst1;
        const QString shown = w->edt1->text();

        // Return in the box opens the list.
        QTest::keyClick(w->edt1, Qt::Key_Return);
        QVERIFY(list->isVisible());
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!list->isVisible());
        QCOMPARE(w->edt1->text(), shown);
        // open() removed the file, and Escape chose nothing, so no file exists.
        QVERIFY(!QFile::exists(settingsPath())); // nothing chosen, nothing stored

        QTest::keyClick(w->edt1, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(list->isVisible());
        // Put on row 0 directly, so Right acts on the first category.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Right); // opens "Apple iPod"
        QCOMPARE(list->count(), 42 + 9);
        QVERIFY(!info(w.get(), 0)->Collapsed);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(info(w.get(), 1)->IsEntry);
        // Left on an entry moves to its header; a second Left then closes that header.
        QTest::keyClick(list, Qt::Key_Left); // from an entry to its header
        QCOMPARE(list->currentRow(), 0);
        QTest::keyClick(list, Qt::Key_Left); // closes it
        QCOMPARE(list->count(), 42);
        // Return on a header toggles it, and the list stays open.
        QTest::keyClick(list, Qt::Key_Return); // Enter on a header opens it too
        QCOMPARE(list->count(), 42 + 9);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(list->count(), 42);
        QVERIFY(list->isVisible());

        QTest::keyClick(list, Qt::Key_PageDown);
        QVERIFY(list->currentRow() > 1);
        QTest::keyClick(list, Qt::Key_End);
        // With every category closed, End reaches the last of the 42 rows.
        QCOMPARE(list->currentRow(), 41);
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(list->currentRow(), 0);

        // A category header by its first letters, then an entry no open row holds.
        QTest::keyClicks(list, QStringLiteral("blackb"));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("BlackBerry"));
        // Waiting past the keyboard input interval makes the next typing begin a new search
        // instead of extending "blackb".
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        // The match lies inside a collapsed category, so finding it inserts that category's
        // entries and selects the entry row.
        QTest::keyClicks(list, QStringLiteral("xvid"));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Xvid Video (*.avi)"));
        const TItemInfo* found = info(w.get(), list->currentRow());
        QVERIFY(found->IsEntry);

        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!list->isVisible());
        QCOMPARE(w->edt1->text(), QStringLiteral("Xvid Video (*.avi)"));
        QCOMPARE(stored("settings", "FormatName"), QStringLiteral("Xvid Video (*.avi)"));
        // The stored code is the one held by the found row's info.
        QCOMPARE(stored("settings", "FormatCode"), QString::number(found->Code));
        QCOMPARE(w->CurrentFormatCode, QString::number(found->Code));
    }

    void losingTheApplicationFocusClosesTheList()
    {
        auto w = open();
        w->imgbtn1->click();
        // Sent straight to the application object, as happens when another program takes the
        // focus.
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QCoreApplication::sendEvent(qApp, &deactivate);
        QVERIFY(!w->lst1->isVisible());
    }

    void rowsArePaintedWithGlyphsIconsAndColours()
    {
        // Category 26 is stored open, so its entries begin at row 27.
        auto w = open("[lstformat]\n26=0\n");
        w->imgbtn1->click();
        // Row 1 is made current, so its focus fill and frame can be checked.
        w->lst1->setCurrentRow(1);
        w->lst1->scrollToTop();
        // One grab taken after scrolling to the top, so rows 0 to 12 are in view.
        const QImage img = w->lst1->viewport()->grab().toImage();
        auto rowTop = [&](int row) { return w->lst1->visualItemRect(w->lst1->item(row)).top(); };
        auto colour = [&](int x, int y) { return QColor(img.pixel(x, y)); };
        // True when any pixel in the row's first 20 pixel lines between x0 and x1 differs from the
        // background colour 246, 247, 248.
        auto painted = [&](int row, int x0, int x1) {
            const int top = rowTop(row);
            for (int y = top; y < top + 20; ++y)
                for (int x = x0; x < x1; ++x)
                    if (colour(x, y) != QColor(246, 247, 248))
                        return true;
            return false;
        };
        // The focused row: filled 2 pixels in, framed 1 pixel in.
        QCOMPARE(colour(10, rowTop(1) + 3), QColor(185, 204, 236));
        // The frame sits at x 1 and y top + 1, while x 0 of the row, and of row 2 below it, keeps
        // the background.
        QCOMPARE(colour(1, rowTop(1) + 1), QColor(122, 160, 218));
        QCOMPARE(colour(0, rowTop(1)), QColor(246, 247, 248));
        QCOMPARE(colour(0, rowTop(2)), QColor(246, 247, 248));
        // Glyphs on every category; icons of the six-icon set for categories 0 to 5 only.
        for (int row : {0, 2, 3, 5, 8, 12})
            QVERIFY2(painted(row, 4, 20), qPrintable(QString::number(row)));
        // These rows have codes 0 to 5, and the icon column runs from x 23 to x 42.
        for (int row : {0, 2, 3, 4, 5})
            QVERIFY2(painted(row, 23, 43), qPrintable(QString::number(row)));
        // Codes 6, 8 and 12 fall outside that set, so their icon column stays background.
        for (int row : {6, 8, 12})
            QVERIFY2(!painted(row, 23, 43), qPrintable(QString::number(row)));
        // The collapsed and the expanded glyph differ.
        w->lst1->scrollToItem(w->lst1->item(27));
        // This local name hides the member open() for the rest of the test.
        const QImage open = w->lst1->viewport()->grab().toImage();
        const QRect expanded = w->lst1->visualItemRect(w->lst1->item(26));
        const QRect collapsed = w->lst1->visualItemRect(w->lst1->item(25));
        // Both 16 by 16 squares start at x 4, two pixels under each row's top.
        QVERIFY(open.copy(4, expanded.top() + 2, 16, 16) !=
                open.copy(4, collapsed.top() + 2, 16, 16));
        // Entry text in navy, indented 28 pixels; nothing drawn left of it.
        const QRect entry = w->lst1->visualItemRect(w->lst1->item(27));
        bool navy = false;
        for (int y = entry.top(); y < entry.bottom(); ++y) {
            // Columns 0 to 26 must stay background on every pixel line of the entry row; column 27
            // is not checked.
            for (int x = 0; x < 27; ++x)
                QCOMPARE(QColor(open.pixel(x, y)), QColor(246, 247, 248));
            for (int x = 28; x < 120; ++x) {
                const QColor c(open.pixel(x, y));
                // Navy here means blue above 100 with red and green both under 60, anywhere from x
                // 28 to x 119.
                navy = navy || (c.blue() > 100 && c.red() < 60 && c.green() < 60);
            }
        }
        QVERIFY(navy);
    }

    // The third block's categories (30 and up) each show an icon, none like another and
    // none like an older category's.
    void thirdBlockCategoriesHaveTheirOwnIcons()
    {
        auto w = open();
        w->imgbtn1->click();
        // Scrolling to the bottom shows rows 33 to 41, the last rows of the closed list.
        w->lst1->scrollToBottom();
        // Converting to one format lets the images and pixels be compared in the same way.
        const QImage img = w->lst1->viewport()->grab().toImage().convertToFormat(
            QImage::Format_RGB32);
        auto icon = [&](int row) {
            const QRect r = w->lst1->visualItemRect(w->lst1->item(row));
            // The same 20 by 20 icon column, from x 23, that the painting test uses.
            return img.copy(23, r.top(), 20, 20);
        };
        QList<QImage> icons;
        for (int row = 34; row < 42; ++row) {
            // Rows 34 to 41 carry codes 30 to 37, as the first-start test derives.
            QCOMPARE(info(w.get(), row)->Code, 30 + row - 34);
            const QImage i = icon(row);
            int drawn = 0;
            for (int y = 0; y < i.height(); ++y)
                for (int x = 0; x < i.width(); ++x)
                    drawn += QColor(i.pixel(x, y)) != QColor(246, 247, 248);
            // More than 60 of the 400 pixels differ from the background, so a real icon was drawn
            // and not just a few stray pixels.
            QVERIFY2(drawn > 60, qPrintable(QStringLiteral("row %1: %2 pixels drawn")
                                                 .arg(row)
                                                 .arg(drawn)));
            // Each icon is compared with every earlier one, so no two of the eight are alike.
            for (const QImage& other : icons)
                QVERIFY2(i != other, qPrintable(QString::number(row)));
            icons << i;
        }
        // The second block's last category keeps its own set's icon.
        QVERIFY(!icons.contains(icon(33)));
    }
};

int main(int argc, char** argv)
{
    // Built as the program's own application type rather than a plain QApplication, so the windows
    // run with the same application setup.
    TApplication app(argc, argv);
    CatalogTest test;
    // The command-line arguments pass through, so test functions and options can be picked as
    // usual.
    return QTest::qExec(&test, argc, argv);
}

#include "catalog_test.moc"
