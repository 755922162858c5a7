/*
 * Tests of TAVProbe, which either opens a file itself or adopts a container opened elsewhere. It
 * then answers stream counts, first indexes per kind, per-stream records and file tags. Each test
 * loads fixtures through the ProbeTest helpers, queries the probe, and checks both the values
 * returned and the warning or error lines the probe logs, read back with logOf. A probe with
 * nothing loaded answers -1 or empty values and warns on its queries. The last test unloads
 * libraries through FFLoader and, in every case, loads the transcoder set again before moving on.
 */
#include "probe_test_support.h"

#include <QFileInfo>

#include <cmath>
#include <stdexcept>

using namespace zelvo;
using namespace zelvo::test;

namespace {

using AvProbeTest = ProbeTest;

// Field order matches the brace lists in the cases below. A -1 count or index means nothing is
// loaded, and a -1 first index means the file has no stream of that kind.
struct Counts {
    int streams, programs, video, audio, subtitle, firstVideo, firstAudio;
};

// The first subtitle index is derived, not stored: 0 when any subtitle stream is counted, -1
// otherwise. That includes kNothing, whose subtitle count is -1. The text in what labels every
// failure so a looped case can be told apart.
void expectCounts(const TAVProbe& p, const Counts& c, const char* what)
{
    EXPECT_EQ(p.StreamCount(), c.streams) << what;
    EXPECT_EQ(p.ProgramCount(), c.programs) << what;
    EXPECT_EQ(p.VideoStreamCount(), c.video) << what;
    EXPECT_EQ(p.AudioStreamCount(), c.audio) << what;
    EXPECT_EQ(p.SubtitleStreamCount(), c.subtitle) << what;
    EXPECT_EQ(p.FirstVideoStream(), c.firstVideo) << what;
    EXPECT_EQ(p.FirstAudioStream(), c.firstAudio) << what;
    EXPECT_EQ(p.FirstSubtitleStream(), c.subtitle > 0 ? 0 : -1) << what;
}

// Every count and index is -1, the state of a probe holding no container, whether new, closed,
// detached or after a failed load.
constexpr Counts kNothing{-1, -1, -1, -1, -1, -1, -1};

TEST_F(AvProbeTest, EmptyProbeReadsMinusOneAndReportsNotLoaded)
{
    TAVProbe p;
    expectCounts(p, kNothing, "new probe");
    EXPECT_EQ(p.FileSize(), -1);
    EXPECT_EQ(p.Container(), nullptr);

    // Width is preset to 99 so the check below proves the record is overwritten even though no
    // file is loaded.
    TVideoStreamInfo video;
    video.Width = 99;
    p.GetVideoStreamInfo(-1, video);
    EXPECT_EQ(video.Width, -1);
    EXPECT_EQ(video.Height, -1);
    EXPECT_EQ(video.DisplayAspectRatio, -1.0f);
    EXPECT_TRUE(video.CodecName.isEmpty());

    TFileStreamInfo file;
    // A stale title must be cleared as well, not left over from the caller.
    file.Title = QStringLiteral("stale");
    p.GetFileStreamInfo(file);
    EXPECT_EQ(file.Duration, -1);
    EXPECT_EQ(file.BitRate, -1);
    EXPECT_EQ(file.TimeStamp, -1);
    EXPECT_TRUE(file.Title.isEmpty());

    EXPECT_TRUE(p.InfoText().isEmpty());
    EXPECT_TRUE(p.FileName().isEmpty());
    EXPECT_TRUE(p.FormatName().isEmpty());
    EXPECT_FALSE(p.IsVideoStream(0));

    // Six of the calls above each leave one warning. The exact count depends on which queries this
    // test makes, so adding one here changes it.
    const auto log = logOf(&p);
    ASSERT_EQ(log.size(), 6u);
    for (const LogLine& l : log) {
        EXPECT_EQ(l.text, QStringLiteral("file not loaded."));
        EXPECT_EQ(l.level, llWarning);
    }
    // LastErrMsg repeats the text of the latest logged message.
    EXPECT_EQ(p.LastErrMsg(), QStringLiteral("file not loaded."));
}

TEST_F(AvProbeTest, CountsAndFirstIndexesOfEachFixture)
{
    struct Case {
        const char* file;
        const char* format;
        Counts counts;
    };
    // two_programs.ts spreads four streams over two programs: video is first at 0 and audio at 1.
    // The Unicode-named WAV checks that a non-ASCII path loads like the plain one.
    const Case cases[] = {
        {"av.mp4", "mov,mp4,m4a,3gp,3g2,mj2", {2, 0, 1, 1, 0, 0, 1}},
        {"ntsc.mp4", "mov,mp4,m4a,3gp,3g2,mj2", {1, 0, 1, 0, 0, 0, -1}},
        {"mpeg4_mp3.avi", "avi", {2, 0, 1, 1, 0, 0, 1}},
        {"two_programs.ts", "mpegts", {4, 2, 2, 2, 0, 0, 1}},
        {"title.mp3", "mp3", {1, 0, 0, 1, 0, -1, 0}},
        {"tone.wav", "wav", {1, 0, 0, 1, 0, -1, 0}},
        {"no_streams.ffmeta", "ffmetadata", {0, 0, 0, 0, 0, -1, -1}},
        {"звук_🎵.wav", "wav", {1, 0, 0, 1, 0, -1, 0}},
    };
    TAVProbe p; // one probe, reused: every LoadFile starts from a closed probe
    for (const Case& c : cases) {
        const QString path = fixture(c.file);
        ASSERT_TRUE(p.LoadFile(path)) << c.file << ": " << p.LastErrMsg().toStdString();
        // Owned is true after LoadFile, since the probe opened this container itself.
        EXPECT_TRUE(p.Owned());
        EXPECT_EQ(p.FormatName(), QString::fromLatin1(c.format));
        EXPECT_EQ(p.FileName(), path);
        EXPECT_EQ(p.FileSize(), QFileInfo(path).size()) << c.file;
        expectCounts(p, c.counts, c.file);
    }
    // CloseFile returns the probe to the kNothing state and drops ownership.
    p.CloseFile();
    expectCounts(p, kNothing, "after CloseFile");
    EXPECT_FALSE(p.Owned());
}

TEST_F(AvProbeTest, VideoAndAudioRecords)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("av.mp4")));
    TVideoStreamInfo v;
    p.GetVideoStreamInfo(-1, v); // the first video stream
    EXPECT_EQ(v.Width, 320);
    EXPECT_EQ(v.Height, 240);
    EXPECT_NEAR(v.DisplayAspectRatio, 4.0 / 3.0, 1e-6);
    EXPECT_EQ(v.PixelFormat, int(AV_PIX_FMT_YUV420P));
    EXPECT_EQ(v.FrameRateNum, 25);
    EXPECT_EQ(v.FrameRateDen, 1);
    EXPECT_EQ(v.StartTime, 0);
    // Duration is in microseconds (2 s gives 2000000), while DurationRaw below stays in stream
    // ticks.
    EXPECT_EQ(v.Duration, 2000000);
    EXPECT_EQ(v.DurationRaw, 2 * 12800); // time base 1/12800
    EXPECT_GT(v.BitRate, 0);
    // The codec name is the short name followed by a detail in parentheses; only the outer shape
    // is checked.
    EXPECT_TRUE(v.CodecName.startsWith(QStringLiteral("h264(")) &&
                v.CodecName.endsWith(QLatin1Char(')')))
        << v.CodecName.toStdString();
    EXPECT_EQ(v.Language, QStringLiteral("und"));

    TAudioStreamInfo a;
    p.GetAudioStreamInfo(1, a);
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_EQ(a.SampleFormat, int(AV_SAMPLE_FMT_FLTP));
    EXPECT_EQ(a.Language, QStringLiteral("eng"));
    EXPECT_TRUE(a.CodecName.startsWith(QStringLiteral("aac("))) << a.CodecName.toStdString();
    EXPECT_EQ(a.Duration, 2000000);

    // Loading again on the same probe replaces the previous file; the record v is reused and fully
    // overwritten.
    ASSERT_TRUE(p.LoadFile(fixture("ntsc.mp4")));
    p.GetVideoStreamInfo(0, v);
    EXPECT_EQ(v.FrameRateNum, 30000);
    EXPECT_EQ(v.FrameRateDen, 1001);
    EXPECT_EQ(v.Width, 160);

    ASSERT_TRUE(p.LoadFile(fixture("tone.wav")));
    p.GetAudioStreamInfo(-1, a);
    EXPECT_EQ(a.SampleRate, 8000);
    EXPECT_EQ(a.SampleFormat, int(AV_SAMPLE_FMT_S16));
    EXPECT_EQ(a.BitRate, 128000);
    EXPECT_EQ(a.StartTime, -1) << "WAV carries no stream start";
    // Valid queries on a loaded file log nothing.
    EXPECT_TRUE(logOf(&p).empty());
}

