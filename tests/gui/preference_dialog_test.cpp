// The preferences dialog against a real settings file in a temporary folder: what each
// showing reads, what "&Ok" writes, and that nothing else writes except "&Brows".
#include "dialogs/frm_preference.h"
#include "jobs/convert_at_once.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace zelvo;

namespace {

struct Shown {
    QString folder;
    bool full, small, bmp, jpg;
    int quality, priority;
};

} // namespace

class PreferenceDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // Truncating means a second call in the same test replaces the whole file rather than
    // appending to it. A failed open is recorded as a test failure but only returns from this
    // helper, so the calling test keeps running.
    void writeSettings(const QByteArray& text)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // An unreadable or absent file gives an empty array. Tests compare this against the bytes they
    // wrote to prove that Cancel, close or a refused pick left the file exactly as it was.
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The "<missing>" fallback tells a key that was never written apart from one stored empty.
    // convertAtOnceChoiceIsStored and keptListAndResumableLengthAreStored rely on it after Cancel.
    QString stored(const char* key) const
    {
        return IniFile(path()).readString("settings", key, "<missing>");
    }
    // The dialog gets a factory rather than one IniFile, and the lambda builds a new
    // IniFile(path()) on each call. Tests that rewrite the file between two showings of the same
    // dialog expect each showing to see the file as it is at that moment.
    std::unique_ptr<TfrmPreference> shownDialog()
    {
        auto d = std::make_unique<TfrmPreference>([this] { return IniFile(path()); });
        d->show();
        return d;
    }
    // Priority is taken from priorityIndex() rather than from the radio buttons, and quality from
    // the spin edit. compareShown checks the slider on its own.
    static Shown shown(const TfrmPreference& d)
    {
        return {d.edtSnapDirectory->text(), d.ckFullSize->isChecked(), d.ckSmallSize->isChecked(),
                d.ckBmp->isChecked(),       d.ckJpg->isChecked(),      d.spedCmp->value(),
                d.priorityIndex()};
    }
    // QCOMPARE inside a helper returns from the helper on the first mismatch, so the fields after
    // a failing one go unchecked in that call.
    static void compareShown(const TfrmPreference& d, const Shown& want)
    {
        const Shown got = shown(d);
        QCOMPARE(got.folder, want.folder);
        QCOMPARE(got.full, want.full);
        QCOMPARE(got.small, want.small);
        QCOMPARE(got.bmp, want.bmp);
        QCOMPARE(got.jpg, want.jpg);
        QCOMPARE(got.quality, want.quality);
        // The slider must agree with the spin edit, so both are held to the one expected quality.
        QCOMPARE(d.trcCmp->value(), want.quality);
        QCOMPARE(got.priority, want.priority);
        // The quality controls are usable exactly while "JPG" is checked.
        QCOMPARE(d.trcCmp->isEnabled(), want.jpg);
        QCOMPARE(d.spedCmp->isEnabled(), want.jpg);
    }

