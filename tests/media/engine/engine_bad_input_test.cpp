// Refused set-ups: each fails with its message and leaves no file behind; damaged
// sources convert what they can without crashing or hanging.

#include "engine_media_support.h"

#include "media/local_names_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace zelvo;
using namespace zelvo::test;

namespace {

// Every test below uses the shared fixture's helpers: fixture, path, options, run and dir.
class EngineBadInputTest : public EngineMediaTest {};

// Outputs that can't be created fail in one of two ways. An unknown extension or forced format
// makes OpenOutputFile return -1 and count no output. A bad folder is accepted (1) and fails only
// when the task starts, because the file is created then. In both cases no file may remain.
TEST_F(EngineBadInputTest, OutputsThatCannotBeCreated)
{
    const QString readOnly = path("read_only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Owner read and execute only: without write permission, creating out.avi inside fails with
    // "Permission denied".
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile plain(path("plain_file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    struct Row {
        QString output;
        const char* format; // forced output format, or nullptr
        QString message;    // exact, or the start of it when `prefix`
        bool prefix;
        bool needsUnprivileged;
        bool atStart; // the file is created when the task starts: refused then
    };
    const Row rows[] = {
        {path("missing/folder/out.avi"), nullptr, path("missing/folder/out.avi") + ": ", true,
         false, true},
        {path("plain_file/out.avi"), nullptr, path("plain_file/out.avi") + ": ", true, false,
         true},
        {readOnly + "/out.avi", nullptr, readOnly + "/out.avi: Permission denied", false, true,
         true},
        {path("out.unknownext"), nullptr,
         "Unable to find a suitable output format for '" + path("out.unknownext") + "'", false,
         false, false},
        {path("forced.avi"), "nosuchformat",
         "Requested output format 'nosuchformat' is not a suitable output format", false, false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output.toStdString());
        // Root ignores the folder's permissions, so that row would not fail and is skipped.
        if (row.needsUnprivileged && geteuid() == 0)
            continue; // permissions do not stop the superuser
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        // The format option is set before OpenOutputFile so it applies to this output.
        if (row.format)
            engine.ParseOption("f", QString::fromLatin1(row.format));
        QString message;
        if (row.atStart) {
            options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
            ASSERT_EQ(engine.OpenOutputFile(row.output, false), 1);
            EXPECT_FALSE(QFileInfo::exists(row.output)) << "nothing is created before the start";
            TReportRecorder recorder;
            const TEngineTermination end = run(engine, recorder);
            EXPECT_TRUE(end.Exception && !end.Finished);
            message = end.ExceptionMsg;
        } else {
            // Refused here, the output is not counted, and the error is read from LastErrMsg
            // instead of an end report.
            EXPECT_EQ(engine.OpenOutputFile(row.output, false), -1);
            EXPECT_EQ(engine.OutputFileCount(), 0);
            message = engine.LastErrMsg();
        }
        if (row.prefix)
            EXPECT_TRUE(message.startsWith(row.message)) << message.toStdString();
        else
            EXPECT_EQ(message, row.message);
        EXPECT_FALSE(QFileInfo::exists(row.output));
    }
}

// A forced unknown input format throws FFmpegException instead of returning false. Missing or
// unreadable files return false and set LastErrMsg. In every case no input is counted.
TEST_F(EngineBadInputTest, InputsThatCannotBeOpened)
{
    TTestEngine forced;
    forced.ResetTask();
    forced.ParseOption("f", "nosuchformat");
    try {
        forced.OpenInputFile(fixture("av.mp4"));
        // This line is reached only if OpenInputFile did not throw.
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: \"nosuchformat\"");
    }
    EXPECT_EQ(forced.InputFileCount(), 0);

    struct Row {
        QString input;
        QString message;
    };
    const Row rows[] = {
        {path("does_not_exist.avi"), path("does_not_exist.avi") + ": No such file or directory"},
        {fixture("make-fixtures.sh"),
         fixture("make-fixtures.sh") + ": Invalid data found when processing input"},
    };
    for (const Row& row : rows) {
        TTestEngine engine;
        engine.ResetTask();
        EXPECT_FALSE(engine.OpenInputFile(row.input));
        EXPECT_EQ(engine.LastErrMsg(), row.message);
        EXPECT_EQ(engine.InputFileCount(), 0);
    }
}

// Names that look like protocol URLs must be opened as plain local files. Each case says whether
// it should open. Opened inputs must show the two streams of the copied file and keep their given
// name. The connection count must stay 0, so no name reaches the network.
TEST_F(EngineBadInputTest, InputNamesAreLocalFilesWhateverTheyLookLike)
{
    const QString sources = path("sources");
    ASSERT_TRUE(QDir().mkpath(sources));
    TLocalNames names(sources, fixture("av.mp4"), fixture("tone.wav"));
    ASSERT_EQ(names.problem(), QString());
    for (const TLocalNameCase& c : names.cases()) {
        SCOPED_TRACE(c.name.toStdString());
        TTestEngine engine;
        engine.ResetTask();
        // names.run runs the open and returns its result and the time it took.
        const auto [opened, took] = names.run([&] { return engine.OpenInputFile(c.name); });
        if (c.opens) {
            EXPECT_TRUE(opened) << engine.LastErrMsg().toStdString();
            if (!opened)
                continue;
            const AVFormatContext* input = engine.InputContext(0);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->nb_streams, 2u) << "read what a protocol reached, not the file";
            EXPECT_EQ(engine.InputFileName(0), c.name);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(engine.LastErrMsg(), c.name + ": No such file or directory");
            EXPECT_EQ(engine.InputFileCount(), 0);
        }
    }
    EXPECT_EQ(names.connections(), 0) << "a name reached the network";

    // A whole conversion from such a name reads the same file to its end.
    TTestEngine engine;
    engine.ResetTask();
    // The name is relative and looks like a concat of two WAVs. It must convert as one local file,
    // which the video ending near 2.0 s checks.
    ASSERT_TRUE(engine.OpenInputFile(QStringLiteral("concat:tone.wav|tone.wav")));
    options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    ASSERT_EQ(engine.OpenOutputFile(path("from_odd_name.mkv"), false), 1)
        << engine.LastErrMsg().toStdString();
    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const TProbedFile probed = ProbeFile(path("from_odd_name.mkv"));
    ASSERT_NE(probed.first(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(probed.first(AVMEDIA_TYPE_VIDEO)->end, 2.0, 0.1);
}

// Special files, such as ones that aren't regular files, must be refused quickly with their own
// reason. This holds both when the format is probed and when mpegts is forced, so forcing a format
// does not skip the check.
TEST_F(EngineBadInputTest, InputsThatAreNotRegularFilesAreRefusedAtOnce)
{
    TLocalNames names(dir.path(), fixture("av.mp4"), fixture("tone.wav"));
    ASSERT_EQ(names.problem(), QString());
    for (const TSpecialFileCase& c : names.specials()) {
        for (const char* format : {"", "mpegts"}) {
            SCOPED_TRACE(c.name.toStdString() + " " + format);
            TTestEngine engine;
            engine.ResetTask();
            if (*format)
                engine.ParseOption("f", QString::fromLatin1(format));
            const auto [opened, took] = names.run([&] { return engine.OpenInputFile(c.name); });
            EXPECT_FALSE(opened);
            EXPECT_LT(took, 1000);
            EXPECT_EQ(engine.LastErrMsg(), c.name + ": " + c.reason);
            EXPECT_EQ(engine.InputFileCount(), 0);
        }
    }
}

// Mapping and filter errors come up only while the task is prepared. OpenOutputFile accepts the
// output, the run ends with the exception, and no file or progress report is left behind. "count"
// maps one stream for an output with both video and audio codecs set. "sync" asks for sync stream
// 9.
TEST_F(EngineBadInputTest, PreparationRefusalsEndTheTaskWithoutAFile)
{
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> outputOptions;
        QString message;
        bool prefix;
    };
    const Row rows[] = {
        {"map", {{"map", "0:7"}, {"map", "0:1"}}, "Could not find input stream #0.7", false},
        {"sync", {{"map", "0:0:0:9"}, {"map", "0:1"}}, "Could not find sync stream #0.9", false},
        {"count",
         {{"map", "0:0"}},
         "Number of stream maps must match number of output streams",
         false},
        {"kind",
         {{"map", "0:1"}, {"map", "0:0"}},
         "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)",
         false},
        {"filter", {{"vf", "scale=64:48,[broken"}}, "Error opening filters: ", true},
        {"filter name", {{"vf", "nosuchfilter"}}, "Error opening filters: ", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
        for (const auto& [name, value] : row.outputOptions)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        const QString out = path(QStringLiteral("refused_%1.avi").arg(row.what));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        EXPECT_FALSE(QFileInfo::exists(out)); // created only when the task starts
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        EXPECT_TRUE(end.Exception);
        EXPECT_FALSE(end.Finished);
        if (row.prefix)
            EXPECT_TRUE(end.ExceptionMsg.startsWith(row.message)) << end.ExceptionMsg.toStdString();
        else
            EXPECT_EQ(end.ExceptionMsg, row.message);
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_TRUE(recorder.Progress().empty());
    }
}

// The filter library is loaded only for jobs with filters: without it those fail with the
// loader's reason, and jobs without filters still convert.
TEST_F(EngineBadInputTest, MissingFilterLibraryFailsOnlyFilterJobs)
{
    // The library is unloaded first so the next load uses the new, nonexistent path.
    TFFmpegLoader& loader = FFLoader();
    loader.UnloadLib(libAVFilter);
    loader.SetFileName(libAVFilter, "/nonexistent/libavfilter.so.8");
    // Restore resets the file name when the test exits, even after a failed ASSERT, so later tests
    // load the real library.
    struct Restore {
        ~Restore() { FFLoader().SetFileName(libAVFilter, QString()); }
    } restore;
    const struct {
        const char* what;
        const char* option; // nullptr: a job without filters
        const char* value;
    } rows[] = {{"filter", "vf", "hflip"}, {"deinterlace", "deinterlace", ""}, {"plain", nullptr, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bool withFilter = row.option != nullptr;
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
        if (withFilter)
            engine.ParseOption(QString::fromLatin1(row.option), QString::fromLatin1(row.value));
        const QString out = path(QStringLiteral("no_filters_%1.avi").arg(row.what));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        if (withFilter) {
            EXPECT_TRUE(end.Exception && !end.Finished);
            EXPECT_TRUE(end.ExceptionMsg.startsWith(
                "Error opening filters: Load library /nonexistent/libavfilter.so.8 error: "))
                << end.ExceptionMsg.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        } else {
            EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
            EXPECT_GT(QFileInfo(out).size(), 0);
        }
    }
    // The plain job must not have loaded the library along the way.
    EXPECT_FALSE(loader.LibLoaded(libAVFilter));
}

// Truncated copies of four sources, cut at half and at nine tenths of their bytes. Each may fail
// to open or fail in the run, but only with a message. At least 6 of the 8 must convert to a file
// whose first stream has packets.
TEST_F(EngineBadInputTest, CutSourcesConvertWhatIsReadable)
{
    const char* sources[] = {"av.mp4", "mpeg4_mp3.avi", "two_programs.ts", "title.mp3"};
    int convertedCount = 0;
    for (const char* source : sources) {
        for (double share : {0.5, 0.9}) {
            SCOPED_TRACE(std::string(source) + " " + std::to_string(share));
            QFile in(fixture(source));
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            const QByteArray whole = in.readAll();
            const QString cut =
                path(QStringLiteral("cut_%1_%2").arg(share).arg(QString::fromLatin1(source)));
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // The first share of the file's bytes, e.g. the first 50% at share 0.5, ends it
            // mid-stream.
            out.write(whole.left(qsizetype(whole.size() * share)));
            out.close();

            TTestEngine engine;
            engine.ResetTask();
            if (!engine.OpenInputFile(cut)) {
                EXPECT_FALSE(engine.LastErrMsg().isEmpty());
                continue;
            }
            // The audio rate is set to 44100 so that MP2 is given a sample rate it accepts,
            // whatever rate the source has.
            options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"ar", "44100"}});
            const QString converted = cut + ".mkv";
            ASSERT_EQ(engine.OpenOutputFile(converted, false), 1)
                << engine.LastErrMsg().toStdString();
            TReportRecorder recorder;
            const TEngineTermination end = run(engine, recorder);
            if (end.Exception) {
                EXPECT_FALSE(end.ExceptionMsg.isEmpty());
                continue;
            }
            EXPECT_TRUE(end.Finished);
            const TProbedFile probed = ProbeFile(converted);
            ASSERT_TRUE(probed.opened);
            ASSERT_FALSE(probed.streams.empty());
            EXPECT_GT(probed.streams[0].packets, 0);
            ++convertedCount;
        }
    }
    // At least 6 of the 8 cut files (4 sources, 2 cuts each) must convert to a file with packets.
    EXPECT_GE(convertedCount, 6);
}

} // namespace
