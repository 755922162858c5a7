/*
 * Tests of TAVProbe::InfoText, the multi-line description of a loaded or adopted container. It
 * prints file lines and tags first, then program headers with their tags, and one header per
 * stream with rates, time base and tags. InfoTextTest pins TZ to UTC around each test so time
 * stamp lines read the same on any machine. streamLines picks the program and stream headers out
 * of the text, keeping their order, so a test can find them and then look at the lines around
 * them. The last two tests edit an opened container by hand and attach it, for shapes no fixture
 * has.
 */
#include "probe_test_support.h"

#include <QFileInfo>

#include <cstdlib>
#include <ctime>

using namespace zelvo;
using namespace zelvo::test;

namespace {

class InfoTextTest : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        // Time stamps print in local standard time; pin the zone.
        if (const char* tz = std::getenv("TZ"))
            savedTz_ = QByteArray(tz);
        setenv("TZ", "UTC", 1);
        // tzset makes the C library read the new TZ; without it local time conversion could keep
        // the old zone.
        tzset();
    }
    void TearDown() override
    {
        // A null array means TZ was unset before the test, so it is removed rather than set to
        // empty.
        if (savedTz_.isNull())
            unsetenv("TZ");
        else
            setenv("TZ", savedTz_.constData(), 1);
        tzset();
        ProbeTest::TearDown();
    }
    QByteArray savedTz_;
};

// Keeps only lines starting with "Stream #" or "Program ", in their original order; file lines,
// Metadata headers and tag lines are dropped.
QStringList streamLines(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines) {
        if (l.startsWith(QStringLiteral("Stream #")) || l.startsWith(QStringLiteral("Program ")))
            out << l;
    }
    return out;
}

TEST_F(InfoTextTest, WholeTextOfAWaveFile)
{
    TAVProbe p;
    const QString path = fixture("tone.wav");
    ASSERT_TRUE(p.LoadFile(path));
    const QString text = p.InfoText();
    // Every line, the last included, ends in CRLF.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // The whole list is compared, so any added, missing or reordered line fails.
    EXPECT_EQ(linesOf(text),
              (QStringList{
                  QStringLiteral("File Name: ") + path,
                  QStringLiteral("Format Name: wav"),
                  QStringLiteral("Format Long Name: WAV / WAVE (Waveform Audio)"),
                  QStringLiteral("File Size: 15.67 KB"),
                  QStringLiteral("Duration: 00:00:01.000"),
                  QStringLiteral("Bit Rate: 128 kb/s"),
                  QStringLiteral("Stream #0, 1/8000: Audio: pcm_s16le ([1][0][0][0] / 0x0001), "
                                 "8000 Hz, 1 channels, s16, 128 kb/s, Duration: 00:00:01.000"),
              }));
}

TEST_F(InfoTextTest, FileWithoutStreamsListsOnlyFileLines)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("no_streams.ffmeta")));
    EXPECT_EQ(p.StreamCount(), 0);
    EXPECT_EQ(p.FirstVideoStream(), -1);
    const QStringList lines = linesOf(p.InfoText());
    // A StartTime line appears here but not for the WAV above, whose container start reads -1 in
    // the file record test.
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("File Name: ") + fixture("no_streams.ffmeta"),
                         QStringLiteral("Format Name: ffmetadata"),
                         QStringLiteral("Format Long Name: FFmpeg metadata in text"),
                         QStringLiteral("File Size: 35 Byte"),
                         QStringLiteral("Duration: N/A"),
                         QStringLiteral("StartTime: 0.000000"),
                         QStringLiteral("Bit Rate: N/A"),
                         QStringLiteral("Metadata:"),
                         QStringLiteral("  title           : No streams here"),
                     }));
}

TEST_F(InfoTextTest, ProgramsListTheirStreamsWithRatesAndIds)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("two_programs.ts")));
    const QStringList lines = linesOf(p.InfoText());
    const QStringList heads = streamLines(lines);
    // Two programs plus four streams give six headers.
    ASSERT_EQ(heads.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(heads[0], QStringLiteral("Program 1 FFmpeg@First"));
    EXPECT_TRUE(
        heads[1].startsWith(QStringLiteral("Stream #0[0x100], 1/90000: Video: mpeg2video")));
    // 25 fps and 25 tbr use the whole-number form, 1/90000 the thousands form.
    EXPECT_TRUE(heads[1].contains(QStringLiteral(", 25 fps, 25 tbr, 90k tbn, StartTime: 1.440000, "
                                                 "Duration: 00:00:02.000")))
        << heads[1].toStdString();
    EXPECT_TRUE(heads[2].startsWith(QStringLiteral("Stream #1[0x101](eng), 1/90000: Audio: mp2")));
    EXPECT_FALSE(heads[2].contains(QStringLiteral("fps"))) << "rates are for video only";
    EXPECT_EQ(heads[3], QStringLiteral("Program 2 FFmpeg@Second"));
    EXPECT_TRUE(heads[4].startsWith(QStringLiteral("Stream #2[0x102]")));
    EXPECT_TRUE(heads[5].startsWith(QStringLiteral("Stream #3[0x103](deu)")));

    // The program's tags form its block; the audio streams' only tag is their language,
    // which gives no block at all.
    const int program1 = lines.indexOf(heads[0]);
    EXPECT_EQ(lines[program1 + 1], QStringLiteral("  Metadata:"));
    EXPECT_EQ(lines[program1 + 2], QStringLiteral("    service_name    : First"));
    // The line right after the first audio header is the next program, because a language-only tag
    // set prints no Metadata block.
    EXPECT_EQ(lines[lines.indexOf(heads[2]) + 1], heads[3]);
    // For the same reason the last stream header is the final line of the text.
    EXPECT_EQ(lines.last(), heads[5]);
    EXPECT_TRUE(lines.contains(QStringLiteral("StartTime: 1.429089")));
}

