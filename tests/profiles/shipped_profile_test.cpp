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

// Every test here reads the profile file at the path the ZELVO_SHIPPED_PROFILE_FILE macro expands
// to.
const QString kShipped = QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE);

// A code is the category number times 100 plus the entry index, so entry 2 of category 4 is 402.
// The set drops codes that categories sharing a number produce twice, and the sorted result keeps
// the test order stable.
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

// Covers the lists with no dedicated check, FrameRate and AudioBitRate: "as source" or any decimal
// number.
bool isNumberOrSource(const QString& s)
{
    return s == QLatin1String("as source") || parseDecimalNumber(s);
}

} // namespace

TEST(ShippedProfiles, CatalogShape)
{
    const QList<TCatalogCategory>& c = catalogCategories();
    ASSERT_EQ(c.size(), 34 + 8);
    EXPECT_EQ(c[4].header, "Sony PSP");
    EXPECT_EQ(c[28 + 4].header, "General Video formates");
    // Positions in the list are not category numbers: position 32 holds number 4, which position
    // 4's block uses as well.
    EXPECT_EQ(c[28 + 4].number, 4);
    EXPECT_EQ(c[27].entries.size(), 7);

    TFormatTable t;
    t.fill();
    // The second block replaced the first block's entries of categories 3 to 5.
    EXPECT_EQ(t.text(4, 2), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(t.text(4, 9), "DV - PAL -Digital Video Format (*.dv)");
    EXPECT_EQ(t.text(3, 0), "MOV - Quick Time Video (*.mov)");
    EXPECT_EQ(t.text(5, 6), "AC-3 Audio Codec (*.ac3)");
    // Texts are matched exactly: the same words with and without a space before "(*.mp4)" give
    // 1600 and 1405, and a text no row carries gives -1.
    EXPECT_EQ(t.codeOf("MPEG-4 Video (*.mp4)"), 402);
    EXPECT_EQ(t.codeOf("MOV - Quick Time Video (*.mov)"), 300);
    EXPECT_EQ(t.codeOf("Nokia N Series MPEG-4 Video (*.mp4)"), 1600);
    EXPECT_EQ(t.codeOf("Nokia N Series MPEG-4 Video(*.mp4)"), 1405);
    EXPECT_EQ(t.codeOf("PSP MPEG-4 Mini Size (*.mp4)"), -1);
    // After clear, the table finds nothing.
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
    // After duplicates collapse, 156 distinct codes remain.
    ASSERT_EQ(codes.size(), 129 + 27);
    for (int code : codes) {
        const QString c = QString::number(code);
        SCOPED_TRACE(("formatInfo" + c).toStdString());
        ASSERT_TRUE(p.hasProfile(c));
        // Format must be one of these exact lower-case names; null is also what a missing section
        // reports.
        EXPECT_TRUE(formats.contains(p.Format(c))) << p.Format(c).toStdString();
        EXPECT_FALSE(p.FileExt(c).isEmpty());
        // FileExt is stored without its leading dot.
        EXPECT_FALSE(p.FileExt(c).contains('.'));

        const TProfileList audio = p.list(c, "AudioEncoder");
        // Every profile offers audio. Video is optional but must be offered by all four video
        // lists or by none.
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
            // Each offered list's default index lives under the same key with an i prefix and must
            // point inside the list.
            const int index = p.defaultIndex(c, QStringLiteral("i") + key);
            EXPECT_TRUE(index >= 0 && index < list.items.size()) << key;
            for (const QString& item : list.items) {
                const QString k = QLatin1String(key);
                SCOPED_TRACE((k + "=" + item).toStdString());
                if (k == "VideoSize") {
                    const auto m = size.match(item);
                    // Sizes must be positive, have no leading zero and have even width and height,
                    // unless the item is "as source".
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
                    // Bit rates and sample rates take whole numbers only; the other lists accept
                    // decimals.
                    EXPECT_TRUE(item == "as source" || parseWholeNumber(item));
                } else {
                    EXPECT_TRUE(isNumberOrSource(item));
                }
            }
        }
        // The extra encoder keys are all copied: each passes its test.
        QString error;
        // Only the error matters here: an empty error means the copy ran to the end, so the
        // returned keys are dropped.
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
        // profileSeedValues takes only the profile and the code, so the pairs a seed would write
        // can be checked without any settings file.
        for (const auto& [key, value] : profileSeedValues(p, c))
            seed.insert(key, value);
        const bool video = p.list(c, "VideoEncoder").offered;
        // A video encoder is seeded exactly when video is offered, and every code seeds an audio
        // encoder and a volume of 256.
        EXPECT_EQ(seed.value("paraVideoEncoder").isEmpty(), !video) << code;
        EXPECT_FALSE(seed.value("paraAudioEncoder").isEmpty()) << code;
        EXPECT_EQ(seed.value("paraVolume"), "256") << code;
        if (video) {
            EXPECT_FALSE(seed.value("paraVideoSize").isEmpty()) << code;
        }
    }
}

