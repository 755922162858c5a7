// Every window and dialog can be worked from the keyboard alone: Tab visits each visible,
// enabled control that takes the focus exactly once and comes back to where it started,
// in reading order (top to bottom, then left to right) within each page and group; Escape
// closes a dialog as its Cancel does, and Enter on the default button accepts.
#include "app/frm_about.h"
#include "app/frm_main.h"
#include "dialogs/frm_crop.h"
#include "dialogs/frm_file_info.h"
#include "dialogs/frm_preference.h"
#include "dialogs/frm_settings.h"
#include "dialogs/frm_tracks.h"
#include "dialogs/frm_trim.h"
#include "dialogs/frm_water_mark.h"
#include "jobs/fm_directory.h"
#include "jobs/frm_progress.h"
#include "jobs/job_list.h"
#include "jobs/lv_files_record.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace zelvo;

namespace {

const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// What Tab must reach: shown, enabled, taking focus by Tab itself (not through a proxy).
bool takesTab(const QWidget* w, const QWidget* window)
{
    return w->window() == window && w->isVisible() && w->isEnabled() && !w->focusProxy() &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The group a control is read in: its nearest group box or tab page, else the window.
QWidget* groupOf(QWidget* w, QWidget* window)
{
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<QGroupBox*>(p))
            return p;
        if (p->parentWidget() && qobject_cast<QStackedWidget*>(p->parentWidget()) &&
            qobject_cast<QTabWidget*>(p->parentWidget()->parentWidget()))
            return p;
    }
    return window;
}

// Where a control lies in its group; a tab bar stands for its whole tab widget.
QRect rectIn(QWidget* w, QWidget* group)
{
    if (qobject_cast<QTabBar*>(w) && qobject_cast<QTabWidget*>(w->parentWidget()))
        w = w->parentWidget();
    return QRect(w->mapTo(group, QPoint(0, 0)), w->size());
}

// True when b may follow a in reading order: b lies below a, or on the same row to its
// right (rows overlap vertically).
bool readsAfter(const QRect& a, const QRect& b)
{
    if (a.bottom() < b.top())
        return true;
    if (b.bottom() < a.top())
        return false;
    return a.left() <= b.left();
}

// Reading-order faults of a cycle read from its first control: a pair of neighbours in
// one group out of order, or a group left and entered again.
QStringList orderFaults(const QList<QWidget*>& cycle, QWidget* window, const QStringList& allowed)
{
    QStringList faults;
    QList<QWidget*> finished; // groups whose run of controls has ended
    for (int i = 0; i + 1 < cycle.size(); ++i) {
        QWidget* a = cycle[i];
        QWidget* b = cycle[i + 1];
        QWidget* ga = groupOf(a, window);
        QWidget* gb = groupOf(b, window);
        const QString pair = nameOf(a) + ">" + nameOf(b);
        if (ga != gb) {
            if (ga != window)
                finished << ga;
            if (gb != window && finished.contains(gb))
                faults << "Tab comes back into " + nameOf(gb) + " at " + pair;
            continue;
        }
        if (!readsAfter(rectIn(a, ga), rectIn(b, ga)) && !allowed.contains(pair))
            faults << "Tab goes against reading order in " + nameOf(ga) + ": " + pair;
    }
    return faults;
}

// Presses Tab until the focus comes back to where it started; the controls in visiting
// order, or a fault.
QList<QWidget*> walkTabs(QWidget* window, QStringList& faults)
{
    QWidget* start = QApplication::focusWidget();
    if (!start || start->window() != window) {
        faults << "nothing has the focus at first";
        return {};
    }
    QList<QWidget*> seen{start};
    const int limit = window->findChildren<QWidget*>().size() + 2;
    int stays = 0; // presses a control kept, as a label steps through its links
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now->window() != window) {
            faults << "Tab leaves the window after " + nameOf(seen.last());
            return seen;
        }
        if (now == seen.last()) {
            if (++stays > 3) {
                faults << "Tab stays in " + nameOf(now);
                return seen;
            }
            continue;
        }
        stays = 0;
        if (now == start)
            return seen;
        if (seen.contains(now)) {
            faults << "Tab reaches " + nameOf(now) + " twice without passing " + nameOf(start);
            return seen;
        }
        seen << now;
    }
    faults << "Tab never comes back to " + nameOf(start);
    return seen;
}

