// The Tracks dialog on its own: what it offers for sources without some kinds of tracks
// and for containers of one audio track, and burning a subtitle file picked through the
// file dialog (kept, shown by name, and left alone when the picking is cancelled).
#include "dialogs/frm_tracks.h"
#include "jobs/lv_files_record.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvo;

namespace {

const QString kData = QStringLiteral(ZELVO_TEST_DATA_DIR);

// Wraps the given job in a TJobSelection whose first lambda always returns that job and whose
// second lambda ignores its int and string.
TJobSelection selectionOf(TlvFilesRecord* job)
{
    return {[job] { return job; }, [](int, const QString&) {}};
}

// Collects every item's text in index order; an empty box yields an empty list.
QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class TracksDialogTest : public QObject {
    Q_OBJECT

private slots:
    // The dialog reads the sources' tracks through these libraries; if loading fails here, QtTest
    // skips every test below.
    void initTestCase() { QVERIFY(FFLoader().LoadLibs(PlayerLibraries)); }

    // The first two rows differ only in the target extension: into mkv the audio list ends in "All
    // tracks", into avi it does not. The last row's source has no picture, so the burn list holds
    // a single notice.
    void offersWhatTheSourceAndContainerHold_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("audio");
        QTest::addColumn<bool>("keepEnabled");
        QTest::addColumn<QStringList>("burn");
        QTest::newRow("film into mkv")
            << "tracks.mkv"
            << "mkv"
            << QStringList{"Default (2 ger)", "1: aac, eng, Director's comments", "2: ac3, ger",
                           "All tracks"}
            << true
            << QStringList{"None", "1: subrip (text), eng", "2: hdmv_pgs_subtitle (bitmap)",
                           "Subtitle file..."};
        QTest::newRow("film into avi: one audio track")
            << "tracks.mkv"
            << "avi"
            << QStringList{"Default (2 ger)", "1: aac, eng, Director's comments", "2: ac3, ger"}
            << true
            << QStringList{"None", "1: subrip (text), eng", "2: hdmv_pgs_subtitle (bitmap)",
                           "Subtitle file..."};
        // A file to burn is still offered without subtitles of the source's own.
        QTest::newRow("silent picture") << "ntsc.mp4"
                                        << "mp4" << QStringList{"None in this file"} << false
                                        << QStringList{"None", "Subtitle file..."};
        QTest::newRow("sound only") << "tone.wav"
                                    << "mp4" << QStringList{"Default (1)", "1: pcm_s16le"} << false
                                    << QStringList{"No picture in this file"};
    }

    void offersWhatTheSourceAndContainerHold()
    {
        QFETCH(QString, file);
        QFETCH(QString, extension);
        QFETCH(QStringList, audio);
        QFETCH(bool, keepEnabled);
        QFETCH(QStringList, burn);
        TlvFilesRecord job;
        job.SourceFile = kData + "/" + file;
        TfrmTracks d(selectionOf(&job), extension);
        d.show();
        QCOMPARE(itemTexts(d.cmbAudioTrack), audio);
        // A box is enabled only when it offers more than one entry; in the "silent picture" row
        // the single audio entry leaves it disabled.
        QCOMPARE(d.cmbAudioTrack->isEnabled(), audio.size() > 1);
        QCOMPARE(d.chkKeepSubtitles->isEnabled(), keepEnabled);
        // The tooltip is empty exactly when the box is enabled, so a disabled box always carries
        // some text.
        QCOMPARE(d.chkKeepSubtitles->toolTip().isEmpty(), keepEnabled);
        QCOMPARE(itemTexts(d.cmbBurnSubtitles), burn);
        QCOMPARE(d.cmbBurnSubtitles->isEnabled(), burn.size() > 1);
        // OK without a change keeps the defaults.
        d.btnOK->click();
        QVERIFY(!d.Changed());
        QCOMPARE(job.AudioTrack, QString());
        QVERIFY(job.KeepSubtitles);
        QCOMPARE(job.BurnSubtitles, QString());
    }

    void burnsAPickedSubtitleFile()
    {
        QTemporaryDir dir;
        const QString srt = dir.filePath("film.en.srt");
        QFile f(srt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,500 --> 00:00:01,500\nHello\n");
        f.close();
        ScopedRecordingFileDialogs dialogs;
        // The answers are handed out in order: the first pick returns the file, and the second,
        // empty answer is the cancelled picking further down.
        dialogs.service.openAnswers << QStringList{srt} << QStringList{};

        TlvFilesRecord job;
        job.SourceFile = kData + "/tracks.mkv";
        {
            TfrmTracks d(selectionOf(&job), "mkv");
            d.show();
            d.cmbAudioTrack->setCurrentIndex(2);
            d.chkKeepSubtitles->setChecked(false);
            // Choosing this entry opens the file dialog at once, so the request count is already 1
            // on the next line.
            d.cmbBurnSubtitles->setCurrentIndex(d.cmbBurnSubtitles->findText("Subtitle file..."));
            QCOMPARE(dialogs.service.openRequests.size(), 1);
            QVERIFY(!dialogs.service.openRequests[0].multiple);
            QCOMPARE(dialogs.service.openRequests[0].directory, kData);
            QCOMPARE(d.cmbBurnSubtitles->currentText(), QStringLiteral("film.en.srt"));
            // The four entries for tracks.mkv plus the picked file make 5.
            QCOMPARE(itemTexts(d.cmbBurnSubtitles).size(), 5); // the file joins the list
            d.btnOK->click();
            QVERIFY(d.Changed());
        }
        // Index 2 was "2: ac3, ger", so the job stores the track number "2".
        QCOMPARE(job.AudioTrack, QStringLiteral("2"));
        QVERIFY(!job.KeepSubtitles);
        QCOMPARE(job.BurnSubtitles, srt);

        // Opened again it shows the file; a cancelled picking keeps it, Cancel keeps all.
        TfrmTracks d(selectionOf(&job), "mkv");
        d.show();
        QCOMPARE(d.cmbBurnSubtitles->currentText(), QStringLiteral("film.en.srt"));
        // The entry shows only the file name, while its data holds the full path that goes into
        // the job.
        QCOMPARE(d.cmbBurnSubtitles->currentData().toString(), srt);
        QVERIFY(!d.chkKeepSubtitles->isChecked());
        d.cmbBurnSubtitles->setCurrentIndex(d.cmbBurnSubtitles->findText("Subtitle file..."));
        QCOMPARE(dialogs.service.openRequests.size(), 2);
        // The empty second answer leaves the file selected rather than falling back to "Subtitle
        // file...".
        QCOMPARE(d.cmbBurnSubtitles->currentText(), QStringLiteral("film.en.srt"));
        // Switching to None and then pressing Cancel must leave the job's burn setting at the
        // picked file.
        d.cmbBurnSubtitles->setCurrentIndex(0);
        d.btnCancel->click();
        QCOMPARE(job.BurnSubtitles, srt);
    }
};

QTEST_MAIN(TracksDialogTest)
#include "tracks_dialog_test.moc"
