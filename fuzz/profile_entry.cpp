/*
 * Treats arbitrary bytes as a profile file and reads it as the program does. Profile code 0 is
 * read, plus up to five codes taken from section names that start with the format prefix. Each
 * code gets its lists, defaults, H.264 extra keys and seed values, then is seeded twice into a
 * fresh settings file. A second pass runs the list and number helpers on each of the first 64
 * lines.
 */
#include "fuzz_entries.h"
#include "fuzz_support.h"

#include "platform/ini_file.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include <QFile>

namespace zelvo::fuzz {
namespace {

const QString kMissing = QStringLiteral("\x01missing");

const char* const kListKeys[] = {"VideoSize", "VideoBitRate", "FrameRate",
                                 "VideoEncoder", "SampleRate", "AudioBitRate",
                                 "AudioEncoder", "Channel", "Volume"};

// Returns an empty array when the file cannot be opened, so a missing file compares equal to
// itself.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void readProfile(const TProfileFile& profile, const QString& code)
{
    // Only a section name the INI layer keeps unchanged is expected to hold the seed values after
    // seeding; other codes are only exercised.
    const bool plain = PlainName(formatSectionName(code));
    const bool exists = profile.hasProfile(code);
    profile.Format(code);
    profile.FileExt(code);
    for (const char* name : kListKeys) {
        const QString key = QLatin1String(name);
        const QString written = profile.listValue(code, key);
        const TProfileList list = profile.list(code, key);
        // Splitting at every comma and trimming nothing: the items join back to the value.
        if (list.offered)
            FUZZ_CHECK(list.items.join(QLatin1Char(',')) == written);
        else
            FUZZ_CHECK(written == QLatin1String("null"));
        for (const QString& item : list.items) {
            videoEncoderEngineName(item);
            audioEncoderEngineName(item);
            isH264DisplayName(item);
            channelValue(item);
            QString error;
            const auto volume = volumeValue(item, &error);
            // A volume and an error never come together, and any volume found must also parse as a
            // whole number.
            FUZZ_CHECK(!(volume && !error.isEmpty()));
            if (volume)
                FUZZ_CHECK(parseWholeNumber(*volume));
        }
        // The default index key is the list key prefixed with 'i', e.g. "iVideoSize".
        profile.defaultIndex(code, QLatin1Char('i') + key);
    }
    QString error;
    const TKeyValues extra = h264ExtraKeys(profile, code, &error);
    for (const auto& [key, value] : extra)
        FUZZ_CHECK(!value.isEmpty());

    // A code without a profile must give no seed values.
    const TKeyValues seed = profileSeedValues(profile, code);
    if (!exists)
        FUZZ_CHECK(seed.isEmpty());

    // Seeding an empty settings file stores every seed value; a second seeding changes
    // nothing.
    const QString settingsPath = ScratchPath(QStringLiteral("settings.ini"));
    // Removed so each code seeds an empty file rather than one holding an earlier code's values.
    QFile::remove(settingsPath);
    resetIniWriteFailureNotices();
    IniFile settings(settingsPath);
    FUZZ_CHECK(seedProfileSettings(settings, profile, code));
    if (plain)
        for (const auto& [key, value] : seed) {
            const QString back = settings.readString(formatSectionName(code), key, kMissing);
            FUZZ_CHECK(PlainValue(value) ? back == value : back != kMissing);
        }
    // The file after the first seeding, compared byte for byte with the file after the second.
    const QByteArray once = fileBytes(settingsPath);
    FUZZ_CHECK(seedProfileSettings(settings, profile, code));
    if (plain)
        FUZZ_CHECK(fileBytes(settingsPath) == once);
}

} // namespace

int ProfileFileEntry(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const TProfileFile profile(WriteScratch(QStringLiteral("profiles.ini"), text));

    QStringList codes = {QStringLiteral("0")};
    // The prefix is the section name of an empty code; a matching section contributes the rest of
    // its name as a code, compared case-insensitively.
    const QString prefix = formatSectionName(QString());
    for (const QByteArray& name : IniSectionNames(text)) {
        const QString section = QString::fromUtf8(name);
        if (section.startsWith(prefix, Qt::CaseInsensitive))
            codes.append(section.mid(prefix.size()));
        if (codes.size() >= 6) // every read opens the file: a few profiles keep inputs fast
            break;
    }
    for (const QString& code : codes)
        readProfile(profile, code);

    // The list helpers on their own, with every line of the input as their text.
    for (const QByteArray& line : text.split('\n').mid(0, 64)) {
        const QString s = QString::fromUtf8(line);
        // Every line must split into items that join back to exactly that line.
        FUZZ_CHECK(splitProfileList(s).join(QLatin1Char(',')) == s);
        int n = 0;
        // A whole number the helper accepts must equal what QString::toInt gives for the same
        // text.
        if (parseWholeNumber(s, &n))
            FUZZ_CHECK(s.toInt() == n);
        parseDecimalNumber(s);
        const int zoom = zoomIndex(s);
        // A non-negative zoom index must map back to exactly the same text.
        FUZZ_CHECK(zoom < 0 || zoomValue(zoom) == s);
    }
    return 0;
}

} // namespace zelvo::fuzz
