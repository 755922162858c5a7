/*
 * Checks, before a job runs, whether the encoders stored for a format code can be used, and words
 * the first problem found after the profile's display name. ProfileEncoderProblem reads
 * "paraVideoEncoder" and "paraAudioEncoder" from the code's settings section. It compares them
 * with the profile's offered lists and with the codecs in the built output record.
 * emptyEncoderText explains an empty stored value by naming the profile's own default item. An
 * empty result means no problem was found.
 */
#include "profile_encoders.h"

#include "option_builder.h"

#include "media/engine/encoder_lookup.h"
#include "platform/ini_file.h"
#include "profiles/format_catalog.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"

namespace zelvo {

QString ProfileDisplayName(const QString& code)
{
    bool ok = false;
    // A numeric code n is looked up as text(n / 100, n % 100), so "305" asks for text(3, 5). A
    // non-number, a negative code, or one without text gives just "Profile 305".
    const int n = code.toInt(&ok);
    QString text;
    if (ok && n >= 0) {
        TFormatTable table;
        table.fill();
        text = table.text(n / 100, n % 100);
    }
    return text.isEmpty() ? QStringLiteral("Profile %1").arg(code)
                          : QStringLiteral("Profile %1 \"%2\"").arg(code, text);
}

namespace {

// Why nothing is stored: the profile's own default item, when it names no encoder the
// program knows, is the encoder the user needs to hear about.
QString emptyEncoderText(const TProfileFile& profile, const QString& code, const char* list,
                         const char* index, const char* key, const char* kind,
                         std::optional<QString> (*engineName)(const QString&))
{
    QString text = QStringLiteral("no %1 encoder is set (\"%2\" is empty)")
                       .arg(QLatin1String(kind), QLatin1String(key));
    const TProfileList items = profile.list(code, QLatin1String(list));
    const int i = profile.defaultIndex(code, QLatin1String(index));
    // The default index is bounds-checked, and an item for which engineName gives no value is
    // named in the message.
    if (i >= 0 && i < items.items.size() && !engineName(items.items[i]))
        text += QStringLiteral("; the profile's \"%1\" is not an encoder this program knows")
                    .arg(items.items[i]);
    return text;
}

} // namespace

QString ProfileEncoderProblem(const TProfileFile& profile, const IniFile& settings,
                              const QString& code, const TOutputOptions& output)
{
    // Both stored encoder names are read from the section that belongs to this format code.
    const QString section = formatSectionName(code);
    const QString name = ProfileDisplayName(code);

    const QString video =
        settings.readString(section, QStringLiteral("paraVideoEncoder"), QString()).trimmed();
    if (video.isEmpty()) {
        // Without a stored encoder the job would quietly come out audio-only.
        if (profile.list(code, QStringLiteral("VideoEncoder")).offered)
            return name + QStringLiteral(": ") +
                   emptyEncoderText(profile, code, "VideoEncoder", "iVideoEncoder",
                                    "paraVideoEncoder", "video", videoEncoderEngineName);
    } else if (!EngineVideoCodecNames().contains(video) &&
               !ContainerVideoEncoderNames().contains(video)) {
        return name + QStringLiteral(": the video encoder \"%1\" is unknown").arg(video);
    } else if (!output.DisableVideo && !output.VideoCodec.isEmpty()) {
        const QString why = EncoderProblem(output.VideoCodec, true);
        if (!why.isEmpty())
            return name + QStringLiteral(": the video encoder \"%1\" cannot be used: %2")
                              .arg(output.VideoCodec, why);
    }

    // A sound-only profile falls back to a built-in encoder when nothing is stored; with
    // a list of its own, the profile's pick is what the user expects to get.
    const bool audioStored =
        !settings.readString(section, QStringLiteral("paraAudioEncoder"), QString())
             .trimmed()
             .isEmpty();
    // This is reported when the output has no audio codec or nothing is stored, and only when the
    // profile offers an audio encoder list.
    if ((output.AudioCodec.trimmed().isEmpty() || !audioStored) &&
        profile.list(code, QStringLiteral("AudioEncoder")).offered)
        return name + QStringLiteral(": ") +
               emptyEncoderText(profile, code, "AudioEncoder", "iAudioEncoder", "paraAudioEncoder",
                                "audio", audioEncoderEngineName);
    // A disabled or empty audio codec is not checked against EncoderProblem.
    if (!output.DisableAudio && !output.AudioCodec.trimmed().isEmpty()) {
        const QString why = EncoderProblem(output.AudioCodec, false);
        if (!why.isEmpty())
            return name + QStringLiteral(": the audio encoder \"%1\" cannot be used: %2")
                              .arg(output.AudioCodec, why);
    }
    return {};
}

} // namespace zelvo
