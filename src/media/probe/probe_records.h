#pragma once

#include <QString>

#include <cstdint>

namespace zelvo {

// Container figures. Times in microseconds; -1 when unknown.
struct TFileStreamInfo {
    std::int64_t StartTime = -1;
    std::int64_t Duration = -1;
    std::int32_t BitRate = -1;   // bits per second; 0 when the library does not know it
    std::int64_t TimeStamp = -1; // creation time, seconds since 1970-01-01 UTC; 0 when absent
    std::int32_t Year = -1;      // 0 when absent
    std::int32_t Track = -1;     // 0 when absent
    QString Title;
    QString Author;
    QString Copyright;
    QString Comment;
    QString Album;
    QString Genre;
};

// One video stream. The *Raw times are in the stream's time base.
struct TVideoStreamInfo {
    QString Language;
    QString CodecName;
    std::int64_t StartTimeRaw = -1;
    std::int64_t StartTime = -1;
    std::int64_t DurationRaw = -1;
    std::int64_t Duration = -1;
    std::int32_t BitRate = -1;
    std::int32_t Height = -1;
    std::int32_t Width = -1;
    float DisplayAspectRatio = -1.0f; // 0 when the sample aspect ratio is unknown
    std::int32_t PixelFormat = -1;
    std::int32_t FrameRateNum = -1;
    std::int32_t FrameRateDen = -1;
};

// One audio stream.
struct TAudioStreamInfo {
    QString Language;
    QString CodecName;
    std::int64_t StartTimeRaw = -1;
    std::int64_t StartTime = -1;
    std::int64_t DurationRaw = -1;
    std::int64_t Duration = -1;
    std::int32_t BitRate = -1;
    std::int32_t Channels = -1;
    std::int32_t SampleRate = -1;
    std::int32_t SampleFormat = -1;
};

} // namespace zelvo
