// Conversions end to end: every output is opened again and checked for its streams,
// codecs, sizes and lengths.

#include "engine_media_support.h"

#include "media/probe/custom_av_probe.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace zelvo;
using namespace zelvo::test;

namespace {

// Runs the conversion engine end to end and checks the results by reading each written file back.
// Each test follows the same order of calls on a fresh engine: ResetTask, then input options and
// OpenInputFile, then output options and OpenOutputFile, then run with a TReportRecorder. Only
// then are the output file, the engine's counters, the recorded progress reports or the captured
// log lines checked. Most tests are tables of rows, so one loop covers many sources and option
// sets, and SCOPED_TRACE names the row that failed.
class TranscodeTest : public EngineMediaTest {};

// Each row converts one source with its options and compares every probed output stream, in order,
// against its Expect entry; the output must hold exactly as many streams as the row lists.
TEST_F(TranscodeTest, ConversionsGiveTheRequestedStreams)
{
    // Lengths within one frame; AAC and MP3 carry their encoder delay as more frames.
    struct Expect {
        // The probed codec name must equal this string exactly.
        const char* codec;
        // A nonzero width marks the entry as video, and then the sample rate and channel count are
        // not checked.
        int width, height;        // video
        // Used only when width is zero; audio entries keep both size fields at 0.
        int sampleRate, channels; // audio
        // Expected length of the stream, measured from the first probed time to the last.
        double seconds;
        // Allowed difference in seconds; 0.04 is one frame at 25 fps, and 0.034 is one frame at
        // 30000/1001 fps.
        double tolerance;
    };
    struct Row {
        const char* source;
        // Pairs passed to ParseOption after the input is opened, so they apply to the output.
        std::vector<std::pair<const char*, const char*>> options;
        const char* output;
        // Listed in the output's stream order.
        std::vector<Expect> streams;
    };
    // The ntsc.mp4 rows expect 2.002 s, which is 60 frames at 30000/1001 fps (60 × 1001 / 30000).
    // Cropping 16 pixels from the top and left to get 160x128 means that source picture is
    // 176x144. The stretched row doubles every timestamp and duration, so 2.0 s becomes 4.0 s and
    // its tolerance doubles to 0.08. MP3's 72 ms frame is 576 samples at 8000 Hz, so two extra
    // frames add 0.144 s, within the 0.16 allowed.
    const Row rows[] = {
        {"av.mp4",
         {{"vcodec", "copy"}, {"acodec", "copy"}},
         "copy.mkv",
         {{"h264", 320, 240, 0, 0, 2.0, 0.04}, {"aac", 0, 0, 44100, 1, 2.0, 0.05}}},
        {"av.mp4",
         {{"vcodec", "mpeg4"}, {"s", "160x120"}, {"acodec", "aac"}, {"ac", "2"}, {"ar", "48000"}},
         "scaled.mp4",
         {{"mpeg4", 160, 120, 0, 0, 2.0, 0.04}, {"aac", 0, 0, 48000, 2, 2.0, 0.05}}},
        {"mpeg4_mp3.avi",
         {{"vcodec", "mjpeg"}, {"acodec", "pcm_s16le"}, {"croptop", "16"}, {"cropleft", "16"}},
         "cropped.mov",
         // The source's AVI index leaves out two frame slots after the first picture.
         {{"mjpeg", 160, 128, 0, 0, 2.04, 0.04}, {"pcm_s16le", 0, 0, 22050, 1, 2.0, 0.07}}},
        {"ntsc.mp4",
         {{"vcodec", "mpeg2video"}, {"vf", "hflip"}},
         "filtered.mkv",
         {{"mpeg2video", 160, 120, 0, 0, 2.002, 0.034}}},
        // The encoder takes the size the chain delivers.
        {"ntsc.mp4",
         {{"vcodec", "mpeg4"}, {"vf", "scale=96:64"}},
         "filter_scale.mkv",
         {{"mpeg4", 96, 64, 0, 0, 2.002, 0.034}}},
        {"ntsc.mp4",
         {{"vcodec", "mpeg4"}, {"vf", "crop=80:60:0:0"}, {"s", "80x60"}},
         "filter_crop.mkv",
         {{"mpeg4", 80, 60, 0, 0, 2.002, 0.034}}},
        {"tone.wav",
         {{"acodec", "libmp3lame"}, {"ab", "32000"}},
         "tone.mp3",
         // MP3 frames last 72 ms at 8 kHz; encoder delay and padding add two of them.
         {{"mp3", 0, 0, 8000, 1, 1.0, 0.16}}},
        // A bitstream filter on every written packet: timestamps doubled.
        {"av.mp4",
         {{"vcodec", "copy"},
          {"an", "1"},
          {"vbsf", "setts=pts=PTS*2:dts=DTS*2:duration=DURATION*2"}},
         "stretched.mkv",
         {{"h264", 320, 240, 0, 0, 4.0, 0.08}}},
        {"two_programs.ts",
         {{"vcodec", "copy"}, {"acodec", "copy"}},
         "programs.ts",
         {{"mpeg2video", 160, 120, 0, 0, 2.0, 0.05}, {"mp2", 0, 0, 44100, 1, 2.0, 0.05}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        // A new engine for each row, so no option or counter carries over from the row before.
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture(row.source))) << engine.LastErrMsg().toStdString();
        for (const auto& [name, value] : row.options)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        const QString out = path(QString::fromLatin1(row.output));
        // The second argument is false here; only the joining test passes true.
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        EXPECT_FALSE(end.Exception);
        // The recorder keeps every progress report the run produced, so the last one is the
        // closing report.
        const std::vector<TEngineProgress> progress = recorder.Progress();
        ASSERT_FALSE(progress.empty());
        // The closing report carries FileIndex -1, and its size must match the finished file on
        // disk.
        EXPECT_EQ(progress.back().FileIndex, -1);
        EXPECT_EQ(progress.back().CurrentSize, QFileInfo(out).size());

        const TProbedFile probed = ProbeFile(out);
        ASSERT_TRUE(probed.opened);
        ASSERT_EQ(probed.streams.size(), row.streams.size());
        for (std::size_t i = 0; i < row.streams.size(); ++i) {
            const Expect& e = row.streams[i];
            const TProbedStream& s = probed.streams[i];
            SCOPED_TRACE(e.codec);
            EXPECT_EQ(s.codec, e.codec);
            // Audio entries have width 0, so this branch chooses which fields to compare.
            if (e.width) {
                EXPECT_EQ(s.width, e.width);
                EXPECT_EQ(s.height, e.height);
            } else {
                EXPECT_EQ(s.sampleRate, e.sampleRate);
                EXPECT_EQ(s.channels, e.channels);
            }
            // Measured as end minus start, so a stream that does not begin at zero is not
            // penalised.
            EXPECT_NEAR(s.end - s.start, e.seconds, e.tolerance);
        }
    }
}

// Checks the constant-rate sync counters against what is written. The frames written equal the
// input frames plus the duplicates minus the drops.
TEST_F(TranscodeTest, FrameRateSyncDuplicatesAndDrops)
{
    // A 1-second, 15 fps source made for this test.
    const QString slow = make("15fps.mkv", {.seconds = 1.0, .frameRate = {15, 1}});
    struct Row {
        QString source;
        const char* rate;
        int frames; // written
        int dups, drops;
    };
    // 15 + 13 duplicates = 28 frames at 30 fps. av.mp4 has 50 frames (2 s at 25 fps), and 50 − 29
    // drops = 21 at 10 fps.
    const Row rows[] = {
        // 15 frames at 30 fps: from the third on, every frame is sent twice.
        {slow, "30", 28, 13, 0},
        // 50 frames at 10 fps: after the first three, three of every five go.
        {fixture("av.mp4"), "10", 21, 0, 29},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(row.source));
        // vsync 1 turns on duplicating and dropping to hold the requested constant rate; audio is
        // dropped so only the video stream is counted.
        options(engine, {{"vcodec", "mpeg4"}, {"r", row.rate}, {"an", "1"}, {"vsync", "1"}});
        const QString out = path(QStringLiteral("rate%1.mkv").arg(row.rate));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        ASSERT_TRUE(run(engine, recorder).Finished);
        EXPECT_EQ(engine.DupFrames(), row.dups);
        EXPECT_EQ(engine.DropFrames(), row.drops);
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        // The probed packet count and the last progress frame number must both match the written
        // frame count.
        EXPECT_EQ(probed.streams[0].packets, row.frames);
        EXPECT_EQ(recorder.Progress().back().FrameNumber, row.frames);
    }
}

