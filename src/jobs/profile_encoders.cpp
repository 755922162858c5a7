#include "profile_encoders.h"

#include "option_builder.h"

#include "media/engine/encoder_lookup.h"
#include "platform/ini_file.h"
#include "profiles/format_catalog.h"
#include "profiles/profile_file.h"

namespace zelvo {

QString ProfileDisplayName(const QString& code)
{
    bool ok = false;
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

QString ProfileEncoderProblem(const TProfileFile& profile, const IniFile& settings,
                              const QString& code, const TOutputOptions& output)
{
    const QString section = formatSectionName(code);
    const QString name = ProfileDisplayName(code);

    const QString video =
        settings.readString(section, QStringLiteral("paraVideoEncoder"), QString()).trimmed();
    if (video.isEmpty()) {
        // Without a stored encoder the job would quietly come out audio-only.
        if (profile.list(code, QStringLiteral("VideoEncoder")).offered)
            return name + QStringLiteral(": no video encoder is set (\"paraVideoEncoder\" is "
                                         "empty), so it would convert without video");
    } else if (!EngineVideoCodecNames().contains(video) &&
               !ContainerVideoEncoderNames().contains(video)) {
        return name + QStringLiteral(": the video encoder \"%1\" is unknown").arg(video);
    } else if (!output.DisableVideo && !output.VideoCodec.isEmpty()) {
        const QString why = EncoderProblem(output.VideoCodec, true);
        if (!why.isEmpty())
            return name + QStringLiteral(": the video encoder \"%1\" cannot be used: %2")
                              .arg(output.VideoCodec, why);
    }

    if (output.AudioCodec.trimmed().isEmpty()) {
        if (profile.list(code, QStringLiteral("AudioEncoder")).offered)
            return name + QStringLiteral(": no audio encoder is set (\"paraAudioEncoder\" is "
                                         "empty), so it would convert without sound");
    } else if (!output.DisableAudio) {
        const QString why = EncoderProblem(output.AudioCodec, false);
        if (!why.isEmpty())
            return name + QStringLiteral(": the audio encoder \"%1\" cannot be used: %2")
                              .arg(output.AudioCodec, why);
    }
    return {};
}

} // namespace zelvo
