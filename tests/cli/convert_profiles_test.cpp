// One profile of each catalog category converts the same source; every output is
// checked against the profile's defaults in data/zelvozovavorformat.ini.
#include "cli_test_support.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace zelvo::test;

namespace {

const char* const kIsoFamily = "mov,mp4,m4a,3gp,3g2,mj2";

// Source: tests/data/av.mp4, 2 s of 320x240 video at 25 fps with a mono 44.1 kHz tone.
constexpr double kSourceSeconds = 2.0;
constexpr double kSourceFrame = 1.0 / 25;

struct ProfileCase {
    const char* name;
    const char* profile; // catalog code or catalog text
    const char* ext;     // FileExt
    const char* container;
    const char* brand; // major brand of the ISO family files, else ""
    const char* video; // "" for an audio-only profile
    int width;
    int height;
    double fps;
    const char* audio;
    int sampleRate;
    int channels;
    double start = -1; // trim, when >= 0
    double length = -1;
};

void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.name << " (-p " << c.profile << ")";
}

// Expected values are the default items ("i..." indexes) of each profile's lists.
const ProfileCase kCases[] = {
    {"iPodMpeg4", "0", "mp4", kIsoFamily, "M4V ", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
    {"iPodH264", "1", "mp4", kIsoFamily, "M4V ", "h264", 320, 240, 29.97, "aac", 44100, 2},
    // The "Sony PSP" row lists the general video entries 400-409: the second block of the
    // catalog reuses category number 4. 401 is MPEG-2 Video, Format null (container by
    // extension).
    {"SonyPspRowMpeg2", "401", "mpg", "mpeg", "", "mpeg2video", 720, 576, 25, "mp2", 48000, 2},
    {"MobilePhone3gp", "1400", "3gp", kIsoFamily, "3gp4", "h263", 176, 144, 15, "aac", 22050, 1},
    {"Wmv", "2605", "wmv", "asf", "", "wmv2", 640, 480, 29.97, "wmav2", 44100, 2},
    {"AviXvid", "2607", "avi", "avi", "", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2},
    {"Flv", "1900", "flv", "flv", "", "flv1", 320, 240, 29.97, "mp3", 44100, 2},
    {"DvdNtsc", "2200", "mpg", "mpeg", "", "mpeg2video", 720, 480, 29.97, "ac3", 48000, 2},
    {"VcdPal", "2401", "mpg", "mpeg", "", "mpeg1video", 352, 288, 25, "mp2", 44100, 2},
    {"Mkv", "2500", "mkv", "matroska,webm", "", "h264", 1280, 720, 29.97, "aac", 48000, 2},
    {"MovTrimmed", "1800", "mov", kIsoFamily, "qt  ", "mpeg4", 640, 480, 29.97, "aac", 44100, 2,
     0.5, 1.0},
    {"Mp3ByText", "MP3 MPEG Layer-3 Audio (*.mp3)", "mp3", "mp3", "", "", 0, 0, 0, "mp3", 44100, 2},
    {"Aac", "501", "aac", "aac", "", "", 0, 0, 0, "aac", 44100, 2},
    {"Wav", "504", "wav", "wav", "", "", 0, 0, 0, "pcm_s16le", 44100, 2},
    {"Ogg", "505", "ogg", "ogg", "", "", 0, 0, 0, "vorbis", 44100, 2},
    {"Ac3", "506", "ac3", "ac3", "", "", 0, 0, 0, "ac3", 48000, 2},
};

class ProfileConversion : public CliTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileConversion, OutputHasTheProfilesStreamsAndLength)
{
    const ProfileCase& c = GetParam();
    const QString source = fixture(QStringLiteral("av.mp4"));
    QStringList args{QStringLiteral("-p"), QString::fromUtf8(c.profile)};
    double expectedSeconds = kSourceSeconds;
    if (c.start >= 0) {
        args << QStringLiteral("--start") << QString::number(c.start) << QStringLiteral("--length")
             << QString::number(c.length);
        expectedSeconds = c.length;
    }
    const CliRun r = convert(args << source);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QString output = expectedOutput(source, QString::fromUtf8(c.ext));
    EXPECT_EQ(r.donePaths(), QStringList{output}) << r.out.toStdString();
    ASSERT_TRUE(QFileInfo(output).isFile()) << output.toStdString();
    EXPECT_EQ(QDir(outDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QFileInfo(output).fileName()})
        << "nothing else is left in the output folder";

    const ProbedFile f = probeFileFilled(output);
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    EXPECT_EQ(f.formatName, QString::fromUtf8(c.container));
    if (*c.brand) {
        EXPECT_EQ(f.majorBrand, QString::fromUtf8(c.brand));
    }

    const double origin = f.origin();
    const double frame = std::max(kSourceFrame, c.fps > 0 ? 1.0 / c.fps : 0.0) + 0.001;
    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    if (*c.video) {
        ASSERT_EQ(video.size(), 1);
        EXPECT_EQ(video[0].codec, QString::fromUtf8(c.video));
        EXPECT_EQ(video[0].width, c.width);
        EXPECT_EQ(video[0].height, c.height);
        EXPECT_NEAR(video[0].end - origin, expectedSeconds, frame)
            << "video from " << video[0].firstPts << " to " << video[0].end;
    } else {
        EXPECT_TRUE(video.isEmpty()) << "an audio profile writes no picture";
    }

    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].codec, QString::fromUtf8(c.audio));
    EXPECT_EQ(audio[0].sampleRate, c.sampleRate);
    EXPECT_EQ(audio[0].channels, c.channels);
    // The encoder pads its last block of samples, so allow that block as well.
    EXPECT_NEAR(audio[0].end - origin, expectedSeconds, frame + audio[0].lastPacket)
        << "audio from " << audio[0].firstPts << " to " << audio[0].end;
}

INSTANTIATE_TEST_SUITE_P(Catalog, ProfileConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
