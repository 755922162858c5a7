// The profile file shipped with the program: every code the catalog can produce has a
// section, and every value in it is one the panel and the converter understand.
#include "profiles/format_catalog.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include "qt_printers.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

const QString kShipped = QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE);

QList<int> catalogCodes()
{
    QSet<int> codes;
    for (const TCatalogCategory& c : catalogCategories())
        for (int i = 0; i < c.entries.size(); ++i)
            codes.insert(c.number * 100 + i);
    QList<int> sorted = codes.values();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool isNumberOrSource(const QString& s)
{
    return s == QLatin1String("as source") || parseDecimalNumber(s);
}

} // namespace

TEST(ShippedProfiles, CatalogShape)
{
    const QList<TCatalogCategory>& c = catalogCategories();
    ASSERT_EQ(c.size(), 34);
    EXPECT_EQ(c[4].header, "Sony PSP");
    EXPECT_EQ(c[28 + 4].header, "General Video formates");
    EXPECT_EQ(c[28 + 4].number, 4);
    EXPECT_EQ(c[27].entries.size(), 7);

    TFormatTable t;
    t.fill();
    // The second block replaced the first block's entries of categories 3 to 5.
    EXPECT_EQ(t.text(4, 2), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(t.text(4, 9), "DV - PAL -Digital Video Format (*.dv)");
    EXPECT_EQ(t.text(3, 0), "MOV - Quick Time Video (*.mov)");
    EXPECT_EQ(t.text(5, 6), "AC-3 Audio Codec (*.ac3)");
    EXPECT_EQ(t.codeOf("MPEG-4 Video (*.mp4)"), 402);
    EXPECT_EQ(t.codeOf("MOV - Quick Time Video (*.mov)"), 300);
    EXPECT_EQ(t.codeOf("Nokia N Series MPEG-4 Video (*.mp4)"), 1600);
    EXPECT_EQ(t.codeOf("Nokia N Series MPEG-4 Video(*.mp4)"), 1405);
    EXPECT_EQ(t.codeOf("PSP MPEG-4 Mini Size (*.mp4)"), -1);
    t.clear();
    EXPECT_EQ(t.codeOf("MPEG-4 Video (*.mp4)"), -1);
}

TEST(ShippedProfiles, EveryCatalogCodeHasAUsableSection)
{
    const TProfileFile p(kShipped);
    const QSet<QString> formats = {"null",      "ntsc-dvd", "pal-dvd", "ntsc-vcd", "pal-vcd",
                                   "ntsc-svcd", "pal-svcd", "psp",     "ipod",     "ps3",
                                   "3gp",       "3g2",      "avi",     "mov",      "vcd",
                                   "flv",       "mpegts",   "vob"};
    const QRegularExpression size(QStringLiteral("^([1-9][0-9]*)x([1-9][0-9]*)$"));
    const QList<int> codes = catalogCodes();
    ASSERT_EQ(codes.size(), 129);
    for (int code : codes) {
        const QString c = QString::number(code);
        SCOPED_TRACE(("formatInfo" + c).toStdString());
        ASSERT_TRUE(p.hasProfile(c));
        EXPECT_TRUE(formats.contains(p.Format(c))) << p.Format(c).toStdString();
        EXPECT_FALSE(p.FileExt(c).isEmpty());
        EXPECT_FALSE(p.FileExt(c).contains('.'));

        const TProfileList audio = p.list(c, "AudioEncoder");
        ASSERT_TRUE(audio.offered && !audio.items.isEmpty());
        const TProfileList video = p.list(c, "VideoEncoder");
        for (const char* key : {"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder"})
            EXPECT_EQ(p.list(c, key).offered, video.offered) << key;

        for (const char* key :
             {"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder", "SampleRate",
              "AudioBitRate", "AudioEncoder", "Channel", "Volume"}) {
            const TProfileList list = p.list(c, key);
            if (!list.offered)
                continue;
            const int index = p.defaultIndex(c, QStringLiteral("i") + key);
            EXPECT_TRUE(index >= 0 && index < list.items.size()) << key;
            for (const QString& item : list.items) {
                const QString k = QLatin1String(key);
                SCOPED_TRACE((k + "=" + item).toStdString());
                if (k == "VideoSize") {
                    const auto m = size.match(item);
                    EXPECT_TRUE(item == "as source" ||
                                (m.hasMatch() && m.captured(1).toInt() % 2 == 0 &&
                                 m.captured(2).toInt() % 2 == 0));
                } else if (k == "VideoEncoder") {
                    EXPECT_TRUE(videoEncoderEngineName(item).has_value());
                } else if (k == "AudioEncoder") {
                    EXPECT_TRUE(audioEncoderEngineName(item).has_value());
                } else if (k == "Channel") {
                    EXPECT_TRUE(channelValue(item).has_value());
                } else if (k == "Volume") {
                    EXPECT_TRUE(volumeValue(item).has_value());
                } else if (k == "VideoBitRate" || k == "SampleRate") {
                    EXPECT_TRUE(item == "as source" || parseWholeNumber(item));
                } else {
                    EXPECT_TRUE(isNumberOrSource(item));
                }
            }
        }
        // The extra encoder keys are all copied: each passes its test.
        QString error;
        h264ExtraKeys(p, c, &error);
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(ShippedProfiles, EveryVideoProfileSeedsAVideoEncoder)
{
    const TProfileFile p(kShipped);
    for (int code : catalogCodes()) {
        const QString c = QString::number(code);
        QHash<QString, QString> seed;
        for (const auto& [key, value] : profileSeedValues(p, c))
            seed.insert(key, value);
        const bool video = p.list(c, "VideoEncoder").offered;
        EXPECT_EQ(seed.value("paraVideoEncoder").isEmpty(), !video) << code;
        EXPECT_FALSE(seed.value("paraAudioEncoder").isEmpty()) << code;
        EXPECT_EQ(seed.value("paraVolume"), "256") << code;
        if (video) {
            EXPECT_FALSE(seed.value("paraVideoSize").isEmpty()) << code;
        }
    }
}
