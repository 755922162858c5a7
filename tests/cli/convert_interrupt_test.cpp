// Ctrl+C and SIGTERM end a run at any stage: status 130 within two seconds of the
// signal, and nothing of the run is left in the output folder.
#include "cli_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvo::test;

namespace {

constexpr int kBatchSize = 300;
constexpr qint64 kExitLimitMs = 2000;
constexpr int kTriggerTimeoutMs = 60000;

enum class Stage { Queueing, Converting };

struct InterruptCase {
    const char* name;
    Stage stage;
    int signal;
    int count; // sent back to back: a second request must not hold up the exit
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

const InterruptCase kCases[] = {
    {"SigintWhileQueueing", Stage::Queueing, SIGINT, 1},
    {"SigtermWhileQueueing", Stage::Queueing, SIGTERM, 1},
    {"TwoSigintsWhileQueueing", Stage::Queueing, SIGINT, 2},
    {"SigintWhileConverting", Stage::Converting, SIGINT, 1},
    {"SigtermWhileConverting", Stage::Converting, SIGTERM, 1},
    {"TwoSigtermsWhileConverting", Stage::Converting, SIGTERM, 2},
};

// Whether the process has a file below folder open: it is probing or queueing them.
bool holdsFileBelow(qint64 pid, const QString& folder)
{
    const QString prefix = folder + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget().startsWith(prefix))
            return true;
    return false;
}

// Each source is named once on stderr, as interrupted, whether it was queued or not.
void expectEachReportedInterrupted(const CliRun& r, const QStringList& sources)
{
    const QStringList lines = r.errLines();
    QSet<QString> expected;
    for (const QString& s : sources)
        expected.insert(QStringLiteral("zelvo-convert: ") + s + QStringLiteral(": interrupted"));
    EXPECT_EQ(lines.size(), sources.size()) << r.err.toStdString();
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), expected) << r.err.toStdString();
}

// Nothing at all, hidden leftovers (a temporary name, say) included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Signals the running converter count times and waits for its end.
CliRun interrupt(QProcess& p, int signal, int count, QByteArray out, qint64* exitMs)
{
    QElapsedTimer exit;
    exit.start();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(::kill(pid_t(p.processId()), signal), 0);
    const bool ended = p.waitForFinished(30000);
    *exitMs = exit.elapsed();
    out += p.readAllStandardOutput();
    const CliRun r{ended && p.exitStatus() == QProcess::NormalExit, p.exitCode(),
                   QString::fromUtf8(out), QString::fromUtf8(p.readAllStandardError())};
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    return r;
}

class Interrupt : public CliTest, public ::testing::WithParamInterface<InterruptCase> {
protected:
    static void SetUpTestSuite()
    {
        sources_ = std::make_unique<QTemporaryDir>();
        if (!sources_->isValid())
            return;
        // Long enough that no signal comes after the conversion's end.
        QProcess gen;
        gen.start(QStringLiteral("ffmpeg"),
                  {"-v", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=25:duration=60", "-c:v", "mpeg4", "-q:v", "10",
                   sources_->filePath(QStringLiteral("long.mp4"))});
        if (!gen.waitForFinished(120000) || gen.exitCode() != 0)
            return;
        // Every copy is probed and queued before the batch starts; that takes a while.
        const QString clip = fixture(QStringLiteral("av.mp4"));
        QDir().mkpath(sources_->filePath(QStringLiteral("batch")));
        for (int i = 0; i < kBatchSize; ++i)
            if (!QFile::copy(clip, batchFile(i)))
                return;
        ready_ = true;
    }
    static void TearDownTestSuite() { sources_.reset(); }

