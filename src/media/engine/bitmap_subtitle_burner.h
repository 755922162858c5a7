#pragma once

// Bitmap subtitles (DVD, PGS, DVB) of one stream of the input, drawn onto the pictures of
// a conversion ("burnsubtitle"). The stream's packets are read up front with a demuxer of
// its own; they are decoded in order as the pictures reach their times, so only what is
// on screen is held decoded. Used from one thread at a time.

#include "media/engine/av_holders.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace zelvo {

class TBitmapSubtitleBurner {
public:
    // Why stream `index` of an opened input cannot be burned; empty when it can.
    static QString Refusal(const AVFormatContext* input, int index);
    // Why pictures of this AVPixelFormat cannot be drawn on; empty when they can.
    static QString FormatRefusal(int pixelFormat);

    // Reads every packet of stream `index` of the file, with the demuxer `format` (the one
    // the input was opened with). Raises FFmpegException with the reason when the stream
    // cannot be burned or the file cannot be read; the interrupt call-back ends the reading
    // early (a stop request).
    TBitmapSubtitleBurner(const QString& fileName, const AVInputFormat* format, int index,
                          const AVIOInterruptCB& interrupt);
    ~TBitmapSubtitleBurner();
    TBitmapSubtitleBurner(const TBitmapSubtitleBurner&) = delete;
    TBitmapSubtitleBurner& operator=(const TBitmapSubtitleBurner&) = delete;

    // Draws what the stream shows at ownUs (its own time line, microseconds) onto the
    // picture, which is made writable first when something is drawn. The picture must be
    // 8-bit 4:2:0 (CanBlendSubtitles); FFmpegException otherwise.
    void Burn(AVFrame* picture, std::int64_t ownUs);

    int StreamIndex() const { return index_; }
    std::size_t PacketCount() const { return packets_.size(); }

private:
    struct TPacket {
        PacketPtr packet;
        std::int64_t pts = 0; // microseconds
        std::int64_t duration = 0;
    };
    struct TShown;

    void decodeUpTo(std::int64_t ownUs);
    void restart();

    int index_ = -1;
    std::vector<TPacket> packets_; // in time order
    std::size_t next_ = 0;         // first packet not decoded yet
    CodecContextPtr decoder_;
    std::deque<std::unique_ptr<TShown>> shown_; // decoded, not yet ended, in start order
    std::int64_t lastTime_ = INT64_MIN;
    int canvasWidth_ = 0, canvasHeight_ = 0;
    std::vector<std::uint8_t> scratch_;
};

} // namespace zelvo
