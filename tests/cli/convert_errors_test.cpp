// Refused runs and files: what the user reads on stderr, the exit status, and that the
// good files of a run still convert.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

#include <vector>

using namespace zelvo::test;

namespace {

// Adds two helpers to CliTest: writing a one-profile INI file into the test folder, and checking
// the result of a refused run.
class CliErrors : public CliTest {
protected:
    // A profile file holding only code 0 with these encoder items ("null" offers no list,
    // and then no video lists at all). Returns its path.
    QString writeProfileFile(const QString& name, const QString& videoEncoder,
                             const QString& audioEncoder, const QString& ext)
    {
        // With "null" as the video encoder, Format, VideoSize, VideoBitRate and FrameRate are
        // written as null and their index keys are left out, giving a sound-only profile;
        // VideoEncoder itself is still written as "null".
        const bool video = videoEncoder != QLatin1String("null");
        // For ("MPEG-4", "NoSuchAudio", "mp4") this gives [formatInfo0] with Format=ipod,
        // FileExt=mp4, 320x240 at 768 and 25, VideoEncoder=MPEG-4 and AudioEncoder=NoSuchAudio,
        // every index at 0.
        const QString text =
            QStringLiteral("[formatInfo0]\nFormat=%1\nFileExt=%2\n")
                .arg(QLatin1String(video ? "ipod" : "null"), ext) +
            (video ? QStringLiteral("VideoSize=320x240\niVideoSize=0\nVideoBitRate=768\n"
                                    "iVideoBitRate=0\nFrameRate=25\niFrameRate=0\n")
                   : QStringLiteral("VideoSize=null\nVideoBitRate=null\nFrameRate=null\n")) +
            QStringLiteral("VideoEncoder=%1\niVideoEncoder=0\nSampleRate=44100\niSampleRate=0\n"
                           "AudioBitRate=128\niAudioBitRate=0\nAudioEncoder=%2\n"
                           "iAudioEncoder=0\nChannel=stereo 2 channels\niChannel=0\n")
                .arg(videoEncoder, audioEncoder);
        const QString path = tempPath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        // The QFile is closed, and its data flushed, when it goes out of scope on return.
        return path;
    }

    // A usage error: status 2, the reason on one line (at most followed by a pointer to
    // --help), and nothing written.
    void expectRefusedRun(const CliRun& r, const QString& outputFolder, const QString& named)
    {
        ASSERT_TRUE(r.finished);
        // Status 2 marks a refused run, as against 1 for a run in which some files failed.
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        const QStringList lines = r.errLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("zelvo-convert: ")))
            << lines[0].toStdString();
        // The first line must carry the program prefix and name the value that was refused.
        EXPECT_TRUE(lines[0].contains(named)) << lines[0].toStdString();
        // Any further line is allowed only if it mentions --help.
        for (const QString& more : lines.mid(1))
            EXPECT_TRUE(more.contains(QStringLiteral("--help"))) << "a reason on one line\n"
                                                                 << r.err.toStdString();
        EXPECT_TRUE(r.donePaths().isEmpty());
        // Nothing may be reported as done, and the given folder must hold no file.
        EXPECT_TRUE(QDir(outputFolder).entryList(QDir::Files).isEmpty());
    }
};

TEST_F(CliErrors, BadFilesAreNamedOnceEachAndTheGoodFileStillConverts)
{
    const QString missing = tempPath(QStringLiteral("missing.mp4"));
    // A directory whose name looks like a video file.
    const QString folder = tempPath(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notMedia = tempPath(QStringLiteral("notes.mp4"));
    {
        QFile f(notMedia);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // About 3 KB of plain text under a video file's extension.
        f.write(QByteArray("These are notes, not a movie.\n").repeated(100));
    }
    const QString good = fixture(QStringLiteral("av.mp4"));

    // The good file stands between bad ones, so failures before and after it must not stop its
    // conversion.
    const CliRun r =
        convert({QStringLiteral("-p"), QStringLiteral("0"), missing, folder, good, notMedia});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << "some files failed";

    const QStringList lines = r.errLines();
    for (const QString& l : lines)
        EXPECT_TRUE(l.startsWith(QStringLiteral("zelvo-convert: "))) << "one line per file\n"
                                                                     << r.err.toStdString();
    // Each bad path must appear on exactly one line, which starts with the prefix and the path and
    // goes on with a non-blank reason.
    for (const QString& bad : {missing, folder, notMedia}) {
        const QString head = QStringLiteral("zelvo-convert: ") + bad + QStringLiteral(": ");
        QStringList naming;
        for (const QString& l : lines)
            if (l.contains(bad))
                naming << l;
        ASSERT_EQ(naming.size(), 1) << bad.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(naming[0].startsWith(head)) << naming[0].toStdString();
        EXPECT_FALSE(naming[0].mid(head.size()).trimmed().isEmpty()) << "a reason is given";
    }
    // The good file must not be named on stderr at all.
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains(good)) << l.toStdString();

    const QString output = expectedOutput(good, QStringLiteral("mp4"));
    EXPECT_EQ(r.donePaths(), QStringList{output});
    // The converted good file must be the only file in the output folder.
    EXPECT_EQ(QDir(outDir()).entryList(QDir::Files), QStringList{QFileInfo(output).fileName()});
    const ProbedFile f = probeFile(output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 240);
    // The allowed difference is one frame at 25 fps plus one millisecond.
    EXPECT_NEAR(video[0].end - f.origin(), 2.0, 1.0 / 25 + 0.001);
    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].codec, QStringLiteral("aac"));
}