// Checks that the engine picks an output sample rate the chosen encoder accepts, and which
// warnings it logs while doing so.
TEST_F(TranscodeTest, AudioIsResampledToARateTheEncoderTakes)
{
    // A mono 22050 Hz 16-bit PCM source with no video.
    const QString low = make(
        "22050.wav",
        {.seconds = 1.0, .videoCodec = nullptr, .audioCodec = "pcm_s16le", .sampleRate = 22050});
    // A stereo Vorbis source at the same rate, which gives a non-16-bit sample format to resample
    // from.
    const QString lowFloat = make("22050.mka", {.seconds = 1.0,
                                                .videoCodec = nullptr,
                                                .audioCodec = "libvorbis",
                                                .sampleRate = 22050,
                                                .channels = 2});
    struct Row {
        QString source;
        std::vector<std::pair<const char*, const char*>> options;
        const char* output;
        int rate;
        int channels;
        // Whether the "closest supported" rate warning is expected with this row's rate.
        bool rateWarning;
        // Whether the s16 intermediate-format warning is expected.
        bool s16Warning;
    };
    // The rows expect MLP to be raised to 44100 and AC-3 to 32000, each with the rate warning.
    // They expect MP2 to keep 22050 with only the channel count changed. Resampling from the
    // Vorbis source to 48000 is expected to go through s16 with a warning. Writing that source to
    // 16-bit PCM changes only the sample format, with no warning.
    const Row rows[] = {
        {low, {{"acodec", "mlp"}, {"strict", "experimental"}}, "mlp.mka", 44100, 1, true, false},
        {low, {{"acodec", "ac3"}}, "ac3.mka", 32000, 1, true, false},
        {low, {{"acodec", "mp2"}, {"ac", "2"}}, "stereo.mka", 22050, 2, false, false},
        {lowFloat, {{"acodec", "mp2"}, {"ar", "48000"}}, "float.mka", 48000, 2, false, true},
        {lowFloat, {{"acodec", "pcm_s16le"}}, "format_only.wav", 22050, 2, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        // The log is shared across rows, so it is cleared first; otherwise a warning from an
        // earlier row would count for this one.
        clearLog();
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(row.source));
        for (const auto& [name, value] : row.options)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        const QString out = path(QString::fromLatin1(row.output));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].sampleRate, row.rate);
        EXPECT_EQ(probed.streams[0].channels, row.channels);
        // Resampling must keep the 1-second length, give or take 50 ms.
        EXPECT_NEAR(probed.streams[0].end - probed.streams[0].start, 1.0, 0.05);
        // The message is matched in full with the row's rate filled in, so it also proves which
        // rate was chosen.
        EXPECT_EQ(logged(QStringLiteral("Requested sampling rate unsupported using closest "
                                        "supported (%1)")
                             .arg(row.rate)),
                  row.rateWarning);
        EXPECT_EQ(logged("Warning, using s16 intermediate sample format for resampling"),
                  row.s16Warning);
    }
}

