// The decoding side of a playback: the video and subtitle threads and the audio
// device's callback, each feeding what the display and the clocks read.

#include "play_session.h"

#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/player/custom_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace zelvo {
namespace {

// Silence played when nothing is decoded: 1024 bytes, or 512 16-bit samples.
constexpr int kSilenceBytes = 1024;
// decodeVideo: the decoder gave its last picture; the source filters may still hold some.
constexpr int kDecoderDrained = 2;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ---- video ------------------------------------------------------------------------------

void TPlaySession::handleVideoFlush()
{
    // Drops whatever the decoder buffered from before the seek.
    ff::avcodec.avcodec_flush_buffers(videoCodec_.get());
    // Due times are zeroed first, then the thread waits until the display has taken every queued
    // picture, so old pictures do not sit among new ones; an abort ends the wait early.
    pictures_.ClearTargets();
    pictures_.WaitEmpty(abort_);
    currentPos_ = -1;
    {
        // The timer is reset under the picture-queue mutex, the same lock queuePicture holds when
        // it calls Target.
        std::lock_guard lock(pictures_.Mutex());
        frameTimer_.Reset(now());
    }
    // Frame skipping restarts at one kept picture per decoded one.
    skipFrames_ = 1.0f;
    skipCounter_ = 0;
    heldFrame_.reset();
    // videoThread drops pictures that end before this time.
    videoSkip_ = videoSkipUntil_;
    // Pictures the filters hold are from before the seek.
    if (!filters_.isEmpty())
        graph_.reset();
}

// 1 with a picture in frame, 0 for none yet, kDecoderDrained, -1 when aborted.
int TPlaySession::decodeVideo(AVFrame* frame, bool& draining, PacketPtr& packet)
{
    for (;;) {
        // Pictures already decoded are taken first; a new packet is read only after EAGAIN or EOF.
        const int ret = ff::avcodec.avcodec_receive_frame(videoCodec_.get(), frame);
        if (ret >= 0) {
            frame->pts = frame->best_effort_timestamp;
            // The counter grows by one per picture, and a picture is kept once it reaches
            // skipFrames_. At 0.95 the counter reaches 1, passes, and drops by max(0.95, 1) back
            // to 0, so each picture is kept.
            skipCounter_ += 1;
            const float skip = skipFrames_;
            if (skipCounter_ >= skip) {
                skipCounter_ -= std::max(skip, 1.0f);
                return 1;
            }
            ff::avutil.av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR_EOF && heldFrame_) {
            // Sought past the last picture: show the last one there is.
            ff::avutil.av_frame_move_ref(frame, heldFrame_.get());
            heldFrame_.reset();
            // The skip is over, so videoThread passes the next pictures untouched.
            videoSkip_ = -1;
            return 1;
        }
        // With filters in use and the graph not yet told the end, EOF is reported as
        // kDecoderDrained so the caller can pull what the filters hold.
        if (ret == AVERROR_EOF && graph_ && !graphFlushed_ && !filters_.isEmpty())
            return kDecoderDrained;
        // This applies only when no picture of the decoder's current serial was queued and that
        // serial is the latest seek.
        if (ret == AVERROR_EOF && queuedSerial_ != decoderSerial_ &&
            decoderSerial_ == wantedSerial_)
            shownSerial_ = decoderSerial_; // the seek found nothing to show
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            FFLogger().Log(&player_, llInfo, ErrorText(QStringLiteral("video decoding"), ret));

        TQueuedPacket entry;
        // This blocks; -1 is returned only on abort.
        if (videoQueue_.Get(entry, true) < 0)
            return -1;
        // Returning 0 after a flush lets videoThread check the pause again before decoding
        // pictures of the new serial.
        if (entry.flush) {
            decoderSerial_ = entry.serial;
            handleVideoFlush();
            draining = false;
            return 0;
        }
        // An empty packet is the end of input. The decoder is sent null only once, and draining
        // stays set so repeated end markers do not send it again.
        if (!entry.packet->data && entry.packet->size == 0) {
            if (!draining) {
                draining = true;
                ff::avcodec.avcodec_send_packet(videoCodec_.get(), nullptr);
            }
            if (!endNotified_)
                updatePosition();
            continue;
        }
        // After the null packet the decoder takes no new data until flushed, so a real packet
        // arriving after the end flushes it first.
        if (draining) {
            ff::avcodec.avcodec_flush_buffers(videoCodec_.get());
            draining = false;
        }
        // The packet is kept in the caller's holder, so it stays alive until the next packet
        // replaces it.
        packet = std::move(entry.packet);
        currentPos_.store(packet->pos);
        const int sent = ff::avcodec.avcodec_send_packet(videoCodec_.get(), packet.get());
        // A refused packet is only logged, and the loop goes back to receiving.
        if (sent < 0 && sent != AVERROR(EAGAIN))
            FFLogger().Log(&player_, llInfo, ErrorText(QStringLiteral("video decoding"), sent));
    }
}

namespace {

// Frees the whole linked list the pointer heads.
struct InOutDeleter {
    void operator()(AVFilterInOut* p) const { ff::avfilter.avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// Puts the parsed description between source and sink.
int linkThrough(AVFilterGraph* graph, AVFilterContext* source, AVFilterContext* sink,
                const QString& description)
{
    InOutPtr outputs(ff::avfilter.avfilter_inout_alloc());
    InOutPtr inputs(ff::avfilter.avfilter_inout_alloc());
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    // The description's open input "in" is fed by source, and its open output "out" goes to sink;
    // the parser matches these labels.
    outputs->name = ff::avutil.av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    inputs->name = ff::avutil.av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    // The parser takes both lists by address and may change or consume them, so the holders give
    // them up and whatever remains is freed after parsing.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int parsed = ff::avfilter.avfilter_graph_parse_ptr(
        graph, description.toUtf8().constData(), &in, &out, nullptr);
    ff::avfilter.avfilter_inout_free(&in);
    ff::avfilter.avfilter_inout_free(&out);
    return parsed;
}

} // namespace

int TPlaySession::configureGraph(const TGraphInput& input)
{
    // Any previous graph is freed first; the source and sink pointers belonged to it and are
    // cleared.
    graph_.reset(ff::avfilter.avfilter_graph_alloc());
    graphSource_ = graphSink_ = nullptr;
    graphFlushed_ = false;
    if (!graph_)
        return AVERROR(ENOMEM);
    graph_->scale_sws_opts = ff::avutil.av_strdup("flags=4"); // bicubic
    // An unknown pixel shape is passed as 0/1, and the denominator is forced to at least 1.
    const AVRational sar = input.PixelAspect.num > 0 ? input.PixelAspect : AVRational{0, 1};
    // For example, 1920x1080 with time base 1/90000 and square pixels gives
    // "video_size=1920x1080:pix_fmt=<format number>:time_base=1/90000:pixel_aspect=1/1".
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:"
                                           "pixel_aspect=%6/%7")
                                .arg(input.Width)
                                .arg(input.Height)
                                .arg(input.Format)
                                .arg(input.TimeBase.num)
                                .arg(input.TimeBase.den)
                                .arg(sar.num)
                                .arg(std::max(sar.den, 1))
                                .toUtf8();
    int ret = ff::avfilter.avfilter_graph_create_filter(
        &graphSource_, ff::avfilter.avfilter_get_by_name("buffer"), "src", args.constData(),
        nullptr, graph_.get());
    if (ret < 0)
        return ret;
    graphSink_ = ff::avfilter.avfilter_graph_alloc_filter(
        graph_.get(), ff::avfilter.avfilter_get_by_name("buffersink"), "out");
    if (!graphSink_)
        return AVERROR(ENOMEM);
    // The sink accepts only planar YUV 4:2:0, so the graph converts other formats and queuePicture
    // can copy three planes.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
    if ((ret = ff::avutil.av_opt_set_bin(graphSink_, "pix_fmts",
                                         reinterpret_cast<const uint8_t*>(formats),
                                         sizeof(formats), AV_OPT_SEARCH_CHILDREN)) < 0 ||
        (ret = ff::avfilter.avfilter_init_str(graphSink_, nullptr)) < 0)
        return ret;
    // With no description, the source links straight to the sink.
    ret = filters_.isEmpty() ? ff::avfilter.avfilter_link(graphSource_, 0, graphSink_, 0)
                             : linkThrough(graph_.get(), graphSource_, graphSink_, filters_);
    if (ret < 0 || (ret = ff::avfilter.avfilter_graph_config(graph_.get(), nullptr)) < 0)
        return ret;
    // The input the graph was built for is recorded so videoThread rebuilds it when a picture's
    // size or format changes.
    graphWidth_ = input.Width;
    graphHeight_ = input.Height;
    graphFormat_ = input.Format;
    // The sink's time base converts output time stamps in pullPictures; filters may change it from
    // the input's.
    graphTimeBase_ = ff::avfilter.av_buffersink_get_time_base(graphSink_);
    return 0;
}

QString TPlaySession::filtersRefusal(int code) const
{
    return ErrorText(QStringLiteral("%1: cannot use the picture filters \"%2\"")
                         .arg(fileName_, filters_),
                     code);
}

// Builds the graph once for the stream as the container describes it: a description that
// cannot be built fails the opening, and the shown size is known before the first picture.
bool TPlaySession::checkSourceFilters(int index)
{
    AVStream* stream = container_->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    // A stream without a known size is tried at 16x16, so the description is still checked; only a
    // known size sets the shown size.
    const bool sized = par->width > 0 && par->height > 0;
    TGraphInput input;
    input.Width = sized ? par->width : 16;
    input.Height = sized ? par->height : 16;
    // An unknown format is tried as YUV 4:2:0.
    input.Format = par->format >= 0 ? par->format : AV_PIX_FMT_YUV420P;
    input.TimeBase = stream->time_base;
    input.PixelAspect =
        ff::avformat.av_guess_sample_aspect_ratio(container_.get(), stream, nullptr);
    const int ret = configureGraph(input);
    if (ret < 0) {
        graph_.reset();
        player_.setLastErrMsg(filtersRefusal(ret));
        FFLogger().Log(&player_, llError, filtersRefusal(ret));
        return false;
    }
    if (sized) {
        // The sink's size reflects filters that scale or crop.
        pictureWidth_ = ff::avfilter.av_buffersink_get_w(graphSink_);
        pictureHeight_ = ff::avfilter.av_buffersink_get_h(graphSink_);
    }
    graph_.reset(); // the video thread builds its own from the first picture
    return true;
}

bool TPlaySession::pullPictures(AVFrame* filtered, std::int64_t pos)
{
    // Takes every picture the sink has ready; the loop ends when none is left or on EOF.
    while (ff::avfilter.av_buffersink_get_frame(graphSink_, filtered) >= 0) {
        // A picture without a time stamp follows the one before; 0 is a real time stamp.
        double pts = videoPtsClock_;
        if (filtered->pts != AV_NOPTS_VALUE) {
            pts = filtered->pts * av_q2d(graphTimeBase_);
            videoPtsClock_ = pts;
        }
        // The clock moves past this picture by frameDuration_ x (1 + repeat_pict/2). For example,
        // 0.04 s with repeat_pict 1 adds 0.06 s.
        videoPtsClock_ = videoPtsClock_ + frameDuration_ * (1 + 0.5 * filtered->repeat_pict);
        // Filters may hold pictures back: the one coming out is not always the one pushed.
        const std::int64_t from = filtered->pkt_pos >= 0 ? filtered->pkt_pos : pos;
        const bool queued = queuePicture(filtered, pts, from);
        ff::avutil.av_frame_unref(filtered);
        // False means an abort or a failed slot allocation, and videoThread stops.
        if (!queued)
            return false;
        // Records that the decoder's current serial has a picture queued; the pause loop and
        // decodeVideo's EOF check compare against it.
        queuedSerial_ = decoderSerial_;
        if (decoderSerial_ == wantedSerial_)
            player_.PictureReadySignal.Set();
        endNotified_ = false;
    }
    return true;
}

// Tells the source filters the end, so that the pictures they hold come out.
bool TPlaySession::flushGraph(AVFrame* filtered)
{
    // This runs at most once per graph; only configureGraph clears graphFlushed_.
    if (!graph_ || graphFlushed_)
        return true;
    graphFlushed_ = true;
    // A null frame tells the source the stream ended. If that fails there is nothing to pull, and
    // decoding goes on.
    if (ff::avfilter.av_buffersrc_add_frame_flags(graphSource_, nullptr, 0) < 0)
        return true;
    return pullPictures(filtered, -1);
}

void TPlaySession::videoThread()
{
    FramePtr frame(ff::avutil.av_frame_alloc());
    FramePtr filtered(ff::avutil.av_frame_alloc());
    PacketPtr packet;
    bool draining = false;
    AVStream* stream = container_->streams[videoStream_];
    const AVRational timeBase = stream->time_base;
    // The loop ends if either frame failed to allocate, on abort, or on any filter or queue
    // failure.
    while (frame && filtered) {
        // Paused, decoding goes on only until the picture of the latest seek is queued.
        while (paused_ && !abort_ && queuedSerial_ == wantedSerial_)
            sleepMs(10);
        const int got = decodeVideo(frame.get(), draining, packet);
        if (got < 0)
            break;
        // The decoder is empty, so what the filters hold is drained, and the loop returns to read
        // the next packet or flush marker.
        if (got == kDecoderDrained) {
            if (!flushGraph(filtered.get()))
                break;
            continue;
        }
        if (got == 0)
            continue;
        const double skipUntil = videoSkip_;
        // After a seek, pictures ending more than 1 ms before the target are dropped, but the
        // latest one is held for decodeVideo in case the stream ends first. With a target of 10.0
        // and a duration of 0.04, a picture at 9.95 ends at 9.99 and is held, while one at 9.97 is
        // shown.
        if (skipUntil >= 0 && frame->pts != AV_NOPTS_VALUE) {
            const double pts = frame->pts * av_q2d(timeBase);
            if (pts + frameDuration_ < skipUntil - 0.001) {
                heldFrame_.reset(ff::avutil.av_frame_alloc());
                if (heldFrame_)
                    ff::avutil.av_frame_move_ref(heldFrame_.get(), frame.get());
                ff::avutil.av_frame_unref(frame.get());
                continue;
            }
            videoSkip_ = -1;
            heldFrame_.reset();
        }
        // The container's pixel shape wins over the codec's, as players show it.
        frame->sample_aspect_ratio =
            ff::avformat.av_guess_sample_aspect_ratio(container_.get(), stream, frame.get());
        // The graph is rebuilt when missing, already flushed, or built for another size or format.
        // With filters, the old graph is flushed first so its held pictures still come out.
        if (!graph_ || graphFlushed_ || frame->width != graphWidth_ ||
            frame->height != graphHeight_ || frame->format != graphFormat_) {
            if (!filters_.isEmpty() && !flushGraph(filtered.get()))
                break;
            TGraphInput input;
            input.Width = frame->width;
            input.Height = frame->height;
            input.Format = frame->format;
            input.TimeBase = timeBase;
            input.PixelAspect = frame->sample_aspect_ratio;
            if (const int ret = configureGraph(input); ret < 0) {
                FFLogger().Log(&player_, llError,
                               filters_.isEmpty()
                                   ? ErrorText(QStringLiteral("video filters"), ret)
                                   : filtersRefusal(ret));
                break;
            }
        }
        // The position is read here because the source, given no keep-reference flag, takes the
        // frame's data and leaves frame blank.
        const std::int64_t pos = frame->pkt_pos;
        if (ff::avfilter.av_buffersrc_add_frame_flags(graphSource_, frame.get(), 0) < 0)
            break;
        if (!pullPictures(filtered.get(), pos))
            break;
    }
    // The graph is freed when the thread ends.
    graph_.reset();
}

bool TPlaySession::queuePicture(AVFrame* picture, double pts, std::int64_t pos)
{
    bool wasFull = false;
    if (!pictures_.WaitForSpace(abort_, &wasFull))
        return false;
    // Finding the queue full means the display is behind. Unless a refresh is pending, skipFrames_
    // becomes the larger of 0.95 and 95% of itself, which is 0.95 from any value up to 1.
    if (wasFull && !refreshPending_)
        skipFrames_ = std::max(0.95f, skipFrames_ * 0.95f);
    // Sizes are rounded down to even because 4:2:0 chroma is half size; 721 rows become 720.
    const int width = picture->width & ~1;
    const int height = picture->height & ~1;
    if (width <= 0 || height <= 0)
        return true; // nothing to show of a one-pixel picture
    if (!pictures_.PrepareWriteSlot(width, height))
        return false;
    TQueuedPicture& slot = pictures_.WriteSlot();
    {
        // The copy, the hook and the stamps are written under the overlay's lock, which the
        // field's comment asks for across threads.
        std::lock_guard lock(slot.OverlayLock);
        AVFrame* overlay = slot.Overlay.get();
        // Only three planes are copied, matching the YUV 4:2:0 output of the sink.
        const uint8_t* src[4] = {picture->data[0], picture->data[1], picture->data[2], nullptr};
        const int srcStride[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2],
                                  0};
        ff::avutil.av_image_copy(overlay->data, overlay->linesize, src, srcStride,
                                 AV_PIX_FMT_YUV420P, width, height);
        if (player_.Hook && player_.OnHook)
            player_.runHook(picture, overlay, width, height, pts, startTime_);
        slot.Pts = pts;
        slot.Pos = pos;
        slot.Serial = decoderSerial_;
        // An unknown or invalid pixel shape is stored as 1.0.
        slot.PixelAspect =
            picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0
                ? av_q2d(picture->sample_aspect_ratio)
                : 1.0;
    }
    double target;
    {
        // Target is computed under the queue mutex, which handleVideoFlush also holds for Reset,
        // so a flush cannot interleave with it.
        std::lock_guard lock(pictures_.Mutex());
        const bool sync = audioStream_ >= 0;
        target = frameTimer_.Target(pts, sync, sync ? videoClock() - audioClock() : 0);
    }
    pictures_.Push(target);
    return true;
}

