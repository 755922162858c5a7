#pragma once

#include "effects/watermark_font.h"

#include <QString>

#include <cstdint>

namespace zelvo {

// The job attached to one row of the file list: the source and its destination, and
// the user's edits of it (trim, crop, zoom, watermark, picture adjustments). Times in
// microseconds; crop values in source pixels.
struct TlvFilesRecord {
    QString SourceFile;
    QString DestFile;
    std::int32_t Duration = 0; // whole seconds
    std::int64_t TrimStart = 0;
    std::int64_t TrimLength = 0; // 0 = to the end
    QString ZoomMode = QStringLiteral("lbox");
    std::int32_t CropTop = 0;
    std::int32_t CropLeft = 0;
    std::int32_t CropBottom = 0;
    std::int32_t CropRight = 0;
    // The crop as typed in the crop dialog, in preview pixels.
    std::int32_t CropTopInput = 0;
    std::int32_t CropLeftInput = 0;
    std::int32_t CropBottomInput = 0;
    std::int32_t CropRightInput = 0;
    QString WatermarkText;
    TWatermarkFont WatermarkFont;
    std::int32_t TextX = 0;
    std::int32_t TextY = 0;
    std::int32_t TextHorzPos = 0;
    std::int32_t TextVertPos = 0;
    QString WatermarkImage;
    std::int32_t ImageX = 0;
    std::int32_t ImageY = 0;
    std::int32_t ImageHorzPos = 0;
    std::int32_t ImageVertPos = 0;
    std::int32_t ImageAlpha = 168;
    std::int32_t TransparentStyle = 1;
    std::int32_t Brightness = 255;
    std::int32_t Contrast = 0;
    std::int32_t Saturation = 255;
    std::int32_t Exposure = 0;
    bool ProcessText = false;
    bool ProcessImage = false;
    // Tracks: AudioTrack "" is the source's default one, else a number from 1, a language
    // or "all"; BurnSubtitles "" burns none, else a number from 1, a language or a file.
    QString AudioTrack;
    bool KeepSubtitles = true;
    QString BurnSubtitles;

    bool anyCrop() const { return CropTop > 0 || CropLeft > 0 || CropBottom > 0 || CropRight > 0; }
};

} // namespace zelvo