// Checks that vol scales 16-bit PCM samples and saturates at the limits rather than wrapping
// around.
TEST_F(TranscodeTest, VolumeScalesSixteenBitSamplesAndClamps)
{
    std::vector<std::int16_t> samples;
    // A ramp through most of the 16-bit range: (i × 37) mod 65536 − 32768. For example, i = 1000
    // gives 37000 − 32768 = 4232, which doubles to 8464.
    for (int i = 0; i < 8000; ++i)
        samples.push_back(std::int16_t((i * 37) % 65536 - 32768));
    // Edge values around the clamping points: 16384 × 2 = 32768 clamps to 32767, and −16385 × 2 =
    // −32770 clamps to −32768. −16384 × 2 = −32768 exactly and does not clamp.
    samples.insert(samples.end(),
                   {0, 1, -1, 127, -128, 16383, 16384, -16384, -16385, 32767, -32768});
    ASSERT_TRUE(WriteWav(path("ramp.wav"), samples, 8000));

    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(path("ramp.wav")));
    // The expected values below double every sample, so 512 is twice the unit level this test
    // assumes.
    options(engine, {{"acodec", "pcm_s16le"}, {"vol", "512"}});
    ASSERT_EQ(engine.OpenOutputFile(path("louder.wav"), false), 1);
    TReportRecorder recorder;
    ASSERT_TRUE(run(engine, recorder).Finished);

    const std::vector<std::int16_t> out = ReadWavSamples(path("louder.wav"));
    ASSERT_EQ(out.size(), samples.size());
    int clamped = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // samples[i] is promoted to int before the multiply, so doubling cannot overflow before
        // the clamp.
        const int expected = std::clamp(samples[i] * 2, -32768, 32767);
        clamped += expected != samples[i] * 2;
        ASSERT_EQ(out[i], expected) << "sample " << i;
    }
    // Proves that the clamping path was exercised, not just the plain scaling path.
    EXPECT_GT(clamped, 0);
}