// ---- subtitles --------------------------------------------------------------------------

void TPlaySession::subtitleThread()
{
    const AVRational timeBase = container_->streams[subtitleStream_]->time_base;
    for (;;) {
        // While paused, a packet is taken only when seekPictureDue allows it.
        while (paused_ && !abort_ && !seekPictureDue())
            sleepMs(10);
        TQueuedPacket entry;
        if (subtitleQueue_.Get(entry, true) < 0)
            break;
        if (entry.flush) {
            ff::avcodec.avcodec_flush_buffers(subtitleCodec_.get());
            continue;
        }
        {
            std::unique_lock lock(subtitleMutex_);
            // At most 4 decoded subtitles wait. The thread blocks, with its packet in hand, until
            // one is removed, the queue aborts, or subtitleChanged_ is set.
            subtitleCond_.wait(lock, [&] {
                return subtitles_.size() < 4 || subtitleQueue_.Aborted() || subtitleChanged_;
            });
            if (subtitleQueue_.Aborted())
                break;
        }
        const AVPacket* packet = entry.packet.get();
        TSubtitle item;
        // A packet without a time stamp is placed at 0 s.
        item.Pts = packet->pts != AV_NOPTS_VALUE ? packet->pts * av_q2d(timeBase) : 0;
        int got = 0;
        if (ff::avcodec.avcodec_decode_subtitle2(subtitleCodec_.get(), &item.Sub, &got,
                                                 const_cast<AVPacket*>(packet)) < 0 ||
            !got)
            continue;
        if (item.Sub.format != 0) { // only bitmap subtitles are shown
            ff::avcodec.avsubtitle_free(&item.Sub);
            continue;
        }
        // The codec's canvas size is stored with each subtitle.
        item.CanvasWidth = subtitleCodec_->width;
        item.CanvasHeight = subtitleCodec_->height;
        std::lock_guard lock(subtitleMutex_);
        subtitles_.push_back(item);
    }
}

