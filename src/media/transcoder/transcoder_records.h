#pragma once

// What the application hands to the engine for one input and one output of a task, and
// what the engine reports back.

#include "media/engine/option_state.h"

#include <QString>

#include <cstdint>

namespace zelvo {

class TBitmap;

struct TStreamInfo {
    // Days since 1899-12-30, local time: below 0 not set, exactly 0 now, above 0 that moment.
    double TimeStamp = -1.0;
    std::int32_t Year = -1;
    std::int32_t Track = -1;
    QString Title;
    QString Author;
    QString Copyright;
    QString Comment;
    QString Album;
    QString Genre;
};

struct TInputOptions {
    QString FileName;
    QString FileFormat;
    std::int64_t StartTime = kNoTimestamp;
    std::int32_t ProgramID = -1;
    QString ExtOptions;
};

struct TOutputOptions {
    QString FileName;
    QString FileFormat;
    std::int32_t PacketSize = -1;
    std::int32_t MuxRate = -1;
    float MuxDelay = -1.0f;
    float MuxPreload = -1.0f;
    QString AudioCodec;
    QString AudioPreset;
    bool DisableAudio = false;
    std::int32_t AudioVolume = -1;
    std::int32_t AudioChannels = -1;
    std::int32_t AudioSampleRate = -1;
    std::int32_t AudioBitrate = -1;
    std::int32_t AudioBitrateTolerance = -1;
    QString AudioLanguage;
    std::int32_t AudioSyncMethod = 0;
    QString AudioTag;
    QString VideoCodec;
    QString VideoPreset;
    bool DisableVideo = false;
    QString FrameRate;
    QString FrameSize;
    QString AspectRatio;
    std::int32_t CropTop = -1;
    std::int32_t CropBottom = -1;
    std::int32_t CropLeft = -1;
    std::int32_t CropRight = -1;
    std::int32_t GOPSize = -1;
    std::int32_t VideoBitrate = -1;
    std::int32_t VideoMaxRate = -1;
    std::int32_t VideoMinRate = -1;
    std::int32_t VideoBitrateTolerance = -1;
    std::int32_t VideoBufSize = -1;
    std::int32_t VideoSyncMethod = -1;
    QString VideoTag;
    QString VideoFilters;
    // Run on every decoded picture before the hooks: deinterlacing, turning, tone mapping.
    QString SourceFilters;
    QString VideoLanguage;
    QString SubtitleCodec;
    QString SubtitlePreset;
    bool DisableSubtitle = false;
    QString SubtitleLanguage;
    bool InputSync = false;
    bool CopyTimestamps = false;
    std::int64_t StartTime = kNoTimestamp;
    std::int64_t Duration = kNoTimestamp;
    TStreamInfo Metadata;
    std::int32_t TargetType = 0;        // 0 none, 1 vcd, 2 svcd, 3 dvd
    std::int32_t TargetNorm = 0;        // 0 auto, 1 pal, 2 ntsc; others count as auto
    std::int32_t TargetDefaultNorm = 1; // 1 pal, anything else ntsc
    bool CustomHook = false;
    bool Join = false;
    QString ExtOptions;
};

inline void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }
inline void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

struct TProgressInfo {
    std::int32_t TaskIndex = 0;
    std::int32_t FileIndex = 0;
    std::int32_t FrameNumber = -1;
    std::int32_t FPS = -1;
    float Quality = -1.0f;
    float BitRate = 0.0f;
    std::int64_t CurrentSize = 0;
    std::int64_t CurrentDuration = 0;
    std::int64_t TotalDuration = -1;
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    std::int32_t TaskIndex = 0; // -1: the whole batch has finished
    bool Finished = false;
    bool Exception = false;
    QString ExceptionMsg;
};

struct TOutputOpenInfo {
    std::int32_t TaskIndex = 0;
    std::int32_t OutputIndex = 0;
    QString FileName; // the planned name; what the handler leaves here is written
};

struct THookInfo {
    std::int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    std::int32_t FrameNumber = 0;
    std::int64_t PTS = 0;
    bool Update = true;
    bool StopHook = false;
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
    std::int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    std::int32_t FrameNumber = 0;
    std::int64_t PTS = 0;
};

} // namespace zelvo
