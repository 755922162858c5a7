/*
 * Feeds TAVProbe files it cannot read or might misread. These include empty, text, truncated,
 * missing and directory paths, odd local names, special files, a name only a format understands,
 * Unicode paths and randomly damaged copies of the fixtures. BadInputTest gives each test a fresh
 * temporary directory: write puts bytes there and returns the path, and read returns a file's
 * bytes or an empty array. Several cases load a good file and clear the log first. That lets them
 * check that a failed load both leaves the probe empty and logs exactly one error, whose text is
 * also LastErrMsg.
 */
#include "probe_test_support.h"

#include "media/local_names_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>

using namespace zelvo;
using namespace zelvo::test;

namespace {

class BadInputTest : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        // Creating the temporary directory can fail; asserting here stops the test before any
        // write.
        ASSERT_TRUE(dir.isValid());
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // A failed open or short write is reported, but the path is still returned, so the case
        // runs and fails on its own checks.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        // Returns an empty array on failure; callers assert non-empty before using the bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(BadInputTest, UnreadableFilesFailWithTheLibraryText)
{
    const QByteArray ntsc = read(fixture("ntsc.mp4"));
    ASSERT_FALSE(ntsc.isEmpty());
    // A directory carrying a media extension checks that the extension does not decide how the
    // path is treated.
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp4"));
    struct Case {
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {write(QStringLiteral("empty.mp4"), QByteArray()),
         "Invalid data found when processing input"},
        {write(QStringLiteral("notes.mp4"), "Shopping list: milk, bread, tea.\n"),
         "Invalid data found when processing input"},
        // Its index sits at the end, so the first half cannot be read.
        {write(QStringLiteral("half.mp4"), ntsc.left(ntsc.size() / 2)),
         "Invalid data found when processing input"},
        {dir.filePath(QStringLiteral("missing.avi")), "No such file or directory"},
        {dir.filePath(QStringLiteral("папка_🎬/missing.avi")), "No such file or directory"},
        {dir.filePath(QStringLiteral("folder.mp4")), "Is a directory"},
    };
    TAVProbe p;
    for (const Case& c : cases) {
        // A good file is loaded first so each failure must also discard the previous container.
        ASSERT_TRUE(p.LoadFile(fixture("tone.wav")));
        clearLog();
        EXPECT_FALSE(p.LoadFile(c.path)) << c.path.toStdString();
        // The expected message is the path, a colon and space, then the library's reason text.
        const QString expected = c.path + QStringLiteral(": ") + QString::fromLatin1(c.reason);
        EXPECT_EQ(p.LastErrMsg(), expected);
        const auto log = logOf(&p);
        ASSERT_EQ(log.size(), 1u) << c.path.toStdString();
        EXPECT_EQ(log[0].text, expected);
        EXPECT_EQ(log[0].level, llError);
        // The failed load leaves the probe empty, not holding the previous file.
        EXPECT_EQ(p.Container(), nullptr);
        EXPECT_EQ(p.StreamCount(), -1);
        EXPECT_EQ(p.FileSize(), -1);
    }
}

TEST_F(BadInputTest, NamesAreLocalFilesWhateverTheyLookLike)
{
    // TLocalNames builds its names under the temporary directory from the two fixtures; problem()
    // is empty when that setup worked.
    TLocalNames names(dir.path(), fixture("av.mp4"), fixture("tone.wav"));
    ASSERT_EQ(names.problem(), QString());
    for (const TLocalNameCase& c : names.cases()) {
        SCOPED_TRACE(c.name.toStdString());
        TAVProbe p;
        // run gives back the load result and the time the load took.
        const auto [loaded, took] = names.run([&] { return p.LoadFile(c.name); });
        if (c.opens) {
            EXPECT_TRUE(loaded) << p.LastErrMsg().toStdString();
            if (!loaded)
                continue;
            EXPECT_EQ(p.VideoStreamCount(), 1) << "read what a protocol reached, not the file";
            EXPECT_EQ(p.FileSize(), QFileInfo(fixture("av.mp4")).size());
            EXPECT_EQ(p.FileName(), c.name);
            EXPECT_TRUE(p.InfoText().startsWith("File Name: " + c.name + "\r\n"));
            // Another component's container shows the file, not the libraries' form of it.
            TAVProbe attached;
            attached.Attach(p.Container());
            // The attached probe reports an absolute path: a relative name gets the current
            // directory and a slash in front.
            EXPECT_EQ(attached.FileName(), QDir::isAbsolutePath(c.name)
                                               ? c.name
                                               : QDir::currentPath() + "/" + c.name);
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(p.LastErrMsg(), c.name + ": No such file or directory");
        }
    }
    EXPECT_EQ(names.connections(), 0) << "a name reached the network";
}

TEST_F(BadInputTest, FilesThatAreNotRegularAreRefusedAtOnce)
{
    TLocalNames names(dir.path(), fixture("av.mp4"), fixture("tone.wav"));
    ASSERT_EQ(names.problem(), QString());
    for (const TSpecialFileCase& c : names.specials()) {
        // A forced container format does not make them readable either.
        for (const QString& format : {QString(), QStringLiteral("mpegts")}) {
            SCOPED_TRACE(c.name.toStdString() + " " + format.toStdString());
            TAVProbe p;
            ASSERT_TRUE(p.LoadFile(fixture("tone.wav")));
            clearLog();
            const auto [loaded, took] = names.run([&] { return p.LoadFile(c.name, format); });
            EXPECT_FALSE(loaded);
            // The time must stay under 1000 as run measures it, so a special file must not block
            // the load.
            EXPECT_LT(took, 1000);
            const QString expected = c.name + ": " + c.reason;
            EXPECT_EQ(p.LastErrMsg(), expected);
            const auto log = logOf(&p);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].text, expected);
            EXPECT_EQ(log[0].level, llError);
            EXPECT_EQ(p.Container(), nullptr);
        }
    }
}

