/*
 * Applies the effect settings to one frame. ApplyEffects picks the order of three steps (colour
 * adjustment, text and overlay image) from the two process flags, and each step reads only the
 * settings it needs.
 */
#include "effects/apply_effects.h"

#include "effects/blend_image.h"
#include "effects/color_tables.h"
#include "effects/watermark_text.h"

namespace zelvo {

namespace {

void adjustStep(QImage& frame, const TEffectSettings& s)
{
    // Neutral adjustments skip the colour pass, and an exposure of 0 skips the exposure pass.
    if (!s.adjustmentsNeutral())
        AdjustColors(frame, s.Brightness, s.Contrast, s.Saturation);
    if (s.Exposure != 0)
        ApplyExposure(frame, s.Exposure);
}

void textStep(QImage& frame, const TEffectSettings& s)
{
    DrawWatermarkText(frame, s.WatermarkText, s.WatermarkFont, s.TextX, s.TextY);
}

void imageStep(QImage& frame, const TEffectSettings& s)
{
    // An empty image path means there is no overlay.
    if (s.WatermarkImage.isEmpty())
        return;
    // A picture loaded beforehand is used as it is; otherwise the file is read again.
    const QImage picture =
        s.WatermarkPicture.isNull() ? LoadOverlayImage(s.WatermarkImage) : s.WatermarkPicture;
    BlendImage(frame, picture, s.ImageX, s.ImageY, s.ImageAlpha, s.TransparentStyle);
}

} // namespace

void ApplyEffects(QImage& frame, const TEffectSettings& s)
{
    // A null frame is left untouched.
    if (frame.isNull())
        return;
    if (s.ProcessText && s.ProcessImage) {
        textStep(frame, s);
        imageStep(frame, s);
        adjustStep(frame, s);
    } else if (s.ProcessText) {
        textStep(frame, s);
        adjustStep(frame, s);
        imageStep(frame, s);
    } else if (s.ProcessImage) {
        imageStep(frame, s);
        adjustStep(frame, s);
        textStep(frame, s);
    } else {
        adjustStep(frame, s);
        textStep(frame, s);
        imageStep(frame, s);
    }
}

} // namespace zelvo