// Both the numeric code and the text form of an unknown profile are refused, and the refusal names
// the value given.
TEST_F(CliErrors, UnknownProfileIsRefusedBeforeAnyWork)
{
    const QString source = fixture(QStringLiteral("av.mp4"));
    for (const QString& profile :
         {QStringLiteral("9999"), QStringLiteral("No Such Profile (*.xyz)")}) {
        SCOPED_TRACE(profile.toStdString());
        expectRefusedRun(convert({QStringLiteral("-p"), profile, source}), outDir(), profile);
    }
}

TEST_F(CliErrors, OutputFolderBelowAFileIsRefused)
{
    const QString file = tempPath(QStringLiteral("plain.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A folder below a regular file cannot be created, so the run must be refused up front.
    const QString folder = file + QStringLiteral("/out");
    expectRefusedRun(run({QStringLiteral("-o"), folder, QStringLiteral("-p"), QStringLiteral("0"),
                          fixture(QStringLiteral("av.mp4"))}),
                     folder, folder);
    // The file stays at its single byte: it is neither replaced by a folder nor written to.
    EXPECT_EQ(QFileInfo(file).size(), 1);
}

TEST_F(CliErrors, OutputFolderWithoutWritePermissionIsRefused)
{
    // An effective user id of 0 means the run is root, whom the read-only folder would not stop.
    if (geteuid() == 0) {
        // Root writes through any permission: run the converter as an unprivileged user,
        // who may use the test folder but not the read-only folder in it.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root without setpriv to drop the privileges";
        // setpriv sets the real and effective user and group to 65534 and clears the supplementary
        // groups; "--" ends its own options.
        wrapper_ = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("--")};
        // 0x7777 sets every Qt read, write and execute flag, so user 65534 may enter and write the
        // test folder and its config folder.
        for (const QString& open : {tmp_.path(), tempPath(QStringLiteral("config"))})
            ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    }
    const QString folder = tempPath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Read and execute only, for owner, group and others: the folder can be listed but nothing can
    // be created in it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    const CliRun r = run({QStringLiteral("-o"), folder, QStringLiteral("-p"), QStringLiteral("0"),
                          fixture(QStringLiteral("av.mp4"))});
    // Let the temporary folder be removed again.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Write permission is restored before this check because its ASSERTs return early and would
    // otherwise leave the folder read-only.
    expectRefusedRun(r, folder, folder);
}

TEST_F(CliErrors, MissingEncoderFailsTheFileWithTheEncodersName)
{
    const QString source = fixture(QStringLiteral("av.mp4"));
    // Profile 402 with its audio encoder replaced by a name that no encoder has.
    const CliRun r =
        convert({QStringLiteral("-p"), QStringLiteral("402"), QStringLiteral("--param"),
                 QStringLiteral("paraAudioEncoder=libnothing"), source});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList lines = r.errLines();
    // Exactly one stderr line, and it must name both the source and the missing encoder.
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("zelvo-convert: ") + source + QStringLiteral(": ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("libnothing"))) << lines[0].toStdString();
    EXPECT_TRUE(r.donePaths().isEmpty());
    EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files).isEmpty()) << "no broken-off output";
}

// Each row converts two sources; the case fails one of them, or both when the profile
// itself cannot be used. "@name" is a path in the test's folder, other names are fixtures.
struct FailureCase {
    // Used as the name of the test instance.
    const char* name;
    // Options placed before the two sources; entries beginning with '@' become paths in the test
    // folder.
    std::vector<const char*> options;
    // The source this case makes fail.
    const char* failing;
    // The second source, which still converts unless bothFail is set.
    const char* other;
    // True when the profile itself is unusable, so every source fails.
    bool bothFail;
    const char* reason;     // part of the failure line
    const char* otherVideo; // video codec of the other file's output, "" for none
};

