#include "track_preview.h"

#include "media/probe/av_probe.h"

#include <algorithm>
#include <exception>

namespace zelvo {

TTrackPreview PlanTrackPreview(const QString& file, const TTrackChoice& choice,
                               const QString& extension)
{
    TTrackPreview preview;
    if (choice.BurnSubtitles.trimmed().isEmpty())
        return preview;
    try {
        TAVProbe probe;
        if (!probe.LoadFile(file))
            return preview; // the player says why when it opens the file
        TTrackSource source;
        source.FileName = file;
        source.VideoStream =
            probe.MainVideoStream() >= 0 ? probe.MainVideoStream() : probe.FirstVideoStream();
        source.Audio = probe.AudioTracks();
        source.Subtitles = probe.SubtitleTracks();
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        source.StartTime = std::max<std::int64_t>(0, info.StartTime);
        probe.CloseFile();

        const TTrackChoice burnOnly{QString(), false, choice.BurnSubtitles};
        TTrackPlan plan;
        if (auto why = PlanTracks(source, burnOnly, {extension.toLower(), true, true}, plan,
                                  ReadSubtitleFile)) {
            preview.Problem = *why;
            return preview;
        }
        const QString bitmap = QStringLiteral("burnsubtitle=");
        for (const QString& line : plan.OptionLines)
            if (line.startsWith(bitmap))
                preview.BitmapSubtitleStream = line.mid(bitmap.size()).toInt();
        // Bitmaps are drawn by the player on the picture it shows, not in the filters.
        if (preview.BitmapSubtitleStream < 0)
            preview.SourceFilters = plan.SourceFilters;
    } catch (const std::exception&) {
        // The media libraries are missing: the player says so when it opens.
    }
    return preview;
}

} // namespace zelvo
