/*
 * Runs external programs (ffprobe, ffmpeg and the converter under test) as child processes and
 * turns what they print into values tests can check. runTool is the shared start, wait and collect
 * path for the tool helpers. probe parses ffprobe's JSON into a ProbedFile of ProbedStreams, then
 * folds each packet's time into its stream's first time stamp, end and packet count.
 * CliTest::start and startConverterIn both point the converter's XDG config and cache folders at a
 * private directory and remove the display variables before starting it. CliTest::SetUp must have
 * created that config directory before run, start or convert is called.
 */
#include "cli_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

namespace zelvo::test {

namespace {

// Two minutes. runTool and CliTest::run both wait this long, then kill the child and report a
// timeout.
constexpr int kRunTimeoutMs = 120000;

// ok is true only for a normal exit with code 0. err holds either the program's stderr or a
// one-line reason why it did not start or did not finish.
struct ToolResult {
    bool ok = false;
    QByteArray out;
    QString err;
};

// Blocks until the program exits, and reads stdout and stderr only afterwards. If the program
// fails to start or times out, out stays empty and ok stays false.
ToolResult runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ToolResult r;
    if (!p.waitForStarted()) {
        r.err = program + QStringLiteral(" did not start");
        return r;
    }
    if (!p.waitForFinished(kRunTimeoutMs)) {
        // After kill, the second wait lets the killed process end before the QProcess goes out of
        // scope.
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(" timed out");
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

// ffprobe writes packet times as JSON strings. A missing value, or any text that is not a number,
// sets *ok to false and returns 0, so callers can tell an absent time from a real 0.
double seconds(const QJsonValue& v, bool* ok)
{
    const QString s = v.toString();
    bool good = false;
    const double d = s.toDouble(&good);
    *ok = good;
    return good ? d : 0.0;
}

// Parses "num/den" as ffprobe writes r_frame_rate, e.g. "30000/1001" gives 29.97. Text without
// exactly one slash, or with a zero or negative denominator such as "0/0", gives 0.
double rational(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return 0.0;
    const double den = parts[1].toDouble();
    return den > 0 ? parts[0].toDouble() / den : 0.0;
}

// Strips one trailing '\r' from each line so that CRLF output splits the same way as LF output.
// Lines left empty are then removed, including the one after a final newline.
QStringList nonEmptyLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    lines.removeAll(QString());
    return lines;
}

} // namespace

QStringList CliRun::errLines() const
{
    return nonEmptyLines(err);
}

// "done: " is six characters, so mid(6) keeps just the path.
QStringList CliRun::donePaths() const
{
    QStringList paths;
    // Progress on a pipe comes as plain lines; take only the "done:" ones.
    for (const QString& line : nonEmptyLines(out))
        if (line.startsWith(QStringLiteral("done: ")))
            paths << line.mid(6);
    return paths;
}

QList<ProbedStream> ProbedFile::ofType(const QString& type) const
{
    QList<ProbedStream> result;
    for (const ProbedStream& s : streams)
        if (s.type == type)
            result << s;
    return result;
}

// Only video and audio streams with at least one packet take part. With none, the result is 0. A
// negative earliest time is clamped: audio starting at -0.021 and video at 0 gives 0.
double ProbedFile::origin() const
{
    double first = std::numeric_limits<double>::max();
    for (const ProbedStream& s : streams)
        if (s.packets > 0 && (s.type == QLatin1String("video") || s.type == QLatin1String("audio")))
            first = std::min(first, s.firstPts);
    return first == std::numeric_limits<double>::max() ? 0.0 : std::max(0.0, first);
}

// Both tools are looked up on PATH. Without either one, CliTest::SetUp and the shared sources skip
// their work.
bool probeToolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

namespace {

// Fills a ProbedFile from one ffprobe run that lists the format, the streams and every packet's
// stream, time and duration. On a tool failure only error is set and ok stays false.
ProbedFile probe(const QString& path, bool fillTimes)
{
    ProbedFile file;
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-of"),
                     QStringLiteral("json"),
                     QStringLiteral("-show_format"),
                     QStringLiteral("-show_streams"),
                     QStringLiteral("-show_entries"),
                     QStringLiteral("packet=stream_index,pts_time,duration_time"),
                     path};
    // Input options must come before the input path, so "+genpts" is put at the front of the
    // argument list.
    if (fillTimes)
        args = QStringList{QStringLiteral("-fflags"), QStringLiteral("+genpts")} + args;
    const ToolResult r = runTool(QStringLiteral("ffprobe"), args);
    if (!r.ok) {
        file.error = QStringLiteral("ffprobe failed: ") + r.err.trimmed();
        return file;
    }
    // Output that does not parse gives an empty object, so ok still ends up true but with no
    // streams.
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    file.formatName = format.value(QStringLiteral("format_name")).toString();
    file.majorBrand = format.value(QStringLiteral("tags"))
                          .toObject()
                          .value(QStringLiteral("major_brand"))
                          .toString();
    for (const QJsonValue& v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject o = v.toObject();
        ProbedStream s;
        s.type = o.value(QStringLiteral("codec_type")).toString();
        s.codec = o.value(QStringLiteral("codec_name")).toString();
        s.width = o.value(QStringLiteral("width")).toInt();
        s.height = o.value(QStringLiteral("height")).toInt();
        // ffprobe writes sample_rate as a JSON string, so it goes through toString before toInt. A
        // missing rate gives 0.
        s.sampleRate = o.value(QStringLiteral("sample_rate")).toString().toInt();
        s.channels = o.value(QStringLiteral("channels")).toInt();
        s.profile = o.value(QStringLiteral("profile")).toString();
        s.level = o.value(QStringLiteral("level")).toInt();
        s.hasBFrames = o.value(QStringLiteral("has_b_frames")).toInt();
        s.sampleAspect = o.value(QStringLiteral("sample_aspect_ratio")).toString();
        s.displayAspect = o.value(QStringLiteral("display_aspect_ratio")).toString();
        s.frameRate = rational(o.value(QStringLiteral("r_frame_rate")).toString());
        // bit_rate is also a string. A stream without one gets 0.
        s.bitRate = o.value(QStringLiteral("bit_rate")).toString().toLongLong();
        for (const QJsonValue& side : o.value(QStringLiteral("side_data_list")).toArray()) {
            const QJsonObject d = side.toObject();
            if (d.value(QStringLiteral("side_data_type")).toString() ==
                QLatin1String("CPB properties"))
                s.maxBitRate = d.value(QStringLiteral("max_bitrate")).toVariant().toLongLong();
        }
        file.streams << s;
    }
    for (const QJsonValue& v : root.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject o = v.toObject();
        // The default of -1 means a packet without a stream index is skipped by the bounds check
        // below.
        const int index = o.value(QStringLiteral("stream_index")).toInt(-1);
        bool hasPts = false;
        bool hasDuration = false;
        const double pts = seconds(o.value(QStringLiteral("pts_time")), &hasPts);
        double duration = seconds(o.value(QStringLiteral("duration_time")), &hasDuration);
        // Packets without a time stamp, or naming a stream that is not in the list, do not count.
        if (index < 0 || index >= file.streams.size() || !hasPts)
            continue;
        ProbedStream& s = file.streams[index];
        // A stream whose frame rate parsed to 0 keeps a duration of 0 here, even with fillTimes.
        if (fillTimes && !hasDuration && s.frameRate > 0)
            duration = 1.0 / s.frameRate;
        // The packets == 0 test seeds the first time and the end from the first packet, so the
        // zero defaults never win over negative time stamps. Packets at 0.00 and 0.04, each 0.04 s
        // long, give firstPts 0, end 0.08, lastPacket 0.04 and packets 2.
        if (s.packets == 0 || pts < s.firstPts)
            s.firstPts = pts;
        // With >=, the later of two packets that end at the same time sets lastPacket.
        if (s.packets == 0 || pts + duration >= s.end) {
            s.end = pts + duration;
            s.lastPacket = duration;
        }
        ++s.packets;
    }
    file.ok = true;
    return file;
}

} // namespace

