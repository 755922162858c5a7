#pragma once

#include "effects/watermark_font.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace zelvo {

// What ApplyEffects draws on one frame. The conversion takes it from the job record;
// the watermark dialog's preview fills it from its controls.
struct TEffectSettings {
    QString WatermarkText;
    TWatermarkFont WatermarkFont;
    std::int32_t TextX = 0;
    std::int32_t TextY = 0;
    QString WatermarkImage;
    // The image already read from WatermarkImage (a conversion reads it once per job);
    // when null the file is read for every frame, as the previews do.
    QImage WatermarkPicture;
    std::int32_t ImageX = 0;
    std::int32_t ImageY = 0;
    std::int32_t ImageAlpha = 168;
    std::int32_t TransparentStyle = 1;
    std::int32_t Brightness = 255;
    std::int32_t Contrast = 0;
    std::int32_t Saturation = 255;
    std::int32_t Exposure = 0;
    bool ProcessText = false;
    bool ProcessImage = false;

    // Brightness 255 (not 256) is the value a new job starts with, so it counts as neutral.
    bool adjustmentsNeutral() const
    {
        return Brightness == 255 && Contrast == 0 && Saturation == 255;
    }

    // Nothing to draw and nothing to adjust: the frame would come out as it went in.
    bool neutral() const
    {
        return WatermarkText.isEmpty() && WatermarkImage.isEmpty() && adjustmentsNeutral() &&
               Exposure == 0;
    }
};

} // namespace zelvo
