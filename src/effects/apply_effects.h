#pragma once

#include "effects/effect_settings.h"
#include "media/transcoder/transcoder_records.h"
#include "platform/bitmap.h"

#include <QImage>

namespace zelvo {

// Runs the adjustments (A), the text (T) and the image (I) on the frame in the order
// the two process flags choose: T,A,I / I,A,T / T,I,A / A,T,I. The overlay file is read
// anew for every frame, so a file changed between frames shows at once; a file that
// cannot be read throws std::runtime_error (the caller keeps the frame as decoded).
void ApplyEffects(QImage& frame, const TEffectSettings& settings);

// The conversion's frame hook for one job: draws the job's effects on the hook's bitmap
// and leaves Update and StopHook as the engine set them, except that a job with nothing
// to draw clears Update: taking an unchanged picture back through the colour conversion
// would only lose detail. The task component already holds the bitmap's canvas lock
// while its OnCustomHook handler runs, so this does not take it again.
void ApplyJobEffects(const TlvFilesRecord& job, THookInfo& info);

// Whether the job's frames need the hook at all; a job without effects converts as the
// plain decode, which is what the hook would hand back for it.
bool JobNeedsHook(const TlvFilesRecord& job);

} // namespace zelvo
