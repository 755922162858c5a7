// Input and output setup: which streams an output gets, joining, programs, source choice,
// stream copy refusals, two-pass log files and the encoder lookup.

#include "engine_media_support.h"

#include <QDir>
#include <QFileInfo>

using namespace zelvo;
using namespace zelvo::test;

namespace {

// Adds nothing to EngineMediaTest; it only groups these tests.
class EngineSetupTest : public EngineMediaTest {};

// Each row uses a fresh engine with the av.mp4 fixture. It checks the stream kinds after
// OpenOutputFile, then runs the task and probes the file for the codecs an AVI output got, the
// picture size and the length.
TEST_F(EngineSetupTest, OutputGetsOneStreamPerKindItsFormatAndInputHave)
{
    struct Row {
        const char* disable; // option switching a kind off, or nullptr
        std::vector<int> kinds;
        std::vector<const char*> codecs;
    };
    const Row rows[] = {
        {nullptr, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, {"mpeg4", "mp3"}},
        {"an", {AVMEDIA_TYPE_VIDEO}, {"mpeg4"}},
        {"vn", {AVMEDIA_TYPE_AUDIO}, {"mp3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.disable ? row.disable : "none");
        TTestEngine engine;
        // The task is reset before any input is opened, and each row gets a new engine, so no
        // options carry over between rows.
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4"))) << engine.LastErrMsg().toStdString();
        if (row.disable)
            engine.ParseOption(QString::fromLatin1(row.disable), QStringLiteral("1"));
        const QString out =
            path(QStringLiteral("out_%1.avi").arg(row.disable ? row.disable : "all"));
        // The return value is the number of output slots; a plain output has one.
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        const AVFormatContext* context = engine.OutputContext(0);
        ASSERT_EQ(context->nb_streams, row.kinds.size());
        for (std::size_t i = 0; i < row.kinds.size(); ++i)
            EXPECT_EQ(context->streams[i]->codecpar->codec_type, row.kinds[i]);

        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        EXPECT_TRUE(end.Finished);
        EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
        const TProbedFile probed = ProbeFile(out);
        ASSERT_TRUE(probed.opened);
        ASSERT_EQ(probed.streams.size(), row.kinds.size());
        for (std::size_t i = 0; i < row.kinds.size(); ++i) {
            EXPECT_EQ(probed.streams[i].codec, row.codecs[i]);
            if (row.kinds[i] == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(probed.streams[i].width, 320);
                EXPECT_EQ(probed.streams[i].height, 240);
                // 50 packets over 2 s means 25 pictures per second in the fixture.
                EXPECT_EQ(probed.streams[i].packets, 50);
            }
            // Within one frame: 1/25 s of video; MP3 adds its encoder delay and padding, which
            // AVI cannot mark, so audio gets two MP3 frames.
            const double tolerance = row.kinds[i] == AVMEDIA_TYPE_VIDEO ? 0.0401 : 0.07;
            EXPECT_NEAR(probed.streams[i].end - probed.streams[i].start, 2.0, tolerance);
        }
    }
}

// Joins three 10 fps synthetic inputs of 1, 2 and 0.5 s. A joined output returns one slot per
// input, all sharing one context, and TotalDuration is the sum of the inputs' container durations.
TEST_F(EngineSetupTest, JoinedOutputTakesOneSlotPerInputAndSumsTheDurations)
{
    const QString parts[] = {
        make("a.avi", {.seconds = 1.0}),
        make("b.avi", {.seconds = 2.0}),
        make("c.avi", {.seconds = 0.5}),
    };
    TTestEngine engine;
    engine.ResetTask();
    std::int64_t sum = 0;
    for (const QString& part : parts) {
        ASSERT_TRUE(engine.OpenInputFile(part)) << engine.LastErrMsg().toStdString();
        // Container durations are in AV_TIME_BASE units.
        sum += engine.InputContext(engine.InputFileCount() - 1)->duration;
    }
    EXPECT_EQ(engine.OpenOutputFile(path("joined.avi"), true), 3);
    EXPECT_TRUE(engine.JoinMode());
    EXPECT_EQ(engine.TotalDuration(), sum);
    EXPECT_NEAR(double(sum) / AV_TIME_BASE, 3.5, 0.01);
    EXPECT_EQ(engine.OutputContext(0), engine.OutputContext(1));
    EXPECT_EQ(engine.OutputContext(0), engine.OutputContext(2));

    // A second output in join mode is refused with -1, and no file is created.
    EXPECT_EQ(engine.OpenOutputFile(path("second.avi"), false), -1);
    EXPECT_EQ(engine.LastErrMsg(), "Cannot join more than one output file.");
    EXPECT_FALSE(QFileInfo::exists(path("second.avi")));

    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const TProbedFile probed = ProbeFile(path("joined.avi"));
    ASSERT_EQ(probed.streams.size(), 1u);
    // 35 packets are 10 + 20 + 5 frames. A maxGap of at most 0.11 (one frame step is 0.1 s) shows
    // the parts follow each other without a hole at the joins.
    EXPECT_EQ(probed.streams[0].packets, 35);
    EXPECT_NEAR(probed.streams[0].end - probed.streams[0].start, 3.5, 0.1);
    EXPECT_LE(probed.streams[0].maxGap, 0.11);
    ASSERT_EQ(engine.StreamMapping().size(), 3);
    // The third slot maps input 2's video to output stream 0.
    EXPECT_EQ(engine.StreamMapping()[2], "  Stream #2.0 -> #0.0 (Video)");
}

// An id that the file does not contain fails when the input opens. Id 2 selects input streams 2
// and 3, which become output streams 0 and 1.
TEST_F(EngineSetupTest, ProgramIdSelectsThatProgramsStreams)
{
    TTestEngine missing;
    missing.ResetTask();
    missing.ParseOption("programid", "7");
    EXPECT_FALSE(missing.OpenInputFile(fixture("two_programs.ts")));
    EXPECT_EQ(missing.LastErrMsg(), "Specified program id not found");

    TTestEngine engine;
    engine.ResetTask();
    engine.ParseOption("programid", "2");
    ASSERT_TRUE(engine.OpenInputFile(fixture("two_programs.ts")))
        << engine.LastErrMsg().toStdString();
    ASSERT_EQ(engine.OpenOutputFile(path("program.mkv"), false), 1);
    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    EXPECT_EQ(engine.StreamMapping(),
              QStringList({"  Stream #0.2 -> #0.0 (Video)", "  Stream #0.3 -> #0.1 (Audio)"}));
    const TProbedFile probed = ProbeFile(path("program.mkv"));
    ASSERT_EQ(probed.streams.size(), 2u);
    EXPECT_EQ(probed.streams[0].width, 160);
    EXPECT_NEAR(probed.streams[0].end - probed.streams[0].start, 2.0, 0.05);
}

// Each row turns on one feature that needs decoded frames, then sets both codecs to copy. The task
// must end with that exception, not finish, and leave no output file.
TEST_F(EngineSetupTest, StreamCopyRefusesWhatNeedsDecodedFrames)
{
    struct Row {
        const char* what;
        std::function<void(TTestEngine&)> arrange;
        const char* message;
    };
    const Row rows[] = {
        {"preview", [](TTestEngine& e) { e.previewFlags = 2; },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {"hook", [](TTestEngine& e) { e.customHook = true; },
         "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {"vhook", [](TTestEngine& e) { e.ParseOption("vhook", "/nowhere/module.so"); },
         "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {"volume", [](TTestEngine& e) { e.ParseOption("vol", "512"); },
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        row.arrange(engine);
        // The options are set after arrange, so each row's feature is already active when copy is
        // requested.
        options(engine, {{"vcodec", "copy"}, {"acodec", "copy"}});
        const QString out = path(QStringLiteral("copy_%1.mkv").arg(row.what));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        EXPECT_FALSE(end.Finished);
        EXPECT_TRUE(end.Exception);
        EXPECT_EQ(end.ExceptionMsg, row.message);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// Two video-only inputs with flat brightness 30 and 220 feed one output without maps. The mapping
// and the decoded luma show which input was used, and the first input wins when both have the same
// length.
TEST_F(EngineSetupTest, WithoutMapsTheStreamWithMoreFramesIsTheSource)
{
    struct Row {
        double first, second;
        const char* mapping;
    };
    const Row rows[] = {
        {1.0, 2.0, "  Stream #1.0 -> #0.0 (Video)"},
        {2.0, 1.0, "  Stream #0.0 -> #0.0 (Video)"},
        {1.0, 1.0, "  Stream #0.0 -> #0.0 (Video)"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(n);
        const QString a =
            make(QStringLiteral("first%1.avi").arg(n), {.seconds = row.first, .luma = 30});
        const QString b =
            make(QStringLiteral("second%1.avi").arg(n), {.seconds = row.second, .luma = 220});
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(a));
        ASSERT_TRUE(engine.OpenInputFile(b));
        const QString out = path(QStringLiteral("chosen%1.avi").arg(n++));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        EXPECT_TRUE(run(engine, recorder).Finished);
        ASSERT_EQ(engine.StreamMapping().size(), 1);
        EXPECT_EQ(engine.StreamMapping()[0], row.mapping);
        const std::vector<TDecodedPicture> pictures = DecodePictures(out);
        ASSERT_FALSE(pictures.empty());
        // The tolerance of 3 allows for the lossy re-encode.
        EXPECT_NEAR(pictures.front().luma, QString(row.mapping).contains("#1.0") ? 220 : 30, 3);
    }
}

// Works in the temporary folder because the pass log is named relative to the current directory.
TEST_F(EngineSetupTest, SecondPassReadsTheFirstPassLog)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Restore puts the previous folder back even when an assertion leaves the test early.
    struct Restore {
        QString folder;
        ~Restore() { QDir::setCurrent(folder); }
    } restore{previous};

    // An ASSERT inside this lambda returns only from the lambda, so the caller goes on even when
    // setup failed.
    auto build = [](TTestEngine& engine, const char* pass, const QString& out) {
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        options(engine, {{"pass", pass}, {"vcodec", "mpeg4"}, {"b", "200000"}, {"an", "1"}});
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
    };
    {
        // Pass 2 without a first-pass log must fail with the log-reading exception and create no
        // output.
        TTestEngine engine;
        build(engine, "2", path("pass2_without_log.avi"));
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        EXPECT_TRUE(end.Exception);
        EXPECT_EQ(end.ExceptionMsg,
                  "Cannot read file: Error reading log file \"ffmpeg2pass-0.log\" for pass-2 "
                  "encoding");
        EXPECT_FALSE(QFileInfo::exists(path("pass2_without_log.avi")));
    }
    // Pass 1 writes the log and pass 2 reads the same file; the log must be non-empty after each.
    for (const char* pass : {"1", "2"}) {
        SCOPED_TRACE(pass);
        TTestEngine engine;
        build(engine, pass, path(QStringLiteral("pass%1.avi").arg(pass)));
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        EXPECT_GT(QFileInfo(path("ffmpeg2pass-0.log")).size(), 0);
    }
    const TProbedFile probed = ProbeFile(path("pass2.avi"));
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].packets, 50);
}

// Rows: an unknown name, an audio encoder requested for video, an experimental encoder, and three
// encoders that must be accepted. Refusals return -1 and create no file.
TEST_F(EngineSetupTest, CodecLookupMessages)
{
    struct Row {
        const char* option;
        const char* codec;
        const char* message; // nullptr: accepted
    };
    const Row rows[] = {
        {"vcodec", "nosuch", "new_video_stream fail: Unknown encoder 'nosuch'"},
        {"vcodec", "mp2", "new_video_stream fail: Invalid encoder type 'mp2'"},
        {"acodec", "mlp",
         "new_audio_stream fail: encoder 'mlp' is experimental and might produce bad "
         "results.\r\nAdd '-strict experimental' if you want to use it."},
        {"acodec", "libfaac", nullptr},
        {"acodec", "libflac", nullptr},
        {"acodec", "vorbis", nullptr}, // the library encoder, not the experimental one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        engine.ParseOption(QString::fromLatin1(row.option), QString::fromLatin1(row.codec));
        const QString out = path(QStringLiteral("lookup_%1.mkv").arg(row.codec));
        const int result = engine.OpenOutputFile(out, false);
        if (row.message) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(engine.LastErrMsg(), row.message);
            EXPECT_FALSE(QFileInfo::exists(out));
        } else {
            EXPECT_EQ(result, 1) << engine.LastErrMsg().toStdString();
        }
    }

    // On the input side acodec names the decoder, so an unknown name makes OpenInputFile fail.
    TTestEngine decoder;
    decoder.ResetTask();
    decoder.ParseOption("acodec", "nosuch");
    EXPECT_FALSE(decoder.OpenInputFile(fixture("av.mp4")));
    EXPECT_EQ(decoder.LastErrMsg(), "Unknown decoder 'nosuch'");
}

// Options set before OpenOutputFile shape its first two streams. The later acodec and alang,
// followed by newaudio, add a third stream to the output that is already open.
TEST_F(EngineSetupTest, StreamAddingOptionsMetadataAndLanguages)
{
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
    options(engine, {{"vcodec", "mpeg4"},
                     {"acodec", "aac"},
                     {"alang", "eng"},
                     {"metadata", "title=Zelvo test"},
                     {"timestamp", "2021-03-04 12:00:00"}});
    ASSERT_EQ(engine.OpenOutputFile(path("added.mkv"), false), 1);
    options(engine, {{"acodec", "mp2"}, {"alang", "deu"}, {"newaudio", ""}});
    EXPECT_EQ(engine.OutputContext(0)->nb_streams, 3u);

    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const TProbedFile probed = ProbeFile(path("added.mkv"));
    ASSERT_EQ(probed.streams.size(), 3u);
    EXPECT_EQ(probed.streams[1].codec, "aac");
    EXPECT_EQ(probed.streams[2].codec, "mp2");
    // The added stream must also cover the input's 2 s.
    EXPECT_NEAR(probed.streams[2].end, 2.0, 0.05);

    // The file is opened directly because TProbedFile holds no metadata.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ff::avformat.avformat_open_input(&raw, path("added.mkv").toUtf8().constData(),
                                               nullptr, nullptr),
              0);
    InputFormatContextPtr in(raw);
    // Gives an empty string when the key is missing.
    auto tag = [](const AVDictionary* d, const char* key) {
        const AVDictionaryEntry* e = ff::avutil.av_dict_get(d, key, nullptr, 0);
        return e ? QString::fromUtf8(e->value) : QString();
    };
    EXPECT_EQ(tag(raw->metadata, "title"), "Zelvo test");
    // Only the date part of the stored creation time is compared.
    EXPECT_TRUE(tag(raw->metadata, "creation_time").startsWith("2021-03-04"))
        << tag(raw->metadata, "creation_time").toStdString();
    EXPECT_EQ(tag(raw->streams[1]->metadata, "language"), "eng");
    EXPECT_EQ(tag(raw->streams[2]->metadata, "language"), "deu");
}

} // namespace