TEST_F(AvProbeTest, WrongKindAndBadIndexAreReported)
{
    struct Case {
        const char* file;
        bool video; // which record is asked for
        int index;
        const char* message;
    };
    const Case cases[] = {
        {"title.mp3", true, -1, "no video stream."},
        {"ntsc.mp4", false, -1, "no audio stream."},
        {"av.mp4", true, 1, "stream #1 is not video stream."},
        {"av.mp4", false, 0, "stream #0 is not audio stream."},
        {"av.mp4", true, 2, "stream index #2 is invalid."},
        {"no_streams.ffmeta", false, 0, "stream index #0 is invalid."},
    };
    for (const Case& c : cases) {
        TAVProbe p;
        ASSERT_TRUE(p.LoadFile(fixture(c.file)));
        // The probe is created inside the loop, so the log is cleared after loading to count only
        // the query's own message.
        clearLog(); // an earlier probe may have lived at the same address
        int width = 0, rate = 0;
        if (c.video) {
            TVideoStreamInfo v;
            p.GetVideoStreamInfo(c.index, v);
            width = v.Width;
        } else {
            TAudioStreamInfo a;
            p.GetAudioStreamInfo(c.index, a);
            rate = a.SampleRate;
        }
        // A failed query still resets the record, so the asked-for field reads -1.
        EXPECT_EQ(c.video ? width : rate, -1) << c.file;
        const auto log = logOf(&p);
        ASSERT_EQ(log.size(), 1u) << c.file;
        EXPECT_EQ(log[0].text, QString::fromLatin1(c.message));
        // Wrong kind and bad index are errors, unlike the not-loaded warnings.
        EXPECT_EQ(log[0].level, llError);
        EXPECT_EQ(p.LastErrMsg(), QString::fromLatin1(c.message));
    }
}

