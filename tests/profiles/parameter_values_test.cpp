#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"

#include "qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {
// A null expected value in a row stands for "no mapping".
const char* const kNone = nullptr;
// orNone and expected render both sides in one form, so an optional can be compared with a
// nullable C string.
QString orNone(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("<none>");
}
QString expected(const char* v)
{
    return v ? QString::fromLatin1(v) : QStringLiteral("<none>");
}
} // namespace

TEST(ParameterValues, EncoderDisplayNamesMapCaseInsensitively)
{
    const struct {
        const char* display;
        const char* video;
        const char* audio;
    } rows[] = {
        {"MPEG-4", "mpeg4", kNone},
        {"H264", "libx264", kNone},
        {"XviD", "libxvid", kNone},
        {"wmv3", "wmv3", kNone},
        {"3GP", "3gp", kNone},
        {"MPEG2Video", "mpeg2video", kNone},
        {"AAC", kNone, "libfaac"},
        {"OGG", kNone, "vorbis"},
        {"AC-3", kNone, "ac3"},
        {"Flac", kNone, "libflac"},
        {"AMR_NB", kNone, "libopencore_amrnb"},
        {"PCM_S16", kNone, "pcm_s16le"},
        {"WMA2", kNone, "wmav2"},
        {"pcm_mulaw ", kNone, "pcm_mulaw"},
        {"pcm_mulaw", kNone, kNone},
        {"mpeg4", kNone, kNone},
        {"", kNone, kNone},
        {" h264", kNone, kNone},
    };
    // Letter case is ignored but spaces are not: "pcm_mulaw " with its trailing space is known
    // while "pcm_mulaw" and " h264" are not, and engine names such as "mpeg4" are not accepted as
    // display names.
    for (const auto& r : rows) {
        const QString d = QString::fromLatin1(r.display);
        EXPECT_EQ(orNone(videoEncoderEngineName(d)), expected(r.video)) << r.display;
        EXPECT_EQ(orNone(audioEncoderEngineName(d)), expected(r.audio)) << r.display;
    }
    // Only the display name H264 counts, not the engine-style x264.
    EXPECT_TRUE(isH264DisplayName("H264"));
    EXPECT_FALSE(isH264DisplayName("x264"));
}

TEST(ParameterValues, ChannelsMatchExactly)
{
    EXPECT_EQ(orNone(channelValue("as source")), "as source");
    EXPECT_EQ(orNone(channelValue("mono 1 channel")), "1");
    EXPECT_EQ(orNone(channelValue("stereo 2 channels")), "2");
    // Channel items must match exactly, letter case included.
    EXPECT_EQ(orNone(channelValue("Stereo 2 channels")), "<none>");
    EXPECT_EQ(orNone(channelValue("stereo")), "<none>");
}

TEST(ParameterValues, VolumeStepsAndUnreadableNumbers)
{
    const struct {
        const char* item;
        const char* value;
        const char* error;
    } rows[] = {
        {"25%", "64", ""},
        {"100%", "256", ""},
        {"175%", "448", ""},
        {"400%", "1024", ""},
        {"100x", "256", ""}, // only the last character is dropped
        {"110%", kNone, ""},
        {"0%", kNone, ""},
        {"500%", kNone, ""},
        {"abc%", kNone, "'abc' is not a valid integer value"},
        {"100", kNone, ""}, // "10" is no step
        {"", kNone, "'' is not a valid integer value"},
        {"1 00%", kNone, "'1 00' is not a valid integer value"},
    };
    for (const auto& r : rows) {
        QString error;
        EXPECT_EQ(orNone(volumeValue(QString::fromLatin1(r.item), &error)), expected(r.value))
            << r.item;
        EXPECT_EQ(error, QString::fromLatin1(r.error)) << r.item;
    }
}

