// The converter's other commands and options: --info, --list-profiles, --jobs and the
// text watermark.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>

using namespace zelvo::test;

namespace {

using CliCommands = CliTest;

// Matches whole trimmed lines of the --info output against av.mp4's known description, and last
// requires that --info does not even create the output folder.
TEST_F(CliCommands, InfoPrintsTheProbesText)
{
    const QString source = fixture(QStringLiteral("av.mp4"));
    const CliRun r = run({QStringLiteral("--info"), source});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Trimming each line lets the checks below compare exact lines without depending on how far
    // the probe text indents them.
    QStringList lines = r.out.split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.trimmed();
    EXPECT_TRUE(lines.contains(QStringLiteral("File Name: ") + source)) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Duration: 00:00:02.000"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("title           : Zelvo sample")));
    // Keeps only lines that begin with "Stream #0" and name an h264 video stream; exactly one must
    // exist.
    const QStringList video =
        lines.filter(QRegularExpression(QStringLiteral("^Stream #0.*: Video: h264")));
    ASSERT_EQ(video.size(), 1) << r.out.toStdString();
    // The leading space in " 320x240" keeps a larger size such as 1320x240 from passing.
    EXPECT_TRUE(video[0].contains(QStringLiteral(" 320x240"))) << video[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(outDir()));
}

// A new user's first look at a film: the tracks and chapters after the file's description.
TEST_F(CliCommands, InfoListsTracksAndChapters)
{
    // Each case pairs a fixture with the exact lines expected from the "Tracks:" line to the end
    // of the output; a file with neither tracks nor chapters prints the single line "Tracks:
    // none".
    struct Case {
        const char* file;
        QStringList tracks; // the lines after the blank line, as printed
    };
    const Case cases[] = {
        {"tracks.mkv",
         {"Tracks:", "  Audio 1: aac, eng, stereo, \"Director's comments\"",
          "  Audio 2: ac3, ger, 5.1, default", "  Subtitle 1: subrip (text), eng, forced",
          "  Subtitle 2: hdmv_pgs_subtitle (bitmap)",
          "  Chapter 1: 00:00:00.000 - 00:00:01.200 Opening",
          "  Chapter 2: 00:00:01.200 - 00:00:02.000 Ending"}},
        {"ntsc.mp4", {"Tracks: none"}},
    };
    // One fresh home folder is shared by both cases, so the converter finds no user settings from
    // an earlier run or from the machine.
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        // With DISPLAY and WAYLAND_DISPLAY removed the converter cannot reach a desktop session.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZELVO_CONVERT),
                {QStringLiteral("--info"), fixture(QString::fromLatin1(c.file))});
        // On a 60 s timeout the ASSERT ends the whole test, naming the file that hung.
        ASSERT_TRUE(p.waitForFinished(60000)) << c.file;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 0) << c.file << p.readAllStandardError().toStdString();
        // The description first, then one blank line and the tracks to the end.
        const qsizetype at = out.lastIndexOf(QStringLiteral("\n\nTracks:"));
        // lastIndexOf returns -1 when the header is missing and 0 when it opens the output, so
        // requiring more than 0 also demands a description before it.
        ASSERT_GT(at, 0) << out.toStdString();
        EXPECT_TRUE(out.left(at).contains(QStringLiteral("Format Name: "))) << c.file;
        // at points at the first of the two new lines, so at + 2 starts at "Tracks:";
        // "...\n\nTracks: none\n" splits into "Tracks: none" and a trailing empty string.
        QStringList tail = out.mid(at + 2).split(QLatin1Char('\n'));
        ASSERT_EQ(tail.takeLast(), QString()) << "the last line ends with a new line";
        EXPECT_EQ(tail, c.tracks) << out.toStdString();
    }
}