TEST_F(AvProbeTest, StreamKindQueries)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("av.mp4")));
    EXPECT_TRUE(p.IsVideoStream(0));
    EXPECT_FALSE(p.IsAudioStream(0));
    EXPECT_TRUE(p.IsAudioStream(1));
    // Index 0 exists, so asking whether it is audio answers false without logging.
    EXPECT_TRUE(logOf(&p).empty());
    // The file information window asks this for a file without audio: index -1.
    EXPECT_FALSE(p.IsAudioStream(-1));
    EXPECT_FALSE(p.IsVideoStream(2));
    // Each out-of-range index, -1 included, logs one error, in call order.
    const auto log = logOf(&p);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, QStringLiteral("stream index #-1 is invalid."));
    EXPECT_EQ(log[1].text, QStringLiteral("stream index #2 is invalid."));
    EXPECT_EQ(log[1].level, llError);
}

TEST_F(AvProbeTest, FileRecordReadsTagsAndTimes)
{
    TAVProbe p;
    TFileStreamInfo f;
    ASSERT_TRUE(p.LoadFile(fixture("av.mp4")));
    p.GetFileStreamInfo(f);
    EXPECT_EQ(f.Title, QStringLiteral("Zelvo sample"));
    EXPECT_EQ(f.TimeStamp, 1577934245); // 2020-01-02T03:04:05Z
    EXPECT_EQ(f.StartTime, 0);
    EXPECT_EQ(f.Duration, 2000000);
    EXPECT_GT(f.BitRate, 100000);
    // Missing numeric tags read 0, not -1.
    EXPECT_EQ(f.Year, 0);

    ASSERT_TRUE(p.LoadFile(fixture("title.mp3")));
    p.GetFileStreamInfo(f);
    EXPECT_EQ(f.Title, QStringLiteral("Tone Title"));
    EXPECT_EQ(f.Author, QStringLiteral("Zelvo"));
    // StartTime uses the same microsecond unit as Duration and is nonzero for this MP3.
    EXPECT_EQ(f.StartTime, 25057);

    ASSERT_TRUE(p.LoadFile(fixture("tone.wav")));
    p.GetFileStreamInfo(f);
    EXPECT_TRUE(f.Title.isEmpty());
    EXPECT_EQ(f.TimeStamp, 0);
    EXPECT_EQ(f.Track, 0);
    // Missing text tags read empty and missing numbers 0, while an unknown time reads -1.
    EXPECT_EQ(f.StartTime, -1) << "no container start";

    ASSERT_TRUE(p.LoadFile(fixture("no_streams.ffmeta")));
    p.GetFileStreamInfo(f);
    // An unknown duration reads -1 but an unknown bit rate reads 0.
    EXPECT_EQ(f.Duration, -1);
    EXPECT_EQ(f.BitRate, 0);
    EXPECT_EQ(f.Title, QStringLiteral("No streams here"));
}

