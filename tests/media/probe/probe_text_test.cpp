/*
 * Checks the probe's text formatters against tables of inputs and expected strings: seconds, clock
 * times, start times, file sizes, rates, metadata key names, local time stamps and the turn of a
 * display matrix. Each row goes to one function, and its input is streamed into the failure
 * message so a failing row names itself. The time stamp test switches the process time zone
 * through TZ and puts it back in TearDown, so any code reading the local zone at the same time
 * would see the switched zone.
 */
#include "media/probe/custom_av_probe.h"
#include "media/probe/probe_text.h"
#include "media/transcoder/local_date.h"
#include "qt_printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace zelvo;

// Microseconds become seconds with three decimals, cut rather than rounded: 999 gives 0.000 and
// 999999999 gives 999.999. Only -1, the unknown duration, shows as zero; other negatives keep
// their sign, as -1500000 gives -1.500.
TEST(ProbeText, FormatSeconds)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {83040000, "83.040"}, {0, "0.000"},           {-1, "0.000"}, // unknown duration
        {999, "0.000"},       {1000, "0.001"},        {3723004000LL, "3723.004"},
        {-1500000, "-1.500"}, {999999999, "999.999"},
    };
    for (const auto& [us, text] : cases)
        EXPECT_EQ(FormatSeconds(us), QString::fromLatin1(text)) << us;
}

// H:MM:SS with whole seconds rounded half to even, and hours that do not wrap at a day. 3725.6 s
// is 1 h 2 min 5.6 s and rounds to 06, 2.5 s gives 2, and 90061 s gives 25:01:01.
TEST(ProbeText, FormatClock)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {3725600000LL, "1:02:06"}, {0, "0:00:00"},
        {-1, "0:00:00"},           {2500000, "0:00:02"},
        {3500000, "0:00:04"}, // halves to even
        {59499999, "0:00:59"},     {90061000000LL, "25:01:01"},
    };
    for (const auto& [us, text] : cases)
        EXPECT_EQ(FormatClock(us), QString::fromLatin1(text)) << us;
}

// Six decimals with the sign kept, so -23220 µs gives -0.023220; no value is treated as unknown
// here.
TEST(ProbeText, FormatStartTime)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {1429089, "1.429089"}, {0, "0.000000"},         {25057, "0.025057"},
        {-23220, "-0.023220"}, {-2500000, "-2.500000"},
    };
    for (const auto& [us, text] : cases)
        EXPECT_EQ(FormatStartTime(us), QString::fromLatin1(text)) << us;
}

// A unit is used only when the count is strictly above 1024 of the smaller unit. 1024 stays "1024
// Byte", 1025 is 1025/1024 ≈ 1.0009 and gives "1.00 KB", and 5 GiB plus 512 MiB gives 5.50 GB.
TEST(ProbeText, FileSizeForms)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {-1, "-1 Byte"},
        {0, "0 Byte"},
        {1024, "1024 Byte"},
        {1025, "1.00 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824LL, "1024.00 MB"},
        {1073741825LL, "1.00 GB"},
        {5LL * 1073741824LL + 536870912LL, "5.50 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatFileSize(bytes), QString::fromLatin1(text)) << bytes;
}

// The text is the unit preceded by ", ". Two decimals are used unless the hundredths are a whole
// multiple of 100, as 25 and 0.50 show. Whole multiples of 1000 are shortened to k: 90000 gives
// 90k, but 12800 and 1001 stay as they are.
TEST(ProbeText, RateForms)
{
    struct Case {
        double value;
        const char* unit;
        const char* text;
    };
    const Case cases[] = {
        {25, "fps", ", 25 fps"},
        {30000.0 / 1001, "fps", ", 29.97 fps"},
        {24000.0 / 1001, "tbr", ", 23.98 tbr"},
        {0.5, "fps", ", 0.50 fps"},
        {90000, "tbn", ", 90k tbn"},
        {30000, "tbn", ", 30k tbn"},
        {12800, "tbn", ", 12800 tbn"},
        {1000, "tbc", ", 1k tbc"},
        {1001, "tbc", ", 1001 tbc"},
        // 2.005 x 100 is exactly 200.5 in doubles: halves go to even, so 200 hundredths
        // pick the whole-number form.
        {2.005, "fps", ", 2 fps"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatRate(c.value, c.unit), QString::fromLatin1(c.text)) << c.value;
}

// ID3 frame ids, both four-letter and three-letter ones, become readable names. Keys with no
// entry, including lower-case forms of known ids, pass through unchanged.
TEST(ProbeText, MetadataKeyNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TIT2", "title"},    {"TT2", "title"},   {"TPE1", "artist"},
        {"TAL", "album"},     {"TYER", "year"},   {"TSOP", "authorsort"},
        {"TLAN", "language"}, {"tit2", "tit2"}, // the match is case-sensitive
        {"TXXX", "TXXX"},     {"title", "title"},
    };
    for (const auto& [key, shown] : cases)
        EXPECT_EQ(MetadataKeyName(QString::fromLatin1(key)), QString::fromLatin1(shown)) << key;
}

class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With TZ unset, saved stays empty and TearDown unsets TZ again rather than setting it to
        // an empty value.
        if (const char* tz = std::getenv("TZ"))
            saved = tz;
    }
    void TearDown() override
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library reread TZ; without it, later local-time calls would keep the
        // test's last zone.
        tzset();
    }
    static void use(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::optional<std::string> saved;
};

