// Progress reports: the values for the call-back and the report line for the log.

#include "custom_ffmpeg.h"

#include "media/log/ff_logger.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace zelvo {
namespace {

using namespace ff;

// Appends to a fixed buffer, never past its end.
class TReportText {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used_ >= sizeof text_ - 1)
            return;
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length it would have written, so used_ is capped one below the
        // buffer size; once the buffer is full, further text is dropped.
        const int n = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
        va_end(args);
        if (n > 0)
            used_ = std::min(sizeof text_ - 1, used_ + std::size_t(n));
    }
    const char* text() const { return text_; }

private:
    char text_[1024] = "";
    std::size_t used_ = 0;
};

} // namespace

TOutputStream* TCustomFFmpeg::firstVideoReportStream() const
{
    for (auto& ost : outputStreams_)
        if (ost->inReport && ost->mux->kind == AVMEDIA_TYPE_VIDEO)
            return ost.get();
    return nullptr;
}

void TCustomFFmpeg::reportProgress(bool last, int fileIndex)
{
    const TOptionState& s = OptionState();
    const std::int64_t wallClock = now();
    // Nothing is reported when no one listens: no call-back, verbosity of zero or less, and not
    // the final report.
    if (!onProgress_ && s.verbose <= 0 && !last)
        return;

    std::int64_t size = 0;
    if (!outputSlots_.empty()) {
        if (AVIOContext* pb = outputSlots_[0]->context->pb) {
            avformat.avio_flush(pb);
            // Only the first output's size is used. When the output cannot report a size, its
            // current write position is used instead.
            size = avformat.avio_size(pb);
            if (size <= 0)
                size = avformat.avio_seek(pb, 0, SEEK_CUR);
            size = std::max<std::int64_t>(size, 0);
        }
    }

    TReportText line;
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;
    const TOutputStream* reporting = firstVideoReportStream();
    // Only the first reported video stream supplies the frame number, the rate and the extras.
    // Other reported video streams add only their quality, which is -1 for a stream copy.
    for (auto& ost : outputStreams_) {
        if (!ost->inReport || ost->mux->kind != AVMEDIA_TYPE_VIDEO)
            continue;
        const float q = ost->mux->copy ? -1.0f : ost->mux->quality;
        if (ost.get() != reporting) {
            line.add("q=%2.1f ", double(q));
            continue;
        }
        frameNumber = ost->frameNumber;
        quality = q;
        const double seconds = double(wallClock - startTime_) / AV_TIME_BASE;
        // Frames per second, rounded, and 0 within the first second: 150 frames after 5 s give 30.
        fps = seconds > 1 ? int(frameNumber / seconds + 0.5) : 0;
        line.add("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, double(q));
        if (last)
            line.add("L");
        if (s.qpHistogram) {
            // One hex digit per quantiser from 0 to 31, showing log2 of its count plus one, with
            // the current frame's value counted once more. A count of 7 shows as 3.
            const int current = std::clamp(int(std::lround(q)), 0, 31);
            for (int j = 0; j < 32; ++j) {
                const int count = qpHistogram_[std::size_t(j)] + (j == current ? 1 : 0);
                line.add("%X", int(std::log2(count + 1)));
            }
        }
        const AVCodecContext* enc = ost->mux->encoder.get();
        if (enc && (enc->flags & AV_CODEC_FLAG_PSNR)) {
            const double pixels = double(enc->width) * enc->height;
            double errorSum = 0;
            double scaleSum = 0;
            line.add("PSNR=");
            for (int j = 0; j < 3; ++j) {
                // The two chroma planes are weighted as a quarter of the luma area.
                const double scale = j == 0 ? pixels * 255.0 * 255.0 : pixels * 255.0 * 255.0 / 4;
                const double error = double(ost->mux->psnrError[std::size_t(j)]);
                errorSum += error;
                scaleSum += scale;
                line.add("%c:%2.2f ", "YUV"[j], Psnr(error / scale));
            }
            line.add("*:%2.2f ", Psnr(errorSum / scaleSum));
        }
    }
    // A video output that has not encoded a frame yet has nothing to report.
    if (frameNumber == 0)
        return;

    // The report time is the smallest positive output position, but at least 0.01 s. For example,
    // 1,000,000 bytes over 8 s give 1000 kbits/s.
    double time = 1e10;
    for (auto& ost : outputStreams_) {
        const double position = double(ost->mux->positionUs) / AV_TIME_BASE;
        if (position > 0 && position < time)
            time = position;
    }
    if (time < 0.01)
        time = 0.01;
    const double bitRate = double(size) * 8 / time / 1000;
    line.add("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(size) / 1024, time, bitRate);
    const bool dupsOrDrops = dupFrames_ || dropFrames_;
    if (dupsOrDrops)
        line.add(" dup=%d drop=%d", dupFrames_, dropFrames_);

    if (onProgress_) {
        TEngineProgress info;
        // -1 marks the final report.
        info.FileIndex = last ? -1 : fileIndex;
        info.FrameNumber = frameNumber;
        info.FPS = fps;
        info.Quality = quality;
        info.BitRate = float(bitRate);
        info.CurrentSize = size;
        info.CurrentDuration = std::int64_t(time * AV_TIME_BASE);
        info.TotalDuration = s.totalDuration;
        {
            TCallbackScope scope;
            onProgress_(info);
        }
        // With a call-back, the line reaches the log only when the dup or drop count changed since
        // it was last logged.
        if (s.verbose >= 0 &&
            (dupFrames_ != reportedDupFrames_ || dropFrames_ != reportedDropFrames_)) {
            Log(llVerbose, QString::fromUtf8(line.text()));
            reportedDupFrames_ = dupFrames_;
            reportedDropFrames_ = dropFrames_;
        }
    } else if (s.verbose >= 0) {
        Log(llVerbose, QString::fromUtf8(line.text()));
    }

    if (last && s.verbose >= 0) {
        const double total = double(videoBytes_ + audioBytes_ + headerBytes_);
        // Overhead is the file size beyond the counted stream bytes, as a percentage of those
        // bytes; it is zero when no bytes were counted.
        const double overhead = total > 0 ? (double(size) - total) * 100 / total : 0;
        Log(llVerbose, QString::asprintf("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB "
                                       "muxing overhead %f%%\r\n",
                                       double(videoBytes_) / 1024, double(audioBytes_) / 1024,
                                       double(headerBytes_) / 1024, overhead));
    }
}

} // namespace zelvo
