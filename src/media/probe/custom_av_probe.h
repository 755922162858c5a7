#pragma once

#include "media/log/ff_logger.h"
#include "media/probe/probe_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVStream;

namespace zelvo {

// How a stream's display matrix (nine 32-bit values, 16.16 and 2.30 fixed point, as the
// libraries store it) turns the stored picture: mirrored left to right first when
// Mirrored, then Rotation degrees clockwise, rounded to a quarter turn.
struct TDisplayTurn {
    int Rotation = 0;
    bool Mirrored = false;
};
TDisplayTurn DisplayTurnOf(const std::int32_t matrix[9]);
// The turn of a stream's display matrix; none when it has no matrix.
TDisplayTurn DisplayTurnOfStream(const AVStream* stream);

// Closes a format context that the probe opened itself.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// Answers questions about one media file: its container, size, duration and streams.
// It opens the file itself (LoadFile) or adopts a container another component opened
// (Attach), which it then never closes. Nothing is cached: every record is read from
// the container when asked for. One thread at a time; no lock of its own.
//
// Failures are logged through FFLogger() with the probe as sender and kept in
// LastErrMsg(). The only exception raised is for missing media libraries.
class TCustomAVProbe {
public:
    TCustomAVProbe();
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Opens and analyses a file; a non-empty format name forces that container format.
    bool LoadFile(const QString& fileName, const QString& formatName = QString());
    // Adopts an open container (not owned); nullptr only detaches.
    virtual void Attach(AVFormatContext* container);
    // Forgets the container, closing it only when LoadFile opened it.
    virtual void CloseFile();
    // Recounts the streams of the held container (or resets the counters).
    virtual void AfterLoad();

    void GetFileStreamInfo(TFileStreamInfo& info);
    // A negative index means the first stream of the kind.
    void GetVideoStreamInfo(int index, TVideoStreamInfo& info);
    void GetAudioStreamInfo(int index, TAudioStreamInfo& info);
    bool IsVideoStream(int index);
    bool IsAudioStream(int index);

    // The audio and subtitle tracks and the chapters, in container order; empty while
    // nothing is held.
    QList<TTrackInfo> AudioTracks() const;
    QList<TTrackInfo> SubtitleTracks() const;
    QList<TChapterInfo> Chapters() const;
    // The video stream a conversion uses: the first video stream that is not an attached
    // picture (cover art); -1 when none.
    int MainVideoStream() const;
    // One readable line per audio track, subtitle track and chapter:
    // "Audio 1: aac, eng, stereo, default, \"Commentary\"",
    // "Subtitle 1: subrip (text), eng, forced", "Chapter 1: 00:00:00.000 - 00:02:30.000 Start".
    QStringList TrackLines() const;

    // A multi-line description of the whole file, each line ended by CR LF.
    QString InfoText();
    QString FileName();
    QString FormatName();

    // The decoder's name and long name for a stream, or what the container says.
    QString CodecDescription(int index) const;

    // Throws std::runtime_error naming the first needed library that is not loaded.
    static void CheckAVLib();

    AVFormatContext* Container() const { return container_; }
    bool Owned() const { return owned_ != nullptr; }
    QString LastErrMsg() const { return lastErrMsg_; }
    QString ForcedFormat() const { return forcedFormat_; }

    // -1 while nothing is held.
    std::int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioStreamCount_; }
    int VideoStreamCount() const { return videoStreamCount_; }
    int SubtitleStreamCount() const { return subtitleStreamCount_; }
    int FirstAudioStream() const { return firstAudioStream_; }
    int FirstVideoStream() const { return firstVideoStream_; }
    int FirstSubtitleStream() const { return firstSubtitleStream_; }

private:
    void report(TLogLevel level, const QString& text);
    bool requireContainer();
    // Resolves the index for a stream record of the given kind; -1 after a report.
    int streamIndexFor(int index, int mediaType);
    void readStreamTimes(int index, std::int64_t& startRaw, std::int64_t& start,
                         std::int64_t& durationRaw, std::int64_t& duration);
    void releaseContainer();

    QList<TTrackInfo> tracksOf(int mediaType) const;

    // Helpers of InfoText (info_text.cpp).
    void appendMetadata(QStringList& lines, const void* dictionary, const QString& indent) const;
    QString streamLine(int index) const;

    AVFormatContext* container_ = nullptr;
    FormatContextPtr owned_; // set when LoadFile opened container_
    QString loadedName_;     // the name LoadFile was given, while owned_ is set
    QString lastErrMsg_;
    QString forcedFormat_;

    std::int64_t fileSize_ = -1;
    int streamCount_ = -1;
    int programCount_ = -1;
    int audioStreamCount_ = -1;
    int videoStreamCount_ = -1;
    int subtitleStreamCount_ = -1;
    int firstAudioStream_ = -1;
    int firstVideoStream_ = -1;
    int firstSubtitleStream_ = -1;
};

} // namespace zelvo