// Two 10-second files joined into one output must follow each other in time: one 20-second stream
// with no hole where they meet.
TEST_F(TranscodeTest, JoinedFilesFollowEachOther)
{
    // The luma values differ so the decoded pictures show which source each came from.
    const QString dark =
        make("dark.mkv", {.seconds = 10.0, .luma = 40, .audioCodec = "mp2", .sampleRate = 44100});
    const QString bright = make(
        "bright.mkv", {.seconds = 10.0, .luma = 200, .audioCodec = "mp2", .sampleRate = 44100});
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(dark));
    ASSERT_TRUE(engine.OpenInputFile(bright));
    options(engine, {{"vcodec", "mpeg4"}, {"acodec", "aac"}});
    // true asks for joined inputs; the return here is 2 rather than the 1 seen for single outputs.
    ASSERT_EQ(engine.OpenOutputFile(path("joined.mp4"), true), 2);
    // TotalDuration is in AV_TIME_BASE units, so dividing gives seconds; 10 + 10 = 20.
    EXPECT_NEAR(double(engine.TotalDuration()) / AV_TIME_BASE, 20.0, 0.1);
    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();

    const TProbedFile probed = ProbeFile(path("joined.mp4"));
    ASSERT_EQ(probed.streams.size(), 2u);
    const TProbedStream& video = probed.streams[0];
    // 200 pictures over 20 s is 10 per second; a largest gap of 0.11 s allows one 0.1 s slot plus
    // rounding, so no picture is missing at the seam.
    EXPECT_EQ(video.packets, 200);
    EXPECT_NEAR(video.end - video.start, 20.0, 0.1);
    EXPECT_LE(video.maxGap, 0.11);
    EXPECT_NEAR(probed.streams[1].end - probed.streams[1].start, 20.0, 0.1);

    const std::vector<TDecodedPicture> pictures = DecodePictures(path("joined.mp4"));
    ASSERT_EQ(pictures.size(), 200u);
    // Stays −1 if no bright picture is found, and the EXPECT_NEAR below then fails.
    double firstBright = -1;
    for (const TDecodedPicture& p : pictures)
        if (p.luma > 120) {
            firstBright = p.time;
            break;
        }
    // The first bright picture must come right where the 10-second dark part ends.
    EXPECT_NEAR(firstBright, 10.0, 0.05);
    const std::vector<TEngineProgress> progress = recorder.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().FrameNumber, 200);
}

// Checks start and length limits on input and output. Every output must still start at zero and
// hold the expected number of 25 fps frames.
TEST_F(TranscodeTest, TrimmingByStartTimeAndRecordingTime)
{
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> input;  // before OpenInputFile
        std::vector<std::pair<const char*, const char*>> output; // before OpenOutputFile
        double seconds;
        int frames;
    };
    // av.mp4 is 2.0 s at 25 fps. Starting at 0.8 s leaves 1.2 s, or 30 frames; 0.6 s is 15 frames;
    // 1 s is 25 frames. Seven frames at 0.04 s each end at 0.28 s.
    const Row rows[] = {
        {"input start", {{"ss", "0.8"}}, {{"vcodec", "mpeg4"}}, 1.2, 30},
        {"output start", {}, {{"vcodec", "mpeg4"}, {"ss", "0.8"}}, 1.2, 30},
        {"length", {}, {{"vcodec", "mpeg4"}, {"t", "0.6"}}, 0.6, 15},
        {"start and length", {{"ss", "0.4"}}, {{"vcodec", "mpeg4"}, {"t", "1"}}, 1.0, 25},
        {"copy with length", {}, {{"vcodec", "copy"}, {"t", "1"}}, 1.0, 25},
        {"frame limit", {}, {{"vcodec", "mpeg4"}, {"vframes", "7"}}, 0.28, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTestEngine engine;
        engine.ResetTask();
        // Options parsed before OpenInputFile apply to the input; moving them after it would make
        // them output options, which is the difference between the first two rows.
        for (const auto& [name, value] : row.input)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        // Drops audio so only the video stream is probed and counted.
        engine.ParseOption("an", "1");
        for (const auto& [name, value] : row.output)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        const QString out = path(QStringLiteral("%1.mkv").arg(QString::fromLatin1(row.name)));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        ASSERT_TRUE(run(engine, recorder).Finished);
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].packets, row.frames);
        // Trimmed output is expected to be rebased to begin at zero.
        EXPECT_NEAR(probed.streams[0].start, 0.0, 0.001);
        // 0.0401 allows one 25 fps frame plus a little rounding.
        EXPECT_NEAR(probed.streams[0].end, row.seconds, 0.0401);
    }
}

