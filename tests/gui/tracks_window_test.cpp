// A new user converts two films with two tones (eng default, ger) and one SRT line each:
// for the second one the Tracks dialog picks audio track 2 and burns the subtitles in.
// The list and the preview show the choice; the outputs hold what was chosen: the second
// one track 2's tone and the line in its picture, the first the default tone and the line
// kept as a track. Bitmap subtitles show in the preview only when burned. The dialog and
// the list go to screenshots/.
#include "app/frm_main.h"
#include "dialogs/frm_tracks.h"
#include "fresh_home.h"
#include "jobs/conversion_driver.h"
#include "jobs/job_item.h"
#include "jobs/job_list.h"
#include "jobs/job_list_delegate.h"
#include "jobs/lv_files_record.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/player/ff_player.h"
#include "media/player/widget/player_widget.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <memory>

using namespace zelvo;

namespace {

const QString kShots = QStringLiteral(ZELVO_SCREENSHOT_DIR);
const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

struct Run {
    bool ok = false;
    QByteArray out;
    QString err;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    r.ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return r;
}

QString probe(const QString& file, const QString& entries)
{
    const Run r = run("ffprobe", {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file});
    return r.ok ? QString::fromUtf8(r.out).trimmed() : "failed: " + r.err;
}

// The frequency of an output's audio track in its middle second, from zero crossings.
double toneOf(const QString& file)
{
    const Run r = run("ffmpeg", {"-v", "error", "-ss", "0.5", "-t", "1", "-i", file, "-map",
                                 "0:a:0", "-ac", "1", "-ar", "16000", "-f", "s16le", "-"});
    const auto* samples = reinterpret_cast<const qint16*>(r.out.constData());
    const qsizetype count = r.out.size() / 2;
    if (!r.ok || count < 8000)
        return -1;
    int crossings = 0;
    for (qsizetype i = 1; i < count; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / (double(count) / 16000);
}

// Bright pixels (the white of subtitle text) in the picture of an output at a time.
int brightPixelsAt(const QString& file, const QString& seconds)
{
    const Run r = run("ffmpeg", {"-v", "error", "-ss", seconds, "-i", file, "-frames:v", "1", "-f",
                                 "rawvideo", "-pix_fmt", "gray", "-"});
    if (!r.ok || r.out.size() != 320 * 240)
        return -1;
    int bright = 0;
    for (const char c : r.out)
        bright += static_cast<unsigned char>(c) > 180;
    return bright;
}

int brightPixels(const QImage& image)
{
    int bright = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            bright += qGray(image.pixel(x, y)) > 180;
    return bright;
}

// Runs act on the next modal dialog once it shows.
void whenModal(QObject* context, std::function<void(QDialog*)> act)
{
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            d && d->isVisible()) {
            poll->stop();
            poll->deleteLater();
            act(d);
        }
    });
    poll->start(10);
}

QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class TracksWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray oldHome;
    QString home, first, second;
    std::unique_ptr<ScopedRecordingShell> shell;
    std::unique_ptr<ScopedRecordingPrompts> prompts;
    std::unique_ptr<TfrmMain> w;

    // What the list draws after the source's name in row 1, in a column wide enough for
    // both: the count of dark pixels and the darkest one's grey.
    std::pair<int, int> afterTheName()
    {
        w->lvFiles->header()->resizeSection(0, 1000);
        const QModelIndex index = w->lvFiles->model()->index(1, 0);
        const QRect text = TJobListDelegate::textRect(w->lvFiles->visualRect(index), index);
        const int end =
            text.left() + w->lvFiles->fontMetrics().horizontalAdvance(index.data().toString());
        const QImage shot = w->lvFiles->viewport()->grab().toImage();
        int dark = 0, darkest = 255;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = end + 2; x < std::min(end + 200, shot.width()); ++x) {
                const QColor c = shot.pixelColor(x, y);
                const int top = std::max({c.red(), c.green(), c.blue()});
                dark += top < 170;
                darkest = std::min(darkest, top);
            }
        w->jobList->setupColumns();
        return {dark, darkest};
    }

    // The preview's time as the window shows it ("00:00:01.040").
    double shownSeconds() const
    {
        const QStringList parts = w->lblTime->text().split(':');
        return parts.size() == 3
                   ? parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble()
                   : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(FFLoader().LoadLibs(TranscoderLibraries));
        // Black pictures, 440 Hz (eng, default) and 1500 Hz (ger), a line at 0.5-1.5 s.
        const QString srt = dir.filePath("line.srt");
        QFile lines(srt);
        QVERIFY(lines.open(QIODevice::WriteOnly));
        lines.write("1\n00:00:00,500 --> 00:00:01,500\nWWWW WWWW\n");
        lines.close();
        first = dir.filePath("first.mkv");
        second = dir.filePath("second.mkv");
        for (const QString& film : {first, second}) {
            const QStringList sources =
                QString("-v error -f lavfi -i color=c=black:s=320x240:r=25:d=2 "
                        "-f lavfi -i sine=frequency=440:duration=2 "
                        "-f lavfi -i sine=frequency=1500:duration=2")
                    .split(' ');
            const QStringList layout =
                QString("-map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -preset ultrafast "
                        "-pix_fmt yuv420p -c:a aac -c:s srt -metadata:s:a:0 language=eng "
                        "-metadata:s:a:1 language=ger -metadata:s:s:0 language=eng "
                        "-disposition:a:0 default -disposition:a:1 0")
                    .split(' ');
            const Run made =
                run("ffmpeg", sources + QStringList{"-i", srt} + layout + QStringList{film});
            QVERIFY2(made.ok, qPrintable(made.err));
        }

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

    void choosingTracksInTheWindowAndConverting()
    {
        // The first start's profile: H.264 in MP4 at 320x240, which holds several tracks.
        QCOMPARE(w->edt1->text(), QStringLiteral("iPod Video H.264 (*.mp4)"));
        QSignalSpy added(w->jobList, &TJobList::filesAdded);
        w->jobList->AddFiles({first, second});
        QVERIFY(added.count() > 0 || added.wait(30000));
        QCOMPARE(w->lvFiles->topLevelItemCount(), 2);
        QTreeWidgetItem* row = w->lvFiles->topLevelItem(1);
        const QStringList columns = {row->text(0), row->text(1), row->text(2), row->text(3),
                                     row->text(4)};
        QCOMPARE(afterTheName().first, 0); // nothing after the name while the defaults hold

        // The second film plays in the preview, paused, while its tracks are chosen.
        w->lvFiles->setCurrentItem(row);
        w->imgbtnPlay->click();
        QTRY_VERIFY(!w->pan1->LastImage().isNull());
        w->imgbtnPAuse->click();

        w->Edit2Click();
        QVERIFY(w->Tracks1->isEnabled());
        QCOMPARE(w->Tracks1->text(), QStringLiteral("&Audio && Subtitles..."));
        // What the dialog shows, read while it is open; the checks follow its closing.
        struct Seen {
            bool shown = false;
            QString source;
            QStringList audio, burn;
            int audioAt = -1, burnAt = -1;
            bool keepEnabled = false, keepChecked = false;
        } seen;
        const auto look = [&seen](QDialog* d) {
            auto* audio = d->findChild<QComboBox*>("cmbAudioTrack");
            auto* keep = d->findChild<QCheckBox*>("chkKeepSubtitles");
            auto* burn = d->findChild<QComboBox*>("cmbBurnSubtitles");
            auto* name = d->findChild<QLabel*>("lblSourceName");
            seen.shown = audio && keep && burn && name && d->findChild<QPushButton*>("btnOK") &&
                         d->findChild<QPushButton*>("btnCancel");
            if (!seen.shown)
                return false;
            seen.source = name->toolTip();
            seen.audio = itemTexts(audio);
            seen.burn = itemTexts(burn);
            seen.audioAt = audio->currentIndex();
            seen.burnAt = burn->currentIndex();
            seen.keepEnabled = keep->isEnabled();
            seen.keepChecked = keep->isChecked();
            return true;
        };
        whenModal(w.get(), [&](QDialog* d) {
            if (look(d)) {
                d->findChild<QComboBox*>("cmbAudioTrack")->setCurrentIndex(2);
                d->findChild<QComboBox*>("cmbBurnSubtitles")->setCurrentIndex(1);
                QDir().mkpath(kShots);
                d->grab().save(kShots + "/tracks_dialog.png");
                d->findChild<QPushButton*>("btnOK")->click();
            } else {
                d->reject();
            }
        });
        w->Tracks1->trigger();
        QVERIFY(seen.shown);
        QCOMPARE(seen.source, second);
        QCOMPARE(seen.audio,
                 QStringList({"Default (1 eng)", "1: aac, eng", "2: aac, ger", "All tracks"}));
        QCOMPARE(seen.audioAt, 0);
        QVERIFY(seen.keepEnabled && seen.keepChecked);
        QCOMPARE(seen.burn, QStringList({"None", "1: subrip (text), eng", "Subtitle file..."}));
        QCOMPARE(seen.burnAt, 0);
        const TlvFilesRecord* job = w->jobList->record(1);
        QCOMPARE(job->AudioTrack, QStringLiteral("2"));
        QVERIFY(job->KeepSubtitles);
        QCOMPARE(job->BurnSubtitles, QStringLiteral("1"));
        QCOMPARE(w->jobList->record(0)->AudioTrack, QString());
        QCOMPARE(w->jobList->record(0)->BurnSubtitles, QString());

        // Opened again from the pop-up, the dialog shows the choice; Cancel keeps it.
        seen = {};
        whenModal(w.get(), [&](QDialog* d) {
            if (look(d)) {
                d->findChild<QComboBox*>("cmbAudioTrack")->setCurrentIndex(0);
                d->findChild<QComboBox*>("cmbBurnSubtitles")->setCurrentIndex(0);
                d->findChild<QCheckBox*>("chkKeepSubtitles")->setChecked(false);
                d->findChild<QPushButton*>("btnCancel")->click();
            } else {
                d->reject();
            }
        });
        w->suiPopupMenu1Popup();
        QVERIFY(w->Tracks2->isEnabled());
        w->Tracks2->trigger();
        QVERIFY(seen.shown);
        QCOMPARE(seen.audioAt, 2);
        QCOMPARE(seen.burnAt, 1);
        QCOMPARE(job->AudioTrack, QStringLiteral("2"));
        QVERIFY(job->KeepSubtitles);
        QCOMPARE(job->BurnSubtitles, QStringLiteral("1"));

        // The list: the same five columns, the choice after the name, muted, and in the
        // cell's tooltip.
        QCOMPARE(w->lvFiles->columnCount(), 5);
        QCOMPARE(
            QStringList({row->text(0), row->text(1), row->text(2), row->text(3), row->text(4)}),
            columns);
        const auto [dark, darkest] = afterTheName();
        QVERIFY2(dark > 10, qPrintable(QString::number(dark)));
        QVERIFY2(darkest > 80, qPrintable(QString::number(darkest))); // grey, not black
        const QRect cell = w->lvFiles->visualRect(w->lvFiles->model()->index(1, 0));
        QHelpEvent tip(QEvent::ToolTip, cell.center(),
                       w->lvFiles->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(w->lvFiles->viewport(), &tip);
        QTRY_VERIFY2(QToolTip::text().contains(QStringLiteral("audio 2, burn 1")),
                     qPrintable(QToolTip::text()));
        QToolTip::hideText();
        QVERIFY(w->grab().save(kShots + "/tracks_list.png"));

        // The preview opened again with the line burned in: there at 1.0 s, gone at 1.8 s.
        QVERIFY(w->PlayerPaused);
        QVERIFY2(w->FFPlayer->SourceFilters().contains("subtitles="),
                 qPrintable(w->FFPlayer->SourceFilters()));
        w->FFPlayer->Seek(0, 1000000);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::abs(shownSeconds() - 1.0) < 0.3 && brightPixels(w->pan1->LastImage()) > 20, 10000);
        w->FFPlayer->Seek(0, 1800000);
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() > 1.65 && brightPixels(w->pan1->LastImage()) == 0,
                                 10000);
        w->imgbtnStop->click();

        // The batch.
        QSignalSpy ended(w->conversion.get(), &TConversionDriver::batchEnded);
        w->btnStart->click();
        if (w->conversion->running())
            QVERIFY(ended.wait(240000));
        QVERIFY2(prompts->service.requests.isEmpty(),
                 qPrintable(prompts->service.requests.value(0).text));
        QCOMPARE(w->lvFiles->topLevelItem(0)->text(4), QString("100%"));
        QCOMPARE(w->lvFiles->topLevelItem(1)->text(4), QString("100%"));

        const QString folder = home + "/videoconverter/";
        const QString out1 = folder + w->lvFiles->topLevelItem(0)->text(3);
        const QString out2 = folder + w->lvFiles->topLevelItem(1)->text(3);
        QVERIFY2(QFile::exists(out1) && QFile::exists(out2), qPrintable(out1 + " " + out2));

        // The first: the default tone, and the line kept as a track with its language.
        QCOMPARE(probe(out1, "stream=codec_type,codec_name"),
                 QString("h264,video\naac,audio\nmov_text,subtitle"));
        QCOMPARE(probe(out1, "stream_tags=language").split('\n').last(), QString("eng"));
        const double tone1 = toneOf(out1);
        QVERIFY2(std::abs(tone1 - 440) < 30, qPrintable(QString::number(tone1)));
        QCOMPARE(brightPixelsAt(out1, "1.0"), 0);

        // The second: track 2's tone, the line in the picture at its time only, no track.
        QCOMPARE(probe(out2, "stream=codec_type,codec_name,width,height"),
                 QString("h264,video,320,240\naac,audio"));
        const double tone2 = toneOf(out2);
        QVERIFY2(std::abs(tone2 - 1500) < 60, qPrintable(QString::number(tone2)));
        const int at1 = brightPixelsAt(out2, "1.0");
        QVERIFY2(at1 > 50, qPrintable(QString::number(at1)));
        QCOMPARE(brightPixelsAt(out2, "1.8"), 0);
        QCOMPARE(brightPixelsAt(out2, "0.2"), 0);
    }

    // The fixture's bitmap subtitle (track 2, a white bar at 8,32 of its 64x48 cyan and
    // colour picture, 0.2-1.0 s) shows in the preview only once the job burns it in.
    void bitmapSubtitlesShowInThePreviewWhenBurned()
    {
        QSignalSpy added(w->jobList, &TJobList::filesAdded);
        w->jobList->AddFiles({kData + "/tracks.mkv"});
        QVERIFY(added.count() > 0 || added.wait(30000));
        QTreeWidgetItem* row = w->lvFiles->topLevelItem(w->lvFiles->topLevelItemCount() - 1);
        QCOMPARE(row->text(0), kData + "/tracks.mkv");
        w->lvFiles->setCurrentItem(row);

        // Plays from the start past the subtitle's end: 1 when a picture within its time
        // showed the bar, 0 when none did, -1 when no picture of that time was seen.
        const auto barShown = [this] {
            w->imgbtnPlay->click();
            bool looked = false, seen = false;
            const QDeadlineTimer deadline(15000);
            while (!deadline.hasExpired() && shownSeconds() < 1.2) {
                const double t = shownSeconds();
                const QImage image = w->pan1->LastImage();
                if (t >= 0.35 && t <= 0.85 && !image.isNull()) {
                    looked = true;
                    const QPoint bar(image.width() * 12 / 64, image.height() * 33 / 48);
                    seen |= qRed(image.pixel(bar)) > 200;
                }
                QTest::qWait(10);
            }
            w->imgbtnStop->click();
            return looked ? int(seen) : -1;
        };
        QCOMPARE(barShown(), 0);

        QString picked;
        whenModal(w.get(), [&](QDialog* d) {
            auto* burn = d->findChild<QComboBox*>("cmbBurnSubtitles");
            const int at = burn ? burn->findText("2: hdmv_pgs_subtitle (bitmap)") : -1;
            if (at >= 0) {
                burn->setCurrentIndex(at);
                picked = burn->currentText();
                d->findChild<QPushButton*>("btnOK")->click();
            } else {
                d->reject();
            }
        });
        w->Tracks1->trigger();
        QCOMPARE(picked, QStringLiteral("2: hdmv_pgs_subtitle (bitmap)"));
        QCOMPARE(jobRecord(row)->BurnSubtitles, QStringLiteral("2"));
        QCOMPARE(barShown(), 1);
    }
};

QTEST_MAIN(TracksWindowTest)
#include "tracks_window_test.moc"