// Parses every --list-profiles line as CODE<TAB>TEXT, spot-checks some entries and requires each
// listed code to have a section in the profile file.
TEST_F(CliCommands, ListProfilesGivesEachCodeOnceWithItsText)
{
    const CliRun r = run({QStringLiteral("--list-profiles")});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    QMap<int, QString> texts;
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // indexOf gives -1 when the line has no tab and left(-1) then returns the whole line, so
        // the tab > 0 check rejects such lines; tab 0 would mean an empty code.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        bool isCode = false;
        const int code = line.left(tab).toInt(&isCode);
        ASSERT_TRUE(tab > 0 && isCode) << "not CODE<TAB>TEXT: " << line.toStdString();
        // A code seen twice is reported, and the later text replaces the earlier in the map.
        EXPECT_FALSE(texts.contains(code)) << "listed twice: " << code;
        texts.insert(code, line.mid(tab + 1));
    }

    // Spot checks across the code range; two codes may carry the same text, as 506 and 2706 do.
    const QMap<int, QString> known = {
        {0, QStringLiteral("iPod Video MPEG-4 (*.mp4)")},
        {203, QStringLiteral("Apple H.264 (320 x 240) (*.mp4)")},
        // Categories 3 to 5 hold the second block's entries.
        {300, QStringLiteral("MOV - Quick Time Video (*.mov)")},
        {400, QStringLiteral("MPEG-1 Video (*.mpg)")},
        {506, QStringLiteral("AC-3 Audio Codec (*.ac3)")},
        {1400, QStringLiteral("Mobile Phone 3GP h263 Video(*.3gp)")},
        {2200, QStringLiteral("DVD - NTSC MPEG-2 Moive (*.mpg)")},
        {2706, QStringLiteral("AC-3 Audio Codec (*.ac3)")},
    };
    // value() yields an empty string for a code that was not listed, so a missing known code fails
    // here with an empty text.
    for (auto it = known.begin(); it != known.end(); ++it)
        EXPECT_EQ(texts.value(it.key()), it.value()) << "code " << it.key();

    // Every listed code can be converted with: the profile file has its section.
    QFile profiles(QStringLiteral(ZELVO_PROFILE_FILE));
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly));
    QSet<int> sections;
    // MultilineOption lets ^ match at each line start, and the case-insensitive match accepts a
    // header such as "[FormatInfo300]"; group 1 is the code's digits.
    const QRegularExpression head(QStringLiteral("^\\[formatInfo(\\d+)\\]"),
                                  QRegularExpression::MultilineOption |
                                      QRegularExpression::CaseInsensitiveOption);
    for (auto m = head.globalMatch(QString::fromUtf8(profiles.readAll())); m.hasNext();)
        sections.insert(m.next().captured(1).toInt());
    // Only one direction is checked: the file may hold sections for codes that are not listed.
    for (auto it = texts.begin(); it != texts.end(); ++it)
        EXPECT_TRUE(sections.contains(it.key())) << "no profile section for " << it.key();
}

TEST_F(CliCommands, TwoJobsAtOnceConvertEveryFileUnderItsOwnName)
{
    // Two sources share a base name: their outputs must not collide while both run.
    const QString first = fixture(QStringLiteral("av.mp4"));
    // A copy of av.mp4 in the subfolder b gives two sources with the same base name.
    const QString twin = tempPath(QStringLiteral("b/av.mp4"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(twin).path()));
    ASSERT_TRUE(QFile::copy(first, twin));
    const QString ntsc = fixture(QStringLiteral("ntsc.mp4"));

    // -j 2 runs two jobs at once, with profile 0 taken from the given profile file.
    const CliRun r = convert({QStringLiteral("--profiles"), QStringLiteral(ZELVO_PROFILE_FILE),
                              QStringLiteral("-j"), QStringLiteral("2"), QStringLiteral("-p"),
                              QStringLiteral("0"), first, twin, ntsc});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString dir = outDir() + QLatin1Char('/');
    // One av.mp4 gets "_(new)" and the other "_(new_1)"; comparing as a set leaves open which
    // source gets which name.
    const QSet<QString> expected = {dir + QStringLiteral("av_(new).mp4"),
                                    dir + QStringLiteral("av_(new_1).mp4"),
                                    dir + QStringLiteral("ntsc_(new).mp4")};
    const QStringList done = r.donePaths();
    // The count is checked apart from the set because a set would hide a path reported twice.
    EXPECT_EQ(done.size(), 3) << r.out.toStdString();
    EXPECT_EQ(QSet<QString>(done.begin(), done.end()), expected) << r.out.toStdString();
    for (const QString& output : expected) {
        SCOPED_TRACE(output.toStdString());
        const ProbedFile f = probeFile(output);
        ASSERT_TRUE(f.ok) << f.error.toStdString();
        const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
        ASSERT_EQ(video.size(), 1);
        EXPECT_EQ(video[0].codec, QStringLiteral("mpeg4"));
        EXPECT_EQ(video[0].width, 320);
        EXPECT_EQ(video[0].height, 240);
        // Both sources last 2 s (ntsc.mp4 60 frames at 29.97 fps).
        EXPECT_NEAR(video[0].end - f.origin(), 2.0, 1.0 / 25 + 0.003);
    }
}