void TPlaySession::ResetSubtitleQueue()
{
    {
        std::lock_guard lock(subtitleMutex_);
        // Each subtitle's decoded data is freed before the list is cleared.
        for (auto& s : subtitles_)
            ff::avcodec.avsubtitle_free(&s.Sub);
        subtitles_.clear();
        subtitleChanged_ = false;
    }
    // Wakes subtitleThread if it waits for room.
    subtitleCond_.notify_all();
}

// ---- audio ------------------------------------------------------------------------------

void TPlaySession::audioCallback(void* opaque, std::uint8_t* stream, int len)
{
    // opaque is cast back to the session the callback was registered with.
    static_cast<TPlaySession*>(opaque)->fillAudio(stream, len);
}

void TPlaySession::fillAudio(std::uint8_t* stream, int len)
{
    // The time of this callback, in microseconds on the relative clock.
    audioCallbackTime_ = ff::avutil.av_gettime_relative();
    // The device buffer is zeroed first because SDL_MixAudioFormat mixes into it, and when muted
    // nothing is mixed, leaving silence.
    std::memset(stream, 0, std::size_t(len));
    while (len > 0) {
        // Decoding happens only once the current buffer has been handed out entirely.
        if (audioBufferIndex_ >= audioBufferSize_) {
            const int size = decodeAudioFrame();
            // On abort the rest of the device buffer stays zeroed.
            if (audioQueue_.Aborted())
                break;
            // With nothing decoded (paused, an empty queue, an abort), 1024 bytes of silence are
            // played so the device keeps its pace.
            if (size <= 0) {
                std::memset(audioBuffer_.data(), 0, kSilenceBytes);
                audioBufferSize_ = kSilenceBytes;
            } else {
                audioBufferSize_ = size;
                // Two bytes per sample: a 4096-byte buffer appends 2048 samples to the waveform.
                if (showAudio_)
                    waveform_.Append(reinterpret_cast<const std::int16_t*>(audioBuffer_.data()),
                                     size / 2);
            }
            audioBufferIndex_ = 0;
        }
        // Each pass hands out what fits, so one buffer may span several callbacks.
        const int chunk = std::min(len, audioBufferSize_ - audioBufferIndex_);
        // The volume is clamped to 0..128, SDL's full scale.
        if (!player_.Mute)
            ff::sdl.SDL_MixAudioFormat(stream, audioBuffer_.data() + audioBufferIndex_,
                                       AUDIO_S16SYS, Uint32(chunk),
                                       std::clamp(player_.AudioVolume.load(), 0, 128));
        len -= chunk;
        stream += chunk;
        audioBufferIndex_ += chunk;
        // The bytes decoded but not yet given to the device are left in audioBuffer_.
        audioUnplayed_ = audioBufferSize_ - audioBufferIndex_;
    }
}

