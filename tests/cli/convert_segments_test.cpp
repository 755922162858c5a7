// Conversion in pieces through zelvo-convert: a run killed again and again and resumed
// ends with the file a run that was never stopped writes, for about the same work; the
// seams of trimmed, watermarked, rate-changed and two-pass jobs match the job converted
// whole picture for picture and packet time for packet time, in MP4, AVI and Matroska;
// the join waits for every piece and a changed setting starts afresh. Sources are made
// for the tests; ffprobe and ffmpeg inspect the outputs.
#include "cli_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

using namespace zelvo::test;

namespace {

constexpr double kRate = 30000.0 / 1001; // the profiles' 29.97

QString makeClip(const QString& folder, int seconds)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip%1.mp4").arg(seconds));
    const ToolRun r =
        runFfmpeg({"-v",
                   "error",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds),
                   "-f",
                   "lavfi",
                   "-i",
                   QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-g",
                   "50",
                   "-c:a",
                   "aac",
                   "-shortest",
                   path});
    return r.ok ? path : QString();
}

// Processor time of the children waited for so far, seconds.
double childrenCpu()
{
    rusage use{};
    getrusage(RUSAGE_CHILDREN, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct Packet {
    double pts = 0;
    double duration = 0;
};

// A stream's packets ("v" or "a") in presentation order.
QList<Packet> packets(const QString& file, const char* stream)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    p.waitForFinished(60000);
    QList<Packet> list;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QStringList f = line.trimmed().split(',');
        if (f.size() >= 2 && !f[0].isEmpty())
            list.append({f[0].toDouble(), f[1].toDouble()});
    }
    std::sort(list.begin(), list.end(),
              [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    return list;
}

// Per-picture PSNR (average over the planes) of b against a, picture by picture; with
// shift, b's pictures one later than a's.
QList<double> picturePsnr(const QString& a, const QString& b, int shift = 0)
{
    QTemporaryDir dir;
    const QString stats = dir.filePath(QStringLiteral("psnr.log"));
    const QString graph =
        shift == 0 ? QStringLiteral("[0:v][1:v]psnr=stats_file=%1").arg(stats)
                   : QStringLiteral("[1:v]trim=start_frame=%2,setpts=PTS-STARTPTS[b];"
                                    "[0:v]setpts=PTS-STARTPTS[a];[a][b]psnr=stats_file=%1")
                         .arg(stats)
                         .arg(shift);
    runFfmpeg({"-v", "error", "-i", a, "-i", b, "-lavfi", graph, "-f", "null", "-"});
    QFile f(stats);
    QList<double> values;
    if (!f.open(QIODevice::ReadOnly))
        return values;
    static const QRegularExpression avg(QStringLiteral("psnr_avg:(\\S+)"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        const auto m = avg.match(line);
        if (m.hasMatch())
            values << (m.captured(1) == QLatin1String("inf") ? 100.0 : m.captured(1).toDouble());
    }
    return values;
}

class ConvertSegmentsTest : public CliTest {
protected:
    QString clip(int seconds)
    {
        const QString path = makeClip(tempPath(QString()), seconds);
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg could not make the source";
        return path;
    }

    // The one file a run left in folder (hidden work files count as well).
    QString onlyOutput(const QString& folder)
    {
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(names.size(), 1) << names.join(' ').toStdString();
        return names.isEmpty() ? QString() : QDir(folder).filePath(names.first());
    }

    // The journal of the one work folder in folder: pieces recorded as finished.
    int finishedPieces(const QString& folder)
    {
        const QStringList work =
            QDir(folder).entryList({QStringLiteral(".*.zelvo-work")}, QDir::Dirs | QDir::Hidden);
        if (work.size() != 1)
            return 0;
        QFile f(QDir(folder).filePath(work.first() + QStringLiteral("/journal.json")));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return int(QJsonDocument::fromJson(f.readAll())
                       .object()
                       .value(QStringLiteral("finished"))
                       .toObject()
                       .size());
    }

    // The same job converted whole and in pieces: pictures, length, decoding.
    void expectLikeWhole(const QString& whole, const QString& pieces)
    {
        const ProbedFile w = probeFileFilled(whole), p = probeFileFilled(pieces);
        ASSERT_TRUE(w.ok && p.ok) << w.error.toStdString() << p.error.toStdString();
        ASSERT_EQ(w.ofType("video").size(), 1);
        ASSERT_EQ(p.ofType("video").size(), 1);
        const ProbedStream wv = w.ofType("video").first(), pv = p.ofType("video").first();
        EXPECT_LE(std::abs(wv.packets - pv.packets), 1) << wv.packets << " vs " << pv.packets;
        EXPECT_NEAR(pv.end - pv.firstPts, wv.end - wv.firstPts, 1.0 / wv.frameRate);
        EXPECT_EQ(p.ofType("audio").size(), w.ofType("audio").size());
        const ToolRun decoded = decodeAll(pieces);
        EXPECT_TRUE(decoded.ok && decoded.err.trimmed().isEmpty()) << decoded.err.toStdString();
    }
};

} // namespace

// Slow: a minute of H.264 converted four times over.
TEST_F(ConvertSegmentsTest, KilledFiveTimesAndResumedEndsAsTheContinuousJob)
{
    const QString source = clip(60);
    ASSERT_FALSE(source.isEmpty());
    const QStringList job = {"-p", "203", source}; // H.264 320x240 at 29.97
    const QString wholeDir = tempPath("whole"), onceDir = tempPath("once"),
                  killedDir = tempPath("killed");
    ASSERT_EQ(run(QStringList{"-o", wholeDir} + job).exitCode, 0);

    // Processor time varies with what else the machine does: the uninterrupted run is
    // timed before and after the interrupted ones, and their mean is the measure.
    auto uninterrupted = [&](const QString& folder) {
        const double before = childrenCpu();
        const CliRun once = run(QStringList{"--segmented", "-o", folder} + job);
        EXPECT_EQ(once.exitCode, 0) << once.err.toStdString();
        return childrenCpu() - before;
    };
    double onceCpu = uninterrupted(onceDir);
    double cpu = 0;

    // Killed each time one more piece is recorded: five points spread over the run (the
    // pass of the sound and six pieces of video); the third kill lands inside a piece,
    // whose broken-off file must not count.
    cpu = childrenCpu();
    for (int kill = 1; kill <= 5; ++kill) {
        QProcess p;
        ASSERT_TRUE(
            start(p, QStringList{kill == 1 ? "--segmented" : "--resume", "-o", killedDir} + job));
        QElapsedTimer waited;
        waited.start();
        qint64 recorded = 0, pieceMs = 0;
        int seen = finishedPieces(killedDir);
        while (seen < kill && p.state() == QProcess::Running && waited.elapsed() < 120000) {
            p.waitForFinished(5);
            if (const int now = finishedPieces(killedDir); now > seen) {
                pieceMs = waited.elapsed() - recorded;
                recorded = waited.elapsed();
                seen = now;
            }
        }
        if (kill == 3 && pieceMs > 0)
            p.waitForFinished(int(pieceMs / 3)); // a third into the next piece
        ASSERT_EQ(p.state(), QProcess::Running) << "the run ended before its kill " << kill;
        p.kill(); // SIGKILL
        p.waitForFinished();
        EXPECT_GE(finishedPieces(killedDir), kill);
    }
    const CliRun last = run(QStringList{"--resume", "-o", killedDir} + job);
    const double killedCpu = childrenCpu() - cpu;
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString();
    onceCpu = (onceCpu + uninterrupted(tempPath("once-again"))) / 2;
    std::printf("processor time: killed five times and resumed %.2f s, uninterrupted %.2f s "
                "(%.2fx)\n",
                killedCpu, onceCpu, killedCpu / onceCpu);
    EXPECT_LE(killedCpu, 1.3 * onceCpu)
        << "killed and resumed " << killedCpu << " s, uninterrupted " << onceCpu << " s";

    const QString whole = onlyOutput(wholeDir), resumed = onlyOutput(killedDir);
    expectLikeWhole(whole, resumed);
    // At every seam (each ten seconds of output) the picture is where the sound is, and
    // the sound runs on without a gap.
    const QList<Packet> video = packets(resumed, "v"), audio = packets(resumed, "a");
    ASSERT_GT(video.size(), 1700);
    ASSERT_GT(audio.size(), 100);
    const double audioStart = std::max(0.0, audio.first().pts);
    const int perPiece = int(std::lround(10 * kRate));
    for (int seam = perPiece; seam < video.size(); seam += perPiece) {
        for (int i : {seam - 1, seam})
            EXPECT_NEAR(video[i].pts - audioStart, i / kRate, 0.020) << "picture " << i;
    }
    for (int i = 1; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i].pts, audio[i - 1].pts + audio[i - 1].duration, 1.0 / 44100)
            << "sound packet " << i << " at " << audio[i].pts;
}

// Slow: each row converts an 8 s clip whole and in pieces of 2 s.
TEST_F(ConvertSegmentsTest, SeamsMatchTheJobConvertedWhole)
{
    const QString source = clip(8);
    ASSERT_FALSE(source.isEmpty());
    const QStringList sameRate = {"--param", "paraFrameRate=25"};
    struct Row {
        const char* name;
        QStringList args;
    };
    const Row rows[] = {
        {"trim", QStringList{"-p", "203", "--start", "1.3", "--length", "5.5"} + sameRate},
        {"watermark text", QStringList{"-p", "203", "--text", "Seam 12:34", "--font-size", "20",
                                       "--font-color", "white", "--text-pos", "10,10"} +
                               sameRate},
        {"25 to 29.97", {"-p", "0", "--param", "paraVideoSize=320x240"}},
        {"two passes",
         QStringList{"-p", "403", "--param", "paraVideoSize=320x240", "--target-size", "500k"} +
             sameRate},
        // Containers that cannot start before zero, and one that keeps no decode times.
        {"avi", {"-p", "404", "--param", "paraVideoSize=320x240"}},
        {"hevc mkv", {"-p", "3004", "--param", "paraVideoSize=320x240"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name).replace(' ', '_');
        const QString wholeDir = tempPath(name + "-whole"), piecesDir = tempPath(name + "-pieces");
        const CliRun w = run(QStringList{"-o", wholeDir} + row.args + QStringList{source});
        const CliRun p =
            run(QStringList{"--segmented", "-o", piecesDir} + row.args + QStringList{source});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
        const QString whole = onlyOutput(wholeDir), pieces = onlyOutput(piecesDir);
        expectLikeWhole(whole, pieces);
        // Every picture and every sound packet at the time the whole job gives it.
        for (const char* stream : {"v", "a"}) {
            const QList<Packet> a = packets(whole, stream), b = packets(pieces, stream);
            ASSERT_EQ(a.size(), b.size()) << stream;
            for (int i = 0; i < a.size(); ++i)
                ASSERT_DOUBLE_EQ(a[i].pts, b[i].pts) << stream << " packet " << i;
        }
        const QList<double> psnr = picturePsnr(whole, pieces);
        ASSERT_GT(psnr.size(), 100);
        const auto worst = std::min_element(psnr.begin(), psnr.end());
        EXPECT_GT(*worst, 32.0) << "picture " << (worst - psnr.begin());
        // The bar means something: pictures one apart (but for the repeats of a rate
        // change) are told apart by it.
        QList<double> shifted = picturePsnr(whole, whole, 1);
        ASSERT_GT(shifted.size(), 1);
        std::sort(shifted.begin(), shifted.end());
        EXPECT_LT(shifted[shifted.size() / 2], 32.0);
    }
}

TEST_F(ConvertSegmentsTest, JoinWaitsForEveryPieceAndChangedSettingsStartAfresh)
{
    const QString source = clip(8);
    ASSERT_FALSE(source.isEmpty());
    const QStringList job = {"-p", "0", "--param", "paraVideoSize=320x240", "-o", outDir(), source};
    const CliRun plan = run(QStringList{"--plan-segments"} + job);
    ASSERT_EQ(plan.exitCode, 0) << plan.err.toStdString();
    QStringList lines = plan.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6) << plan.out.toStdString(); // the sound, 4 of video, the join
    EXPECT_TRUE(lines.last().contains(" --join ")) << lines.last().toStdString();
    for (int k = 1; k <= 5; ++k)
        EXPECT_TRUE(lines[k - 1].contains(QStringLiteral(" --segment %1 ").arg(k)))
            << lines[k - 1].toStdString();

    // Every piece but the third: the join refuses and names it.
    for (int k : {1, 2, 4, 5})
        ASSERT_EQ(run(QStringList{"--segment", QString::number(k)} + job).exitCode, 0);
    CliRun joined = run(QStringList{"--join"} + job);
    EXPECT_EQ(joined.exitCode, 1);
    EXPECT_TRUE(joined.err.contains("piece 3 of 5 is not finished")) << joined.err.toStdString();
    ASSERT_EQ(run(QStringList{"--segment", "3"} + job).exitCode, 0);
    joined = run(QStringList{"--join"} + job);
    ASSERT_EQ(joined.exitCode, 0) << joined.err.toStdString();
    const QString output = onlyOutput(outDir()); // the work folder went with the join
    EXPECT_TRUE(probeFile(output).ok);

    // Pieces of another bit rate are left where they are: a run at the new rate makes its
    // own and writes what a fresh run at that rate writes.
    const QString changed = tempPath("changed"), fresh = tempPath("fresh");
    const QStringList lower = {"--param", "paraVideoBitRate=300"};
    const QStringList higher = {"--param", "paraVideoBitRate=900"};
    for (int k : {1, 2, 3})
        ASSERT_EQ(run(QStringList{"--segment", QString::number(k), "-p", "0", "-o", changed} +
                      lower + QStringList{source})
                      .exitCode,
                  0);
    ASSERT_EQ(run(QStringList{"--resume", "-p", "0", "-o", changed} + higher + QStringList{source})
                  .exitCode,
              0);
    ASSERT_EQ(run(QStringList{"--segmented", "-p", "0", "-o", fresh} + higher + QStringList{source})
                  .exitCode,
              0);
    QFile a(QDir(changed).filePath("clip8_(new).mp4")), b(onlyOutput(fresh));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll()) << "the run at the new rate used the old pieces";
}
