#pragma once

#include "effects/effect_settings.h"
#include "jobs/lv_files_record.h"
#include "media/transcoder/transcoder_records.h"

namespace zelvo {

class TPreparedEffects;

// The effects of one job as ApplyEffects takes them.
TEffectSettings JobEffectSettings(const TlvFilesRecord& job);

// The conversion's frame hook for one job: draws the job's effects on the hook's bitmap
// and leaves Update and StopHook as the engine set them, except that a job with nothing
// to draw clears Update: taking an unchanged picture back through the colour conversion
// would only lose detail. The task component already holds the bitmap's canvas lock
// while its OnCustomHook handler runs, so this does not take it again.
void ApplyJobEffects(const TlvFilesRecord& job, THookInfo& info);
// The same for effects already prepared (the conversion's, with the overlay read once).
void ApplyEffectSettings(const TEffectSettings& settings, THookInfo& info);
// The same with the tables and the font made ready once per job: the same pixels.
void ApplyEffectSettings(TPreparedEffects& effects, THookInfo& info);

// Whether the job's frames need the hook at all; a job without effects converts as the
// plain decode, which is what the hook would hand back for it.
bool JobNeedsHook(const TlvFilesRecord& job);

} // namespace zelvo