// The tone is offset by half a second against the video, and async decides whether its late start
// is filled with silence.
TEST_F(TranscodeTest, AudioSyncFillsALateStartOrFollowsTheTimestamps)
{
    const QString tone = make(
        "late.wav",
        {.seconds = 1.0, .videoCodec = nullptr, .audioCodec = "pcm_s16le", .sampleRate = 22050});
    struct Row {
        const char* async;
        double audioStart;
        bool silenceLogged;
    };
    const Row rows[] = {{"0", 0.5, false}, {"1", 0.0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.async);
        clearLog();
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
        // Parsed before the second OpenInputFile, so the 0.5 s offset applies to the tone, which
        // then runs from 0.5 to 1.5 s.
        engine.ParseOption("itsoffset", "0.5");
        ASSERT_TRUE(engine.OpenInputFile(tone));
        // -v 3 raises verbosity so the "adding ..." silence message reaches the log.
        options(engine, {{"map", "0:0"},
                         {"map", "1:0"},
                         {"vcodec", "mpeg4"},
                         {"acodec", "mp2"},
                         {"async", row.async},
                         {"v", "3"}});
        const QString out = path(QStringLiteral("async%1.mkv").arg(row.async));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        ASSERT_TRUE(run(engine, recorder).Finished);
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 2u);
        // With async 0 the audio keeps its 0.5 s start; with async 1 silence is added ahead of it
        // so it starts at 0.
        EXPECT_NEAR(probed.streams[1].start, row.audioStart, 0.03);
        // The end stays at 1.5 s either way, so filling adds only at the front.
        EXPECT_NEAR(probed.streams[1].end, 1.5, 0.06);
        EXPECT_EQ(loggedStartingWith("adding ") > 0, row.silenceLogged);
    }
}

// A size limit of 10 bytes is already passed once the header is written, so the run must end
// almost at once and still finish normally.
TEST_F(TranscodeTest, FileSizeLimitBelowTheHeaderStopsAtOnce)
{
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(fixture("av.mp4")));
    options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"fs", "10"}});
    ASSERT_EQ(engine.OpenOutputFile(path("limited.avi"), false), 1);
    TReportRecorder recorder;
    const TEngineTermination end = run(engine, recorder);
    EXPECT_TRUE(end.Finished);
    const TProbedFile probed = ProbeFile(path("limited.avi"));
    ASSERT_TRUE(probed.opened);
    int packets = 0;
    for (const TProbedStream& s : probed.streams)
        packets += s.packets;
    // At most one packet may get through before the limit stops writing.
    EXPECT_LE(packets, 1);
}

