// The arithmetic of fitting a size, the rate options a job gets and the parsing of
// quality and size values.
#include "jobs/option_builder.h"
#include "jobs/rate_control.h"
#include "jobs/size_fit.h"
#include "platform/ini_file.h"
#include "profiles/rate_values.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// Builds a size-fit input where only the target, length, frame size and encoder vary. Audio is
// fixed at 128 kbit/s, 25 fps and mp4, so each row differs from the others by just those values.
TSizeFitInput input(std::int64_t target, double seconds, int w = 640, int h = 360,
                    const char* encoder = "libx264")
{
    TSizeFitInput in;
    in.targetBytes = target;
    in.seconds = seconds;
    in.audioBitrate = 128000;
    in.width = w;
    in.height = h;
    in.frameRate = 25;
    in.videoEncoder = QLatin1String(encoder);
    in.container = QStringLiteral("mp4");
    return in;
}

// What the plan's rates write, with the container's share.
double plannedBytes(const TSizeFitInput& in, std::int64_t videoBitrate)
{
    // Rates are in bits per second, so bytes = (video + audio) × seconds / 8. For example,
    // 3,000,000 + 128,000 bit/s over 60 s gives 23,460,000 bytes, before the container overhead is
    // added.
    return double(videoBitrate + in.audioBitrate) * in.seconds / 8 +
           double(ContainerOverheadBytes(in));
}

} // namespace

// Each row must fit, use the expected number of passes and keep the video rate at or above the
// floor, with the planned bytes landing between 90% and 100% of the target. Only the libsvtav1 row
// expects a single pass.
TEST(SizeFitPlan, PlannedRatesFillTheTargetWithoutPassingIt)
{
    struct Row {
        std::int64_t target;
        double seconds;
        const char* encoder;
        const char* container;
        int passes;
    };
    const Row rows[] = {
        {25000000, 60, "libx264", "mp4", 2},     {80000000, 600, "libx265", "mkv", 2},
        {50000000, 120, "libsvtav1", "webm", 1}, {10000000, 30, "mpeg4", "avi", 2},
        {100000000, 300, "libvpx-vp9", "webm", 2}, {4000000, 20, "mpeg2video", "ts", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.encoder) + " in " + r.container);
        TSizeFitInput in = input(r.target, r.seconds, 640, 360, r.encoder);
        in.container = QLatin1String(r.container);
        const TSizeFitPlan plan = PlanSizeFit(in);
        ASSERT_TRUE(plan.fits) << plan.reason.toStdString();
        EXPECT_EQ(plan.passes, r.passes);
        EXPECT_GE(plan.videoBitrate, plan.floorBitrate);
        const double bytes = plannedBytes(in, plan.videoBitrate);
        EXPECT_LE(bytes, double(r.target));
        // The lower bound keeps the plan from wasting room: a rate that lands far under the target
        // would also pass the upper check.
        EXPECT_GE(bytes, 0.9 * double(r.target));
    }
}

// Reads the suggested frame size and clip length back out of the refusal text with regular
// expressions. Each is then checked from both sides: the named value fits, and a slightly larger
// one does not.
TEST(SizeFitPlan, ARefusalNamesAFrameSizeAndALengthThatFit)
{
    // 60 s of 1280x720 into 3 MB: the audio fits, the picture does not.
    const TSizeFitInput in = input(3000000, 60, 1280, 720);
    const TSizeFitPlan plan = PlanSizeFit(in);
    ASSERT_FALSE(plan.fits);
    const auto size = QRegularExpression(QStringLiteral("frame size of (\\d+)x(\\d+)"))
                          .match(plan.reason);
    const auto clip = QRegularExpression(QStringLiteral("clip of at most ([0-9.]+) s"))
                          .match(plan.reason);
    ASSERT_TRUE(size.hasMatch() && clip.hasMatch()) << plan.reason.toStdString();
    EXPECT_TRUE(plan.reason.contains(QLatin1String("1280x720")));

    // What the reason names does fit, and is not needlessly small.
    const int w = size.captured(1).toInt(), h = size.captured(2).toInt();
    EXPECT_TRUE(PlanSizeFit(input(3000000, 60, w, h)).fits);
    // One 64x36 step keeps the 16:9 shape of 1280x720, so this tests the next larger frame of the
    // same aspect.
    EXPECT_FALSE(PlanSizeFit(input(3000000, 60, w + 64, h + 36)).fits);
    const double seconds = clip.captured(1).toDouble();
    EXPECT_TRUE(PlanSizeFit(input(3000000, seconds, 1280, 720)).fits);
    EXPECT_FALSE(PlanSizeFit(input(3000000, seconds * 1.1, 1280, 720)).fits);
}