// gtest calls this to print a parameter in its messages; only the case's name is shown.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The profile's description that each failure line must include when both files fail.
const char* const kProfile0 = "Profile 0 \"iPod Video MPEG-4 (*.mp4)\"";

// clang-format off
const FailureCase kFailures[] = {
    // The profile file's item names no known encoder, so no encoder is stored for it.
    {"VideoEncoderUnknownToProfile", {"--profiles", "@video-unknown.ini", "-p", "0"}, "av.mp4",
     "mpeg4_mp3.avi", true, "\"NoSuchVideo\"", ""},
    {"VideoEncoderUnknownName", {"-p", "0", "--param", "paraVideoEncoder=novideocodec"}, "av.mp4",
     "mpeg4_mp3.avi", true, "\"novideocodec\"", ""},
    {"AudioEncoderUnknownToProfile", {"--profiles", "@audio-unknown.ini", "-p", "0"}, "av.mp4",
     "mpeg4_mp3.avi", true, "\"NoSuchAudio\"", ""},
    // A sound-only profile must not fall back to the built-in encoder for its own pick.
    {"SoundOnlyEncoderUnknownToProfile", {"--profiles", "@sound-unknown.ini", "-p", "0"},
     "av.mp4", "tone.wav", true, "\"NoSuchSound\"", ""},
    {"AudioEncoderMissingFromLibraries", {"-p", "0", "--param", "paraAudioEncoder=noaudiocodec"},
     "av.mp4", "mpeg4_mp3.avi", true, "\"noaudiocodec\"", ""},
    // An overlay is drawn on pictures only: the sound-only source does not need it.
    {"OverlayImageMissing", {"-p", "0", "--image", "@missing.png"}, "av.mp4", "tone.wav", false,
     "watermark image", ""},
    {"OverlayNotAPicture", {"-p", "0", "--image", "@notes.png"}, "av.mp4", "tone.wav", false,
     "watermark image", ""},
    // 200 pixels off the right side leave nothing of 176x144 but most of 320x240.
    {"CropWiderThanPicture", {"-p", "0", "--crop", "0,0,0,200"}, "mpeg4_mp3.avi", "av.mp4", false,
     "crop", "mpeg4"},
    {"InputGone", {"-p", "0"}, "@gone.mp4", "av.mp4", false, "no such file", "mpeg4"},
};
// clang-format on

class JobFailure : public CliErrors, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Maps "@name" to a path in the test folder and any other name to a fixture; "@gone.mp4" is
    // never created, so it names a missing input.
    QString path(const char* name) const
    {
        const QString n = QString::fromUtf8(name);
        return n.startsWith(QLatin1Char('@')) ? tempPath(n.mid(1)) : fixture(n);
    }
};