TEST_F(TranscodeTest, SubtitlesKeepTheirTimes)
{
    QFile srt(path("cues.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    // Three cues; their start times 0.5, 1.5 and 3.0 give gaps of 1.0 and 1.5 s.
    srt.write("1\n00:00:00,500 --> 00:00:01,000\none\n\n"
              "2\n00:00:01,500 --> 00:00:02,250\ntwo\n\n"
              "3\n00:00:03,000 --> 00:00:03,500\nthree\n");
    // Closed so the text is written out before the engine opens the file.
    srt.close();
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(path("cues.srt")));
    ASSERT_EQ(engine.OpenOutputFile(path("cues.mkv"), false), 1);
    TReportRecorder recorder;
    ASSERT_TRUE(run(engine, recorder).Finished);
    const TProbedFile probed = ProbeFile(path("cues.mkv"));
    ASSERT_EQ(probed.streams.size(), 1u);
    // The SRT input is expected to come out as an ASS stream in the Matroska file.
    EXPECT_EQ(probed.streams[0].codec, "ass");
    EXPECT_EQ(probed.streams[0].packets, 3);
    EXPECT_NEAR(probed.streams[0].start, 0.5, 0.001);
    // The end is the last cue's end time (3.5), so cue durations must survive too.
    EXPECT_NEAR(probed.streams[0].end, 3.5, 0.001);
    // 1.5 is the gap between the second and third cue starts, 1.5 → 3.0.
    EXPECT_NEAR(probed.streams[0].maxGap, 1.5, 0.001);
}

// Checks that vstats_file writes one line for each encoded frame of the 60-frame source.
TEST_F(TranscodeTest, StatisticsFileHasALinePerEncodedFrame)
{
    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(fixture("ntsc.mp4")));
    options(engine, {{"vcodec", "mpeg4"}, {"g", "30"}});
    engine.ParseOption("vstats_file", path("stats.log"));
    ASSERT_EQ(engine.OpenOutputFile(path("stats.avi"), false), 1);
    TReportRecorder recorder;
    ASSERT_TRUE(run(engine, recorder).Finished);
    QFile stats(path("stats.log"));
    ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(stats.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 60);
    EXPECT_TRUE(lines[0].startsWith("frame=     1 q= ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("type= I")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("type= P")) << lines[1].toStdString();
    EXPECT_TRUE(lines[30].endsWith("type= I")) << lines[30].toStdString();
    // The last frame's time is 60 × 1001 / 30000 = 2.002 s.
    EXPECT_TRUE(lines[59].contains(" time= 2.002 ")) << lines[59].toStdString();
}

TEST_F(TranscodeTest, DefaultStatisticsFileGoesToTheCacheFolder)
{
    // The cache folder does not exist yet; the current folder and the program's folder
    // must stay as they were.
    const QString cache = path("cache/home");
    // An empty folder made the current directory, so any stray file written there shows up.
    const QString current = path("current");
    ASSERT_TRUE(QDir().mkpath(current));
    // qgetenv returns a null array when the variable is unset, which Restore uses to tell unset
    // apart from empty.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const QString oldCurrent = QDir::currentPath();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    QDir::setCurrent(current);
    // The destructor puts the environment and current folder back even when an ASSERT returns
    // early, so later tests do not run inside this test's folders.
    struct Restore {
        QByteArray cache;
        QString current;
        ~Restore()
        {
            if (cache.isNull())
                qunsetenv("XDG_CACHE_HOME");
            else
                qputenv("XDG_CACHE_HOME", cache);
            QDir::setCurrent(current);
        }
    } restore{oldCache, oldCurrent};
    const QStringList pattern{QStringLiteral("vstats_*.log")};
    // Listed before the run so the check can show the program's folder gained no new statistics
    // file.
    const QStringList besideProgram = QDir(programFolder()).entryList(pattern, QDir::Files);

    TTestEngine engine;
    engine.ResetTask();
    ASSERT_TRUE(engine.OpenInputFile(fixture("ntsc.mp4")));
    // vstats with an empty value asks for the default statistics file name instead of a given
    // path.
    options(engine, {{"vcodec", "mpeg4"}, {"vstats", ""}});
    ASSERT_EQ(engine.OpenOutputFile(path("stats.avi"), false), 1);
    TReportRecorder recorder;
    ASSERT_TRUE(run(engine, recorder).Finished);

    const QString folder = cacheFolder();
    // The folder must lie under the redirected XDG_CACHE_HOME.
    ASSERT_TRUE(folder.startsWith(cache)) << folder.toStdString();
    const QStringList written = QDir(folder).entryList(pattern, QDir::Files);
    // Exactly one vstats_*.log must appear, holding all 60 frame lines.
    ASSERT_EQ(written.size(), 1) << written.join(' ').toStdString();
    QFile stats(QDir(folder).filePath(written[0]));
    ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(stats.readAll()).split('\n', Qt::SkipEmptyParts).size(), 60);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // Only the permission bits are compared; the folder must be readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the cache folder is the user's alone";
    EXPECT_TRUE(QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(programFolder()).entryList(pattern, QDir::Files), besideProgram);
}

// The report lines, the stream mapping and the closing statistics are verbose lines:
// shown at every log level but quiet.
TEST_F(TranscodeTest, ReportLinesAreVerboseAndQuietHidesThem)
{
    // A half-second source made for this test.
    const QString source = make("report.mkv", {.seconds = 0.5});
    // The log level changes per row; with quiet the mapping, report and total lines must not
    // appear at all.
    for (const char* level : {"quiet", "error", "info"}) {
        SCOPED_TRACE(level);
        clearLog();
        TTestEngine engine;
        engine.ResetTask();
        // Parsed before the input is opened, so it is in effect for the whole run.
        engine.ParseOption(QStringLiteral("loglevel"), QString::fromLatin1(level));
        ASSERT_TRUE(engine.OpenInputFile(source));
        options(engine, {{"vcodec", "mpeg4"}});
        ASSERT_EQ(engine.OpenOutputFile(path(QStringLiteral("report_%1.mkv").arg(level)), false), 1);
        engine.StartConvert(false); // no progress call-back: the reports go to the log
        ASSERT_TRUE(engine.Finished());
        int mapping = 0, reports = 0, totals = 0;
        // Every mapping, report or total line that does appear must be logged at the verbose
        // level.
        for (const TLogLine& l : logLines()) {
            // The libraries' own format dump ("  Stream #0:0: Video: ...") is not the mapping.
            const bool isMapping =
                l.text == QLatin1String("Stream mapping:") ||
                (l.text.startsWith("  Stream #") && l.text.contains(" -> "));
            const bool isReport = l.text.startsWith("frame=");
            const bool isTotal = l.text.startsWith("video:");
            if (isMapping || isReport || isTotal) {
                EXPECT_EQ(l.level, llVerbose) << l.text.toStdString();
            }
            mapping += isMapping;
            reports += isReport;
            totals += isTotal;
        }
        const bool shown = QByteArray(level) != "quiet";
        // Two mapping lines: the "Stream mapping:" heading and one stream line.
        EXPECT_EQ(mapping, shown ? 2 : 0);
        EXPECT_EQ(reports > 0, shown);
        EXPECT_EQ(totals, shown ? 1 : 0);
    }
    // The logger's level outlives the engine, so it is reset to info for the tests that follow.
    FFLogger().SetLogLevel(llInfo);
}

// The sync stream of a map times the stream: the video follows the clock of an audio
// stream that starts a second later, so the constant-rate output repeats pictures until
// it has caught up. A sync stream that no output takes is still read for its time.
TEST_F(TranscodeTest, SyncStreamOfAMapTimesTheStream)
{
    // Ten pictures in one second, which the rows below take as 10 fps.
    const QString pictures = make("pictures.mkv", {.seconds = 1.0});
    const QString tone = make("tone.mkv", {.seconds = 1.0,
                                           .videoCodec = nullptr,
                                           .audioCodec = "mp2",
                                           .sampleRate = 44100});
    struct Row {
        std::vector<const char*> maps;
        const char* videoMapping;
        // Expected frames written and duplicates; 10 duplicated slots fill the one-second delay.
        int frames, dups;
    };
    const Row rows[] = {
        {{"0:0", "1:0"}, "  Stream #0.0 -> #0.0 (Video)", 10, 0},
        {{"0:0:1:0", "1:0"}, "  Stream #0.0 -> #0.0 (Video) [sync #1.0 (Audio)]", 20, 10},
        {{"0:0:1:0"}, "  Stream #0.0 -> #0.0 (Video) [sync #1.0 (Audio)]", 20, 10},
    };
    for (const Row& row : rows) {
        // Rows 2 and 3 share their first map, so the map count is traced as well to tell them
        // apart.
        SCOPED_TRACE(row.maps[0]);
        SCOPED_TRACE(row.maps.size());
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(pictures));
        // Parsed before the tone is opened, so the tone starts one second late.
        engine.ParseOption(QStringLiteral("itsoffset"), QStringLiteral("1"));
        ASSERT_TRUE(engine.OpenInputFile(tone));
        for (const char* map : row.maps)
            engine.ParseOption(QStringLiteral("map"), QString::fromLatin1(map));
        options(engine, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
        if (row.maps.size() == 1)
            engine.ParseOption(QStringLiteral("an"), QStringLiteral("1"));
        // &row − rows is the row index, giving each row its own file name.
        const QString out = path(QStringLiteral("synced%1.avi").arg(&row - rows));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        // StreamMapping's first entry is the video line; value() gives an empty string if it is
        // missing.
        EXPECT_EQ(engine.StreamMapping().value(0), QString::fromLatin1(row.videoMapping));
        // The audio clock moves in packets of 26 ms, so a picture it places may land one
        // slot either side; a second's delay is ten slots.
        EXPECT_NEAR(engine.DupFrames(), row.dups, 1);
        const TProbedFile probed = ProbeFile(out);
        // One map means only the video stream is written.
        ASSERT_EQ(probed.streams.size(), row.maps.size());
        EXPECT_NEAR(probed.streams[0].packets, row.frames, 1);
    }
}

// Transport streams may jump in time. A jump beyond the threshold, or a packet before the
// stream's current time, moves the input's offset so the output runs on; a smaller jump
// forward is kept (the constant-rate output repeats pictures over it).
TEST_F(TranscodeTest, TimestampDiscontinuitiesMoveTheInputsOffset)
{
    // The first part runs from 0 to 1 s; each row adds a second part with its own start time.
    const QString first = make("first.ts", {.seconds = 1.0});
    struct Row {
        const char* name;
        double secondStart; // seconds; the first part runs from 0 to 1
        std::vector<std::pair<const char*, const char*>> options;
        bool smoothed;
        int frames;
    };
    // At 10 fps a smoothed join gives 10 + 10 = 20 frames. A kept 5-second jump leaves a 4-second
    // hole, so 10 + 40 duplicates + 10 = 60. With copyts the backward jump is not smoothed and
    // only 10 frames remain. The default threshold lets the 5 s jump through, while a threshold of
    // 3 catches it.
    const Row rows[] = {
        {"back", 0, {}, true, 20},
        {"far forward", 20, {}, true, 20},
        {"forward below the threshold", 5, {}, false, 60},
        {"forward beyond a lower threshold", 5, {{"dts_delta_threshold", "3"}}, true, 20},
        {"back with copyts", 0, {{"copyts", "1"}}, false, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row makes its own second part with the row's start time.
        const QString second =
            make(QStringLiteral("second%1.ts").arg(&row - rows), {.seconds = 1.0, .start = row.secondStart});
        // Transport streams can be joined byte by byte.
        const QString joined = path(QStringLiteral("joined%1.ts").arg(&row - rows));
        {
            QFile a(first), b(second), out(joined);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                        out.open(QIODevice::WriteOnly));
            out.write(a.readAll() + b.readAll());
        }
        clearLog();
        TTestEngine engine;
        engine.ResetTask();
        // -v 3 is needed so the discontinuity message reaches the log.
        options(engine, {{"v", "3"}});
        // Row options come before OpenInputFile, so they govern how the input's timestamps are
        // read.
        for (const auto& [name, value] : row.options)
            engine.ParseOption(QString::fromLatin1(name), QString::fromLatin1(value));
        ASSERT_TRUE(engine.OpenInputFile(joined)) << engine.LastErrMsg().toStdString();
        options(engine, {{"vcodec", "mpeg4"}});
        const QString out = path(QStringLiteral("smoothed%1.avi").arg(&row - rows));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1);
        TReportRecorder recorder;
        ASSERT_TRUE(run(engine, recorder).Finished);
        EXPECT_EQ(loggedStartingWith(QStringLiteral("timestamp discontinuity ")) > 0, row.smoothed);
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        // Within a frame: where the two parts meet, the constant-rate rounding may give or
        // take one picture; the rows differ by ten or more.
        EXPECT_NEAR(probed.streams[0].packets, row.frames, 1);
    }
}

