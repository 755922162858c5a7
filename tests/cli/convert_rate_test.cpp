// Constant quality and fit to size through zelvo-convert on sources made for the test:
// every file written stays under its target and near it, or the job fails saying what
// would fit; a better quality gives a larger file that is closer to the source.
#include "cli_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace zelvo::test;

namespace {

// Small pictures with motion and a tone: quick to encode, not trivially compressible.
QString makeClip(const QString& folder, int seconds)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip%1.mkv").arg(seconds));
    if (QFileInfo::exists(path))
        return path;
    const ToolRun r = runFfmpeg(
        {"-v", "error", "-y", "-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds), "-f", "lavfi",
         "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "libx264",
         "-preset", "ultrafast", "-qp", "12", "-c:a", "aac", "-shortest", path});
    return r.ok ? path : QString();
}

// SSIM of the output's pictures against the source's, both from their first picture.
double ssimAgainst(const QString& output, const QString& source)
{
    const ToolRun r = runFfmpeg({"-i", output, "-i", source, "-lavfi",
                                 "[0:v]setpts=PTS-STARTPTS[o];[1:v]setpts=PTS-STARTPTS[s];"
                                 "[o][s]ssim",
                                 "-f", "null", "-"});
    const auto m = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(r.err);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The profile's picture kept at the source's size and rate, so sizes and SSIM compare.
const QStringList kSmallPicture = {"--param", "paraVideoSize=320x240", "--param",
                                   "paraFrameRate=25"};

class ConvertRateTest : public CliTest {
protected:
    QString clip(int seconds)
    {
        const QString path = makeClip(tempPath(QString()), seconds);
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg could not make the source";
        return path;
    }
};

} // namespace

// Slow: two passes and retries of 10 s and 60 s clips.
TEST_F(ConvertRateTest, TargetSizesAreMetOrRefusedWithWhatWouldFit)
{
    struct Row {
        const char* profile; // 403: H.264 MP4, 402: MPEG-4 MP4
        int seconds;
        const char* target;
        qint64 bytes;
        bool fits;
        const char* reason; // part of the refusal
    };
    const Row rows[] = {
        {"403", 10, "1M", 1000000, true, nullptr},
        {"403", 10, "600k", 600000, true, nullptr},
        {"402", 10, "1500000", 1500000, true, nullptr},
        {"403", 60, "3M", 3000000, true, nullptr},
        {"403", 60, "8M", 8000000, true, nullptr},
        // The picture needs more than the target leaves after the audio: a smaller frame
        // or a shorter clip is named.
        {"403", 10, "220k", 220000, false, "it would fit a frame size of"},
        // The audio alone is over the target.
        {"403", 60, "900k", 900000, false, "cannot hold the audio alone"},
    };
    const QString passLogs = tempPath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(passLogs));
    wrapper_ = {QStringLiteral("env"), QStringLiteral("TMPDIR=") + passLogs};
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 s to %2 with %3")
                         .arg(row.seconds)
                         .arg(row.target, row.profile)
                         .toStdString());
        const QString source = clip(row.seconds);
        QDir(outDir()).removeRecursively();
        const CliRun r =
            convert(QStringList{"-p", row.profile, "--target-size", row.target} + kSmallPicture +
                    QStringList{source});
        ASSERT_TRUE(r.finished);
        const QStringList written =
            QDir(outDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (!row.fits) {
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String(row.reason))) << r.err.toStdString();
            EXPECT_TRUE(written.isEmpty()) << written.join(' ').toStdString();
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_EQ(r.donePaths().size(), 1) << r.out.toStdString();
        const QString output = r.donePaths().first();
        EXPECT_EQ(written, QStringList{QFileInfo(output).fileName()});
        const qint64 size = QFileInfo(output).size();
        EXPECT_LE(size, row.bytes);
        EXPECT_GE(size, row.bytes * 85 / 100);
        const ProbedFile probed = probeFile(output);
        ASSERT_TRUE(probed.ok) << probed.error.toStdString();
        EXPECT_EQ(probed.ofType("video").size(), 1);
        EXPECT_EQ(probed.ofType("audio").size(), 1);
        EXPECT_NEAR(probed.ofType("video").first().end - probed.origin(), row.seconds, 0.5);
        const ToolRun decoded = decodeAll(output);
        EXPECT_TRUE(decoded.ok && decoded.err.trimmed().isEmpty()) << decoded.err.toStdString();
    }
    // The passes' statistics went with their jobs.
    EXPECT_TRUE(QDir(passLogs).isEmpty())
        << QDir(passLogs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
}

TEST_F(ConvertRateTest, TargetSizeOfATrimmedPartCountsItsLengthOnly)
{
    const QString source = clip(60);
    const CliRun r = convert(QStringList{"-p", "403", "--target-size", "500k", "--start", "20",
                                         "--length", "5"} +
                             kSmallPicture + QStringList{source});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const qint64 size = QFileInfo(r.donePaths().value(0)).size();
    EXPECT_LE(size, 500000);
    EXPECT_GE(size, 500000 * 85 / 100);
}

TEST_F(ConvertRateTest, LowerQualityNumbersGiveLargerFilesCloserToTheSource)
{
    struct Row {
        const char* profile;
        const char* better;
        const char* worse;
    };
    const Row rows[] = {{"403", "18", "30"}, {"402", "3", "12"}};
    const QString source = clip(10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.profile);
        qint64 size[2] = {0, 0};
        double ssim[2] = {0, 0};
        int i = 0;
        for (const char* quality : {row.better, row.worse}) {
            const QString folder = tempPath(QStringLiteral("q%1-%2").arg(row.profile, quality));
            const CliRun r = run(QStringList{"-o", folder, "-p", row.profile, "--quality", quality} +
                                 kSmallPicture + QStringList{source});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QString output = r.donePaths().value(0);
            size[i] = QFileInfo(output).size();
            ssim[i] = ssimAgainst(output, source);
            ++i;
        }
        EXPECT_GT(size[0], size[1] * 5 / 4);
        EXPECT_GT(ssim[0], ssim[1]);
        EXPECT_GT(ssim[1], 0.5); // measured at all
    }
}

TEST_F(ConvertRateTest, UnusableQualityAndSizeAreRefusedBeforeConverting)
{
    const QString source = clip(10);
    struct Row {
        QStringList args;
        const char* message;
    };
    const Row rows[] = {
        {{"-p", "403", "--quality", "52"}, "libx264 takes a quality (crf) from 0 (best) to 51"},
        {{"-p", "402", "--quality", "1"}, "mpeg4 takes a quality (qscale) from 2 (best) to 31"},
        {{"-p", "403", "--quality", "high"}, "--quality: expected a whole number"},
        {{"-p", "500", "--quality", "20"}, "has no constant quality"},
        {{"-p", "403", "--target-size", "25X"}, "\"25X\" is not a usable size"},
        {{"-p", "403", "--target-size", "0"}, "it must be more than 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const CliRun r = convert(row.args + QStringList{source});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(row.message))) << r.err.toStdString();
        EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}
