// A text watermark through the real converter on a first start (a fresh home folder, no
// settings): the output has the source's streams, size and length, decodes cleanly and
// shows the text where it was placed, on the first and on later pictures.
#include "cli_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo::test {
namespace {

struct Converted {
    int exitCode = -1;
    QString err;
    QString output;
};

// Runs the converter with HOME set to a folder of its own and nothing else pointing at
// settings, so it starts as for a new user.
Converted convertAsNewUser(const QString& home, const QStringList& args)
{
    Converted c;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZELVO_CONVERT), args);
    if (!p.waitForStarted() || !p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return c;
    }
    c.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    c.err = QString::fromUtf8(p.readAllStandardError());
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QStringLiteral("done: ")))
            c.output = line.mid(6).trimmed();
    return c;
}

TEST(CliEffects, TextWatermarkOnAFirstStartGivesAWholeFileWithTheText)
{
    if (!probeToolsPresent())
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to inspect the converter's output";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString source = QStringLiteral(ZELVO_TEST_DATA_DIR "/av.mp4"); // 320x240, 2 s
    const QStringList common{QStringLiteral("-p"), QStringLiteral("1"), source};
    // Large yellow letters (filled as outlines, where the text is measured once per job),
    // in the top-left quarter; below them the picture is left alone.
    const QStringList text{
        QStringLiteral("--text"),       QStringLiteral("ZV"),     QStringLiteral("--text-pos"),
        QStringLiteral("8,4"),          QStringLiteral("--font"), QStringLiteral("DejaVu Sans"),
        QStringLiteral("--font-size"),  QStringLiteral("60"),     QStringLiteral("--bold"),
        QStringLiteral("--font-color"), QStringLiteral("#FFE040")};

    const QString plainHome = tmp.filePath(QStringLiteral("plain-home"));
    const QString textHome = tmp.filePath(QStringLiteral("text-home"));
    ASSERT_TRUE(QDir().mkpath(plainHome) && QDir().mkpath(textHome));
    const Converted plain = convertAsNewUser(
        plainHome,
        QStringList{QStringLiteral("-o"), tmp.filePath(QStringLiteral("plain"))} + common);
    const Converted marked = convertAsNewUser(
        textHome,
        QStringList{QStringLiteral("-o"), tmp.filePath(QStringLiteral("text"))} + text + common);
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    ASSERT_EQ(marked.exitCode, 0) << marked.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(marked.output)) << marked.output.toStdString();

    // The same streams as without the text: the profile's defaults on a first start.
    const ProbedFile f = probeFile(marked.output);
    const ProbedFile g = probeFile(plain.output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    ASSERT_TRUE(g.ok) << g.error.toStdString();
    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(g.ofType(QStringLiteral("video")).size(), 1);
    EXPECT_EQ(video[0].codec, g.ofType(QStringLiteral("video"))[0].codec);
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 240);
    EXPECT_EQ(video[0].packets, g.ofType(QStringLiteral("video"))[0].packets);
    EXPECT_GE(video[0].packets, 50);
    EXPECT_NEAR(video[0].end - f.origin(), 2.0, 0.04);
    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].codec, g.ofType(QStringLiteral("audio")).value(0).codec);
    EXPECT_NEAR(audio[0].end - f.origin(), 2.0, 0.1);

    // Every picture decodes; the first and the last but one, against the plain run: the
    // letters' area changed, the lower half of the picture did not move much.
    for (const int picture : {0, 48}) {
        SCOPED_TRACE(testing::Message() << "picture " << picture);
        const ToolRun withText = decodeAll(marked.output, picture);
        const ToolRun without = decodeAll(plain.output, picture);
        ASSERT_TRUE(withText.ok && without.ok);
        EXPECT_TRUE(withText.err.isEmpty()) << withText.err.toStdString();
        ASSERT_EQ(withText.out.size(), 320 * 240);
        ASSERT_EQ(without.out.size(), 320 * 240);
        int brighterInText = 0, changedBelow = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const int a = quint8(withText.out[y * 320 + x]);
                const int b = quint8(without.out[y * 320 + x]);
                if (y < 100 && x < 160 && a > 200 && a - b > 40)
                    ++brighterInText;
                if (y >= 140 && std::abs(a - b) > 40)
                    ++changedBelow;
            }
        EXPECT_GT(brighterInText, 800) << "two 80-pixel bold letters";
        // Lossy coding moves a few pixels anyway.
        EXPECT_LT(changedBelow, 32);
    }
}

} // namespace
} // namespace zelvo::test