// A copied stream counts in the codec's frame steps when its container counts in finer
// steps than 1/1000 and than the codec; otherwise in the container's own.
TEST_F(TranscodeTest, StreamCopyTakesTheCodecsTimeBaseWhenTheContainersIsFiner)
{
    const QString ts = make("ten.ts", {.seconds = 1.0});
    struct Row {
        QString source;
        const char* output;
        AVRational timeBase;
        int packets;
    };
    // The TS source counts in 1/90000, much finer than its 10 fps frames, so the copy uses 1/10.
    // H.264 is expected at 1/25, and the AVI source is already 1/25.
    const Row rows[] = {
        {ts, "ts.avi", {1, 10}, 10},                           // 1/90000 in the source
        {fixture("av.mp4"), "h264.avi", {1, 25}, 50},          // H.264: two ticks a frame
        {fixture("mpeg4_mp3.avi"), "avi.avi", {1, 25}, 50},    // already 1/25
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(row.source));
        options(engine, {{"vcodec", "copy"}, {"an", "1"}});
        const QString out = path(QString::fromLatin1(row.output));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        const TProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].timeBase.num, row.timeBase.num);
        EXPECT_EQ(probed.streams[0].timeBase.den, row.timeBase.den);
        EXPECT_EQ(probed.streams[0].packets, row.packets);
    }
}

// The engine turns pictures only when asked to; a copied stream is not turned, so it keeps
// the matrix that tells players how to show it.
TEST_F(TranscodeTest, StreamCopyKeepsTheDisplayMatrix)
{
    const QString turned = fixture("turned.mp4");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void and
    // this lambda returns the rotation.
    auto rotationOf = [](const QString& file) {
        TCustomAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(file)) << file.toStdString();
        TVideoStreamInfo info;
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), info);
        return info.Rotation;
    };
    const int rotation = rotationOf(turned);
    // The source must carry a rotation, or the comparison below would prove nothing.
    ASSERT_NE(rotation, 0);
    for (const char* codec : {"copy", "mpeg4"}) {
        SCOPED_TRACE(codec);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(turned));
        options(engine, {{"vcodec", codec}, {"an", "1"}});
        const QString out = path(QStringLiteral("out_%1.mp4").arg(QLatin1String(codec)));
        ASSERT_EQ(engine.OpenOutputFile(out, false), 1) << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        // A copied stream must keep the source's rotation; the re-encoded one must carry none.
        EXPECT_EQ(rotationOf(out), QLatin1String(codec) == QLatin1String("copy") ? rotation : 0);
    }
}

} // namespace
