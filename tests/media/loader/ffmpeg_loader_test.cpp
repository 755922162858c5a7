/*
 * These tests drive the shared loader returned by FFLoader(). Loading a library fills its function
 * table in ff::, and unloading it sets that table's pointers back to null. A set loads only if
 * every member loads, and a failure leaves no library of the set loaded, with an error text naming
 * the path or each missing function. A folder given to SetLibraryPath is tried before the normal
 * search. The last test checks that ToLibraryName and FromLibraryName round-trip names.
 */
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// One bit per library index, all set: with five libraries it would be (1 << 5) - 1 = 0b11111.
constexpr TLibrarySet kAll = (TLibrarySet(1) << kLibraryCount) - 1;

class LoaderTest : public ::testing::Test {
protected:
    // The loader is one shared instance, so each test starts with nothing loaded and no folder or
    // file-name overrides, and leaves the same state for the next test.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Unloads every library, clears the folder and sets each per-library file name to an empty
    // string.
    static void reset()
    {
        TFFmpegLoader& l = FFLoader();
        l.UnloadLibs(kAll);
        l.SetLibraryPath(QString());
        for (int i = 0; i < kLibraryCount; ++i)
            l.SetFileName(TLibraryIndex(i), QString());
    }
    // Uses dladdr to find which shared object holds the address, or returns an empty string when
    // the lookup fails or gives no file name; used to prove where a table's function came from.
    static QString fileOf(const void* symbol)
    {
        Dl_info info{};
        return dladdr(symbol, &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname) : QString();
    }
};

// The transcoder set leaves out the device, filter and SDL libraries; the player set needs both
// SDL and the filters.
TEST_F(LoaderTest, SystemLibrariesLoadWithEveryFunctionResolved)
{
    TFFmpegLoader& l = FFLoader();
    ASSERT_TRUE(l.LoadLibs(TranscoderLibraries)) << l.LastErrMsg().toStdString();
    EXPECT_TRUE(l.LibsLoaded(TranscoderLibraries));
    EXPECT_FALSE(l.LibsLoaded(PlayerLibraries)) << "SDL is not loaded yet";
    EXPECT_FALSE(l.LibLoaded(libAVDevice));
    EXPECT_FALSE(l.LibLoaded(libAVFilter)) << "conversions load filters when a job uses them";
    ASSERT_TRUE(l.LoadLib(libSDL)) << l.LastErrMsg().toStdString();
    EXPECT_FALSE(l.LibsLoaded(PlayerLibraries)) << "the player needs the filters";
    ASSERT_TRUE(l.LoadLib(libAVFilter)) << l.LastErrMsg().toStdString();
    EXPECT_TRUE(l.LibsLoaded(PlayerLibraries));

    EXPECT_NE(ff::avcodec.avcodec_open2, nullptr);
    EXPECT_NE(ff::avformat.avformat_open_input, nullptr);
    EXPECT_NE(ff::swresample.swr_convert, nullptr);
    EXPECT_EQ(AV_VERSION_MAJOR(ff::avformat.avformat_version()), LIBAVFORMAT_VERSION_MAJOR);
    // The tables call into the real libraries.
    EXPECT_STREQ(ff::avutil.av_get_pix_fmt_name(AV_PIX_FMT_YUV420P), "yuv420p");

    // Unloading one member is enough to clear its table and break the whole set.
    l.UnloadLib(libAVCodec);
    EXPECT_EQ(ff::avcodec.avcodec_open2, nullptr) << "an unloaded table is cleared";
    EXPECT_FALSE(l.LibsLoaded(TranscoderLibraries));
}

