// The main window's preview as a user drives it: Play on an empty list asks for files and
// then plays, pause and resume, seeking by releasing the seek bar, the end of the file,
// Stop, the snapshot files and the time texts.
#include "app/frm_main.h"
#include "dialogs/frm_crop.h"
#include "dialogs/frm_trim.h"
#include "dialogs/frm_water_mark.h"
#include "jobs/job_list.h"
#include "jobs/lv_files_record.h"
#include "media/player/ff_player.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"
#include "platform/file_dialogs.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace zelvo;

namespace {
const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);
}

class MainPreviewTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    ScopedRecordingPrompts* prompts = nullptr;
    ScopedRecordingShell* shellDouble = nullptr;
    ScopedRecordingFileDialogs* dialogs = nullptr;

    QString snapDir() const { return dir.filePath("snaps"); }

    void writeSettings(const QByteArray& extra)
    {
        QFile f(dir.filePath("settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[settings]\nOutPutDir=" + dir.filePath("out").toUtf8() + "\n" + extra);
    }

    static void checkButtons(TfrmMain& w, bool play, bool pause, bool stop)
    {
        QCOMPARE(w.imgbtnPlay->isEnabled(), play);
        QCOMPARE(w.imgbtnPAuse->isEnabled(), pause);
        QCOMPARE(w.imgbtnStop->isEnabled(), stop);
        QCOMPARE(w.imgbtnSnap->isEnabled(), stop);
        QCOMPARE(w.trcPreview->isEnabled(), stop);
    }

    // Presses and releases the left button on the seek bar's handle, which leaves the
    // bar's value where the test put it.
    // The time lblTime shows, in seconds.
    static double shownSeconds(const TfrmMain& w)
    {
        const QStringList parts = w.lblTime->text().split(':');
        if (parts.size() != 3)
            return -1;
        return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toDouble();
    }

    static void releaseSeekBarAt(QSlider* bar, int value)
    {
        bar->setValue(value);
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->value();
        opt.sliderValue = bar->value();
        const QPoint handle =
            bar->style()
                ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar)
                .center();
        QTest::mousePress(bar, Qt::LeftButton, {}, handle);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, handle);
    }

    // Runs act on the next modal dialog once it shows (the command may first wait for the
    // preview to stop, which runs the event loop).
    static void whenModal(QObject* context, std::function<void(QDialog*)> act)
    {
        auto* poll = new QTimer(context);
        QObject::connect(poll, &QTimer::timeout, context, [poll, act] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                d && d->isVisible()) {
                poll->deleteLater();
                poll->stop();
                act(d);
            }
        });
        poll->start(10);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setSettingsFileOverride(dir.filePath("settings.ini"));
    }
    void cleanupTestCase() { setSettingsFileOverride(QString()); }
    void init()
    {
        prompts = new ScopedRecordingPrompts;
        prompts->service.defaultAnswer = PromptButton::Yes;
        shellDouble = new ScopedRecordingShell;
        dialogs = new ScopedRecordingFileDialogs;
    }
    void cleanup()
    {
        delete dialogs;
        delete shellDouble;
        delete prompts;
    }

    void playPauseSeekAndEnd()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        checkButtons(w, true, false, false);
        dialogs->service.openAnswers = {{kData + "/av.mp4"}};
        w.imgbtnPlay->click();
        QCOMPARE(dialogs->service.openRequests.size(), 1); // the list was empty
        QTRY_VERIFY_WITH_TIMEOUT(!w.PlayerStopped, 15000);
        QCOMPARE(w.lvFiles->topLevelItemCount(), 1);
        checkButtons(w, false, true, true);
        QCOMPARE(w.lblPTS->text(), QStringLiteral("0:00:02"));
        QVERIFY2(w.mmoLog->toPlainText().contains("duration: 2.0"),
                 qPrintable(w.mmoLog->toPlainText()));
        QVERIFY(w.mmoLog->toPlainText().contains("frame size: 320x240"));
        QCOMPARE(w.trcPreview->maximum(), w.trcPreview->width());
        QTRY_VERIFY(!w.pan1->LastImage().isNull()); // pictures reach the panel

        w.imgbtnPAuse->click();
        QVERIFY(w.PlayerPaused);
        checkButtons(w, true, false, true);
        // Letting go of the bar at its middle seeks to half the length.
        releaseSeekBarAt(w.trcPreview, w.trcPreview->maximum() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(w.lblTime->text().startsWith("00:00:00.9") ||
                                     w.lblTime->text().startsWith("00:00:01.0"),
                                 10000);

        w.imgbtnPlay->click(); // resumes
        QVERIFY(!w.PlayerPaused && !w.PlayerStopped);
        checkButtons(w, false, true, true);
        // At the end the preview goes back to the start and reads as stopped.
        QTRY_VERIFY_WITH_TIMEOUT(w.PlayerStopped, 15000);
        checkButtons(w, true, false, false);
        QCOMPARE(w.lblTime->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w.lblPTS->text(), QStringLiteral("00:00:00"));
        w.imgbtnPlay->click(); // opens the file again
        QTRY_VERIFY(!w.PlayerStopped);
        checkButtons(w, false, true, true);
    }

    void snapshotAndStop()
    {
        QDir(snapDir()).removeRecursively();
        writeSettings("SnapOutPutDir=" + snapDir().toUtf8() +
                      "\nsnapFullSize=0\nsnapSmallSize=1\nsnapBmp=0\nsnapJpg=1\n");
        TfrmMain w;
        w.show();
        w.imgbtnSnap->click(); // nothing plays: nothing is written
        QVERIFY(!QDir(snapDir()).exists());
        w.jobList->AddFiles({kData + "/av.mp4"});
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 1);
        w.imgbtnPlay->click();
        QTRY_VERIFY(!w.pan1->LastImage().isNull());
        w.imgbtnPAuse->click();
        w.imgbtnSnap->click();
        QCOMPARE(QDir(snapDir()).entryList(QDir::Files), QStringList{"Snapshot_small.jpg"});
        QCOMPARE(QImage(snapDir() + "/Snapshot_small.jpg").size(), w.pan1->size());
        QCOMPARE(shellDouble->service.folders.size(), 1);
        // The window names what it saved for a few seconds.
        QVERIFY(w.lblSnapshot->isVisible());
        QCOMPARE(w.lblSnapshot->text(), QStringLiteral("Snapshot saved: Snapshot_small.jpg"));
        QCOMPARE(w.lblSnapshot->toolTip(), snapDir() + "/Snapshot_small.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(!w.lblSnapshot->isVisible(), 10000);

        w.imgbtnStop->click();
        QVERIFY(w.PlayerStopped && !w.PlayerPaused);
        QVERIFY(w.pan1->LastImage().isNull()); // the panel shows its grey again
        QCOMPARE(w.pan1->grab().toImage().pixelColor(5, 5), QColor(128, 128, 128));
        checkButtons(w, true, false, false);
        QCOMPARE(w.trcPreview->value(), 0);
        QCOMPARE(w.lblTime->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w.lblPTS->text(), QStringLiteral("00:00:00"));
        QVERIFY(!w.FFPlayer->Playing());

        // Adding files stops a running preview.
        w.imgbtnPlay->click();
        QTRY_VERIFY(w.FFPlayer->Playing());
        w.jobList->AddFiles({kData + "/ntsc.mp4"});
        QVERIFY(w.PlayerStopped && !w.FFPlayer->Playing());
        checkButtons(w, true, false, false);
    }

    // A phone clip, stored 160x120 (red above blue) with a display matrix: the preview and
    // its snapshot show it upright, 120x160 with red on the left, as players do.
    void turnedSourceIsShownAndSnappedUpright()
    {
        const auto ffmpeg = [](const QStringList& args) {
            QProcess p;
            p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
                   p.exitCode() == 0;
        };
        const QString flat = dir.filePath("flat.mp4"), turned = dir.filePath("turned.mp4");
        QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                        "color=c=red:s=160x60:r=25:d=1[t];color=c=blue:s=160x60:r=25:d=1[b];"
                        "[t][b]vstack",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", flat}));
        QVERIFY(ffmpeg({"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}));
        const auto isRed = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
        const auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };

        QDir(snapDir()).removeRecursively();
        writeSettings("SnapOutPutDir=" + snapDir().toUtf8() +
                      "\nsnapFullSize=1\nsnapSmallSize=0\nsnapBmp=1\nsnapJpg=0\n");
        TfrmMain w;
        w.show();
        w.jobList->AddFiles({turned});
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 1);
        w.imgbtnPlay->click();
        QTRY_VERIFY(!w.pan1->LastImage().isNull());
        QVERIFY2(w.mmoLog->toPlainText().contains("frame size: 120x160"),
                 qPrintable(w.mmoLog->toPlainText()));
        const QRect placed = w.pan1->LastRect();
        QVERIFY(placed.height() > placed.width());

        w.imgbtnPAuse->click();
        w.imgbtnSnap->click();
        QCOMPARE(QDir(snapDir()).entryList(QDir::Files), QStringList{"Snapshot_full.bmp"});
        const QImage snap(snapDir() + "/Snapshot_full.bmp");
        QCOMPARE(snap.size(), QSize(120, 160));
        QVERIFY(isRed(snap.pixel(30, 80)));
        QVERIFY(isBlue(snap.pixel(90, 80)));
        w.imgbtnStop->click();
    }

    // The Edit commands stop the preview and open their dialog on the selected row's job:
    // trim is kept between openings, crop and watermark start afresh; Ok writes the job.
    void editingCommandsOpenTheirDialogs()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        w.jobList->AddFiles({kData + "/av.mp4", kData + "/ntsc.mp4"});
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 2);
        w.lvFiles->setCurrentItem(w.lvFiles->topLevelItem(1));
        w.imgbtnPlay->click();
        QTRY_VERIFY(!w.pan1->LastImage().isNull());

        struct Opening {
            QAction* command;
            const char* className;
        };
        const Opening openings[] = {
            {w.Trim1, "zelvo::TfrmTrim"},           {w.Trim2, "zelvo::TfrmTrim"},
            {w.Crop1, "zelvo::TfrmCrop"},           {w.Crop2, "zelvo::TfrmCrop"},
            {w.WaterMark1, "zelvo::TfrmWaterMark"}, {w.WaterMark2, "zelvo::TfrmWaterMark"},
        };
        QList<QDialog*> seen;
        for (const Opening& o : openings) {
            QDialog* shown = nullptr;
            bool previewStopped = false;
            whenModal(&w, [&](QDialog* d) {
                shown = d;
                previewStopped = !w.FFPlayer->Playing() && w.PlayerStopped;
                d->reject();
            });
            o.command->trigger();
            QVERIFY2(shown, o.className);
            QCOMPARE(shown->metaObject()->className(), o.className);
            QVERIFY(previewStopped);
            seen << shown;
        }
        QCOMPARE(seen[0], seen[1]);                      // trim is kept
        QCOMPARE(w.findChildren<TfrmCrop*>().size(), 1); // earlier ones are freed
        QCOMPARE(w.findChildren<TfrmWaterMark*>().size(), 1);

        // Ok writes into the selected row's job.
        whenModal(&w, [&](QDialog* d) {
            auto* dlg = qobject_cast<TfrmWaterMark*>(d);
            QVERIFY(dlg);
            dlg->findChild<QLineEdit*>("edtFont")->setText("Hello");
            dlg->findChild<QPushButton*>("btnOk")->click();
        });
        w.WaterMark1->trigger();
        QCOMPARE(w.jobList->record(1)->WatermarkText, QStringLiteral("Hello"));
        QVERIFY(w.jobList->record(0)->WatermarkText.isEmpty());
    }

    // After its end the preview stays open, paused at the start, and the editing dialogs
    // play the job in players of their own. Closing a dialog stops its playback only,
    // round after round.
    void closingADialogStopsOnlyItsOwnPlayback()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        w.jobList->AddFiles({kData + "/av.mp4"});
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 1);
        w.imgbtnPlay->click();
        QTRY_VERIFY(!w.PlayerStopped);
        QTRY_VERIFY_WITH_TIMEOUT(w.PlayerStopped, 15000); // at the end
        QTRY_VERIFY(w.FFPlayer->Paused());

        QAction* const commands[] = {w.Trim1, w.Crop1, w.WaterMark1};
        for (int round = 0; round < 9; ++round) {
            QAction* command = commands[round % 3];
            TFFPlayer* dialogPlayer = nullptr;
            bool dialogPlayed = false;
            whenModal(&w, [&](QDialog* d) {
                if (auto* trim = qobject_cast<TfrmTrim*>(d))
                    dialogPlayer = trim->FFPlayer();
                else if (auto* crop = qobject_cast<TfrmCrop*>(d))
                    dialogPlayer = &crop->FFPlayer;
                else if (auto* mark = qobject_cast<TfrmWaterMark*>(d))
                    dialogPlayer = mark->FFPlayer();
                dialogPlayed = dialogPlayer && dialogPlayer->Playing();
                d->reject();
            });
            command->trigger();
            const QByteArray what =
                command->objectName().toUtf8() + " round " + QByteArray::number(round);
            QVERIFY2(dialogPlayed, what);
            QTRY_VERIFY2(!dialogPlayer->Playing(), what);
            QVERIFY2(w.FFPlayer->Playing() && w.FFPlayer->Paused(), what);
        }
    }

    // A click on the seek bar's groove seeks to the time under the pointer, whatever the
    // page step; keys seek as well.
    void grooveClickSeeksThere()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        w.jobList->AddFiles({kData + "/av.mp4"}); // 2 s
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 1);
        w.imgbtnPlay->click();
        QTRY_VERIFY(!w.pan1->LastImage().isNull());
        w.imgbtnPAuse->click();
        QVERIFY(w.trcPreview->isEnabled());

        auto* bar = qobject_cast<TJumpSlider*>(w.trcPreview);
        QVERIFY(bar);
        const QPoint threeQuarters(bar->width() * 3 / 4, bar->height() / 2);
        QTest::mouseClick(bar, Qt::LeftButton, {}, threeQuarters);
        QVERIFY2(std::abs(bar->value() - bar->maximum() * 3 / 4) <= bar->maximum() / 20,
                 qPrintable(QString::number(bar->value())));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(shownSeconds(w) - 1.5) < 0.15, 10000);

        // A quarter of the way, this time by pressing and letting go later.
        const QPoint quarter(bar->width() / 4, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, quarter);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, quarter);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(shownSeconds(w) - 0.5) < 0.15, 10000);

        // Home and End from the keyboard.
        bar->setFocus();
        QTest::keyClick(bar, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(w) > 1.7, 10000);
        QTest::keyClick(bar, Qt::Key_Home);
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(w) < 0.2, 10000);
    }

    // A picture has no length: its seek bar stays off while it shows.
    void noSeekBarWithoutALength()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        w.jobList->AddFiles({kData + "/still.png"});
        QTRY_COMPARE(w.lvFiles->topLevelItemCount(), 1);
        w.imgbtnPlay->click();
        QVERIFY(!w.PlayerStopped);
        QVERIFY(w.MediaDuration <= 0);
        QVERIFY(!w.trcPreview->isEnabled());
        QVERIFY(w.imgbtnStop->isEnabled());
        w.imgbtnStop->click();
    }

    // The volume bar shows the volume the player uses, and every way of moving it is
    // kept for the next start.
    void volumeIsKeptHoweverItMoves()
    {
        writeSettings("");
        const QString ini = dir.filePath("settings.ini");
        auto stored = [&] { return IniFile(ini).readInteger("settings", "volume", -1); };
        auto w = std::make_unique<TfrmMain>();
        w->show();
        auto* bar = qobject_cast<TJumpSlider*>(w->trcVolume);
        QVERIFY(bar);
        QCOMPARE(bar->value(), w->FFPlayer->AudioVolume.load());
        QCOMPARE(stored(), -1); // starting writes nothing

        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
        QVERIFY2(std::abs(bar->value() - 96) <= 8, qPrintable(QString::number(bar->value())));
        QCOMPARE(stored(), bar->value());
        QCOMPARE(w->FFPlayer->AudioVolume.load(), bar->value());

        bar->setFocus();
        const int before = bar->value();
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->value(), before - 1);
        QCOMPARE(stored(), before - 1);
        QTest::keyClick(bar, Qt::Key_PageUp);
        QCOMPARE(stored(), bar->value());

        QWheelEvent wheel(QPointF(10, 5), bar->mapToGlobal(QPointF(10, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const int beforeWheel = bar->value();
        QApplication::sendEvent(bar, &wheel);
        QVERIFY(bar->value() != beforeWheel);
        QCOMPARE(stored(), bar->value());

        // A drag is kept when the button is let go.
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = opt.sliderValue = bar->value();
        const QPoint handle =
            bar->style()
                ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar)
                .center();
        QTest::mousePress(bar, Qt::LeftButton, {}, handle);
        QMouseEvent move(QEvent::MouseMove, QPointF(4, handle.y()),
                         bar->mapToGlobal(QPointF(4, handle.y())), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, handle.y()));
        QVERIFY(bar->value() < 10);
        QCOMPARE(stored(), bar->value());
        const int last = bar->value();

        QVERIFY(w->close());
        w = std::make_unique<TfrmMain>();
        w->show();
        QCOMPARE(w->trcVolume->value(), last);
        QCOMPARE(w->FFPlayer->AudioVolume.load(), last);
    }

    void timeTexts()
    {
        writeSettings("");
        TfrmMain w;
        w.show();
        w.PreviewPanel = w.pan1;
        int sw = 0, sh = 0;
        w.FFPlayerFileOpen(3'725'600'000, 640, 480, sw, sh);
        QCOMPARE(w.lblPTS->text(), QStringLiteral("1:02:06"));
        QCOMPARE(QSize(sw, sh), w.pan1->size()); // the picture fills the panel
        w.FFPlayerPosition(1'000'000);
        QCOMPARE(w.lblTime->text(), QStringLiteral("00:00:00")); // stopped: not followed
        w.PlayerStopped = false;
        w.FFPlayerPosition(3'725'600'000);
        QCOMPARE(w.lblTime->text(), QStringLiteral("01:02:05.600"));
        w.FFPlayerPosition(90'061'001'000); // hours beyond a day are not wrapped
        QCOMPARE(w.lblTime->text(), QStringLiteral("25:01:01.001"));
    }
};

QTEST_MAIN(MainPreviewTest)
#include "main_preview_test.moc"