// A local date given to a task becomes seconds since 1970 with the offset in force at that
// date, and the probe shows those seconds as the same local date again.
TEST_F(TimeZoneTest, TimeStampsUseTheOffsetInForceAtTheirDate)
{
    struct Row {
        const char* zone;
        const char* local;
        std::int64_t unix;
    };
    const char* central = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char* eastern = "EST5EDT,M3.2.0,M11.1.0";
    // Each row is one instant shown in one zone. 05:04:05 central summer time is 03:04:05 UTC, and
    // so is 23:04:05 eastern summer time the day before, hence the shared seconds value.
    const Row rows[] = {
        {central, "2020-07-02 05:04:05", 1593659045}, // summer: two hours ahead
        {central, "2020-01-02 04:04:05", 1577934245}, // winter: one
        {eastern, "2020-07-01 23:04:05", 1593659045},
        {eastern, "2020-01-01 22:04:05", 1577934245},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", "2020-01-02 14:04:05", 1577934245}, // southern summer
        {"XST-3", "2020-07-02 06:04:05", 1593659045},                        // no summer time
        {"UTC0", "1970-01-01 00:00:01", 1},
        {"UTC0", "2038-01-19 03:14:08", 2147483648}, // past 32-bit seconds
        {central, "2100-07-01 12:00:00", 4118119200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + r.local);
        use(r.zone);
        // Days since 1899-12-30 of the wall clock, the form a task's TimeStamp takes.
        const QDateTime wall =
            QDateTime::fromString(QString::fromLatin1(r.local), "yyyy-MM-dd HH:mm:ss");
        ASSERT_TRUE(wall.isValid());
        // Whole days since 1899-12-30 plus the fraction of the day gone, so noon adds 0.5 and
        // 06:00 adds 0.25.
        const double days = double(wall.date().toJulianDay() - QDate(1899, 12, 30).toJulianDay()) +
                            wall.time().msecsSinceStartOfDay() / 86400000.0;
        EXPECT_EQ(UnixTimeFromLocalDays(days), r.unix);
        // The round trip must give back the same wall clock text in the same zone.
        EXPECT_EQ(FormatTimeStamp(r.unix), QString::fromLatin1(r.local));
    }
}

// Display matrices as files carry them (16.16 fixed point): how the stored picture is shown.
TEST(ProbeText, DisplayTurnOfAMatrix)
{
    // 1.0 in 16.16 fixed point.
    constexpr std::int32_t one = 1 << 16;
    const struct {
        const char* name;
        std::int32_t a, b, c, d;
        int rotation;
        bool mirrored;
    } rows[] = {
        {"none", one, 0, 0, one, 0, false},
        {"a quarter clockwise", 0, one, -one, 0, 90, false},
        {"upside down", -one, 0, 0, -one, 180, false},
        {"a quarter the other way", 0, -one, one, 0, 270, false},
        {"mirrored", -one, 0, 0, one, 0, true},
        {"mirrored upside down (flipped top to bottom)", one, 0, 0, -one, 180, true},
        {"mirrored, then a quarter clockwise", 0, -one, -one, 0, 90, true},
        {"scaled and a little off a quarter", 3, 2 * one, -2 * one, 5, 90, false},
        {"empty", 0, 0, 0, 0, 0, false},
    };
    for (const auto& r : rows) {
        // The 2×2 picture part fills the first two entries of the first two rows. The third column
        // of a display matrix is 2.30 fixed point, so its last entry, 1 << 30, is 1.0.
        const std::int32_t m[9] = {r.a, r.b, 0, r.c, r.d, 0, 0, 0, 1 << 30};
        const TDisplayTurn turn = DisplayTurnOf(m);
        EXPECT_EQ(turn.Rotation, r.rotation) << r.name;
        EXPECT_EQ(turn.Mirrored, r.mirrored) << r.name;
    }
}