TEST_F(InfoTextTest, FileLinesAndTwoDecimalRate)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("av.mp4")));
    QStringList lines = linesOf(p.InfoText());
    EXPECT_TRUE(lines.contains(QStringLiteral("Time Stamp: 2020-01-02 03:04:05")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  title           : Zelvo sample")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  compatible_brands: isomiso2avc1mp41")))
        << "a long key is not cut";
    // Stream tags are indented four spaces, one level deeper than the file's two.
    EXPECT_TRUE(lines.contains(QStringLiteral("    handler_name    : VideoHandler")));
    const QStringList heads = streamLines(lines);
    ASSERT_EQ(heads.size(), 2);
    EXPECT_TRUE(heads[0].startsWith(QStringLiteral("Stream #0[0x1](und), 1/12800: Video: h264")));
    // The 1/12800 time base prints as 12800 tbn, while 1/90000 and 1/30000 print as 90k and 30k.
    EXPECT_TRUE(heads[0].contains(QStringLiteral(", 25 fps, 25 tbr, 12800 tbn,")));

    ASSERT_TRUE(p.LoadFile(fixture("ntsc.mp4")));
    lines = linesOf(p.InfoText());
    EXPECT_TRUE(
        streamLines(lines).value(0).contains(QStringLiteral(", 29.97 fps, 29.97 tbr, 30k tbn,")))
        << lines.join('\n').toStdString();

    ASSERT_TRUE(p.LoadFile(fixture("mpeg4_mp3.avi")));
    lines = linesOf(p.InfoText());
    EXPECT_FALSE(lines.value(0).contains(QStringLiteral("[0x"))) << "AVI shows no stream ids";
    EXPECT_TRUE(streamLines(lines).value(1).contains(QStringLiteral(": Audio: mp3")));
}

// Containers adjusted by hand, for the shapes no fixture has.
TEST_F(InfoTextTest, MetadataBlockAndAspectOfAnAdoptedContainer)
{
    OpenInput input = openInput(fixture("av.mp4"));
    ASSERT_TRUE(input);
    ff::avutil.av_dict_free(&input->metadata);
    // The file tags are replaced with just a language, which must print no file Metadata block.
    ff::avutil.av_dict_set(&input->metadata, "language", "eng", 0);
    AVStream* video = input->streams[0];
    ff::avutil.av_dict_free(&video->metadata);
    // The expected block below shows these keys as title and artist; language leaves the block and
    // appears in the header as (fra).
    ff::avutil.av_dict_set(&video->metadata, "TIT2", "Picture", 0);
    ff::avutil.av_dict_set(&video->metadata, "language", "fra", 0);
    ff::avutil.av_dict_set(&video->metadata, "TPE1", "Someone", 0);
    // The container's aspect differs from the codec's 1:1.
    video->sample_aspect_ratio = AVRational{2, 1};

    TAVProbe p;
    p.Attach(input.get());
    const QStringList lines = linesOf(p.InfoText());
    const int head = lines.indexOf(streamLines(lines).value(0));
    ASSERT_GE(head, 0);
    EXPECT_FALSE(lines.mid(0, head).contains(QStringLiteral("Metadata:")))
        << "a dictionary holding only a language prints nothing";
    EXPECT_TRUE(lines[head].startsWith(QStringLiteral("Stream #0[0x1](fra), 1/12800: Video: ")));
    // Sample aspect 2:1 on a 320x240 picture gives 640:240, which is DAR 8:3.
    EXPECT_TRUE(lines[head].contains(QStringLiteral(", PAR 2:1 DAR 8:3, 25 fps")))
        << lines[head].toStdString();
    EXPECT_EQ(
        lines.mid(head + 1, 3),
        (QStringList{QStringLiteral("  Metadata:"), QStringLiteral("    title           : Picture"),
                     QStringLiteral("    artist          : Someone")}));
}

TEST_F(InfoTextTest, ZeroTimeBaseDenominatorIsRepairedInTheStream)
{
    OpenInput input = openInput(fixture("av.mp4"));
    ASSERT_TRUE(input);
    // Both denominators are zero; the second stream also keeps a nonzero numerator.
    input->streams[0]->time_base = AVRational{0, 0};
    input->streams[1]->time_base = AVRational{3, 0};
    TAVProbe p;
    p.Attach(input.get());
    const QStringList heads = streamLines(linesOf(p.InfoText()));
    ASSERT_EQ(heads.size(), 2);
    // InfoText prints the time base as it is and omits tbn, so it does not repair it.
    EXPECT_TRUE(heads[0].startsWith(QStringLiteral("Stream #0[0x1](und), 0/0: Video:")));
    EXPECT_FALSE(heads[0].contains(QStringLiteral("tbn")));

    TVideoStreamInfo v;
    p.GetVideoStreamInfo(0, v);
    // GetVideoStreamInfo writes the repair into the adopted container's stream, so the caller's
    // AVStream changes.
    EXPECT_EQ(input->streams[0]->time_base.den, 1);
    EXPECT_EQ(v.StartTime, 0);
    TAudioStreamInfo a;
    p.GetAudioStreamInfo(1, a);
    // With numerator 3, the repaired denominator becomes 3, not 1.
    EXPECT_EQ(input->streams[1]->time_base.den, 3);
    EXPECT_EQ(a.DurationRaw, 88200);
    EXPECT_EQ(a.Duration, 88200LL * 1000000) << "one tick per second after the repair";
}

} // namespace