// The third block's rows carry their engine settings in a form the option builder takes,
// and their defaults are what today's players expect.
TEST(ShippedProfiles, ThirdBlockRowsCarryTheirEncoderSettings)
{
    const TProfileFile p(kShipped);
    // A quality must lie strictly inside its encoder's scale: above 0 and below 51 for libx264 and
    // libx265, and below 63 for the other two.
    const QHash<QString, std::pair<double, double>> qualityScale = {
        {"libx264", {0, 51}}, {"libx265", {0, 51}}, {"libsvtav1", {0, 63}}, {"libvpx-vp9", {0, 63}}};
    TFormatTable table;
    table.fill();
    int rows = 0, sized = 0;
    for (const TCatalogCategory& c : catalogCategories()) {
        // Only block 2 categories are checked here; their numbers must be at least 30.
        if (c.block != 2)
            continue;
        EXPECT_GE(c.number, 30);
        for (int i = 0; i < c.entries.size(); ++i) {
            const QString code = QString::number(c.number * 100 + i);
            SCOPED_TRACE(("formatInfo" + code).toStdString());
            ++rows;
            // A text shared with an older row would choose that row's profile.
            EXPECT_EQ(table.codeOf(c.entries[i]), code.toInt());
            const QString ext = p.FileExt(code);
            // The entry text must end with the row's own extension in the "(*.ext)" form.
            EXPECT_TRUE(c.entries[i].endsWith("(*." + ext + ")")) << c.entries[i].toStdString();
            QHash<QString, QString> options;
            // EncoderOptions is a ';'-separated list of key=value pairs; each pair needs a
            // non-empty key, and no key may repeat.
            for (const QString& part :
                 p.value(code, "EncoderOptions").split(';', Qt::SkipEmptyParts)) {
                const qsizetype eq = part.indexOf('=');
                ASSERT_GT(eq, 0) << part.toStdString();
                EXPECT_FALSE(options.contains(part.left(eq))) << part.toStdString();
                options.insert(part.left(eq), part.mid(eq + 1));
            }
            if (ext == "mp4" || ext == "m4a") {
                EXPECT_EQ(options.value("movflags"), "+faststart");
            }
            const TProfileList sampleRates = p.list(code, "SampleRate");
            // Every row, audio-only or video, offers 48000 among its sample rates.
            EXPECT_TRUE(sampleRates.items.contains("48000"));
            const TProfileList video = p.list(code, "VideoEncoder");
            if (!video.offered)
                continue;
            // One video encoder per row: its fixed settings fit no other.
            ASSERT_EQ(video.items.size(), 1);
            const QString encoder = *videoEncoderEngineName(video.items[0]);
            // The row decides its depth; the builder's 8-bit rule leaves such a row alone.
            EXPECT_TRUE(options.value("pix_fmt") == "yuv420p" ||
                        options.value("pix_fmt") == "yuv420p10le");
            // "main10" would also reach the audio encoder as a generic profile number.
            if (options.value("pix_fmt") == "yuv420p10le") {
                EXPECT_FALSE(options.contains("profile"));
            }
            if (encoder == "libx265" && ext == "mp4") {
                EXPECT_EQ(options.value("vtag"), "hvc1");
            }
            if (encoder == "libx264") {
                EXPECT_EQ(options.value("profile"), "high");
            }
            // value returns an empty string for an index outside the list, so a bad iFrameRate
            // fails this check rather than crashing.
            EXPECT_EQ(p.list(code, "FrameRate").items.value(p.defaultIndex(code, "iFrameRate")),
                      "as source");
            EXPECT_TRUE(p.list(code, "VideoSize").items.contains("as source"));
            const QString target = p.value(code, "TargetSize");
            const QString quality = p.value(code, "Quality");
            // A row with a TargetSize is sized by file size: chopped(1) drops the target's last
            // character, so a target of 25X needs the text to start with "Fit to 25 MB". Quality
            // is not checked for such a row.
            if (!target.isEmpty()) {
                ++sized;
                EXPECT_TRUE(c.entries[i].startsWith("Fit to " + target.chopped(1) + " MB"));
                continue;
            }
            ASSERT_TRUE(qualityScale.contains(encoder)) << encoder.toStdString();
            bool ok = false;
            // The ok flag rejects an empty or unreadable Quality before the range test.
            const double q = quality.toDouble(&ok);
            EXPECT_TRUE(ok && q > qualityScale[encoder].first && q < qualityScale[encoder].second)
                << quality.toStdString();
            // A row that converts by quality still has a bit rate until it is asked to.
            const TProfileList rates = p.list(code, "VideoBitRate");
            // An index outside the list yields an empty string, which parseWholeNumber refuses, so
            // this also checks the default index.
            EXPECT_TRUE(parseWholeNumber(
                rates.items.value(p.defaultIndex(code, "iVideoBitRate"))));
        }
    }
    // Of the 27 rows in this block, 3 are sized by target.
    EXPECT_EQ(rows, 27);
    EXPECT_EQ(sized, 3);
}
