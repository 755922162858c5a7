// Where outputs land when things go wrong around them: converters racing for one name,
// a run killed at any moment, more files than the open-files limit, a symbolic link at
// the planned name.
#include "cli_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>

using namespace zelvo::test;

namespace {

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool makeSource(const QString& path, const QString& video, double seconds)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QString("%1:d=%2").arg(video).arg(seconds), "-f", "lavfi", "-i",
                       QString("sine=f=440:d=%1").arg(seconds), "-c:v", "mpeg4", "-c:a", "aac",
                       "-shortest", path});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Decodes the whole file; its length in seconds, or -1 when it does not decode.
double decodedSeconds(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                        "default=nw=1:nk=1", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    if (!decode.waitForFinished(60000) || decode.exitCode() != 0)
        return -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

class CliOutputs : public CliTest {};

// Two converters started together, each with a source named clip.mp4, into one folder:
// both results are there, under different names, each with its own content.
TEST_F(CliOutputs, TwoConvertersNeverShareAName)
{
    ASSERT_TRUE(QDir().mkpath(tempPath("a")) && QDir().mkpath(tempPath("b")));
    const QString a = tempPath("a/clip.mp4"), b = tempPath("b/clip.mp4");
    ASSERT_TRUE(makeSource(a, "testsrc=s=160x120:r=25", 0.4));
    ASSERT_TRUE(makeSource(b, "testsrc=s=160x120:r=25", 0.8));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QString out = tempPath(QString("race%1").arg(round));
        QProcess first, second;
        const QStringList common = {"-p", "0", "-o", out};
        ASSERT_TRUE(start(first, common + QStringList{a}));
        ASSERT_TRUE(start(second, common + QStringList{b}));
        ASSERT_TRUE(first.waitForFinished(60000) && second.waitForFinished(60000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        const QString doneA = QString::fromUtf8(first.readAllStandardOutput()).section("done: ", 1).trimmed();
        const QString doneB = QString::fromUtf8(second.readAllStandardOutput()).section("done: ", 1).trimmed();
        EXPECT_NE(doneA, doneB);
        EXPECT_EQ(filesIn(out), (QStringList{"clip_(new).mp4", "clip_(new_1).mp4"}));
        EXPECT_NEAR(decodedSeconds(doneA), 0.4, 0.05) << doneA.toStdString();
        EXPECT_NEAR(decodedSeconds(doneB), 0.8, 0.05) << doneB.toStdString();
    }
}

// SIGKILL at any moment: the final name holds a whole file or nothing, and the next run
// into the folder removes what the killed one left.
TEST_F(CliOutputs, KilledRunLeavesNoBrokenFileUnderTheFinalName)
{
    const QString source = tempPath("long.mp4");
    ASSERT_TRUE(makeSource(source, "testsrc=s=320x240:r=25", 8.0));
    const QString finalName = outDir() + "/long_(new).mp4";
    // Milliseconds after the start, from before the probe to after the end.
    for (int after : {0, 60, 250, 700, 1500, 4000}) {
        SCOPED_TRACE(after);
        QDir(outDir()).removeRecursively();
        QProcess p;
        ASSERT_TRUE(start(p, {"-p", "0", "-o", outDir(), source}));
        QThread::msleep(after);
        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(10000));
        if (QFileInfo::exists(finalName)) {
            EXPECT_NEAR(decodedSeconds(finalName), 8.0, 0.1) << "a whole file or none";
        }
        for (const QString& name : filesIn(outDir()))
            EXPECT_TRUE(name == "long_(new).mp4" || name.contains(".zelvo-part.")) << name.toStdString();
    }
    // The next run cleans up and converts.
    const CliRun again = convert({"-p", "0", source});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    for (const QString& name : filesIn(outDir()))
        EXPECT_FALSE(name.contains(".zelvo-part.")) << name.toStdString();
}

// Queued jobs hold no file open: a thousand files convert with 256 descriptors.
TEST_F(CliOutputs, ThousandFilesWithinTheOpenFilesLimit)
{
    const QString tone = tempPath("tone.wav");
    QProcess gen;
    gen.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.05:r=8000", tone});
    ASSERT_TRUE(gen.waitForFinished(30000) && gen.exitCode() == 0);
    ASSERT_TRUE(QDir().mkpath(tempPath("many")));
    QStringList files;
    for (int i = 0; i < 1000; ++i) {
        const QString name = tempPath(QString("many/t%1.wav").arg(i, 4, 10, QChar('0')));
        ASSERT_TRUE(QFile::link(tone, name));
        files << name;
    }
    QFile list(tempPath("run.sh"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("ulimit -n 256 && exec \"$@\"\n");
    list.close();
    wrapper_ = {"sh", tempPath("run.sh")};
    const CliRun r = convert(QStringList{"-p", "504"} + files);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).toStdString();
    EXPECT_EQ(r.donePaths().size(), 1000);
    EXPECT_EQ(filesIn(outDir()).size(), 1000u);
}

// A symbolic link at the planned name, pointing out of the folder to nothing: it is not
// followed or replaced; the output takes the next name.
TEST_F(CliOutputs, SymbolicLinkAtTheOutputNameIsLeftAlone)
{
    ASSERT_TRUE(QDir().mkpath(outDir()));
    const QString outside = tempPath("outside.mp4");
    ASSERT_TRUE(QFile::link(outside, outDir() + "/av_(new).mp4"));
    const CliRun r = convert({"-p", "0", fixture("av.mp4")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.donePaths(), QStringList{outDir() + "/av_(new_1).mp4"});
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo(outDir() + "/av_(new).mp4").isSymLink());
}

} // namespace

namespace {

// Names as a user types them, relative to the folder the converter runs in: a colon does
// not make a protocol of them, and --info names a missing file once.
TEST_F(CliOutputs, RelativeNamesWithAColonAreLocalFiles)
{
    const QString here = tempPath("here");
    ASSERT_TRUE(QDir().mkpath(here));
    ASSERT_TRUE(QFile::copy(fixture("av.mp4"), here + "/Re:Zero.mp4"));
    QFile script(tempPath("in-here.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("cd \"$1\" && shift && exec \"$@\"\n");
    script.close();
    wrapper_ = {"sh", tempPath("in-here.sh"), here};

    const CliRun converted = convert({"-p", "0", "Re:Zero.mp4"});
    ASSERT_TRUE(converted.finished);
    EXPECT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    EXPECT_EQ(converted.donePaths(), QStringList{outDir() + "/Re:Zero_(new).mp4"});
    EXPECT_GT(decodedSeconds(outDir() + "/Re:Zero_(new).mp4"), 0.5);

    const CliRun info = run({"--info", "Re:Zero.mp4"});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("Video")) << info.out.toStdString();
    const CliRun missing = run({"--info", "concat:Re:Zero.mp4|Re:Zero.mp4"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.errLines(),
              QStringList{"zelvo-convert: concat:Re:Zero.mp4|Re:Zero.mp4: No such file or directory"});
}

} // namespace