TEST_P(JobFailure, FailingFilesAreNamedOnceAndLeaveNoOutput)
{
    const FailureCase& c = GetParam();
    // All three profile files are written for every case; each case uses at most one of them.
    writeProfileFile(QStringLiteral("video-unknown.ini"), QStringLiteral("NoSuchVideo"),
                     QStringLiteral("AAC"), QStringLiteral("mp4"));
    writeProfileFile(QStringLiteral("sound-unknown.ini"), QStringLiteral("null"),
                     QStringLiteral("NoSuchSound"), QStringLiteral("m4a"));
    writeProfileFile(QStringLiteral("audio-unknown.ini"), QStringLiteral("MPEG-4"),
                     QStringLiteral("NoSuchAudio"), QStringLiteral("mp4"));
    {
        // Text saved under a picture's extension, for the OverlayNotAPicture case.
        QFile notes(tempPath(QStringLiteral("notes.png")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray("Not a picture.\n").repeated(50));
    }

    const QString failing = path(c.failing);
    const QString other = path(c.other);
    QStringList args;
    for (const char* o : c.options)
        args << (*o == '@' ? path(o) : QString::fromUtf8(o));
    // The failing source always comes first on the command line and the other second.
    const CliRun r = convert(args << failing << other);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();

    const QStringList failed = c.bothFail ? QStringList{failing, other} : QStringList{failing};
    const QStringList lines = r.errLines();
    // stderr must hold exactly one line per failed file and nothing more.
    EXPECT_EQ(lines.size(), failed.size()) << "one line per failed file, nothing else\n"
                                           << r.err.toStdString();
    for (const QString& source : failed) {
        SCOPED_TRACE(source.toStdString());
        // filter matches the path as a substring; exactly one line may contain it.
        const QStringList naming = lines.filter(source);
        ASSERT_EQ(naming.size(), 1) << r.err.toStdString();
        const QString& line = naming[0];
        EXPECT_TRUE(
            line.startsWith(QStringLiteral("zelvo-convert: ") + source + QStringLiteral(": ")))
            << line.toStdString();
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.reason))) << line.toStdString();
        if (c.bothFail) {
            // When both fail, the line must also name the profile, as the fault lies in the
            // profile rather than in the file.
            EXPECT_TRUE(line.contains(QString::fromUtf8(kProfile0))) << line.toStdString();
        }
    }

    // Hidden entries are listed too (dot entries excluded), so hidden temporary or partial files
    // also count as leftovers.
    const QStringList left =
        QDir(outDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (c.bothFail) {
        EXPECT_TRUE(r.donePaths().isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        return;
    }
    // Only the other file's output: nothing under the failed job's name, no leftovers.
    const QString output = expectedOutput(other, QStringLiteral("mp4"));
    EXPECT_EQ(r.donePaths(), QStringList{output}) << r.out.toStdString();
    EXPECT_EQ(left, QStringList{QFileInfo(output).fileName()});
    const ProbedFile f = probeFile(output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    // An empty otherVideo marks a sound-only other source, whose output must have no video stream.
    if (*c.otherVideo) {
        ASSERT_EQ(video.size(), 1);
        EXPECT_EQ(video[0].codec, QString::fromUtf8(c.otherVideo));
        EXPECT_EQ(video[0].width, 320);
        EXPECT_EQ(video[0].height, 240);
    } else {
        EXPECT_TRUE(video.isEmpty());
    }
    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    // In every case the other file's output has exactly one AAC audio stream.
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].codec, QStringLiteral("aac"));
}

// Each instance is named after its case, e.g.
// Cases/JobFailure.FailingFilesAreNamedOnceAndLeaveNoOutput/InputGone; gtest requires these names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JobFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// An empty encoder setting is a fault only where the profile offers a video encoder: a
// video profile would otherwise quietly write sound alone.
TEST_F(CliErrors, EmptyVideoEncoderFailsAVideoProfileOnly)
{
    const QString source = fixture(QStringLiteral("av.mp4"));
    // "paraVideoEncoder=" sets the video encoder to an empty value.
    const QStringList noEncoder{QStringLiteral("-p"), QStringLiteral("0"),
                                QStringLiteral("--param"), QStringLiteral("paraVideoEncoder="),
                                source};

    const CliRun video = convert(noEncoder);
    ASSERT_TRUE(video.finished);
    EXPECT_EQ(video.exitCode, 1) << video.err.toStdString();
    const QStringList lines = video.errLines();
    ASSERT_EQ(lines.size(), 1) << video.err.toStdString();
    // The line starts with the source and then profile 0's description, and it must name the
    // setting at fault.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("zelvo-convert: ") + source +
                                    QStringLiteral(": ") + QString::fromUtf8(kProfile0)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("paraVideoEncoder"))) << lines[0].toStdString();
    EXPECT_TRUE(video.donePaths().isEmpty());
    // In particular, no file with sound but no video may be left behind.
    EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files).isEmpty()) << "no sound-only file";

    // A sound-only profile under code 0, with AAC into .m4a.
    const QString audioProfile =
        writeProfileFile(QStringLiteral("audio-only.ini"), QStringLiteral("null"),
                         QStringLiteral("AAC"), QStringLiteral("m4a"));
    // The same options, with --profiles in front, so code 0 now resolves to the sound-only profile
    // and the empty video encoder is allowed.
    const CliRun audio =
        convert(QStringList{QStringLiteral("--profiles"), audioProfile} + noEncoder);
    ASSERT_TRUE(audio.finished);
    ASSERT_EQ(audio.exitCode, 0) << audio.err.toStdString();
    EXPECT_TRUE(audio.err.isEmpty()) << audio.err.toStdString();
    const QString output = expectedOutput(source, QStringLiteral("m4a"));
    EXPECT_EQ(audio.donePaths(), QStringList{output}) << audio.out.toStdString();
    const ProbedFile f = probeFile(output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    EXPECT_TRUE(f.ofType(QStringLiteral("video")).isEmpty());
    const QList<ProbedStream> streams = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].codec, QStringLiteral("aac"));
    // 44100 Hz and two channels match the profile's SampleRate and Channel items.
    EXPECT_EQ(streams[0].sampleRate, 44100);
    EXPECT_EQ(streams[0].channels, 2);
}