TEST(SizeFitPlan, AudioOverTheTargetOrAnUnknownLengthIsRefused)
{
    const TSizeFitPlan audio = PlanSizeFit(input(500000, 60)); // 128 kbit/s x 60 s = 960 kB
    EXPECT_FALSE(audio.fits);
    EXPECT_TRUE(audio.reason.contains(QLatin1String("cannot hold the audio alone")))
        << audio.reason.toStdString();
    // A length of zero counts as unknown; only the presence of a reason is checked, not its
    // wording.
    const TSizeFitPlan unknown = PlanSizeFit(input(500000, 0));
    EXPECT_FALSE(unknown.fits);
    EXPECT_FALSE(unknown.reason.isEmpty());
}

// LoweredBitrate takes the current rate and the bytes actually written, and returns an empty
// optional when no further retry should happen.
TEST(SizeFitPlan, RetriesLowerTheRateByTheExcessAndStopAtTheFloor)
{
    const TSizeFitInput in = input(10000000, 100);
    const TSizeFitPlan plan = PlanSizeFit(in);
    ASSERT_TRUE(plan.fits);
    // 400 kB over: at least 32 kbit/s less over 100 s.
    const auto lowered = LoweredBitrate(in, plan, plan.videoBitrate, in.targetBytes + 400000);
    ASSERT_TRUE(lowered);
    EXPECT_LE(*lowered, plan.videoBitrate - 32000);
    // The excess alone gives 400,000 × 8 / 100 = 32,000 bit/s. Allowing up to 48,000 leaves room
    // for a margin of half the excess again.
    EXPECT_GE(*lowered, plan.videoBitrate - 48000);
    // Far over: one try at the floor, then none.
    const auto floor = LoweredBitrate(in, plan, plan.videoBitrate, in.targetBytes * 3);
    ASSERT_TRUE(floor);
    EXPECT_EQ(*floor, plan.floorBitrate);
    // Already at the floor, even a 1,000-byte excess yields no further try.
    EXPECT_FALSE(LoweredBitrate(in, plan, plan.floorBitrate, in.targetBytes + 1000));
}

TEST(SizeFitPlan, PassOptionsKeepTheStatisticsInTheJobsFolder)
{
    const QString prefix = QStringLiteral("/tmp/zelvo-passes-x/pass");
    EXPECT_EQ(WithPassOptions(QStringLiteral("preset=medium\nx265-params=aq-mode=3"),
                              QStringLiteral("libx265"), 2, prefix),
              QStringLiteral("preset=medium\nx265-params=aq-mode=3:pass=2:stats=%1-x265.log")
                  .arg(prefix));
    EXPECT_EQ(WithPassOptions(QString(), QStringLiteral("libx264"), 1, prefix),
              QStringLiteral("pass=1\npasslogfile=%1\nstats=%1-x264.log").arg(prefix));
    EXPECT_EQ(WithPassOptions(QStringLiteral("g=12"), QStringLiteral("mpeg4"), 2, prefix),
              QStringLiteral("g=12\npass=2\npasslogfile=%1").arg(prefix));
}

namespace {

// Writes one profile's encoder, quality and target size into section formatInfo3000. The tests
// then pass the id 3000 to ApplyQuality, which reads from that section.
class RateSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Every call opens the same file and overwrites the three keys, so rows do not leak values
    // into each other.
    IniFile settings(const QString& encoder, const QString& quality, const QString& target)
    {
        IniFile ini(dir_.filePath(QStringLiteral("settings.ini")));
        const QString section = QStringLiteral("formatInfo3000");
        ini.writeString(section, QStringLiteral("paraVideoEncoder"), encoder);
        ini.writeString(section, QStringLiteral("paraQuality"), quality);
        ini.writeString(section, QStringLiteral("paraTargetSize"), target);
        return ini;
    }
    QTemporaryDir dir_;
};

} // namespace

// A usable quality sets VideoBitrate to -1 and appends the encoder's own option after the existing
// ExtOptions, separated by a newline. VP9 also gets b=0. Quality off or empty, an encoder without
// a scale, or a stored target size all leave both fields untouched.
TEST_F(RateSettings, QualityBecomesTheEncodersOwnOptionInsteadOfTheBitRate)
{
    struct Row {
        const char* encoder;
        const char* quality;
        const char* target;
        const char* lines; // added to ExtOptions; null: the bit rate stays
    };
    const Row rows[] = {
        {"libx264", "23", "", "crf=23"},
        {"libx265", "28", "off", "crf=28"},
        {"libsvtav1", "35", "", "crf=35"},
        {"libvpx-vp9", "31", "", "crf=31\nb=0"},
        {"mpeg4", "4", "", "qscale=4"},
        {"mpeg2video", "2", "", "qscale=2"},
        {"libx264", "off", "", nullptr},
        {"libx264", "", "", nullptr},
        {"wmv2", "5", "", nullptr},          // no scale: the box was off
        {"libx264", "23", "25M", nullptr},   // the size wins
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.encoder) + " " + r.quality + " " + r.target);
        const IniFile ini = settings(QLatin1String(r.encoder), QLatin1String(r.quality),
                                     QLatin1String(r.target));
        TOutputOptions out;
        out.VideoBitrate = 768000;
        out.ExtOptions = QStringLiteral("g=250");
        ApplyQuality(ini, QStringLiteral("3000"), out);
        if (!r.lines) {
            EXPECT_EQ(out.VideoBitrate, 768000);
            EXPECT_EQ(out.ExtOptions, QStringLiteral("g=250"));
            continue;
        }
        EXPECT_EQ(out.VideoBitrate, -1);
        EXPECT_EQ(out.ExtOptions, QStringLiteral("g=250\n") + QLatin1String(r.lines));
    }
}

