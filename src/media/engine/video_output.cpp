// Video output of one encoded stream: frame-rate sync (drops and duplicates), crop and
// scale to the encoder's picture, encoding, and the statistics file.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/video_filter_chain.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zelvo {
namespace {

using namespace ff;

// One tick per microsecond, the unit of syncUs, ptsUs and outputStartTime_; rescaling against it
// turns encoder or stream ticks into microseconds and back.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// Builds T from sizeof(T) bytes with the lowest address as the lowest byte, whatever the host
// order: bytes 10 00 00 00 give a uint32 of 16. p needs sizeof(T) readable bytes.
template <typename T> T readLittleEndian(const std::uint8_t* p)
{
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= T(p[i]) << (8 * i);
    return v;
}

// Nearest even integer by halving, rounding and doubling: 7.2 gives 3.6, 4, then 8; 5.0 gives 2.5,
// which lround takes away from zero to 3, then 6.
int even(double v)
{
    return int(std::lround(v / 2)) * 2;
}

} // namespace

// Works out how many times this picture is encoded (zero drops it, more duplicates it) from the
// sync step, the picture window and the frame limit, then scales it once and encodes each copy.
void TCustomFFmpeg::doVideoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                               std::int64_t syncUs)
{
    const TOptionState& s = OptionState();
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    // Position in encoder ticks since the output start: 2,000,000 µs after it at a 1/25 time base
    // gives 2 / 0.04 = 50.
    const double ideal = double(syncUs - outputStartTime_) / AV_TIME_BASE / av_q2d(enc->time_base);
    const bool variableRate =
        videoSync_ == 2 ||
        (videoSync_ < 0 &&
         (outputSlots_[ost.fileIndex]->context->oformat->flags & AVFMT_VARIABLE_FPS));

    // A piece of a job in pieces starts from the sync state the whole job has here.
    const TPictureWindow& window = s.pictureWindow;
    // Runs on the stream's first picture only; windowStarted keeps later pictures from seeding
    // syncOpts again. The rate falls back to avg_frame_rate when r_frame_rate has no positive
    // numerator.
    if (window.on && !ost.windowStarted) {
        ost.windowStarted = true;
        const AVRational rate = ist.stream->r_frame_rate.num > 0 ? ist.stream->r_frame_rate
                                                                 : ist.stream->avg_frame_rate;
        ost.syncOpts = WindowSyncStart(syncUs, window, rate, enc->time_base, outputStartTime_,
                                       videoSync_, variableRate);
    }
    // frames is the number of copies to emit; syncOpts becomes the output position of the first
    // copy, which encodeVideo uses as pts and advances once per copy.
    const TVideoSyncStep step = VideoSyncStep(ideal, ost.syncOpts, videoSync_, variableRate);
    int frames = step.frames;
    ost.syncOpts = step.syncOpts;
    // Drops and duplicates are counted from the sync decision alone, before the window and the
    // frame limit trim frames.
    if (videoSync_ != 0) {
        if (frames == 0) {
            ++dropFrames_;
            if (s.verbose > 2)
                Log(llVerbose, QStringLiteral("*** drop!"));
        } else if (frames > 1) {
            dupFrames_ += frames - 1;
            if (s.verbose > 2)
                Log(llVerbose, QStringLiteral("*** %1 dup!").arg(frames - 1));
        }
    }
    if (window.on) {
        // Positions before the window only move the sync on; the window's end ends the job.
        const std::int64_t skipped =
            std::clamp<std::int64_t>(window.first - ost.syncOpts, 0, frames);
        // With first 100, syncOpts 98 and frames 3, skipped is 2: syncOpts moves to 100 and one
        // copy is left. Once past first, the clamp keeps skipped at zero.
        ost.syncOpts += skipped;
        frames -= int(skipped);
        // A negative count sets no end. With first 100, count 10 and syncOpts 108, left is 2, so
        // frames 3 becomes 2 and windowDone_ is set; a negative left leaves no copies.
        if (window.count >= 0) {
            const std::int64_t left = window.first + window.count - ost.syncOpts;
            if (left <= frames) {
                frames = int(std::max<std::int64_t>(0, left));
                windowDone_ = true;
            }
        }
    }
    // Keeps the total within maxVideoFrames as counted by ost.frameNumber; returning below happens
    // before scalePicture, so dropped pictures cost no scaling.
    frames = int(std::min<std::int64_t>(frames, std::int64_t(s.maxVideoFrames) - ost.frameNumber));
    if (frames <= 0)
        return;

    // Pictures the encoder cannot take as they are (another size or format, also out of a
    // filter chain whose output changed) go through the stream's scaler.
    AVFrame* encoded = scalePicture(ost, ist, picture);
    if (!encoded)
        return;
    // The same scaled frame is sent for every copy. Before each duplicate the loop waits out a
    // pause and stops on the stop flag, which outputStage_ selects.
    for (int i = 0; i < frames; ++i) {
        if (i > 0) {
            waitWhilePaused();
            if (outputStage_ ? outputsStopped_ : stopRequest_.load())
                break;
        }
        encodeVideo(ost, encoded);
    }
}