ProbedFile probeFile(const QString& path)
{
    return probe(path, false);
}

ProbedFile probeFileFilled(const QString& path)
{
    return probe(path, true);
}

// ffmpeg writes one gray byte per pixel, so a good frame is exactly width * height bytes. The
// product is taken in qsizetype to keep it out of int range. Any other size returns an empty
// array.
QByteArray firstFrameLuma(const QString& path, int width, int height)
{
    const ToolResult r =
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                 QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                 QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                 QStringLiteral("-")});
    if (!r.ok || r.out.size() != qsizetype(width) * height)
        return QByteArray();
    return r.out;
}

ToolRun runFfmpeg(const QStringList& args)
{
    const ToolResult r = runTool(QStringLiteral("ffmpeg"), args);
    return ToolRun{r.ok, r.out, r.err};
}

// The '?' in "0:v?" and "0:a?" lets a file without video, or without audio, map nothing instead of
// failing. The null muxer discards everything that was decoded.
ToolRun decodeAll(const QString& path, int pictureIndex)
{
    QStringList args{QStringLiteral("-v"),   QStringLiteral("error"),
                     QStringLiteral("-i"),   path,
                     QStringLiteral("-map"), QStringLiteral("0:v?"),
                     QStringLiteral("-map"), QStringLiteral("0:a?"),
                     QStringLiteral("-f"),   QStringLiteral("null"),
                     QStringLiteral("-")};
    // A second output of the same run, so that the file is read and decoded once.
    if (pictureIndex >= 0)
        args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-vf")
             << QStringLiteral("select=eq(n\\,%1)").arg(pictureIndex) << QStringLiteral("-fps_mode")
             << QStringLiteral("passthrough") << QStringLiteral("-frames:v") << QStringLiteral("1")
             << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
             << QStringLiteral("gray") << QStringLiteral("pipe:1");
    return runFfmpeg(args);
}

