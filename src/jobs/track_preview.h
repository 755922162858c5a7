#pragma once

// What the preview shows of a job's track choice: the subtitles its conversion burns into
// the picture, drawn the same way (text through the same filter, bitmaps by the player).

#include "track_plan.h"

#include <QString>

namespace zelvo {

struct TTrackPreview {
    // For the end of the preview's source filters: burned text subtitles.
    QString SourceFilters;
    // The bitmap subtitle stream the conversion burns in (index in the file); -1 none.
    int BitmapSubtitleStream = -1;
    // Why the burn cannot be shown; the conversion refuses the job for the same reason.
    QString Problem;
};

// The burned subtitles of choice on file, for an output with that extension. Only the
// burn matters to the picture: the audio and kept tracks are left out of the check.
TTrackPreview PlanTrackPreview(const QString& file, const TTrackChoice& choice,
                               const QString& extension);

} // namespace zelvo
