// Refused runs and files: what the user reads on stderr, the exit status, and that the
// good files of a run still convert.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

using namespace zelvo::test;

namespace {

class CliErrors : public CliTest {
protected:
    // A usage error: status 2, the reason on one line (at most followed by a pointer to
    // --help), and nothing written.
    void expectRefusedRun(const CliRun& r, const QString& outputFolder, const QString& named)
    {
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        const QStringList lines = r.errLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("zelvo-convert: ")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(named)) << lines[0].toStdString();
        for (const QString& more : lines.mid(1))
            EXPECT_TRUE(more.contains(QStringLiteral("--help"))) << "a reason on one line\n"
                                                                 << r.err.toStdString();
        EXPECT_TRUE(r.donePaths().isEmpty());
        EXPECT_TRUE(QDir(outputFolder).entryList(QDir::Files).isEmpty());
    }
};

TEST_F(CliErrors, BadFilesAreNamedOnceEachAndTheGoodFileStillConverts)
{
    const QString missing = tempPath(QStringLiteral("missing.mp4"));
    const QString folder = tempPath(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notMedia = tempPath(QStringLiteral("notes.mp4"));
    {
        QFile f(notMedia);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("These are notes, not a movie.\n").repeated(100));
    }
    const QString good = fixture(QStringLiteral("av.mp4"));

    const CliRun r =
        convert({QStringLiteral("-p"), QStringLiteral("0"), missing, folder, good, notMedia});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << "some files failed";

    const QStringList lines = r.errLines();
    for (const QString& l : lines)
        EXPECT_TRUE(l.startsWith(QStringLiteral("zelvo-convert: "))) << "one line per file\n"
                                                                     << r.err.toStdString();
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
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains(good)) << l.toStdString();

    const QString output = expectedOutput(good, QStringLiteral("mp4"));
    EXPECT_EQ(r.donePaths(), QStringList{output});
    EXPECT_EQ(QDir(outDir()).entryList(QDir::Files), QStringList{QFileInfo(output).fileName()});
    const ProbedFile f = probeFile(output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 240);
    EXPECT_NEAR(video[0].end - f.origin(), 2.0, 1.0 / 25 + 0.001);
    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].codec, QStringLiteral("aac"));
}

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
    const QString folder = file + QStringLiteral("/out");
    expectRefusedRun(run({QStringLiteral("-o"), folder, QStringLiteral("-p"), QStringLiteral("0"),
                          fixture(QStringLiteral("av.mp4"))}),
                     folder, folder);
    EXPECT_EQ(QFileInfo(file).size(), 1);
}

TEST_F(CliErrors, OutputFolderWithoutWritePermissionIsRefused)
{
    if (geteuid() == 0) {
        // Root writes through any permission: run the converter as an unprivileged user,
        // who may use the test folder but not the read-only folder in it.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root without setpriv to drop the privileges";
        wrapper_ = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("--")};
        for (const QString& open : {tmp_.path(), tempPath(QStringLiteral("config"))})
            ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    }
    const QString folder = tempPath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    const CliRun r = run({QStringLiteral("-o"), folder, QStringLiteral("-p"), QStringLiteral("0"),
                          fixture(QStringLiteral("av.mp4"))});
    // Let the temporary folder be removed again.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    expectRefusedRun(r, folder, folder);
}

TEST_F(CliErrors, MissingEncoderFailsTheFileWithTheEncodersName)
{
    const QString source = fixture(QStringLiteral("av.mp4"));
    const CliRun r =
        convert({QStringLiteral("-p"), QStringLiteral("402"), QStringLiteral("--param"),
                 QStringLiteral("paraAudioEncoder=libnothing"), source});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList lines = r.errLines();
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("zelvo-convert: ") + source + QStringLiteral(": ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("libnothing"))) << lines[0].toStdString();
    EXPECT_TRUE(r.donePaths().isEmpty());
    EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files).isEmpty()) << "no broken-off output";
}

} // namespace
