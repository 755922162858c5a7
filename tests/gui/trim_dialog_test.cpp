// The trim dialog on a generated 60 s grey video: choosing start and end with the seek bar
// and the two buttons, what "Ok" stores in the job and its row, reopening a trimmed job,
// the end of the preview, the decorations the hook draws, and closing.
#include "dialogs/frm_trim.h"
#include "jobs/lv_files_record.h"
#include "media/player/widget/player_widget.h"
#include "platform/bitmap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QSlider>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace zelvo;

namespace {

constexpr qint64 kSecond = 1000000;
constexpr qint64 kDuration = 60 * kSecond;

struct RowWrite {
    int column;
    QString text;
};

bool isGreen(QRgb c) { return qGreen(c) > qRed(c) + 50 && qGreen(c) > qBlue(c) + 50; }
bool isRed(QRgb c) { return qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 80; }

int countPixels(const QImage& image, bool (*pred)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += pred(image.pixel(x, y));
    return n;
}

} // namespace

class TrimDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString source; // 60 s, 320x240, 10 fps, grey, a key frame every second
    TlvFilesRecord job;
    bool haveJob = true;
    std::vector<RowWrite> rowWrites;
    std::unique_ptr<TfrmTrim> dialog;

    TJobSelection selection()
    {
        return {[this]() -> TlvFilesRecord* { return haveJob ? &job : nullptr; },
                [this](int column, const QString& text) { rowWrites.push_back({column, text}); }};
    }

    // Shows the dialog (created once, like the main window keeps it) and waits for the file.
    void showDialog()
    {
        if (!dialog)
            dialog = std::make_unique<TfrmTrim>(selection());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(dialog->FFPlayer()->Playing());
    }

    TFFPlayer* player() { return dialog->FFPlayer(); }

    // The seek bar as a user leaves it: moved to a point, then the button released on it.
    void seekBarTo(int point)
    {
        dialog->trcPreview->setValue(point);
        const QPointF at(dialog->trcPreview->width() / 2.0, dialog->trcPreview->height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, dialog->trcPreview->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(dialog->trcPreview, &release);
    }

    // Pauses and seeks through the seek bar (62 of its 372 points are 10 s; only multiples
    // of 5 s fall on a point) until the player stands on that second. A seek asked for
    // while another is under way is dropped, so each waits for the player to get there.
    void standAt(qint64 seconds)
    {
        if (!player()->Paused())
            dialog->imgbtnpause->click();
        const auto go = [this](qint64 s) {
            seekBarTo(int(dialog->trcPreview->maximum() * s * kSecond / kDuration));
            QTRY_COMPARE(player()->CurrentPTS(), s * kSecond);
        };
        if (player()->CurrentPTS() == seconds * kSecond)
            go(seconds + 5); // standing there already proves nothing about the seek
        go(seconds);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Longer than 50 characters with the folder, so the label shortens it.
        source = dir.filePath(QStringLiteral("a_grey_sixty_second_clip_for_trimming.mp4"));
        QProcess gen;
        gen.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=gray:s=320x240:r=10:d=60", "-c:v", "mpeg4", "-q:v", "5",
                             "-g", "10", source});
        QVERIFY(gen.waitForFinished(120000) && gen.exitCode() == 0);
    }

    void init()
    {
        job = TlvFilesRecord();
        job.SourceFile = source;
        haveJob = true;
        rowWrites.clear();
    }

    void cleanup()
    {
        if (dialog && dialog->isVisible())
            dialog->btnCancel->click();
    }

    void cleanupTestCase() { dialog.reset(); }

    void showingOpensTheJobsFile()
    {
        showDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Trim"));
        QCOMPARE(dialog->size(), QSize(615, 435));
        QCOMPARE(dialog->MediaDuration, kDuration);
        QCOMPARE(player()->ScreenWidth.load(), 372);
        QCOMPARE(player()->ScreenHeight.load(), 260);
        QCOMPARE(dialog->lblLength->text(), QStringLiteral("Duration:    00:01:00.000"));
        QCOMPARE(dialog->lblSourceName->text(), source.left(44) + QStringLiteral("...mp4  "));
        // An untrimmed job: the whole file.
        QCOMPARE(dialog->edtStart->text(), QStringLiteral("00:00:00.000"));
        QCOMPARE(dialog->edtEnd->text(), QStringLiteral("00:01:00.000"));
        QCOMPARE(dialog->edtTrimLength->text(), QStringLiteral("00:01:00.000"));
        QCOMPARE(dialog->trcPreview->maximum(), dialog->trcPreview->width());
        QCOMPARE(dialog->trcPreview->SelStart(), 0);
        QCOMPARE(dialog->trcPreview->SelEnd(), dialog->trcPreview->maximum());
        QVERIFY(!dialog->imgbtnPlay->isEnabled());
        QVERIFY(dialog->imgbtnpause->isEnabled());
        QTRY_VERIFY(dialog->lblPTS->text().startsWith(QStringLiteral("Time:    00:00:")));
    }

    // Each row: the second taken as start and then as end (-1: that button is not pressed;
    // 0: pressed while the player stands on the first picture), or "&Reset". The job comes
    // trimmed to 5 s .. 35 s, so every row starts from that.
    void okStoresTheChosenStretch_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("startBox");
        QTest::addColumn<QString>("lengthBox");
        QTest::addColumn<qint64>("trimStart");
        QTest::addColumn<qint64>("trimLength");
        QTest::addColumn<QString>("row");

        QTest::newRow("10 s to 40 s") << 10 << 40 << false << "00:00:10.000" << "00:00:30.000"
                                      << 10 * kSecond << 30 * kSecond << "30";
        QTest::newRow("whole file by Reset") << -1 << -1 << true << "00:00:00" << "00:01:00.000"
                                             << qint64(0) << qint64(0) << "60";
        // The length box keeps its text; the job converts from 20 s to the end, which the
        // row shows as its 40 s.
        QTest::newRow("end before start") << 20 << 5 << false << "00:00:20.000" << "00:00:30.000"
                                          << 20 * kSecond << qint64(0) << "40";
        QTest::newRow("start pressed on the first picture keeps 5 s")
            << 0 << 30 << false << "00:00:05.000" << "00:00:25.000" << 5 * kSecond
            << 25 * kSecond << "25";
        QTest::newRow("start only, end stays at 35 s")
            << 15 << -1 << false << "00:00:15.000" << "00:00:30.000" << 15 * kSecond
            << 20 * kSecond << "20";
    }
    void okStoresTheChosenStretch()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, reset);
        QFETCH(QString, startBox);
        QFETCH(QString, lengthBox);
        QFETCH(qint64, trimStart);
        QFETCH(qint64, trimLength);
        QFETCH(QString, row);
        job.TrimStart = 5 * kSecond;
        job.TrimLength = 30 * kSecond;
        showDialog();
        QCOMPARE(dialog->edtTrimLength->text(), QStringLiteral("00:00:30.000"));

        if (start >= 0) {
            standAt(start);
            dialog->btnOk1->click();
        }
        if (end >= 0) {
            standAt(end);
            dialog->btnOk2->click();
            QCOMPARE(dialog->edtEnd->text(),
                     QStringLiteral("00:00:%1.000").arg(end, 2, 10, QLatin1Char('0')));
        }
        if (reset) {
            dialog->btnReset->click();
            QCOMPARE(dialog->edtEnd->text(), QStringLiteral("00:01:00.000"));
            QCOMPARE(dialog->trcPreview->SelStart(), 0);
            QCOMPARE(dialog->trcPreview->SelEnd(), dialog->trcPreview->maximum());
        }
        QCOMPARE(dialog->edtStart->text(), startBox);
        QCOMPARE(dialog->edtTrimLength->text(), lengthBox);

        dialog->btnOk->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(job.TrimStart, trimStart);
        QCOMPARE(job.TrimLength, trimLength);
        QCOMPARE(rowWrites.size(), std::size_t(1));
        QCOMPARE(rowWrites[0].column, TfrmTrim::kTrimmedLengthColumn);
        QCOMPARE(rowWrites[0].text, row);
    }

    // Every showing opens the file again and starts from what the job holds.
    void reopeningShowsTheStoredStretch()
    {
        job.TrimStart = 10 * kSecond;
        job.TrimLength = 30 * kSecond;
        showDialog();
        QCOMPARE(dialog->edtStart->text(), QStringLiteral("00:00:10.000"));
        QCOMPARE(dialog->edtEnd->text(), QStringLiteral("00:00:40.000"));
        QCOMPARE(dialog->edtTrimLength->text(), QStringLiteral("00:00:30.000"));
        // 372 points for 60 s.
        QCOMPARE(dialog->trcPreview->SelStart(), 62);
        QCOMPARE(dialog->trcPreview->SelEnd(), 248);
        // Ok without a change keeps the stretch.
        dialog->btnOk->click();
        QCOMPARE(job.TrimStart, 10 * kSecond);
        QCOMPARE(job.TrimLength, 30 * kSecond);
        QCOMPARE(rowWrites.back().text, QStringLiteral("30"));
    }

    void cancelAndClosingStopThePlayerAndKeepTheJob_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("window closed") << "close";
        QTest::newRow("Escape") << "Escape";
    }
    void cancelAndClosingStopThePlayerAndKeepTheJob()
    {
        QFETCH(QString, how);
        showDialog();
        standAt(10);
        dialog->btnOk1->click();
        QElapsedTimer timer;
        timer.start();
        if (how == QLatin1String("Cancel"))
            dialog->btnCancel->click();
        else if (how == QLatin1String("close"))
            dialog->close();
        else
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(timer.elapsed() < 500); // closing does not wait for the playback
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QTRY_VERIFY(!player()->Playing());
        QCOMPARE(job.TrimStart, qint64(0));
        QCOMPARE(job.TrimLength, qint64(0));
        QVERIFY(rowWrites.empty());
    }

    void okStopsThePlayer()
    {
        showDialog();
        dialog->btnOk->click();
        QTRY_VERIFY(!player()->Playing());
    }

    // The main window has a seek bar of the same name; letting go of it must not move
    // this preview (had it seeked to the end, the next seek would be dropped or rewound).
    void onlyItsOwnSeekBarSeeks()
    {
        showDialog();
        standAt(10);
        QSlider other(Qt::Horizontal);
        other.setObjectName(QStringLiteral("trcPreview"));
        other.resize(372, 24);
        other.setMaximum(372);
        other.setValue(372);
        const QPointF at(100, 12);
        QMouseEvent release(QEvent::MouseButtonRelease, at, other.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&other, &release);
        standAt(20);
        QVERIFY(!dialog->PlaybackEnded);
        QCOMPARE(player()->CurrentPTS(), 20 * kSecond);
    }

    // The keyboard seeks as well as the mouse: Home, then a page on.
    void keysSeek()
    {
        showDialog();
        standAt(20);
        dialog->trcPreview->setFocus();
        QTest::keyClick(dialog->trcPreview, Qt::Key_Home);
        QTRY_COMPARE(player()->CurrentPTS(), 0);
        QTest::keyClick(dialog->trcPreview, Qt::Key_PageUp);
        const int point = dialog->trcPreview->value();
        QVERIFY(point > 0);
        const qint64 wanted = qint64(point) * kDuration / dialog->trcPreview->maximum();
        QTRY_VERIFY2(std::llabs(player()->CurrentPTS() - wanted) <= kSecond / 10,
                     qPrintable(QString::number(player()->CurrentPTS())));
    }

    // At the end the preview goes back to the first picture and waits; Play goes on.
    void endOfPreviewRewindsAndPauses()
    {
        job.CropLeft = 40;
        job.CropRight = 40;
        showDialog();
        seekBarTo(dialog->trcPreview->maximum());
        QTRY_VERIFY(dialog->PlaybackEnded);
        QVERIFY(player()->Paused());
        QVERIFY(dialog->imgbtnPlay->isEnabled());
        QVERIFY(!dialog->imgbtnpause->isEnabled());
        QVERIFY(!dialog->trcPreview->isEnabled());
        QCOMPARE(dialog->trcPreview->value(), 0);
        QCOMPARE(dialog->lblLength->text(), QStringLiteral("00:00:00"));
        // Back at the start: the pause may take effect a picture after the first one.
        QTRY_VERIFY(player()->CurrentPTS() >= 0 && player()->CurrentPTS() < kSecond);

        dialog->imgbtnPlay->click();
        QVERIFY(!dialog->PlaybackEnded);
        QVERIFY(!player()->Paused());
        QVERIFY(dialog->trcPreview->isEnabled());
        QVERIFY(!dialog->imgbtnPlay->isEnabled());
        // The next pictures are decorated again. (That the picture then moves on is the
        // player's to show: its own tests resume after a pause.)
        TBitmap bitmap(320, 240);
        bitmap.image.fill(Qt::gray);
        dialog->FFPlayerHook(nullptr, &bitmap, 0);
        QVERIFY(countPixels(bitmap.image, isGreen) > 100);
    }

    // The hook draws the job's effects, then the crop outline in frame pixels.
    void hookDrawsEffectsAndCropOutline()
    {
        job.CropLeft = 40;
        job.CropTop = 20;
        job.CropRight = 40;
        job.CropBottom = 20;
        job.WatermarkText = QStringLiteral("MMM");
        job.WatermarkFont.Size = 36;
        job.WatermarkFont.Bold = true;
        job.WatermarkFont.Color = QColor(255, 0, 0);
        job.TextX = 100;
        job.TextY = 90;
        showDialog();

        // Live: both reach the preview panel.
        QTRY_VERIFY(countPixels(dialog->imgPreview->LastImage(), isGreen) > 100 &&
                    countPixels(dialog->imgPreview->LastImage(), isRed) > 50);

        const QColor grey(128, 128, 128);
        TBitmap bitmap(320, 240);
        bitmap.image.fill(grey);
        dialog->FFPlayerHook(nullptr, &bitmap, 0);
        const QImage& img = bitmap.image;
        const auto greenNear = [&](int x, int y) {
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (img.pixel(x + dx, y + dy) == qRgb(0, 128, 0))
                        return true;
            return false;
        };
        QVERIFY(greenNear(40, 200));  // left edge
        QVERIFY(greenNear(280, 200)); // right: 320 - 40
        QVERIFY(greenNear(160, 20));  // top
        QVERIFY(greenNear(160, 220)); // bottom: 240 - 20
        QCOMPARE(img.pixelColor(10, 10), grey);   // the part cropped away
        QCOMPARE(img.pixelColor(36, 120), grey);  // just outside the outline
        QCOMPARE(img.pixelColor(160, 60), grey);  // inside, away from the text
        QVERIFY(countPixels(img.copy(100, 90, 160, 80), isRed) > 50);
        QCOMPARE(countPixels(img.copy(0, 0, 320, 85), isRed), 0);

        // Once the preview ended nothing is drawn.
        dialog->PlaybackEnded = true;
        TBitmap plain(320, 240);
        plain.image.fill(grey);
        dialog->FFPlayerHook(nullptr, &plain, 0);
        QCOMPARE(countPixels(plain.image, isGreen), 0);
        QCOMPARE(countPixels(plain.image, isRed), 0);
    }

    // Nothing of a previous showing may reach a job whose file does not open.
    void okWithoutAnOpenedFileKeepsTheJob_data()
    {
        QTest::addColumn<bool>("withJob");
        QTest::newRow("file cannot be opened") << true;
        QTest::newRow("empty list") << false;
    }
    void okWithoutAnOpenedFileKeepsTheJob()
    {
        QFETCH(bool, withJob);
        // A showing that chose 10 s .. 40 s of another file, then cancelled.
        showDialog();
        standAt(10);
        dialog->btnOk1->click();
        standAt(40);
        dialog->btnOk2->click();
        dialog->btnCancel->click();

        job.SourceFile = dir.filePath(QStringLiteral("missing.mp4"));
        job.TrimStart = 3 * kSecond;
        job.TrimLength = 4 * kSecond;
        haveJob = withJob;
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(!player()->Playing()); // the cancelled playback ends in the background
        QCOMPARE(dialog->lblSourceName->text(), QString());
        dialog->btnOk->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(job.TrimStart, 3 * kSecond);
        QCOMPARE(job.TrimLength, 4 * kSecond);
        QVERIFY(rowWrites.empty());
    }
};

int main(int argc, char** argv)
{
    // The player waits on SDL's event queue, which needs a video driver even headless.
    if (qEnvironmentVariableIsEmpty("SDL_VIDEODRIVER"))
        qputenv("SDL_VIDEODRIVER", "dummy");
    QApplication app(argc, argv);
    TrimDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "trim_dialog_test.moc"