// Config and cache both go under home/config, and settings go to home/settings.ini. Returns false
// if the folder cannot be made or the program does not start. The caller waits for it to finish
// and reads its output.
bool startConverterIn(QProcess& p, const QString& home, const QStringList& args)
{
    const QDir dir(home);
    const QString config = dir.filePath(QStringLiteral("config"));
    if (!QDir().mkpath(config))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), config);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(
        QStringLiteral(ZELVO_CONVERT),
        QStringList{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings.ini"))} +
            args);
    return p.waitForStarted();
}

// GTEST_SKIP returns from SetUp, and GoogleTest then skips the test body, so later steps may
// assume both tools exist.
void CliTest::SetUp()
{
    if (!probeToolsPresent())
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to inspect the converter's output";
    // start points XDG_CONFIG_HOME and XDG_CACHE_HOME at this folder, so it must exist before the
    // converter runs.
    ASSERT_TRUE(tmp_.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("config"))));
}

bool CliTest::start(QProcess& p, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing outside the test folder is read or written, and no display is needed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    // takeFirst makes the wrapper's first word the program, or the converter itself when wrapper_
    // is empty. Everything else becomes its arguments, in order.
    QStringList command = wrapper_;
    command << QStringLiteral(ZELVO_CONVERT) << QStringLiteral("--settings")
            << tmp_.filePath(QStringLiteral("settings.ini"));
    command += args;
    p.start(command.takeFirst(), command);
    return p.waitForStarted();
}

// On a start failure or a timeout the test is marked failed but keeps going. finished then stays
// false and exitCode stays -1, while whatever output was written is still collected.
CliRun CliTest::run(const QStringList& args)
{
    QProcess p;
    CliRun r;
    if (!start(p, args)) {
        ADD_FAILURE() << "zelvo-convert did not start: " << ZELVO_CONVERT;
        return r;
    }
    if (!p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "zelvo-convert did not finish: " << args.join(' ').toStdString();
    } else {
        r.finished = p.exitStatus() == QProcess::NormalExit;
        r.exitCode = p.exitCode();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

CliRun CliTest::convert(const QStringList& args)
{
    // "-o" and the output folder are put before the caller's arguments.
    return run(QStringList{QStringLiteral("-o"), outDir()} + args);
}

QString CliTest::fixture(const QString& name)
{
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/") + name;
}

QString CliTest::cliFixture(const QString& name)
{
    return QStringLiteral(CLI_TEST_DATA_DIR "/") + name;
}

// completeBaseName drops only the last suffix, so a source "clip.v2.mp4" with ext "mkv" maps to
// OUTDIR/clip.v2_(new).mkv.
QString CliTest::expectedOutput(const QString& source, const QString& ext) const
{
    return outDir() + QLatin1Char('/') + QFileInfo(source).completeBaseName() +
           QStringLiteral("_(new).") + ext;
}

} // namespace zelvo::test