TEST_F(AvProbeTest, ForcedFormatAndSizeOnDisk)
{
    TAVProbe p;
    // The image sequence format reads its files itself, so the container knows no
    // size: the size on disk is used.
    ASSERT_TRUE(p.LoadFile(fixture("still.png"), QStringLiteral("image2")));
    // This assertion makes sure the probe really lacks a container size, so the size-on-disk path
    // is what gets checked.
    ASSERT_EQ(p.Container()->pb, nullptr);
    EXPECT_EQ(p.FormatName(), QStringLiteral("image2"));
    EXPECT_EQ(p.ForcedFormat(), QStringLiteral("image2"));
    EXPECT_EQ(p.FileSize(), QFileInfo(fixture("still.png")).size());
    EXPECT_EQ(p.VideoStreamCount(), 1);

    clearLog();
    // An unknown forced format fails before any file is opened.
    EXPECT_FALSE(p.LoadFile(fixture("av.mp4"), QStringLiteral("nosuchformat")));
    EXPECT_EQ(p.LastErrMsg(), QStringLiteral("Unknown input format: nosuchformat"));
    EXPECT_TRUE(logOf(&p).empty()) << "this failure is not logged";
    // The failed load clears the forced format and leaves the probe empty, not holding the still
    // image.
    EXPECT_EQ(p.ForcedFormat(), QString());
    expectCounts(p, kNothing, "after a failed load");

    ASSERT_TRUE(p.LoadFile(fixture("tone.wav")));
    // A load without a format resets ForcedFormat to null.
    EXPECT_EQ(p.ForcedFormat(), QString());
}

TEST_F(AvProbeTest, AttachNeverClosesTheAdoptedContainer)
{
    // The container is opened outside the probe and owned by OpenInput, which outlives the probe.
    OpenInput input = openInput(fixture("two_programs.ts"));
    ASSERT_TRUE(input);
    {
        TAVProbe p;
        ASSERT_TRUE(p.LoadFile(fixture("av.mp4"), QStringLiteral("mp4")));
        // Adopting another container closes the one LoadFile opened instead of dropping it.
        p.Attach(input.get());
        EXPECT_FALSE(p.Owned());
        EXPECT_EQ(p.Container(), input.get());
        // Attaching clears the forced format that the earlier LoadFile set.
        EXPECT_EQ(p.ForcedFormat(), QString());
        EXPECT_EQ(p.StreamCount(), 4);
        EXPECT_EQ(p.ProgramCount(), 2);
        EXPECT_EQ(p.FormatName(), QStringLiteral("mpegts"));

        // Attaching null detaches and leaves the probe empty.
        p.Attach(nullptr);
        expectCounts(p, kNothing, "detached");
        p.Attach(input.get());
        // CloseFile on an adopted container only forgets it; the read below shows it stayed open.
        p.CloseFile();
        EXPECT_EQ(p.Container(), nullptr);
        p.Attach(input.get());
    } // the probe dies still attached
    // The container is still open and readable.
    AVPacket* packet = ff::avcodec.av_packet_alloc();
    // A successful read after the probe's destruction shows that neither CloseFile nor the
    // destructor closed the adopted container.
    EXPECT_GE(ff::avformat.av_read_frame(input.get(), packet), 0);
    ff::avcodec.av_packet_free(&packet);
    EXPECT_EQ(input->nb_streams, 4u);
}

TEST_F(AvProbeTest, MissingLibraryRaisesNamedException)
{
    struct Case {
        std::vector<TLibraryIndex> unload;
        const char* message;
    };
    const Case cases[] = {
        {{libAVCodec}, "LibAVCodec not loaded."},
        {{libAVFormat, libSWScale}, "LibAVFormat not loaded."},
        {{libSWScale}, "LibSwScale not loaded."},
    };
    for (const Case& c : cases) {
        // Libraries are unloaded before the probe is created, so its first use must notice.
        for (TLibraryIndex i : c.unload)
            FFLoader().UnloadLib(i);
        TAVProbe p;
        try {
            p.LoadFile(fixture("tone.wav"));
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            // With both AVFormat and SWScale unloaded, the message names AVFormat, so the checks
            // run in a fixed order and stop at the first missing library.
            EXPECT_STREQ(e.what(), c.message);
        }
        // Attach checks the libraries too, even when given null.
        EXPECT_THROW(p.Attach(nullptr), std::runtime_error);
        // Reloading the transcoder set every round means each case starts with only its own
        // libraries missing.
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries));
    }
}

} // namespace
