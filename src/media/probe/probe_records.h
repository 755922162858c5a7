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
    // How a player shows the stored picture: turned clockwise by Rotation degrees (0, 90,
    // 180 or 270), after mirroring left to right when Mirrored.
    std::int32_t Rotation = 0;
    bool Mirrored = false;
    // Shape of one stored pixel; 0:1 when the file does not say (square is meant then).
    std::int32_t SampleAspectNum = 0;
    std::int32_t SampleAspectDen = 1;
    // AVColorPrimaries, AVColorTransferCharacteristic, AVColorSpace, AVColorRange and
    // AVFieldOrder values as the stream declares them (0 or 2: unknown).
    std::int32_t ColorPrimaries = 2;
    std::int32_t ColorTransfer = 2;
    std::int32_t ColorSpace = 2;
    std::int32_t ColorRange = 0;
    std::int32_t FieldOrder = 0;
    // Bits per component of the stored picture (8 for most files, 10 for HDR).
    std::int32_t BitsPerComponent = 8;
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

// One audio or subtitle track, as a person picks it.
struct TTrackInfo {
    int StreamIndex = -1; // index in the container
    int Number = 0;       // 1-based among the tracks of its kind, in container order
    QString CodecName;    // the codec's short name: "aac", "subrip", "hdmv_pgs_subtitle", ...
    QString Language;     // the "language" tag; empty when absent or "und"
    QString Title;        // the "title" tag; empty when absent
    bool Default = false;
    bool Forced = false;
    bool Bitmap = false;        // a subtitle drawn as pictures (DVD, PGS, DVB)
    std::int32_t Channels = -1; // audio only
};

// One chapter. Times in microseconds from the file's start time.
struct TChapterInfo {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    QString Title;
};

} // namespace zelvo