// Bytes of signed 16-bit interleaved samples in audioBuffer_, or 0 for none.
int TPlaySession::decodeAudioFrame()
{
    AVCodecContext* ctx = audioCodec_.get();
    const AVRational timeBase = container_->streams[audioStream_]->time_base;
    for (;;) {
        // Frames are received only after a packet was sent; otherwise the first step is to read a
        // packet.
        if (audioPacketSent_) {
            const int ret = ff::avcodec.avcodec_receive_frame(ctx, audioFrame_.get());
            if (ret >= 0) {
                AVFrame* frame = audioFrame_.get();
                // A frame without a time stamp continues from where the previous one moved
                // audioClock_.
                if (frame->pts != AV_NOPTS_VALUE)
                    audioClock_ = frame->pts * av_q2d(timeBase);
                // For example, pts 5.0 with 1024 samples at 48000 Hz ends at about 5.0213; the max
                // guards against a zero rate.
                const double frameEnd =
                    audioClock_ + double(frame->nb_samples) / std::max(frame->sample_rate, 1);
                const double skipUntil = audioSkip_;
                // After a seek, whole frames ending before the target are dropped, and the clock
                // advances past each one.
                if (skipUntil >= 0 && frameEnd < skipUntil) {
                    audioClock_ = frameEnd;
                    ff::avutil.av_frame_unref(frame);
                    continue;
                }
                audioSkip_ = -1;
                const int channels = frame->ch_layout.nb_channels;
                // The resampler is rebuilt only when the input format, rate or channel count
                // changes. Its output is signed 16-bit at audioRate_ with audioChannels_ channels.
                if (frame->format != resamplerFormat_ || frame->sample_rate != resamplerRate_ ||
                    channels != resamplerChannels_) {
                    resampler_.reset();
                    AVChannelLayout outLayout;
                    ff::avutil.av_channel_layout_default(&outLayout, audioChannels_);
                    SwrContext* swr = nullptr;
                    if (ff::swresample.swr_alloc_set_opts2(
                            &swr, &outLayout, AV_SAMPLE_FMT_S16, audioRate_, &frame->ch_layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                        ff::swresample.swr_init(swr) < 0) {
                        ff::swresample.swr_free(&swr);
                        FFLogger().LogFmt(
                            &player_, llError,
                            "Cannot convert %s sample format to %s sample format",
                            ff::avutil.av_get_sample_fmt_name(AVSampleFormat(frame->format)),
                            ff::avutil.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
                        // Marking the format as -1 forces a new attempt on the next frame; this
                        // frame is dropped.
                        resamplerFormat_ = -1;
                        ff::avutil.av_frame_unref(frame);
                        continue;
                    }
                    resampler_.reset(swr);
                    resamplerFormat_ = frame->format;
                    resamplerRate_ = frame->sample_rate;
                    resamplerChannels_ = channels;
                }
                // swr_get_out_samples includes samples the resampler still holds. For example,
                // 1024 samples at 44100 Hz converted to 48000 Hz give a little over 1114.
                const int outSamples =
                    ff::swresample.swr_get_out_samples(resampler_.get(), frame->nb_samples);
                const int needed = std::max(outSamples, 0) * audioChannels_ * 2;
                // The buffer only grows, so the pointer taken next stays valid for the conversion.
                if (int(audioBuffer_.size()) < needed)
                    audioBuffer_.resize(std::size_t(needed));
                uint8_t* out[1] = {audioBuffer_.data()};
                const int converted = ff::swresample.swr_convert(
                    resampler_.get(), out, outSamples,
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                ff::avutil.av_frame_unref(frame);
                if (converted < 0) {
                    FFLogger().Log(&player_, llError, QStringLiteral("av_audio_convert() failed"));
                    continue;
                }
                const int bytes = converted * audioChannels_ * 2;
                // The clock moves by the converted duration: 4460 bytes of stereo at 48000 Hz is
                // 4460 / 192000, about 0.0232 s.
                audioClock_ = audioClock_ + double(bytes) / (2.0 * audioChannels_ * audioRate_);
                // A call that only filled the resampler's buffer yields no bytes, so the next
                // frame is decoded.
                if (bytes == 0)
                    continue;
                return bytes;
            }
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                FFLogger().Log(&player_, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
            // EAGAIN or EOF means the decoder needs another packet.
            audioPacketSent_ = false;
        }
        // While paused or aborting, no packet is taken, and the callback plays silence.
        if (paused_ || abort_)
            return 0;
        TQueuedPacket entry;
        // This does not block, because it runs in the device callback; an empty queue gives
        // silence.
        if (audioQueue_.Get(entry, false) <= 0)
            return 0;
        if (entry.flush) {
            ff::avcodec.avcodec_flush_buffers(ctx);
            // After a flush, frames before audioSkipUntil_ are to be dropped.
            audioSkip_ = audioSkipUntil_;
            continue;
        }
        // The end-of-input marker has no data and is skipped.
        if (!entry.packet->data)
            continue;
        if (ff::avcodec.avcodec_send_packet(ctx, entry.packet.get()) < 0) {
            FFLogger().Log(&player_, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
            continue;
        }
        audioPacketSent_ = true;
    }
}

} // namespace zelvo