private slots:
    // Runs before every test function and every data row. The QTemporaryDir lives for the whole
    // run, so removing the file is what makes each case start with no settings unless it writes
    // some.
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(path());
    }

    // Each row: the file as found, what the showing displays, and what "&Ok" pressed at once
    // stores (out-of-range values never go back to the file).
    void showingReadsAndOkStoresWhatIsShown_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("flags"); // full, small, bmp, jpg as shown
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("priority");
        // Differs from folder only where the shown value is not what Ok stores. For example, an
        // empty SnapOutPutDir shows "" but Ok stores defaultOutputFolder().
        QTest::addColumn<QString>("storedFolder");

        const QString def = defaultOutputFolder();
        // With no file, all four boxes show checked, quality 30 and priority 1 (Normal); these are
        // not the "&Default" values.
        QTest::newRow("no file") << QByteArray() << def << "1111" << 30 << 1 << def;
        QTest::newRow("stored values")
            << QByteArray("[settings]\nSnapOutPutDir=/srv/snaps\nsnapFullSize=0\nsnapSmallSize=1\n"
                          "snapBmp=1\nsnapJpg=0\njpgCmp=75\npriority=3\n")
            << "/srv/snaps" << "0110" << 75 << 3 << "/srv/snaps";
        QTest::newRow("other letter case")
            << QByteArray("[Settings]\nsnapoutputdir=/a/b\nPriority=2\nJPGCMP=55\n") << "/a/b"
            << "1111" << 55 << 2 << "/a/b";
        QTest::newRow("empty folder") << QByteArray("[settings]\nSnapOutPutDir=\n") << "" << "1111"
                                      << 30 << 1 << def;
        // Out-of-range quality is clamped into 1..100: 500 shows and stores 100, 0 shows and
        // stores 1, while text such as "high" falls back to 30.
        QTest::newRow("quality above 100") << QByteArray("[settings]\njpgCmp=500\n") << def << "1111"
                                           << 100 << 1 << def;
        QTest::newRow("quality 0") << QByteArray("[settings]\njpgCmp=0\n") << def << "1111" << 1
                                   << 1 << def;
        QTest::newRow("quality not a number")
            << QByteArray("[settings]\njpgCmp=high\n") << def << "1111" << 30 << 1 << def;
        // Priority outside 0..3, either 7 or -1, shows and stores 1.
        QTest::newRow("priority above 3") << QByteArray("[settings]\npriority=7\n") << def << "1111"
                                          << 30 << 1 << def;
        QTest::newRow("priority negative") << QByteArray("[settings]\npriority=-1\n") << def
                                           << "1111" << 30 << 1 << def;
        // The snapshot buttons take only 1 as set.
        QTest::newRow("flag 2 is not set") << QByteArray("[settings]\nsnapSmallSize=2\n") << def
                                           << "1011" << 30 << 1 << def;
        // With every flag 0, the first box of each pair is shown checked: full on, small off, BMP
        // on, JPG off, giving "1010".
        QTest::newRow("both of each pair off")
            << QByteArray("[settings]\nsnapFullSize=0\nsnapSmallSize=0\nsnapBmp=0\nsnapJpg=0\n")
            << def << "1010" << 30 << 1 << def;
    }
    void showingReadsAndOkStoresWhatIsShown()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, folder);
        QFETCH(QString, flags);
        QFETCH(int, quality);
        QFETCH(int, priority);
        QFETCH(QString, storedFolder);
        // An empty file column means the settings file is not created at all, not that an empty
        // one is written.
        if (!file.isEmpty())
            writeSettings(file);

        auto d = shownDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Preference"));
        // Maps one character of flags to a check state. For example, "0110" gives full off, small
        // on, BMP on, JPG off.
        const auto on = [&](int i) { return flags[i] == QLatin1Char('1'); };
        compareShown(*d, {folder, on(0), on(1), on(2), on(3), quality, priority});

        d->btnOk->click();
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(stored("SnapOutPutDir"), storedFolder);
        // Flags are compared as text, so a box shown checked must be stored as exactly "1".
        QCOMPARE(stored("snapFullSize"), QString(flags[0]));
        QCOMPARE(stored("snapSmallSize"), QString(flags[1]));
        QCOMPARE(stored("snapBmp"), QString(flags[2]));
        QCOMPARE(stored("snapJpg"), QString(flags[3]));
        QCOMPARE(stored("jpgCmp"), QString::number(quality));
        QCOMPARE(stored("priority"), QString::number(priority));
        // One line per key, whatever letter case the file used.
        const QString text = QString::fromUtf8(fileBytes());
        for (const char* key : {"snapoutputdir", "priority", "jpgcmp"}) {
            const QRegularExpression line(QStringLiteral("^%1=").arg(QLatin1String(key)),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::MultilineOption);
            QCOMPARE(text.count(line), 1);
        }
    }

    // skinIndex and the whole [formatInfo1] section are not dialog fields, yet Ok must leave them
    // in the file.
    void okStoresEditsAndKeepsOtherKeys()
    {
        writeSettings("[settings]\nskinIndex=3\nSnapOutPutDir=/srv/snaps\n[formatInfo1]\n"
                      "paraZoom=lbox\n");
        auto d = shownDialog();
        // The file has no snapshot flags, so all four boxes start checked. Clicking Full Size
        // leaves small only, and clicking BMP leaves JPG only.
        d->ckFullSize->click(); // small only
        d->ckBmp->click();      // JPG only
        d->spedCmp->setValue(64);
        // Lowest is stored as 3, as the priority check below expects.
        d->rdLowest->click();
        d->btnOk->click();

        QVERIFY(!d->isVisible());
        QCOMPARE(stored("SnapOutPutDir"), QStringLiteral("/srv/snaps"));
        QCOMPARE(stored("snapFullSize"), QStringLiteral("0"));
        QCOMPARE(stored("snapSmallSize"), QStringLiteral("1"));
        QCOMPARE(stored("snapBmp"), QStringLiteral("0"));
        QCOMPARE(stored("snapJpg"), QStringLiteral("1"));
        QCOMPARE(stored("jpgCmp"), QStringLiteral("64"));
        QCOMPARE(stored("priority"), QStringLiteral("3"));
        QCOMPARE(stored("skinIndex"), QStringLiteral("3"));
        QCOMPARE(IniFile(path()).readString("formatInfo1", "paraZoom", ""), QStringLiteral("lbox"));
    }

    // The values the conversion driver maps to idle, normal, lower and lowest.
    void priorityItemsStoreTheDriversValues_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("value");
        QTest::newRow("Idle") << "rdIdle" << 0;
        QTest::newRow("Normal") << "rdNormal" << 1;
        QTest::newRow("Lower") << "rdLower" << 2;
        QTest::newRow("Lowest") << "rdLowest" << 3;
    }
    void priorityItemsStoreTheDriversValues()
    {
        QFETCH(QString, item);
        QFETCH(int, value);
        // Starting from (value + 1) % 4 makes sure the click really changes the priority. For
        // example, for Lowest (3) the file holds 0.
        writeSettings(QStringLiteral("[settings]\npriority=%1\n").arg((value + 1) % 4).toUtf8());
        auto d = shownDialog();
        auto* radio = d->findChild<QRadioButton*>(item);
        QVERIFY(radio);
        // The data tag doubles as the radio button's expected label.
        QCOMPARE(radio->text(), QString(QTest::currentDataTag()));
        radio->click();
        d->btnOk->click();
        QCOMPARE(IniFile(path()).readInteger("settings", "priority", 1), value);
    }

    void cancelWritesNothingAndTheNextShowingRereads()
    {
        const QByteArray file("[settings]\nSnapOutPutDir=/srv/snaps\nsnapSmallSize=0\njpgCmp=75\n"
                              "priority=0\n");
        writeSettings(file);
        auto d = shownDialog();
        // Absent snapFullSize, snapBmp and snapJpg show checked. snapSmallSize=0 shows unchecked,
        // with quality 75 and priority 0 (Idle).
        const Shown before{"/srv/snaps", true, false, true, true, 75, 0};
        compareShown(*d, before);

        d->ckSmallSize->click();
        d->ckJpg->click();
        d->trcCmp->setValue(12);
        d->rdLower->click();
        d->btnCancel->click();
        QVERIFY(!d->isVisible());
        QCOMPARE(fileBytes(), file);

        // The same dialog object shown again rereads the file, so the cancelled edits must be
        // gone.
        d->show();
        compareShown(*d, before);
        d->btnDefault->click();
        // "&Default" gives quality 20 with JPG off, and so disabled quality controls. This differs
        // from the 30 and all-checked state shown when the file lacks the keys.
        compareShown(*d, {defaultOutputFolder(), true, false, true, false, 20, 1});
        d->close(); // the title bar's close button
        QCOMPARE(fileBytes(), file);

        // A change made elsewhere between two showings is what the next one shows.
        writeSettings("[settings]\nsnapJpg=0\npriority=2\n");
        d->show();
        // Keys absent from the rewritten file show their no-file values (30, full, small and BMP
        // checked), not the defaults just shown.
        compareShown(*d, {defaultOutputFolder(), true, true, true, false, 30, 2});
        d->close();
        // An unknown priority shows as "Normal", not as what the last showing had.
        writeSettings("[settings]\npriority=9\n");
        d->show();
        // Priority 9 is out of range and shows as 1 rather than keeping the 2 from the previous
        // showing.
        QCOMPARE(d->priorityIndex(), 1);
    }

    void defaultThenOkStoresTheDefaults()
    {
        writeSettings("[settings]\nSnapOutPutDir=/srv/snaps\nsnapSmallSize=1\nsnapJpg=1\n"
                      "jpgCmp=90\npriority=3\n");
        auto d = shownDialog();
        d->btnDefault->click();
        d->btnOk->click();
        QCOMPARE(stored("SnapOutPutDir"), defaultOutputFolder());
        QCOMPARE(stored("snapBmp"), QStringLiteral("1"));
        QCOMPARE(stored("snapJpg"), QStringLiteral("0"));
        QCOMPARE(stored("snapFullSize"), QStringLiteral("1"));
        QCOMPARE(stored("snapSmallSize"), QStringLiteral("0"));
        QCOMPARE(stored("jpgCmp"), QStringLiteral("20"));
        QCOMPARE(stored("priority"), QStringLiteral("1"));
    }

    // Clicking the only checked box of a pair leaves it checked.
    void eachPairKeepsOneChecked_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("partner");
        QTest::newRow("Full Size") << "ckFullSize" << "ckSmallSize";
        QTest::newRow("Small Size") << "ckSmallSize" << "ckFullSize";
        QTest::newRow("BMP") << "ckBmp" << "ckJpg";
        QTest::newRow("JPG") << "ckJpg" << "ckBmp";
    }
    // First the partner is unchecked so b is the pair's only checked box, and clicking b must
    // leave it on. Once the partner is checked again, clicking b unchecks it.
    void eachPairKeepsOneChecked()
    {
        QFETCH(QString, box);
        QFETCH(QString, partner);
        auto d = shownDialog();
        auto* b = d->findChild<QCheckBox*>(box);
        auto* p = d->findChild<QCheckBox*>(partner);
        QVERIFY(b && p);

        p->click();
        QVERIFY(!p->isChecked());
        b->click();
        QVERIFY(b->isChecked());
        // Whatever the row's clicks did to JPG, both quality controls must be enabled exactly when
        // JPG is checked.
        QCOMPARE(d->spedCmp->isEnabled(), d->ckJpg->isChecked());
        p->click();
        b->click();
        QVERIFY(!b->isChecked());
        QVERIFY(p->isChecked());
        QCOMPARE(d->trcCmp->isEnabled(), d->ckJpg->isChecked());
    }

    // How many files convert at once: 1 .. the number of cores. Whatever the file holds
    // is shown as such a choice, and "&Ok" stores what is shown.
    void convertAtOnceIsReadWithinTheCores_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("shown");
        // std::max keeps the core count at least 1, whatever QThread reports.
        const int cores = std::max(1, QThread::idealThreadCount());
        QTest::newRow("missing") << QByteArray() << 1;
        // On a one-core machine, a stored 2 shows as 1.
        QTest::newRow("two") << QByteArray("[settings]\nConvertAtOnce=2\n") << std::min(2, cores);
        QTest::newRow("other letter case")
            << QByteArray("[SETTINGS]\nconvertatonce=2\n") << std::min(2, cores);
        QTest::newRow("more than the cores")
            << QByteArray("[settings]\nConvertAtOnce=4096\n") << cores;
        // Zero, negative and non-numeric values all show as 1, the lowest choice.
        QTest::newRow("zero") << QByteArray("[settings]\nConvertAtOnce=0\n") << 1;
        QTest::newRow("negative") << QByteArray("[settings]\nConvertAtOnce=-3\n") << 1;
        QTest::newRow("not a number") << QByteArray("[settings]\nConvertAtOnce=all\n") << 1;
    }
    void convertAtOnceIsReadWithinTheCores()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, shown);
        if (!file.isEmpty())
            writeSettings(file);
        // The conversion reads the same value the dialog shows.
        QCOMPARE(readConvertAtOnce(IniFile(path())), shown);
        auto d = shownDialog();
        QCOMPARE(d->spedConvertAtOnce->minimum(), 1);
        QCOMPARE(d->spedConvertAtOnce->maximum(), std::max(1, QThread::idealThreadCount()));
        QCOMPARE(d->spedConvertAtOnce->value(), shown);
        d->btnOk->click();
        QCOMPARE(stored("ConvertAtOnce"), QString::number(shown));
    }

    // A choice is stored by "&Ok" only, read back by the next showing, and "&Default"
    // goes back to one file at a time.
    void convertAtOnceChoiceIsStored()
    {
        // The stored priority is there to check that Ok keeps a key it writes back unchanged.
        writeSettings("[settings]\npriority=2\n");
        auto d = shownDialog();
        // The spin edit's maximum is the core count, as the previous test establishes.
        const int cores = d->spedConvertAtOnce->maximum();
        d->spedConvertAtOnce->setValue(cores);
        d->btnCancel->click();
        QCOMPARE(stored("ConvertAtOnce"), QString("<missing>"));
        d->show();
        // After Cancel the key is still absent, so the next showing falls back to 1.
        QCOMPARE(d->spedConvertAtOnce->value(), 1);
        d->spedConvertAtOnce->setValue(cores);
        d->btnOk->click();
        QCOMPARE(stored("ConvertAtOnce"), QString::number(cores));
        QCOMPARE(stored("priority"), QString("2"));
        d->show();
        QCOMPARE(d->spedConvertAtOnce->value(), cores);
        d->btnDefault->click();
        QCOMPARE(d->spedConvertAtOnce->value(), 1);
        d->btnOk->click();
        QCOMPARE(stored("ConvertAtOnce"), QString("1"));
    }

    // Keeping the list after Exit and the resumable length: read, stored by "&Ok" only,
    // reset by "&Default"; a stored length off the range shows within it.
    void keptListAndResumableLengthAreStored()
    {
        writeSettings("[settings]\nSegmentMinutes=99999\n");
        auto d = shownDialog();
        QVERIFY(!d->ckKeepJobList->isChecked());
        // 99999 minutes is above the range and shows as 24 * 60 = 1440.
        QCOMPARE(d->spedSegmentMinutes->value(), 24 * 60);
        d->ckKeepJobList->setChecked(true);
        d->spedSegmentMinutes->setValue(0);
        d->btnCancel->click();
        QCOMPARE(stored("KeepJobList"), QString("<missing>"));
        d->show();
        d->ckKeepJobList->setChecked(true);
        d->spedSegmentMinutes->setValue(0);
        d->btnOk->click();
        QCOMPARE(stored("KeepJobList"), QString("1"));
        // Zero is within the range, so it is stored and shown back unchanged.
        QCOMPARE(stored("SegmentMinutes"), QString("0"));
        d->show();
        QVERIFY(d->ckKeepJobList->isChecked());
        QCOMPARE(d->spedSegmentMinutes->value(), 0);
        d->btnDefault->click();
        d->btnOk->click();
        QCOMPARE(stored("KeepJobList"), QString("0"));
        // "&Default" resets the resumable length to 10 minutes and the kept list to off.
        QCOMPARE(stored("SegmentMinutes"), QString("10"));
    }

    void sliderAndSpinEditFollowEachOther()
    {
        auto d = shownDialog();
        QCOMPARE(d->trcCmp->minimum(), 1);
        QCOMPARE(d->trcCmp->maximum(), 100);
        QCOMPARE(d->trcCmp->tickInterval(), 10);
        d->trcCmp->setValue(45);
        QCOMPARE(d->spedCmp->value(), 45);
        QTest::keyClick(d->spedCmp, Qt::Key_Up);
        QCOMPARE(d->spedCmp->value(), 46);
        QCOMPARE(d->trcCmp->value(), 46);
        // Typing does not change it; only the arrows do.
        QTest::keyClicks(d->spedCmp, QStringLiteral("9"));
        QTest::keyClick(d->spedCmp, Qt::Key_Enter);
        QCOMPARE(d->spedCmp->value(), 46);
        QVERIFY(!d->spedCmp->toolTip().isEmpty());
    }

    // The picked folder is stored at once, before "&Ok", and survives "&Cancel"; one that
    // cannot take a snapshot file is refused.
    void browsStoresAWritableFolderAtOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("warned");
        QTest::newRow("cancelled") << "" << false << false;
        QTest::newRow("the folder shown") << "/srv/snaps" << false << false;
        QTest::newRow("new folder") << "<new>" << true << false;
        QTest::newRow("a file, not a folder") << "<file>" << false << true;
        QTest::newRow("read-only file system") << "/proc" << false << true;
    }
    void browsStoresAWritableFolderAtOnce()
    {
        QFETCH(QString, answer);
        QFETCH(bool, taken);
        QFETCH(bool, warned);
        if (answer == "<new>") {
            answer = dir.filePath(QStringLiteral("snaps ✓"));
            QVERIFY(QDir().mkpath(answer));
        } else if (answer == "<file>") {
            answer = dir.filePath(QStringLiteral("plain.txt"));
            QFile f(answer);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray file("[settings]\nSnapOutPutDir=/srv/snaps\n");
        writeSettings(file);
        // The picker double answers the one folder request from folderAnswers, and the prompt
        // double records any warning instead of showing it.
        ScopedRecordingFileDialogs pickers;
        pickers.service.folderAnswers << answer;
        ScopedRecordingPrompts prompts;

        auto d = shownDialog();
        d->btnBrows->click();
        QCOMPARE(pickers.service.folderRequests, 1);
        QCOMPARE(prompts.service.requests.size(), warned ? 1 : 0);
        if (warned) {
            QVERIFY(prompts.service.requests[0].text.contains(answer));
            QCOMPARE(prompts.service.requests[0].caption, QStringLiteral("Warning"));
        }
        // A refused pick, or one equal to the folder already shown, leaves both the edit and the
        // file byte for byte as they were.
        const QString now = taken ? answer : QStringLiteral("/srv/snaps");
        QCOMPARE(d->edtSnapDirectory->text(), now);
        QCOMPARE(stored("SnapOutPutDir"), now);
        if (!taken)
            QCOMPARE(fileBytes(), file);

        // Cancel does not undo a pick that was already stored, and the next showing reads it back.
        d->btnCancel->click();
        QCOMPARE(stored("SnapOutPutDir"), now);
        d->show();
        QCOMPARE(d->edtSnapDirectory->text(), now);
    }

    // "&Open" opens the stored folder, which "&Default" alone does not change.
    void openShowsTheStoredFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("opened");
        QTest::newRow("usual") << "/srv/snaps" << true;
        QTest::newRow("three characters") << "/ab" << true;
        // The rows fix a length threshold: "/ab" is opened while "/a" is not.
        QTest::newRow("two characters") << "/a" << false;
    }
    void openShowsTheStoredFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, opened);
        writeSettings(QStringLiteral("[settings]\nSnapOutPutDir=%1\n").arg(folder).toUtf8());
        ScopedRecordingShell shellDouble;
        auto d = shownDialog();
        d->btnOpen->click();
        QCOMPARE(shellDouble.service.folders, opened ? QList<QString>{folder} : QList<QString>{});

        shellDouble.service.folders.clear();
        // "&Default" changes only the shown folder, so Open still opens the stored one. No address
        // may be opened at any point.
        d->btnDefault->click();
        d->btnOpen->click();
        QCOMPARE(shellDouble.service.folders, QList<QString>{folder});
        QVERIFY(shellDouble.service.addresses.isEmpty());
    }

    void okThatCannotWriteKeepsTheDialogOpen()
    {
        // A regular file named "blocker" means no path below it can exist, so writing settings.ini
        // there fails.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString unwritable = blocker.fileName() + QStringLiteral("/settings.ini");
        // Failure notices are reset before the run, and exactly one prompt is then expected for
        // the failed write.
        resetIniWriteFailureNotices();
        ScopedRecordingPrompts prompts;

        TfrmPreference d([&] { return IniFile(unwritable); });
        d.show();
        d.rdIdle->click();
        d.btnOk->click();
        QCOMPARE(prompts.service.requests.size(), 1);
        // A failed Ok keeps the dialog open with the user's choice still checked, and only Cancel
        // then closes it.
        QVERIFY(d.isVisible());
        QVERIFY(d.rdIdle->isChecked());
        d.btnCancel->click();
        QVERIFY(!d.isVisible());
    }
};

// A QApplication is created by hand and the single test object is run with qExec on the
// command-line arguments.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PreferenceDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preference_dialog_test.moc"
