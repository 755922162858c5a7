/*
 * Owns the job's settings and builds the colour tables and the text stamp from them once. It holds
 * a read-ahead overlay picture converted to BGR888. apply takes the lock and runs the text, image
 * and adjustment steps in an order set by ProcessText and ProcessImage. imageStep keeps converted_
 * in the format of the latest frame.
 */
#include "effects/prepared_effects.h"

#include "effects/blend_image.h"
#include "effects/color_tables.h"

namespace zelvo {

TPreparedEffects::TPreparedEffects(TEffectSettings settings, TTextStamp::Use text)
    : s_(std::move(settings)), colors_(s_.Brightness, s_.Contrast, s_.Saturation, s_.Exposure),
      text_(s_.WatermarkText, s_.WatermarkFont, s_.TextX, s_.TextY, text)
{
    if (!s_.WatermarkPicture.isNull())
        converted_ = s_.WatermarkPicture.format() == QImage::Format_BGR888
                         ? s_.WatermarkPicture
                         : s_.WatermarkPicture.convertToFormat(QImage::Format_BGR888);
}

bool TPreparedEffects::textStamped() const
{
    std::lock_guard lock(lock_);
    return text_.stamping();
}

void TPreparedEffects::imageStep(QImage& frame)
{
    if (s_.WatermarkImage.isEmpty())
        return;
    // Without a read-ahead picture, the file is loaded and blended on every frame.
    if (s_.WatermarkPicture.isNull()) {
        BlendImage(frame, LoadOverlayImage(s_.WatermarkImage), s_.ImageX, s_.ImageY, s_.ImageAlpha,
                   s_.TransparentStyle);
        return;
    }
    // BlendImage would convert the picture to the frame's format on every call.
    if (Ensure24Bit(frame) && converted_.format() != frame.format())
        converted_ = s_.WatermarkPicture.convertToFormat(frame.format());
    BlendImage(frame, converted_, s_.ImageX, s_.ImageY, s_.ImageAlpha, s_.TransparentStyle);
}

void TPreparedEffects::apply(QImage& frame)
{
    if (frame.isNull())
        return;
    // Held across all three steps, so concurrent frames cannot interleave changes to text_ or
    // converted_.
    std::lock_guard lock(lock_);
    // Flagged steps run before the adjustment and the others after it: with only text flagged, the
    // order is text, adjust, image.
    if (s_.ProcessText && s_.ProcessImage) {
        textStep(frame);
        imageStep(frame);
        adjustStep(frame);
    } else if (s_.ProcessText) {
        textStep(frame);
        adjustStep(frame);
        imageStep(frame);
    } else if (s_.ProcessImage) {
        imageStep(frame);
        adjustStep(frame);
        textStep(frame);
    } else {
        adjustStep(frame);
        textStep(frame);
        imageStep(frame);
    }
}

} // namespace zelvo