TEST(ParameterValues, ZoomNames)
{
    EXPECT_EQ(zoomItems(), QStringList({"Full Screen", "Letter Box", "Pan and Scan"}));
    // Index 1 is stored as lbox; an index outside the list gives an empty string, and an unknown
    // stored value reads as -1.
    EXPECT_EQ(zoomValue(1), "lbox");
    EXPECT_EQ(zoomValue(-1), "");
    EXPECT_EQ(zoomIndex("pan"), 2);
    EXPECT_EQ(zoomIndex("center"), -1);
}

TEST(ParameterValues, DeinterlaceNames)
{
    EXPECT_EQ(deinterlaceItems(), QStringList({"Auto", "On", "Off"}));
    const struct {
        const char* stored;
        int index;
    } rows[] = {{"auto", 0}, {"on", 1}, {"off", 2}, {"OFF", 2},
                {"On", 1},   {"", 0},   {"yes", 0}, {" on", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(deinterlaceIndex(QString::fromLatin1(r.stored)), r.index) << r.stored;
    // Each index's stored value reads back as that same index.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(deinterlaceIndex(deinterlaceValue(i)), i);
    EXPECT_EQ(deinterlaceValue(1), "on");
    EXPECT_EQ(deinterlaceValue(-1), "");
}

TEST(ParameterValues, H264ExtraKeysPassTheirTestsAndStopAtAnUnreadableNumber)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("p.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[formatInfo1]\nparaBitExact=TRUE\nparaMaxBitrate=768\nparaBufferSize=0\n"
            "paraLevel=-3\nparaQscale=\nparaGop=250\nparaCoder=0\n"
            "[formatInfo2]\nparaBitExact=yes\nparaMaxBitrate=5\nparaBufferSize=big\nparaGop=9\n"
            "[formatInfo3]\nparaCoder=-1\n");
    f.close();
    const TProfileFile p(f.fileName());

    QString error;
    // A key is kept only when its value passes its test: paraBufferSize=0, paraLevel=-3 and the
    // empty paraQscale are skipped without any error.
    TKeyValues keys = h264ExtraKeys(p, "1", &error);
    EXPECT_EQ(keys, TKeyValues({{"paraBitExact", "TRUE"},
                                {"paraMaxBitrate", "768"},
                                {"paraGop", "250"},
                                {"paraCoder", "0"}}));
    EXPECT_EQ(error, "");

    // paraBitExact=yes is skipped and paraMaxBitrate=5 is kept. The unreadable paraBufferSize then
    // stops the copy with an error, so paraGop=9 after it is never reached.
    keys = h264ExtraKeys(p, "2", &error);
    EXPECT_EQ(keys, TKeyValues({{"paraMaxBitrate", "5"}}));
    EXPECT_EQ(error, "'big' is not a valid integer value");

    // The error is cleared first so this check sees only what section 3 reports; its paraCoder=-1
    // is dropped without an error.
    error.clear();
    EXPECT_TRUE(h264ExtraKeys(p, "3", &error).isEmpty());
    EXPECT_EQ(error, "");
}

TEST(ParameterValues, NumberForms)
{
    // Whole numbers allow a sign and leading zeros but no spaces, fraction or symbol, and a value
    // as large as 99999999999 is refused.
    for (const char* s : {"0", "768", "+5", "-2", "007"})
        EXPECT_TRUE(parseWholeNumber(s)) << s;
    for (const char* s : {"", " 5", "5 ", "1.5", "x", "$10", "99999999999"})
        EXPECT_FALSE(parseWholeNumber(s)) << s;
    // Decimals may leave out the digits on either side of the point, but a lone point, a comma or
    // two points are refused.
    for (const char* s : {"96", "96.5", ".5", "5.", "-1.25"})
        EXPECT_TRUE(parseDecimalNumber(s)) << s;
    for (const char* s : {"", ".", "1,5", "1.2.3", "as source"})
        EXPECT_FALSE(parseDecimalNumber(s)) << s;
}