TEST_F(BadInputTest, FormatsThatReadNoFileTakeTheNameAsItIs)
{
    // The lavfi format needs libavdevice, which the default set does not load here.
    ASSERT_TRUE(FFLoader().LoadLib(libAVDevice)) << FFLoader().LastErrMsg().toStdString();
    TAVProbe p;
    // A filter graph description, not a path; FileName must return it unchanged.
    const QString graph = QStringLiteral("testsrc=size=64x48:rate=5:duration=1");
    ASSERT_TRUE(p.LoadFile(graph, QStringLiteral("lavfi"))) << p.LastErrMsg().toStdString();
    EXPECT_EQ(p.VideoStreamCount(), 1);
    EXPECT_EQ(p.FileName(), graph);
}

TEST_F(BadInputTest, ReadableTruncatedFileLoads)
{
    // Index at the front: half of the file still describes both streams.
    const QByteArray av = read(fixture("av.mp4"));
    const QString path = write(QStringLiteral("half.mp4"), av.left(av.size() / 2));
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(path)) << p.LastErrMsg().toStdString();
    EXPECT_EQ(p.StreamCount(), 2);
    // FileSize reports the truncated size, not the fixture's.
    EXPECT_EQ(p.FileSize(), av.size() / 2);
    EXPECT_FALSE(p.InfoText().isEmpty());
}

TEST_F(BadInputTest, UnicodeNamesOpenAndComeBackUnchanged)
{
    TAVProbe p;
    const QString committed = fixture("звук_🎵.wav");
    ASSERT_TRUE(p.LoadFile(committed)) << p.LastErrMsg().toStdString();
    EXPECT_EQ(p.FileName(), committed);
    TAudioStreamInfo a;
    p.GetAudioStreamInfo(-1, a);
    EXPECT_EQ(a.SampleRate, 16000) << "the Unicode-named fixture, not another file";

    // Also inside a Unicode folder, and through a forced format.
    QDir(dir.path()).mkdir(QStringLiteral("Видео 📼"));
    const QString copy = dir.filePath(QStringLiteral("Видео 📼/клип 🎬.ts"));
    ASSERT_TRUE(QFile::copy(fixture("two_programs.ts"), copy));
    // The forced format must open the same path that the default detection opens.
    ASSERT_TRUE(p.LoadFile(copy, QStringLiteral("mpegts"))) << p.LastErrMsg().toStdString();
    EXPECT_EQ(p.FileName(), copy);
    EXPECT_TRUE(
        p.InfoText().startsWith(QStringLiteral("File Name: ") + copy + QStringLiteral("\r\n")));
}

// Byte-mutated copies of the fixtures: each either loads, and then every query works,
// or fails with a message. Run in an AddressSanitizer build this also checks memory.
TEST_F(BadInputTest, MutatedFilesLoadOrFailCleanly)
{
    const char* sources[] = {"av.mp4",    "mpeg4_mp3.avi", "two_programs.ts",
                             "title.mp3", "ntsc.mp4",      "tone.wav"};
    std::vector<QByteArray> originals;
    for (const char* s : sources) {
        originals.push_back(read(fixture(s)));
        ASSERT_FALSE(originals.back().isEmpty()) << s;
    }
    FFLogger().SetLogLevel(llQuiet); // the library complains about every damaged file
    // A fixed seed makes every run build the same 200 damaged files.
    std::mt19937 random(20240605u);
    int loaded = 0, failed = 0;
    TAVProbe p;
    for (int i = 0; i < 200; ++i) {
        const std::size_t which = std::size_t(i) % originals.size();
        QByteArray bytes = originals[which];
        // Each copy gets between 1 and 24 byte changes.
        const int mutations = 1 + int(random() % 24);
        for (int m = 0; m < mutations; ++m) {
            // Headers carry the structure: half of the damage lands in the first 2 KB.
            const std::uint32_t span = (m % 2 == 0) ? std::min<std::uint32_t>(2048, bytes.size())
                                                    : std::uint32_t(bytes.size());
            bytes[qsizetype(random() % span)] = char(random() & 0xff);
        }
        const QString path =
            write(QStringLiteral("mutated_%1_%2").arg(i).arg(QLatin1String(sources[which])), bytes);
        // A failed load must still leave a message and the empty state.
        if (!p.LoadFile(path)) {
            ++failed;
            EXPECT_FALSE(p.LastErrMsg().isEmpty());
            EXPECT_EQ(p.StreamCount(), -1);
            continue;
        }
        ++loaded;
        TFileStreamInfo f;
        p.GetFileStreamInfo(f);
        // Each stream is queried only for its own kind, so every record call runs on a matching
        // stream.
        for (int s = 0; s < p.StreamCount(); ++s) {
            TVideoStreamInfo v;
            TAudioStreamInfo a;
            if (p.IsVideoStream(s))
                p.GetVideoStreamInfo(s, v);
            if (p.IsAudioStream(s))
                p.GetAudioStreamInfo(s, a);
        }
        EXPECT_FALSE(p.InfoText().isEmpty());
        // Each copy is removed once checked, so the directory holds at most one mutated file at a
        // time.
        QFile::remove(path);
    }
    // The level is set back to llInfo for the tests that follow.
    FFLogger().SetLogLevel(llInfo);
    // The counts go into the test report, showing how the 200 copies split.
    RecordProperty("loaded", loaded);
    RecordProperty("failed", failed);
    EXPECT_EQ(loaded + failed, 200);
    EXPECT_GT(loaded, 100) << "most damaged files still open; the queries must run on them";
    EXPECT_GT(failed, 0) << "and some must take the failure path";
}

} // namespace
