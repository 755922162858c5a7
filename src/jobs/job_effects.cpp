/*
 * Turns a job's effect fields into TEffectSettings and applies them to the frame hook's bitmap.
 * There are three entry points: straight from the job record, from settings already built, and
 * from prepared effects. Each returns without touching anything when the hook has no bitmap. Each
 * clears Update instead of drawing when the settings are neutral. JobNeedsHook uses the same
 * neutral test, so a job that skips the hook is one the hook would have left alone.
 */
#include "job_effects.h"

#include "effects/apply_effects.h"
#include "effects/prepared_effects.h"
#include "platform/bitmap.h"

namespace zelvo {

TEffectSettings JobEffectSettings(const TlvFilesRecord& job)
{
    // The job's effect fields are copied one to one; nothing is derived or defaulted here.
    TEffectSettings s;
    s.WatermarkText = job.WatermarkText;
    s.WatermarkFont = job.WatermarkFont;
    s.TextX = job.TextX;
    s.TextY = job.TextY;
    s.WatermarkImage = job.WatermarkImage;
    s.ImageX = job.ImageX;
    s.ImageY = job.ImageY;
    s.ImageAlpha = job.ImageAlpha;
    s.TransparentStyle = job.TransparentStyle;
    s.Brightness = job.Brightness;
    s.Contrast = job.Contrast;
    s.Saturation = job.Saturation;
    s.Exposure = job.Exposure;
    s.ProcessText = job.ProcessText;
    s.ProcessImage = job.ProcessImage;
    return s;
}

void ApplyJobEffects(const TlvFilesRecord& job, THookInfo& info)
{
    ApplyEffectSettings(JobEffectSettings(job), info);
}

void ApplyEffectSettings(const TEffectSettings& settings, THookInfo& info)
{
    // Without a bitmap, the hook info is left exactly as the engine set it, Update included.
    if (!info.Bitmap)
        return;
    if (settings.neutral()) {
        info.Update = false;
        return;
    }
    // The effects are drawn in place on the bitmap's image.
    ApplyEffects(info.Bitmap->image, settings);
}

void ApplyEffectSettings(TPreparedEffects& effects, THookInfo& info)
{
    if (!info.Bitmap)
        return;
    if (effects.settings().neutral()) {
        info.Update = false;
        return;
    }
    // The prepared object's own settings decide neutrality, so they must be the ones it was
    // prepared from.
    effects.apply(info.Bitmap->image);
}

bool JobNeedsHook(const TlvFilesRecord& job)
{
    // Builds the full settings only to test them for neutrality.
    return !JobEffectSettings(job).neutral();
}

} // namespace zelvo