// Checks one cycle of the focus chain as it stands (one tab page showing).
QStringList checkCycle(QWidget* window, const QStringList& allowed)
{
    QStringList faults;
    QList<QWidget*> cycle = walkTabs(window, faults);
    if (!faults.isEmpty())
        return faults;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (takesTab(w, window) && !cycle.contains(w))
            faults << "Tab never reaches " + nameOf(w);
    for (QWidget* w : cycle)
        if (!takesTab(w, window))
            faults << "Tab stops on " + nameOf(w) + ", which should not take it";

    // The cycle may be read from any control: from the one where it reads best.
    QStringList best;
    for (int start = 0; start < cycle.size(); ++start) {
        QList<QWidget*> turned = cycle.mid(start) + cycle.mid(0, start);
        const QStringList order = orderFaults(turned, window, allowed);
        if (start == 0 || order.size() < best.size())
            best = order;
    }
    faults << best;
    return faults;
}

QStringList checkEveryPage(QWidget* window, const QStringList& allowed)
{
    QStringList faults;
    const QList<QTabWidget*> tabs = window->findChildren<QTabWidget*>();
    QTabWidget* pages = tabs.isEmpty() ? nullptr : tabs.first();
    const int count = pages ? pages->count() : 1;
    for (int i = 0; i < count; ++i) {
        if (pages) {
            pages->setCurrentIndex(i);
            pages->tabBar()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
        }
        for (const QString& f : checkCycle(window, allowed))
            faults << (pages ? QStringLiteral("page %1: ").arg(i + 1) : QString()) + f;
    }
    return faults;
}

bool showActive(QWidget* w)
{
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w))
        return false;
    QApplication::processEvents(); // layouts that wait for the first showing
    if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != w)
        for (QWidget* c : w->findChildren<QWidget*>())
            if (takesTab(c, w)) {
                c->setFocus(Qt::TabFocusReason);
                break;
            }
    return true;
}

TJobSelection selectionOf(TlvFilesRecord* job)
{
    return {[job] { return job; }, [](int, const QString&) {}};
}

} // namespace

class TabOrderTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    ScopedRecordingPrompts* prompts = nullptr;
    ScopedRecordingShell* shell = nullptr;
    TfrmMain* main = nullptr;

    QString settingsPath() const { return dir.filePath("settings.ini"); }

    // Each window by the name the table uses.
    std::unique_ptr<QWidget> make(const QString& name)
    {
        TlvFilesRecord* job = main->jobList->record(0);
        if (name == "trim")
            return std::make_unique<TfrmTrim>(selectionOf(job), main);
        if (name == "crop")
            return std::make_unique<TfrmCrop>(selectionOf(job), main);
        if (name == "watermark")
            return std::make_unique<TfrmWaterMark>(selectionOf(job), QString(), main);
        if (name == "tracks")
            return std::make_unique<TfrmTracks>(selectionOf(job), QStringLiteral("mp4"), main);
        if (name == "preference")
            return std::make_unique<TfrmPreference>([this] { return IniFile(settingsPath()); },
                                                    main);
        if (name == "settings")
            return std::make_unique<TfrmSettings>(
                [this] { return settingsPath(); },
                [] { return QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE); }, main);
        if (name == "file_info") {
            auto d = std::make_unique<TfrmFileInfo>(main);
            d->SetSourceFile(kData + "/av.mp4");
            return d;
        }
        if (name == "about")
            return std::make_unique<TfrmAbout>("Zelvo Video Converter", " 3.300 ",
                                               "https://www.example.com/", main);
        if (name == "folder_picker") {
            auto d = std::make_unique<TfmDirectory>(main);
            d->setStartFolder(dir.path());
            return d;
        }
        if (name == "progress") {
            auto d = std::make_unique<TfrmProgress>(
                [] { return nullptr; }, [this] { return IniFile(settingsPath()); }, main);
            d->setJobSlots(1);
            return d;
        }
        return nullptr;
    }

    void addRows()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ok"); // the button Enter presses; none when empty
        for (const char* n : {"trim", "crop", "watermark", "tracks", "preference", "settings",
                              "file_info", "about", "folder_picker", "progress"}) {
            const QString name = QLatin1String(n);
            QString ok = QStringLiteral("btnOk");
            if (name == "tracks")
                ok = QStringLiteral("btnOK");
            if (name == "about")
                ok = QStringLiteral("btn1");
            if (name == "file_info" || name == "progress")
                ok.clear();
            QTest::addRow("%s", n) << name << ok;
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setSettingsFileOverride(settingsPath());
        setProfileFileOverride(ZELVO_SHIPPED_PROFILE_FILE);
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[settings]\nOutPutDir=" + dir.filePath("out").toUtf8() +
                "\nSnapOutPutDir=" + dir.filePath("snaps").toUtf8() + "\n");
        f.close();
        QVERIFY(QDir().mkpath(dir.filePath("out/inner")));
        prompts = new ScopedRecordingPrompts;
        prompts->service.defaultAnswer = PromptButton::Yes;
        shell = new ScopedRecordingShell;
        main = new TfrmMain;
        main->show();
        QSignalSpy added(main->jobList, &TJobList::filesAdded);
        main->jobList->AddFiles({kData + "/av.mp4"});
        QVERIFY(added.count() > 0 || added.wait(30000));
        QCOMPARE(main->jobList->count(), 1);
    }

    void cleanupTestCase()
    {
        main->close();
        delete main;
        delete shell;
        delete prompts;
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
    }

    // The checker itself, on a window built to break each rule once.
    void checkerFindsFaults()
    {
        QWidget w;
        auto* a = new QPushButton("a", &w);
        a->setObjectName("a");
        a->setGeometry(10, 10, 60, 24);
        auto* c = new QPushButton("c", &w);
        c->setObjectName("c");
        c->setGeometry(10, 80, 60, 24);
        auto* b = new QPushButton("b", &w);
        b->setObjectName("b");
        b->setGeometry(90, 10, 60, 24); // right of a, created after c
        w.resize(200, 120);
        QVERIFY(showActive(&w));
        a->setFocus();
        QStringList faults = checkCycle(&w, {});
        QVERIFY2(faults == QStringList{"Tab goes against reading order in QWidget: c>b"},
                 qPrintable(faults.join('\n')));
        QCOMPARE(checkCycle(&w, {"c>b"}), QStringList());
        QWidget::setTabOrder(a, b);
        QWidget::setTabOrder(b, c);
        a->setFocus();
        QCOMPARE(checkCycle(&w, {}), QStringList());
        c->setFocusPolicy(Qt::ClickFocus); // no longer reached by Tab, and not asked to be
        a->setFocus();
        QCOMPARE(checkCycle(&w, {}), QStringList());
    }

    void mainWindow()
    {
        QVERIFY(showActive(main));
        const QStringList faults = checkEveryPage(main, {});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    void tabOrder_data() { addRows(); }

    void tabOrder()
    {
        QFETCH(QString, name);
        std::unique_ptr<QWidget> d = make(name);
        QVERIFY(d);
        QVERIFY(showActive(d.get()));
        // Where another order reads better, and why.
        QStringList allowed;
        const QStringList faults = checkEveryPage(d.get(), allowed);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    void escapeCancels_data() { addRows(); }

    void escapeCancels()
    {
        QFETCH(QString, name);
        std::unique_ptr<QWidget> w = make(name);
        auto* d = qobject_cast<QDialog*>(w.get());
        QVERIFY(d);
        QVERIFY(showActive(d));
        auto* progress = qobject_cast<TfrmProgress*>(d);
        std::unique_ptr<QSignalSpy> stops;
        if (progress) // its Cancel ends the batch
            stops = std::make_unique<QSignalSpy>(progress, &TfrmProgress::stopRequested);
        d->setResult(-1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Rejected));
        if (stops)
            QCOMPARE(stops->count(), 1);
    }

    void enterAccepts_data() { addRows(); }

    void enterAccepts()
    {
        QFETCH(QString, name);
        QFETCH(QString, ok);
        if (ok.isEmpty())
            QSKIP("no Ok button");
        std::unique_ptr<QWidget> w = make(name);
        auto* d = qobject_cast<QDialog*>(w.get());
        QVERIFY(d);
        QVERIFY(showActive(d));
        auto* picker = qobject_cast<TfmDirectory*>(d);
        if (picker)
            QVERIFY(picker->selectPath(dir.filePath("out/inner")));
        auto* button = d->findChild<QPushButton*>(ok);
        QVERIFY(button);
        // A focused push button stands in as default; elsewhere Ok is.
        for (QWidget* c : d->findChildren<QWidget*>())
            if (takesTab(c, d) && !qobject_cast<QPushButton*>(c)) {
                c->setFocus(Qt::TabFocusReason);
                break;
            }
        QVERIFY2(button->isDefault(), "Ok is not the default button");
        QVERIFY(button->isEnabled());
        button->setFocus(Qt::TabFocusReason);
        d->setResult(-1);
        QTest::keyClick(button, Qt::Key_Return);
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Accepted));
        if (picker)
            QCOMPARE(picker->Result(), dir.filePath("out/inner"));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home; // a new user's home folder
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    TabOrderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tab_order_test.moc"