// Returns the picture as it is when the stream neither resizes nor crops; otherwise scales the
// cropped area into ost.picture, a frame the stream keeps and reuses. Null when the crop leaves
// nothing.
AVFrame* TCustomFFmpeg::scalePicture(TOutputStream& ost, TInputStream& ist, AVFrame* picture)
{
    const TOptionState& s = OptionState();
    const AVCodecContext* enc = ost.mux->encoder.get();
    // scalerWidth, scalerHeight and scalerFormat hold what the scaler was built for. On a change
    // the crop bands follow the picture: left 16 at 640 wide becomes even(32) = 32 at 1280, and
    // the scaler is rebuilt below.
    if (ost.scaler && (picture->width != ost.scalerWidth || picture->height != ost.scalerHeight ||
                       picture->format != ost.scalerFormat)) {
        Log(llQuiet, QStringLiteral("Input Stream #%1.%2 frame size changed to %3x%4, %5")
                         .arg(ist.fileIndex)
                         .arg(ist.streamIndex)
                         .arg(picture->width)
                         .arg(picture->height)
                         .arg(QString::fromUtf8(
                             avutil.av_get_pix_fmt_name(AVPixelFormat(picture->format)))));
        // The crop bands keep their share of the picture.
        const double sx = double(picture->width) / ost.scalerWidth;
        const double sy = double(picture->height) / ost.scalerHeight;
        ost.cropLeft = even(ost.cropLeft * sx);
        ost.cropRight = even(ost.cropRight * sx);
        ost.cropTop = even(ost.cropTop * sy);
        ost.cropBottom = even(ost.cropBottom * sy);
        ost.scaler.reset();
    } else if (!ost.scaler && (picture->width != enc->width || picture->height != enc->height ||
                               picture->format != enc->pix_fmt || ost.cropping)) {
        // Nothing here clears the flag, so the stream's later pictures keep going through the
        // scaler.
        ost.resizing = true; // the decoder delivers another size than the stream announced
    }
    const int width = picture->width - ost.cropLeft - ost.cropRight;
    const int height = picture->height - ost.cropTop - ost.cropBottom;
    if (width <= 0 || height <= 0) {
        if (s.exitOnError)
            raise(QStringLiteral("error cropping picture"));
        Log(llError, QStringLiteral("error cropping picture"));
        return nullptr;
    }
    if (!ost.resizing && !ost.cropping)
        return picture;

    // The scaler's source is the cropped area while the recorded size is the whole picture, which
    // is what the change check compares.
    if (!ost.scaler) {
        ost.scaler = std::make_unique<TPictureScaler>(
            TScalerSize{width, height, picture->format},
            TScalerSize{enc->width, enc->height, enc->pix_fmt}, GenericOptions().ScalerFlags());
        ost.scalerWidth = picture->width;
        ost.scalerHeight = picture->height;
        ost.scalerFormat = picture->format;
    }
    if (!ost.picture) {
        ost.picture.reset(avutil.av_frame_alloc());
        if (!ost.picture)
            raise(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    }
    AVFrame* out = ost.picture.get();
    // A frame with no buffer yet gets one in the encoder's size and format, so scaled pictures
    // match the encoder.
    if (!out->buf[0]) {
        out->format = enc->pix_fmt;
        out->width = enc->width;
        out->height = enc->height;
        if (avutil.av_frame_get_buffer(out, 0) < 0)
            raise(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    } else if (avutil.av_frame_make_writable(out) < 0) {
        // The encoder may still hold the previous picture: this gives a fresh buffer then.
        raise(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    }

    // Crop left and top give the source origin; the right and bottom bands fall outside the source
    // size the scaler was built with.
    ost.scaler->Scale(picture, ost.cropLeft, ost.cropTop, out);
    CopyFrameProps(out, picture);
    return out;
}

// syncOpts and frameNumber advance only after a successful send, since a failed one throws; the
// frame sent is passed on so the first packet can preview it.
void TCustomFFmpeg::encodeVideo(TOutputStream& ost, AVFrame* picture)
{
    const TOptionState& s = OptionState();
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    // The encoder takes its own reference; our picture keeps its timestamps.
    FramePtr frame(avutil.av_frame_alloc());
    if (!frame || avutil.av_frame_ref(frame.get(), picture) < 0)
        raise(QStringLiteral("Out of memory"));
    // A piece's pictures count from the first of its window.
    const TPictureWindow& window = s.pictureWindow;
    // With first 100, the picture at syncOpts 100 gets pts 0 and the next one 1.
    frame->pts = ost.syncOpts - (window.on ? window.first : 0);
    // The reference carries the source picture's fields; clearing the type leaves the choice to
    // the encoder.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->interlaced_frame =
        (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) != 0 ||
        picture->interlaced_frame;
    if (s.topFieldFirst >= 0)
        frame->top_field_first = s.topFieldFirst;
    frame->quality = enc->global_quality;
    if (avcodec.avcodec_send_frame(enc, frame.get()) < 0)
        raise(QStringLiteral("Video encoding failed"));
    ++ost.syncOpts;
    ++ost.frameNumber;
    receivePackets(ost, true, frame.get());
}

// Drains every packet the encoder has ready, for video or audio, rescales each to the stream's
// time base and writes it. EAGAIN and EOF end the loop normally.
void TCustomFFmpeg::receivePackets(TOutputStream& ost, bool video, const AVFrame* sent)
{
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    AVPacket* packet = encoded_.get();
    bool previewed = false;
    for (;;) {
        const int received = avcodec.avcodec_receive_packet(enc, packet);
        // Some encoders (VP9) hand out their first pass's statistics only once drained,
        // with no packet to go with them.
        if (received == AVERROR_EOF && video && mux.passLog && enc->stats_out)
            std::fputs(enc->stats_out, mux.passLog);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            raise(video ? QStringLiteral("Video encoding failed")
                        : QStringLiteral("Audio encoding failed"));
        if (video) {
            // Previews once per call, on the first packet, with the pts turned from encoder ticks
            // into microseconds; no packet means no preview.
            if (sent && !previewed) {
                previewed = true;
                TCallbackScope scope;
                PreviewPicture(sent, avutil.av_rescale_q(sent->pts, enc->time_base, kMicroseconds));
            }
            std::size_t size = 0;
            // Quality statistics: bytes 0–3 a lambda turned into a quantizer by FF_QP2LAMBDA, byte
            // 4 the picture type, byte 5 the count of 8-byte error sums from offset 8. With size
            // 24 and three announced, two are read.
            if (const std::uint8_t* stats =
                    avcodec.av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
                stats && size >= 6) {
                mux.quality = float(readLittleEndian<std::uint32_t>(stats)) / FF_QP2LAMBDA;
                const int errors = std::min<int>(stats[5], 3);
                for (int i = 0; i < errors && size >= std::size_t(8 + 8 * (i + 1)); ++i)
                    mux.psnrError[std::size_t(i)] =
                        readLittleEndian<std::uint64_t>(stats + 8 + 8 * i);
                pictureType_ = stats[4];
            }
            // mux.quality keeps its last value when a packet has no statistics; negative values
            // are not counted in the 0–31 histogram.
            const int q = std::clamp(int(std::lround(mux.quality)), 0, 31);
            if (mux.quality >= 0)
                ++qpHistogram_[std::size_t(q)];
            videoBytes_ += packet->size;
            if (mux.passLog && enc->stats_out)
                std::fputs(enc->stats_out, mux.passLog);
            if (!OptionState().vstatsFileName.isEmpty())
                writeVstats(ost, packet->size);
        } else {
            audioBytes_ += packet->size;
        }
        // After the rescale below this is one frame in the stream's time base: 1 at 1/25 becomes
        // 3600 at 1/90000.
        if (video && packet->duration <= 0)
            packet->duration = 1; // one frame in the encoder's time base
        avcodec.av_packet_rescale_ts(packet, enc->time_base, mux.stream->time_base);
        packet->stream_index = mux.stream->index;
        writePacket(ost, packet);
    }
}

// Appends one line per video packet; the file opens on the first call and stays open in vstats_.
// PSNR uses the first error sum over width × height × 255².
void TCustomFFmpeg::writeVstats(TOutputStream& ost, int frameSize)
{
    const TOptionState& s = OptionState();
    if (!vstats_) {
        vstats_ = std::fopen(ToLibraryName(s.vstatsFileName).constData(), "w");
        if (!vstats_)
            raise(ErrorText(QStringLiteral("fopen fail: ") + s.vstatsFileName, AVERROR(errno)));
    }
    const AVCodecContext* enc = ost.mux->encoder.get();
    std::fprintf(vstats_, "frame= %5d q= %2.1f ", ost.frameNumber, double(ost.mux->quality));
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        std::fprintf(vstats_, "PSNR= %6.2f ",
                     Psnr(double(ost.mux->psnrError[0]) /
                          (double(enc->width) * enc->height * 255.0 * 255.0)));
    std::fprintf(vstats_, "f_size= %6d ", frameSize);
    // Time comes from the next output position; the 0.01 s floor keeps the average finite. A
    // 5000-byte packet at 1/25 gives 5000 × 8 / 0.04 / 1000 = 1000 kbit/s.
    double time = double(ost.syncOpts) * av_q2d(enc->time_base);
    if (time < 0.01)
        time = 0.01;
    const double bitRate = frameSize * 8 / av_q2d(enc->time_base) / 1000.0;
    const double averageRate = double(videoBytes_) * 8 / time / 1000.0;
    std::fprintf(vstats_, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 double(videoBytes_) / 1024, time, bitRate, averageRate);
    std::fprintf(vstats_, "type= %c\n",
                 avutil.av_get_picture_type_char(AVPictureType(pictureType_)));
}

// Encodes one subtitle into one packet, or two for DVB, and writes them. A subtitle with no pts is
// skipped, or throws under exitOnError.
void TCustomFFmpeg::doSubtitleOut(TOutputStream& ost, TInputStream& ist, AVSubtitle* subtitle,
                                  std::int64_t ptsUs)
{
    (void)ist;
    const TOptionState& s = OptionState();
    if (ptsUs == AV_NOPTS_VALUE) {
        if (s.exitOnError)
            raise(QStringLiteral("Subtitle packets must have a pts"));
        Log(llError, QStringLiteral("Subtitle packets must have a pts"));
        return;
    }
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    // DVB subtitles are encoded twice: once to show them, once to clear them.
    const int passes = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    subtitleBuffer_.resize(1 << 20);
    // The second pass encodes no rectangles; the count is restored before throwing and after the
    // loop, leaving the caller's subtitle whole.
    const unsigned rects = subtitle->num_rects;
    for (int i = 0; i < passes; ++i) {
        subtitle->pts = ptsUs - outputStartTime_;
        if (i == 1)
            subtitle->num_rects = 0;
        const int size = avcodec.avcodec_encode_subtitle(enc, subtitleBuffer_.data(),
                                                         int(subtitleBuffer_.size()), subtitle);
        if (size < 0) {
            subtitle->num_rects = rects;
            raise(QStringLiteral("Subtitle encoding failed"));
        }
        PacketPtr packet(avcodec.av_packet_alloc());
        if (!packet || avcodec.av_new_packet(packet.get(), size) < 0)
            raise(QStringLiteral("Out of memory"));
        std::memcpy(packet->data, subtitleBuffer_.data(), std::size_t(size));
        const AVRational tb = mux.stream->time_base;
        const std::int64_t shown =
            i == 0 ? subtitle->start_display_time : subtitle->end_display_time;
        // With subtitle pts 2,000,000 µs, start 0 ms and end 1500 ms at 1/90000, the packets land
        // at 180000 and 315000, each lasting 135000.
        packet->pts = avutil.av_rescale_q(subtitle->pts, kMicroseconds, tb) +
                      avutil.av_rescale_q(shown, {1, 1000}, tb);
        packet->dts = packet->pts;
        packet->duration = avutil.av_rescale_q(
            subtitle->end_display_time - subtitle->start_display_time, {1, 1000}, tb);
        packet->stream_index = mux.stream->index;
        writePacket(ost, packet.get());
    }
    subtitle->num_rects = rects;
    ++ost.frameNumber;
}

} // namespace zelvo