TEST_F(CliCommands, TextWatermarkShowsInTheFirstPicture)
{
    // A flat dark grey source: nothing in it comes near white.
    const QString source = cliFixture(QStringLiteral("dark.mp4"));
    // Converts into its own folder ("plain" without extra options, "text" with them), decodes the
    // first 320x240 luma picture and counts bytes above 200, storing how many of them lie in the
    // first half through inTopHalf.
    auto whitePixels = [&](const QStringList& extra, int* inTopHalf) -> int {
        const QString folder =
            tempPath(extra.isEmpty() ? QStringLiteral("plain") : QStringLiteral("text"));
        const CliRun r = run(
            QStringList{QStringLiteral("-o"), folder, QStringLiteral("-p"), QStringLiteral("0")} +
            extra + QStringList{source});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString output = folder + QStringLiteral("/dark_(new).mp4");
        const QByteArray luma = firstFrameLuma(output, 320, 240);
        EXPECT_FALSE(luma.isEmpty()) << "no 320x240 first picture in " << output.toStdString();
        int count = 0;
        *inTopHalf = 0;
        for (qsizetype i = 0; i < luma.size(); ++i) {
            if (quint8(luma[i]) > 200) {
                ++count;
                // The luma plane is stored row by row, so the first half of its 76800 bytes is the
                // top 120 rows.
                if (i < luma.size() / 2)
                    ++*inTopHalf;
            }
        }
        return count;
    };

    int top = 0;
    // The plain run must have no bright pixel, so every bright pixel in the second run can only
    // come from the text.
    EXPECT_EQ(whitePixels({}, &top), 0);
    const int withText = whitePixels(
        {QStringLiteral("--text"), QStringLiteral("ZELVO"), QStringLiteral("--text-pos"),
         QStringLiteral("10,10"), QStringLiteral("--font-size"), QStringLiteral("40"),
         QStringLiteral("--bold"), QStringLiteral("--font-color"), QStringLiteral("#FFFFFF")},
        &top);
    EXPECT_GT(withText, 300) << "large bold white letters";
    // With 400 bright pixels, at least 360 must lie in the top half; text drawn upside down or at
    // the bottom would fail.
    EXPECT_GE(top * 10, withText * 9) << "the text is placed near the top, not mirrored";
}

} // namespace

// Ctrl+C ends the run: status 130, the broken-off output and the queued file's are gone.
TEST_F(CliCommands, InterruptStopsTheRunAndRemovesBrokenOffOutputs)
{
    // Sixty seconds of generated 25 fps video makes the conversion last long enough to still be
    // running when the signal arrives.
    const QString source = tempPath(QStringLiteral("long.mp4"));
    QProcess gen;
    gen.start(QStringLiteral("ffmpeg"),
              {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=60",
               "-c:v", "mpeg4", "-q:v", "10", source});
    ASSERT_TRUE(gen.waitForFinished(120000) && gen.exitCode() == 0);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the config folder and the --settings file lie in the test folder, away from the user's
    // own settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZELVO_CONVERT),
            {"--settings", tmp_.filePath(QStringLiteral("settings.ini")), "-o", outDir(), "-p",
             "1", source, fixture(QStringLiteral("av.mp4"))});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    // The first progress line shows the first file is being converted.
    while (!out.contains('%') && p.state() == QProcess::Running)
        if (p.waitForReadyRead(60000))
            out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("long.mp4: ")) << out.toStdString();
    // Sends SIGINT to the converter itself, as Ctrl+C in a terminal would.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // A normal exit with 130 (128 plus SIGINT's number 2) shows the converter caught the signal
    // and ended itself instead of being killed by it.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains(source + QStringLiteral(": interrupted"))) << err.toStdString();
    // The output folder may hold neither the partial output of long.mp4 nor one for the queued
    // av.mp4.
    EXPECT_EQ(QDir(outDir()).entryList(QDir::Files), QStringList()) << err.toStdString();
}