    static QString batchFolder()
    {
        return QFileInfo(sources_->filePath(QStringLiteral("batch"))).canonicalFilePath();
    }
    static QString batchFile(int i)
    {
        return sources_->filePath(
            QStringLiteral("batch/clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    }

    static std::unique_ptr<QTemporaryDir> sources_;
    static bool ready_;
};

std::unique_ptr<QTemporaryDir> Interrupt::sources_;
bool Interrupt::ready_ = false;

TEST_P(Interrupt, EndsWith130SoonAndLeavesNothingBehind)
{
    ASSERT_TRUE(ready_) << "the sources could not be made";
    const InterruptCase& c = GetParam();
    QStringList sources;
    if (c.stage == Stage::Queueing) {
        for (int i = 0; i < kBatchSize; ++i)
            sources << batchFile(i);
    } else {
        // The second file is queued when the first is broken off: its output goes too.
        sources << sources_->filePath(QStringLiteral("long.mp4"))
                << fixture(QStringLiteral("av.mp4"));
    }

    QProcess p;
    ASSERT_TRUE(start(
        p, QStringList{QStringLiteral("-o"), outDir(), QStringLiteral("-p"), QStringLiteral("0")} +
               sources));
    const qint64 pid = p.processId();
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    if (c.stage == Stage::Queueing) {
        // The first source open means queueing has begun.
        while (!holdsFileBelow(pid, batchFolder()) && waited.elapsed() < kTriggerTimeoutMs)
            ASSERT_FALSE(p.waitForFinished(1)) << p.readAllStandardError().toStdString();
    } else {
        // The first progress line shows the long file is being converted.
        while (!out.contains('%') && waited.elapsed() < kTriggerTimeoutMs) {
            ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
            if (p.waitForReadyRead(1000))
                out += p.readAllStandardOutput();
        }
    }
    ASSERT_LT(waited.elapsed(), kTriggerTimeoutMs) << "the stage to interrupt was not seen";

    qint64 exitMs = 0;
    const CliRun r = interrupt(p, c.signal, c.count, out, &exitMs);
    RecordProperty("exit_ms", int(exitMs));
    ASSERT_TRUE(r.finished) << "no normal exit after the signal, " << exitMs << " ms";
    EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
    EXPECT_LT(exitMs, kExitLimitMs);
    EXPECT_EQ(entriesOf(outDir()), QStringList()) << r.err.toStdString();
    EXPECT_EQ(r.donePaths(), QStringList());
    expectEachReportedInterrupted(r, sources);
    if (c.stage == Stage::Queueing) {
        // Nothing was converted or even started: the signal came while queueing.
        EXPECT_EQ(r.out, QString()) << "stdout: " << r.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, Interrupt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

using InterruptStuck = CliTest;

// A run stuck in a write to a reader that stopped reading its stderr does not hold up
// the exit, and the output of the file queued before goes as well.
TEST_F(InterruptStuck, AStalledStderrReaderDoesNotHoldUpTheExit)
{
    const QString pipe = tempPath(QStringLiteral("stderr"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int reader =
        ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    // A small pipe fills with a few reports; the rest wait for a read that never comes.
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    QStringList sources = {fixture(QStringLiteral("av.mp4"))};
    const QString missing = tempPath(QStringLiteral("missing_") + QString(150, QLatin1Char('x')));
    for (int i = 0; i < 400; ++i) // well past even a default 64 KiB pipe
        sources << missing + QStringLiteral("_%1.mp4").arg(i);
    const int report = int(
        (QStringLiteral("zelvo-convert: ") + sources.last() + QStringLiteral(": no such file\n"))
            .toUtf8()
            .size());
    QProcess p;
    p.setStandardErrorFile(pipe);
    ASSERT_TRUE(start(
        p, QStringList{QStringLiteral("-o"), outDir(), QStringLiteral("-p"), QStringLiteral("0")} +
               sources));
    // Full but for less than a report: the converter is held in its next write.
    int queued = 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kTriggerTimeoutMs &&
           (::ioctl(reader, FIONREAD, &queued) != 0 || queued <= capacity - report))
        ASSERT_FALSE(p.waitForFinished(1)) << "ended before its stderr filled";
    ASSERT_GT(queued, capacity - report) << "stderr never filled";

    qint64 exitMs = 0;
    const CliRun r = interrupt(p, SIGINT, 1, {}, &exitMs);
    RecordProperty("exit_ms", int(exitMs));
    ASSERT_TRUE(r.finished) << "no normal exit after the signal, " << exitMs << " ms";
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_LT(exitMs, kExitLimitMs);
    EXPECT_EQ(entriesOf(outDir()), QStringList());
}

} // namespace
