/*
 * Works out how a preview should see a source. The profile's deinterlace mode is read from the ini
 * settings, and a picture plan is built from the probed video stream. PreviewPicturePlan joins the
 * two using the settings file.
 */
#include "preview_picture.h"

#include "media/probe/av_probe.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "profiles/profile_file.h"

#include <exception>

namespace zelvo {

TDeinterlaceMode ProfileDeinterlaceMode(const IniFile& settings, QString code)
{
    // An empty code means the current profile. If FormatCode is missing, the code falls back to
    // "1".
    if (code.isEmpty())
        code = settings.readString(QStringLiteral("settings"), QStringLiteral("FormatCode"),
                                   QStringLiteral("1"));
    // A profile without paraDeinterlace reads as "auto".
    return DeinterlaceModeOf(settings.readString(formatSectionName(code),
                                                 QStringLiteral("paraDeinterlace"),
                                                 QStringLiteral("auto")));
}

TPicturePlan SourcePicturePlan(const QString& file, TDeinterlaceMode deinterlace)
{
    try {
        TAVProbe probe;
        // A file that does not load, or has no video stream, gets a default-constructed plan.
        if (!probe.LoadFile(file) || probe.VideoStreamCount() <= 0)
            return {};
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(-1, video);
        return PlanPicture(video, deinterlace);
    } catch (const std::exception&) {
        return {}; // the media libraries are missing: the player says so when it opens
    }
}

TPicturePlan PreviewPicturePlan(const QString& file)
{
    const IniFile settings(settingsFilePath(QString::fromLatin1(kSettingsFileName)));
    return SourcePicturePlan(file, ProfileDeinterlaceMode(settings));
}

} // namespace zelvo