// Copies the system library files into a temporary "LibAV" folder, then expects the loader to take
// avcodec from that folder while libc is still found by its bare name.
TEST_F(LoaderTest, LibrariesInTheLibraryFolderAreLoadedFromThere)
{
    TFFmpegLoader& l = FFLoader();
    ASSERT_TRUE(l.LoadLib(libAVUtil));
    // The system folder is the folder of the file that holds avutil_version after a normal load.
    const QString systemDir = QFileInfo(fileOf(reinterpret_cast<void*>(ff::avutil.avutil_version))).path();
    ASSERT_FALSE(systemDir.isEmpty());
    // Unloaded again so the next load has to go through the folder.
    l.UnloadLibs(kAll);

    QTemporaryDir dir;
    const QString folder = dir.filePath("LibAV");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const TLibraryItem& item : libraryTable()) {
        // libc is left out so that it stays on the normal search, and SDL is not part of the
        // transcoder set.
        if (item.index == libCRT || item.index == libSDL)
            continue;
        const QString name = QString::fromLatin1(item.fileName);
        ASSERT_TRUE(QFile::copy(systemDir + "/" + name, folder + "/" + name)) << item.fileName;
    }
    l.SetLibraryPath(folder);
    ASSERT_TRUE(l.LoadLibs(TranscoderLibraries)) << l.LastErrMsg().toStdString();
    // With major version 59, for example, the expected path is "<folder>/libavcodec.so.59".
    EXPECT_EQ(l.LoadedPath(libAVCodec), folder + "/libavcodec.so." + QString::number(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(fileOf(reinterpret_cast<void*>(ff::avcodec.avcodec_version)), l.LoadedPath(libAVCodec));
    // Not in the folder: found through the normal search.
    EXPECT_EQ(l.LoadedPath(libCRT), "libc.so.6");
}

// A file-name override that points nowhere must fail the set, and no library of the set may stay
// loaded.
TEST_F(LoaderTest, MissingLibraryFailsTheWholeSet)
{
    TFFmpegLoader& l = FFLoader();
    l.SetFileName(libAVFormat, "/nonexistent/libavformat.so.59");
    EXPECT_FALSE(l.LoadLibs(TranscoderLibraries));
    EXPECT_TRUE(l.LastErrMsg().startsWith("Load library /nonexistent/libavformat.so.59 error: "))
        << l.LastErrMsg().toStdString();
    // The system's reason must follow the fixed prefix, so the text is longer than the prefix
    // alone.
    EXPECT_GT(l.LastErrMsg().size(), QString("Load library /nonexistent/libavformat.so.59 error: ").size());
    for (int i = 0; i < kLibraryCount; ++i)
        EXPECT_FALSE(l.LibLoaded(TLibraryIndex(i))) << libraryTable()[i].fileName;
}

// A file of the expected name in the folder is taken before the system library, even though it is
// plain text, so the error names the folder path.
TEST_F(LoaderTest, FolderFileThatIsNotALibraryFailsTheSetNamingItsPath)
{
    TFFmpegLoader& l = FFLoader();
    QTemporaryDir dir;
    const QString path = dir.filePath("libavformat.so." + QString::number(LIBAVFORMAT_VERSION_MAJOR));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a shared object\n");
    f.close();
    l.SetLibraryPath(dir.path());
    EXPECT_FALSE(l.LoadLibs(TranscoderLibraries));
    EXPECT_TRUE(l.LastErrMsg().startsWith("Load library " + path + " error: ")) << l.LastErrMsg().toStdString();
    for (int i = 0; i < kLibraryCount; ++i)
        EXPECT_FALSE(l.LibLoaded(TLibraryIndex(i))) << libraryTable()[i].fileName;
}

// The fake libavfilter exports only avfilter_version. It is refused whether it is reached through
// the folder or through an explicit file name. Its table is cleared even of that one function, and
// no loaded path is kept.
TEST_F(LoaderTest, LibraryLackingFunctionsIsRefusedNamingEachOne)
{
    TFFmpegLoader& l = FFLoader();
    for (bool viaFolder : {false, true}) {
        reset();
        if (viaFolder)
            l.SetLibraryPath(FAKE_LIB_DIR);
        else
            l.SetFileName(libAVFilter, FAKE_LIB_DIR "/libavfilter.so.8");
        EXPECT_FALSE(l.LoadLib(libAVFilter));
        const QStringList lines = l.LastErrMsg().split('\n');
        // One error line per missing function, so a library missing several functions gives more
        // than three lines.
        ASSERT_GT(lines.size(), 3);
        EXPECT_TRUE(lines[0].startsWith("Load function avfilter_get_by_name@libavfilter.so.8 error: "))
            << lines[0].toStdString();
        EXPECT_TRUE(l.LastErrMsg().contains("Load function avfilter_graph_alloc@libavfilter.so.8 error: "));
        EXPECT_FALSE(l.LibLoaded(libAVFilter));
        EXPECT_EQ(l.LoadedPath(libAVFilter), QString());
        EXPECT_EQ(ff::avfilter.avfilter_version, nullptr);
    }
}

// A set of 0 breaks an assertion that throws EAssertionFailed, for loading, querying and unloading
// alike.
TEST_F(LoaderTest, EmptySetsAreRefused)
{
    TFFmpegLoader& l = FFLoader();
    EXPECT_THROW(l.LoadLibs(0), EAssertionFailed);
    EXPECT_THROW(l.LibsLoaded(0), EAssertionFailed);
    EXPECT_THROW(l.UnloadLibs(0), EAssertionFailed);
}

// Paths and URLs pass through as UTF-8 bytes. FromLibraryName reads both plain UTF-8 and the
// "unicode:utf8:"-prefixed form, and returns a bare prefix unchanged.
TEST(LibraryNames, PassThroughAndDecodeTheStoredForm)
{
    const QString cyrillic = QString::fromUtf8("/tmp/Видео 🎬 ü.mp4");
    EXPECT_EQ(ToLibraryName(cyrillic), cyrillic.toUtf8());
    EXPECT_EQ(ToLibraryName("http://127.0.0.1/a.mp4"), QByteArray("http://127.0.0.1/a.mp4"));
    EXPECT_EQ(FromLibraryName(ToLibraryName(cyrillic)), cyrillic);
    EXPECT_EQ(FromLibraryName("unicode:utf8:" + cyrillic.toUtf8()), cyrillic);
    EXPECT_EQ(FromLibraryName("unicode:utf8:"), QString("unicode:utf8:")) << "too short to carry a name";
}

} // namespace