// The failure line gives the engine's summary; --verbose and --log add the encoder's own
// reason from the engine's log.
TEST_F(CliErrors, VerboseAndLogShowTheEnginesErrors)
{
    const QStringList sources{fixture(QStringLiteral("av.mp4")),
                              fixture(QStringLiteral("mpeg4_mp3.avi"))};
    // MPEG-1 video (the VCD profile) refuses pictures above 4095x4095: its encoder does
    // not open.
    const QStringList failing =
        QStringList{QStringLiteral("-p"), QStringLiteral("2401"), QStringLiteral("--param"),
                    QStringLiteral("paraVideoSize=4096x4096")} +
        sources;
    // The text expected in the encoder's own error message.
    const QString encoderReason = QStringLiteral("4095x4095");

    // Checks the one failure line per file and returns the other lines of stderr.
    auto logLines = [&](const CliRun& r) {
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files).isEmpty());
        QStringList lines = r.errLines();
        for (const QString& source : sources) {
            const QStringList naming = lines.filter(QRegularExpression(
                QStringLiteral("^zelvo-convert: ") + QRegularExpression::escape(source) +
                QStringLiteral(": .*encoder")));
            EXPECT_EQ(naming.size(), 1) << source.toStdString() << "\n" << r.err.toStdString();
            for (const QString& l : naming)
                lines.removeOne(l);
        }
        return lines;
    };
    auto encoderComplaints = [&](const QStringList& lines) {
        // Counts lines that are marked "[error] " and also carry the size limit.
        return lines.filter(QStringLiteral("[error] ")).filter(encoderReason).size();
    };

    const CliRun plain = convert(failing);
    // Without --verbose, stderr holds only the failure lines.
    EXPECT_EQ(logLines(plain), QStringList()) << "only the failure lines";
    // The plain run still mentions --verbose somewhere on stderr.
    EXPECT_TRUE(plain.err.contains(QStringLiteral("--verbose"))) << "says where to learn more";

    // Lines up to info, and the engine's own verbose lines that a converter prints anyway
    // (here the stream mapping, printed before the encoder fails); the libraries' verbose
    // lines stay out, also when --log asks the libraries for them.
    const QRegularExpression shownLine(
        QStringLiteral("^\\[(quiet|panic|fatal|error|warning|info)\\] "
                       "|^\\[verbose\\] (Stream mapping:|  Stream #)"));
    // Runs once with --verbose alone and once together with --log; stderr must look the same both
    // times.
    for (const QStringList& extra :
         {QStringList{}, QStringList{QStringLiteral("--log"), tempPath(QStringLiteral("v.log"))}}) {
        const CliRun verbose = convert(QStringList{QStringLiteral("--verbose")} + extra + failing);
        const QStringList shown = logLines(verbose);
        // Each source must get one encoder complaint and one stream mapping line.
        EXPECT_EQ(encoderComplaints(shown), sources.size()) << verbose.err.toStdString();
        EXPECT_EQ(shown.filter(QStringLiteral("[verbose] Stream mapping:")).size(), sources.size())
            << verbose.err.toStdString();
        // Every extra line must be one that --verbose shows, by level or as part of the stream
        // mapping.
        for (const QString& l : shown)
            EXPECT_TRUE(shownLine.match(l).hasMatch())
                << "not a line --verbose shows: " << l.toStdString();
    }

    // The log is appended to what the file holds, and has more detail than --verbose.
    const QString logFile = tempPath(QStringLiteral("convert.log"));
    {
        QFile f(logFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Text already in the file, to show that the log is appended rather than overwritten.
        f.write("earlier run\n");
    }
    const CliRun logged = convert(QStringList{QStringLiteral("--log"), logFile} + failing);
    // With --log but no --verbose, the engine's lines go only to the file, and stderr keeps just
    // the failure lines.
    EXPECT_EQ(logLines(logged), QStringList()) << "the log goes to the file only";
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("earlier run\n"))) << text.left(200).toStdString();
    const QStringList written = text.split(QLatin1Char('\n'));
    // The file also holds one encoder complaint per source.
    EXPECT_EQ(encoderComplaints(written), sources.size()) << text.toStdString();
    // Unlike stderr under --verbose, the file keeps [verbose] lines beyond the stream mapping.
    EXPECT_FALSE(written.filter(QRegularExpression(QStringLiteral("^\\[verbose\\] "))).isEmpty())
        << text.toStdString();
}

} // namespace
