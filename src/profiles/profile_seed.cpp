/*
 * Derives the settings a never-edited profile starts with, and writes only the ones that are
 * missing. profileSeedValues walks a fixed table of nine lists and maps each list's default item
 * to its stored value. It then adds quality, target size, zoom and a fallback volume.
 * seedProfileSettings compares that result with the settings file and writes the gaps in one call.
 */
#include "profile_seed.h"

#include "platform/ini_file.h"
#include "profile_file.h"

#include <functional>

namespace zelvo {

namespace {

using Mapper = std::function<std::optional<QString>(const QString&)>;

// Identity mapper for lists whose item text is itself the stored value.
std::optional<QString> asWritten(const QString& item)
{
    return item;
}

struct SeedList {
    const char* list;
    const char* index;
    const char* para;
    Mapper map;
};

const QList<SeedList>& seedLists()
{
    // The volume row wraps volumeValue in a lambda because its extra error parameter does not fit
    // Mapper.
    static const QList<SeedList> lists = {
        {"VideoSize", "iVideoSize", "paraVideoSize", asWritten},
        {"VideoBitRate", "iVideoBitRate", "paraVideoBitRate", asWritten},
        {"FrameRate", "iFrameRate", "paraFrameRate", asWritten},
        {"VideoEncoder", "iVideoEncoder", "paraVideoEncoder", videoEncoderEngineName},
        {"SampleRate", "iSampleRate", "paraSampleRate", asWritten},
        {"AudioBitRate", "iAudioBitRate", "paraAudioBitRate", asWritten},
        {"AudioEncoder", "iAudioEncoder", "paraAudioEncoder", audioEncoderEngineName},
        {"Channel", "iChannel", "paraChannel", channelValue},
        {"Volume", "iVolume", "paraVolume", [](const QString& item) { return volumeValue(item); }},
    };
    return lists;
}

} // namespace

TKeyValues profileSeedValues(const TProfileFile& profile, const QString& code)
{
    TKeyValues seed;
    if (!profile.hasProfile(code))
        return seed;
    bool volumeSeeded = false;
    for (const SeedList& s : seedLists()) {
        const TProfileList list = profile.list(code, QLatin1String(s.list));
        const int index = profile.defaultIndex(code, QLatin1String(s.index));
        // A list that is not offered, or an index outside it (e.g. iVideoSize 5 on a three-item
        // list), seeds nothing for that list, not even its index.
        if (!list.offered || index < 0 || index >= list.items.size())
            continue;
        const QString item = list.items[index];
        const std::optional<QString> value = s.map(item);
        // An item the mapper cannot read, such as an unknown encoder or "90%" for volume, also
        // leaves both keys out.
        if (!value || value->isEmpty())
            continue;
        seed.append({QLatin1String(s.index), QString::number(index)});
        seed.append({QLatin1String(s.para), *value});
        // The extra keys follow the encoder entry directly, and only when the default encoder item
        // is H.264.
        if (QLatin1String(s.para) == QLatin1String("paraVideoEncoder") && isH264DisplayName(item))
            seed.append(h264ExtraKeys(profile, code));
        if (QLatin1String(s.para) == QLatin1String("paraVolume"))
            volumeSeeded = true;
    }
    // Rows made for constant quality or a size start that way; the others stay
    // bitrate-driven.
    for (const char* key : {"Quality", "TargetSize"}) {
        const QString v = profile.value(code, QLatin1String(key)).trimmed();
        if (!v.isEmpty())
            seed.append({QStringLiteral("para") + QLatin1String(key), v});
    }
    // A film keeps its shape in every profile until the user picks another zoom.
    seed.append({QStringLiteral("paraZoom"), QStringLiteral("lbox")});
    // Without a value of its own the converter would fall back to a near-silent level.
    if (!volumeSeeded)
        seed.append({QStringLiteral("paraVolume"), QStringLiteral("256")});
    return seed;
}

bool seedProfileSettings(IniFile& settings, const TProfileFile& profile, const QString& code)
{
    const TKeyValues seed = profileSeedValues(profile, code);
    if (seed.isEmpty())
        return true;
    const QString section = formatSectionName(code);
    auto missing = [&](const QString& key) {
        // Empty counts as missing, so a key the user cleared is filled again too.
        return settings.readString(section, key, QString()).isEmpty();
    };
    // Read once, before any write. The extra keys are seeded only together with an encoder that is
    // itself being seeded, so the user's own encoder choice never gains H.264 extras.
    const bool encoderMissing = missing(QStringLiteral("paraVideoEncoder"));
    static const QStringList extraKeys = {
        QStringLiteral("paraBitExact"),   QStringLiteral("paraMaxBitrate"),
        QStringLiteral("paraBufferSize"), QStringLiteral("paraLevel"),
        QStringLiteral("paraQscale"),     QStringLiteral("paraGop"),
        QStringLiteral("paraCoder")};
    QList<std::pair<QString, QString>> writes;
    for (const auto& [key, value] : seed) {
        if (extraKeys.contains(key) && !encoderMissing)
            continue;
        if (missing(key))
            writes.append({key, value});
    }
    // One replacement of the file for the whole profile.
    return writes.isEmpty() || settings.writeStrings(section, writes);
}

} // namespace zelvo