// 52 is above the libx264 crf range, 0 is below the libsvtav1 range, and "12 parsecs" is no size.
// Each one throws EConvertError rather than being ignored.
TEST_F(RateSettings, StoredValuesOffTheScaleFailTheJob)
{
    for (const auto& [quality, target] : {std::pair{"52", ""}, std::pair{"0", ""},
                                          std::pair{"", "12 parsecs"}}) {
        // libsvtav1 is used only for "0", because 0 is valid for libx264, whose crf range starts
        // at 0.
        const bool svt = QLatin1String(quality) == QLatin1String("0");
        const IniFile ini = settings(svt ? QStringLiteral("libsvtav1") : QStringLiteral("libx264"),
                                     QLatin1String(quality), QLatin1String(target));
        TOutputOptions out;
        EXPECT_THROW(ApplyQuality(ini, QStringLiteral("3000"), out), EConvertError)
            << quality << target;
    }
}

// Suffixes k, M and G multiply by powers of 1000 in either case, an optional trailing B is
// accepted, and surrounding spaces are ignored. A bare integer counts as bytes. "off", "Off" and
// empty text give 0, meaning no target. Zero, negatives, unknown suffixes, a fraction without a
// suffix, a lone suffix and 2000G are refused with an error message.
TEST(RateValues, TargetSizesReadInPowersOfAThousand)
{
    struct Row {
        const char* text;
        std::int64_t bytes; // -1: refused
    };
    const Row rows[] = {
        {"25M", 25000000},  {"25m", 25000000},   {"700k", 700000},  {"1.5G", 1500000000},
        {"1048576", 1048576}, {"10MB", 10000000}, {" 4G ", 4000000000}, {"off", 0},
        {"Off", 0},          {"", 0},            {"0", -1},         {"-5M", -1},
        {"25X", -1},         {"1.5", -1},        {"M", -1},         {"2000G", -1},
    };
    for (const Row& r : rows) {
        QString error;
        const auto bytes = parseTargetSize(QLatin1String(r.text), &error);
        if (r.bytes < 0) {
            EXPECT_FALSE(bytes) << r.text;
            EXPECT_FALSE(error.isEmpty()) << r.text;
        } else {
            ASSERT_TRUE(bytes) << r.text << ": " << error.toStdString();
            EXPECT_EQ(*bytes, r.bytes) << r.text;
        }
    }
}

// Each encoder's scale names its option and lists items starting with "Off", including the
// standard value. storedQuality accepts every listed item and both range ends, and rejects one
// past either end and non-numeric text, filling the error when one is asked for. Encoders without
// a scale, such as wmv2 or an empty name, get no scale at all.
TEST(RateValues, EachEncoderKeepsItsOwnQualityScale)
{
    struct Row {
        const char* encoder;
        const char* option;
        int low, high;
    };
    const Row rows[] = {{"libx264", "crf", 0, 51},   {"libx265", "crf", 0, 51},
                        {"libsvtav1", "crf", 1, 63}, {"libvpx-vp9", "crf", 0, 63},
                        {"mpeg4", "qscale", 2, 31},  {"libxvid", "qscale", 2, 31},
                        {"mpeg1video", "qscale", 2, 31}, {"mpeg2video", "qscale", 2, 31}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.encoder);
        const auto scale = qualityScaleOf(QLatin1String(r.encoder));
        ASSERT_TRUE(scale);
        EXPECT_EQ(scale->option, QLatin1String(r.option));
        EXPECT_EQ(scale->items.first(), QStringLiteral("Off"));
        EXPECT_TRUE(scale->items.contains(QString::number(scale->standard)));
        // mid(1) skips the leading "Off", which is a choice in the list and not a number on the
        // scale.
        for (const QString& item : scale->items.mid(1))
            EXPECT_TRUE(storedQuality(item, *scale)) << item.toStdString();
        EXPECT_TRUE(storedQuality(QString::number(r.low), *scale));
        EXPECT_TRUE(storedQuality(QString::number(r.high), *scale));
        QString error;
        EXPECT_FALSE(storedQuality(QString::number(r.low - 1), *scale, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(storedQuality(QString::number(r.high + 1), *scale));
        EXPECT_FALSE(storedQuality(QStringLiteral("2x"), *scale));
    }
    EXPECT_FALSE(qualityScaleOf(QStringLiteral("wmv2")));
    EXPECT_FALSE(qualityScaleOf(QString()));
}
