/*
 * Checks the file information dialog: how ShortName cuts long paths, the figures it fills in for
 * several fixture files and for a WAV file made on the spot, and that dismissing it lets go of the
 * file. Each case calls SetSourceFile and then show, and reads the results back from the dialog's
 * widgets; one dialog object is reused across files, so each showing must replace the last one's
 * figures. The release check counts this process's descriptors through /proc/self/fd, so it relies
 * on Linux's proc filesystem.
 */
#include "app/application.h"
#include "dialogs/frm_file_info.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/transcoder/transcoder.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvo;

namespace {

// How many of this process's descriptors refer to the file.
int openDescriptors(const QString& path)
{
    // The links in /proc resolve to real absolute paths, so the path is canonicalised before it is
    // compared. System is in the filter so that entries whose targets are not regular files are
    // listed as well.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            ++n;
    return n;
}

} // namespace

class FileInfoTest : public QObject {
    Q_OBJECT

    const QString data = QStringLiteral(ZELVO_TEST_DATA_DIR);

private slots:
    void initTestCase() { QVERIFY(FFLoader().LoadLibs(TranscoderLibraries)); }

    void shortName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        // "/media/videos/holiday/" is 22 characters, so p45 is 22 + 19 + 4 = 45 characters long
        // and p46 is 46. The rows expect 45 to be shown whole, and 46 to be cut to its first 40
        // characters plus "...avi" and two spaces.
        const QString p45 = "/media/videos/holiday/" + QString(19, 'a') + ".avi";
        const QString p46 = "/media/videos/holiday/" + QString(20, 'a') + ".avi";
        QTest::newRow("45 whole") << p45 << p45;
        QTest::newRow("46 cut") << p46 << p46.left(40) + "...avi  ";
        // With no extension, 50 characters become the first 40 followed by ".." and two spaces.
        QTest::newRow("no extension") << QString(50, 'b') << QString(40, 'b') + "..  ";
    }
    void shortName()
    {
        QFETCH(QString, path);
        QTEST(TfrmFileInfo::ShortName(path), "shown");
    }

    void showsTheFiguresOfEachFile()
    {
        // One dialog is shown and closed for each file in turn, so the later checks also prove
        // that nothing stays over from an earlier file.
        TfrmFileInfo info;
        info.SetSourceFile(data + "/av.mp4");
        info.show();
        QCOMPARE(info.size(), QSize(420, 576));
        QCOMPARE(info.windowTitle(), QStringLiteral("File infomation"));
        QCOMPARE(info.lblFileLength->text(), QStringLiteral("2.000 Second"));
        QCOMPARE(info.edtFormat->text(), QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
        QCOMPARE(info.edtResloution->text(), QStringLiteral("320x240"));
        QCOMPARE(info.edtFrameRate->text(), QStringLiteral("25"));
        QCOMPARE(info.edtTotalFrame->text(), QStringLiteral("50"));
        // Everything between "Audio: " and the first comma of the description.
        QCOMPARE(info.edtAudioForamt->text(), QStringLiteral("aac (LC) (mp4a / 0x6134706D)"));
        QCOMPARE(info.edtSampleRate->text(), QStringLiteral("44100"));
        QCOMPARE(info.edtChannel->text(), QStringLiteral("1"));
        QCOMPARE(info.memTracks->toPlainText(), QStringLiteral("Audio 1: aac, eng, mono, default"));
        info.close();

        // Every track and chapter of a film, a line each.
        info.SetSourceFile(data + "/tracks.mkv");
        info.show();
        QCOMPARE(info.memTracks->toPlainText().split('\n'),
                 QStringList({"Audio 1: aac, eng, stereo, \"Director's comments\"",
                              "Audio 2: ac3, ger, 5.1, default",
                              "Subtitle 1: subrip (text), eng, forced",
                              "Subtitle 2: hdmv_pgs_subtitle (bitmap)",
                              "Chapter 1: 00:00:00.000 - 00:00:01.200 Opening",
                              "Chapter 2: 00:00:01.200 - 00:00:02.000 Ending"}));
        info.close();

        // The second showing is about the second file only.
        info.SetSourceFile(data + "/ntsc.mp4");
        info.show();
        QCOMPARE(info.edtResloution->text(), QStringLiteral("160x120"));
        QCOMPARE(info.edtFrameRate->text(), QStringLiteral("29.97"));
        // The audio boxes are empty for this file, and the tracks box says "none", so figures from
        // tracks.mkv are not carried over.
        QCOMPARE(info.edtAudioForamt->text(), QString());
        QCOMPARE(info.edtSampleRate->text(), QString());
        QCOMPARE(info.memTracks->toPlainText(), QStringLiteral("none"));
        info.close();

        // Audio only: name, duration and audio figures; the video boxes stay empty.
        info.SetSourceFile(data + "/title.mp3");
        info.show();
        QCOMPARE(info.lblFileLength->text().endsWith(" Second"), true);
        QCOMPARE(info.edtResloution->text(), QString());
        QCOMPARE(info.edtAudioForamt->text(), QStringLiteral("mp3"));
        info.close();

        // 83.04 seconds of 8 kHz 8-bit mono PCM.
        QTemporaryDir dir;
        const QString wav = dir.filePath("long.wav");
        {
            // 664320 one-byte samples at 8000 per second give 83.04 s, shown as "83.040 Second".
            const quint32 samples = 664320;
            QByteArray header("RIFF");
            // The bytes of each value are appended in host order, while WAV is little-endian, so
            // this header is correct only on a little-endian machine.
            auto u32 = [&header](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
            auto u16 = [&header](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
            u32(36 + samples);
            header.append("WAVEfmt ");
            // These fields are: fmt chunk size 16, PCM format 1, one channel, 8000 samples per
            // second, byte rate 8000 (8000 × 1 channel × 1 byte), block align 1 and 8 bits per
            // sample. The RIFF size above is 36 header bytes plus the data.
            u32(16); u16(1); u16(1); u32(8000); u32(8000); u16(1); u16(8);
            header.append("data");
            u32(samples);
            // f is closed when this block ends, so the whole file is on disk before SetSourceFile
            // reads it. The value 128 is the midpoint, or silence, of unsigned 8-bit PCM.
            QFile f(wav);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(header);
            f.write(QByteArray(int(samples), char(128)));
        }
        info.SetSourceFile(wav);
        info.show();
        QCOMPARE(info.lblFileLength->text(), QStringLiteral("83.040 Second"));
        QCOMPARE(info.edtSampleRate->text(), QStringLiteral("8000"));
        info.close();

        // A file that does not open says so and shows nothing else.
        info.SetSourceFile(data + "/make-fixtures.sh");
        info.show();
        QVERIFY(info.lblFileLength->text().startsWith("This file cannot be opened."));
        QCOMPARE(info.edtFormat->text(), QString());
        QCOMPARE(info.memTracks->toPlainText(), QString());
        info.close();
    }

    void dismissingLetsGoOfTheFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Ok") << "ok";
        QTest::newRow("title bar") << "close";
    }
    void dismissingLetsGoOfTheFile()
    {
        QFETCH(QString, how);
        // A private copy, so no other descriptor of the fixture can be counted.
        QTemporaryDir dir;
        const QString source = dir.filePath("shown.mp4");
        QVERIFY(QFile::copy(data + "/av.mp4", source));

        TfrmFileInfo info;
        info.SetSourceFile(source);
        info.show();
        QCOMPARE(info.edtResloution->text(), QStringLiteral("320x240"));
        // While the dialog is shown it holds one task and at least one descriptor on the file.
        // Each of the three ways of dismissing it must bring both to zero.
        QCOMPARE(info.CCAVC->TasksCount(), 1);
        QVERIFY(openDescriptors(source) > 0);

        if (how == "esc")
            QTest::keyClick(&info, Qt::Key_Escape);
        else if (how == "ok")
            QTest::mouseClick(info.btn1, Qt::LeftButton);
        else
            info.close();
        QVERIFY(!info.isVisible());
        QCOMPARE(info.CCAVC->TasksCount(), 0);
        QCOMPARE(openDescriptors(source), 0);

        // Shown again, it opens the file again.
        info.show();
        QCOMPARE(info.edtResloution->text(), QStringLiteral("320x240"));
        info.close();
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    FileInfoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_info_test.moc"
