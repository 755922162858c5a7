#include "play_session.h"

#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/player/custom_player.h"
#include "platform/main_thread.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zelvo {
namespace {

constexpr int kMaxQueueBytes = 15 * 1024 * 1024;
constexpr int kAudioQueueEnough = 320 * 1024;
constexpr int kPacketsEnough = 5;
constexpr int kAudioBufferBytes = 288000;
constexpr int kSilenceBytes = 1024;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int interruptCheck(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

} // namespace

const TPlayerEvents& PlayerEvents()
{
    static const TPlayerEvents events = [] {
        TPlayerEvents e;
        const Uint32 first = ff::sdl.SDL_RegisterEvents(5);
        if (first != Uint32(-1)) {
            e.Refresh = first;
            e.Quit = first + 1;
            e.ReopenVideo = first + 2;
            e.Resize = first + 3;
            e.Expose = first + 4;
        }
        return e;
    }();
    return events;
}

TPlaySession::TPlaySession(TCustomPlayer& player, const QString& fileName,
                           std::shared_ptr<TPlayerDelivery> delivery)
    : player_(player), fileName_(fileName.left(1024)), delivery_(std::move(delivery))
{
}

TPlaySession::~TPlaySession()
{
    Close();
}

// ---- start and close ------------------------------------------------------------------

bool TPlaySession::Start()
{
    try {
        readThread_ = std::thread([this] { readThread(); });
    } catch (const std::exception&) {
        FFLogger().Log(&player_, llError, QStringLiteral("SDL_CreateThread() failed."));
        player_.setLastErrMsg(QStringLiteral("SDL_CreateThread() failed."));
        return false;
    }
    const bool mainThread = isMainThread() && QCoreApplication::instance();
    auto waitWhile = [&](int status) {
        while (openStatus_ == status) {
            if (mainThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            sleepMs(mainThread ? 1 : 10);
        }
    };
    waitWhile(0);
    if (openStatus_ > 0) {
        if (videoStream_ < 0 && !player_.DisableDisplay)
            showAudio_ = true;
        refreshThread_ = std::thread([this] { refreshThread(); });
        return true;
    }
    waitWhile(-1);
    Close();
    return false;
}

void TPlaySession::Close()
{
    if (closed_)
        return;
    closed_ = true;
    abort_ = true;
    pictures_.Wake();
    if (readThread_.joinable())
        readThread_.join();
    if (refreshThread_.joinable())
        refreshThread_.join();
    for (int i = 0; i < TPictureQueue::kSlots; ++i) {
        std::lock_guard lock(pictures_.Slot(i).OverlayLock);
        pictures_.Slot(i).Overlay.reset();
    }
    lastShown_.reset();
    heldFrame_.reset();
    displayScaler_.reset();
}

// ---- read thread ------------------------------------------------------------------------

bool TPlaySession::openInput()
{
    AVFormatContext* context = ff::avformat.avformat_alloc_context();
    if (!context) {
        player_.setLastErrMsg(ErrorText(fileName_, AVERROR(ENOMEM)));
        return false;
    }
    context->interrupt_callback = {&interruptCheck, &abort_};
    AVDictionary* options = nullptr;
    ff::avutil.av_dict_set(&options, "framerate", "25", 0);
    if (player_.FrameWidth > 0 && player_.FrameHeight > 0)
        ff::avutil.av_dict_set(
            &options, "video_size",
            QStringLiteral("%1x%2").arg(player_.FrameWidth).arg(player_.FrameHeight).toUtf8(), 0);
    const int opened = ff::avformat.avformat_open_input(
        &context, ToLibraryName(fileName_).constData(), nullptr, &options);
    ff::avutil.av_dict_free(&options);
    if (opened < 0) {
        player_.setLastErrMsg(ErrorText(fileName_, opened)); // the library freed the context
        return false;
    }
    container_.reset(context);

    int found;
    {
        std::lock_guard lock(CodecLock());
        found = ff::avformat.avformat_find_stream_info(context, nullptr);
    }
    if (found < 0) {
        player_.setLastErrMsg(
            QStringLiteral("%1: could not find codec parameters").arg(fileName_));
        return false;
    }
    if (context->pb)
        context->pb->eof_reached = 0;
    const QString formatName = QString::fromUtf8(context->iformat->name);
    imageSequence_ = formatName == QLatin1String("image2");
    captureDevice_ = formatName == QLatin1String("video4linux2,v4l2");
    startTime_ = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    duration_ = context->duration != AV_NOPTS_VALUE ? context->duration : -1;

    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = AVDISCARD_ALL;
    int audio = -1, video = -1, subtitle = -1;
    if (!player_.DisableVideo)
        video = ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (!player_.DisableAudio)
        audio = ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    if (!player_.DisableVideo)
        subtitle = ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1,
                                                    video >= 0 ? video : audio, nullptr, 0);
    for (int index : {audio, video, subtitle})
        if (index >= 0)
            openStream(index);
    if (audioStream_ < 0 && videoStream_ < 0) {
        player_.setLastErrMsg(
            QStringLiteral("%1: could not open codecs, no stream to play.").arg(fileName_));
        return false;
    }
    return true;
}

void TPlaySession::readThread()
{
    const bool opened = openInput();
    if (opened) {
        openStatus_ = 1;
        PacketPtr packet(ff::avcodec.av_packet_alloc());
        while (!abort_ && packet) {
            AVFormatContext* ic = container_.get();
            if (paused_ != lastPaused_) {
                lastPaused_ = paused_;
                if (lastPaused_)
                    readPauseReturn_ = ff::avformat.av_read_pause(ic);
                else
                    ff::avformat.av_read_play(ic);
            }
            if (seekRequest_) {
                TSeekRequest request;
                {
                    std::lock_guard lock(seekMutex_);
                    request = seek_;
                    seekRequest_ = false;
                }
                doSeek(request);
            }

            const int queued = audioQueue_.Size() + videoQueue_.Size() + subtitleQueue_.Size();
            const bool enough = (audioStream_ < 0 || audioQueue_.Size() > kAudioQueueEnough) &&
                                (videoStream_ < 0 || videoQueue_.Count() > kPacketsEnough) &&
                                (subtitleStream_ < 0 || subtitleQueue_.Count() > kPacketsEnough);
            if (queued > kMaxQueueBytes || enough) {
                sleepMs(10);
                continue;
            }
            if (inputEnded_ || (ic->pb && ic->pb->eof_reached)) {
                if (videoStream_ >= 0) {
                    videoQueue_.Put(PacketPtr(ff::avcodec.av_packet_alloc()));
                    player_.PictureReadySignal.Set();
                }
                sleepMs(10);
                if (audioQueue_.Size() + videoQueue_.Size() + subtitleQueue_.Size() == 0)
                    endReached_ = true;
                continue;
            }
            reading_ = true;
            const int ret = ff::avformat.av_read_frame(ic, packet.get());
            reading_ = false;
            if (abort_)
                break;
            if (ret < 0) {
                if (ret == AVERROR(EAGAIN)) {
                    sleepMs(10);
                    continue;
                }
                if (videoStream_ >= 0)
                    player_.PictureReadySignal.Set();
                if (!imageSequence_ && !endLogged_) {
                    endLogged_ = true;
                    if (ret == AVERROR_EOF)
                        FFLogger().LogFmt(&player_, llInfo, "reach end of file: %s",
                                          fileName_.toUtf8().constData());
                    else
                        FFLogger().LogFmt(&player_, llError, "error #%d while reading file: %s",
                                          ret, fileName_.toUtf8().constData());
                }
                if (ret == AVERROR_EOF)
                    inputEnded_ = true;
                if (ic->pb && ic->pb->error)
                    break;
                if (ret != AVERROR_EOF)
                    sleepMs(100);
                continue;
            }
            PacketPtr queued_(ff::avcodec.av_packet_alloc());
            if (!queued_)
                break;
            ff::avcodec.av_packet_move_ref(queued_.get(), packet.get());
            if (queued_->stream_index == audioStream_)
                audioQueue_.Put(std::move(queued_));
            else if (queued_->stream_index == videoStream_)
                videoQueue_.Put(std::move(queued_));
            else if (queued_->stream_index == subtitleStream_)
                subtitleQueue_.Put(std::move(queued_));
        }
        while (!abort_)
            sleepMs(100);
    }
    if (openStatus_ != 1)
        openStatus_ = -1;
    for (int* index : {&audioStream_, &videoStream_, &subtitleStream_})
        if (*index >= 0)
            closeStream(*index);
    player_.detachProbe();
    container_.reset();
    if (openStatus_ == -1)
        openStatus_ = -2;
}

void TPlaySession::doSeek(const TSeekRequest& request)
{
    AVFormatContext* ic = container_.get();
    const std::int64_t target = request.Target;
    const std::int64_t relative = request.Relative;
    const int flags = request.Flags;
    const std::int64_t lower =
        relative > 0 ? target - relative + 2 : std::numeric_limits<std::int64_t>::min();
    const std::int64_t upper =
        relative < 0 ? target - relative - 2 : std::numeric_limits<std::int64_t>::max();
    int ret = ff::avformat.avformat_seek_file(ic, -1, lower, target, upper, flags);
    if (ret < 0)
        ret = ff::avformat.av_seek_frame(ic, -1, target, flags);
    if (ret < 0)
        ret = ff::avformat.av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
        FFLogger().LogFmt(&player_, llError, "%s: error while seeking",
                          fileName_.toUtf8().constData());
        if (videoStream_ >= 0)
            player_.PictureReadySignal.Set();
    } else {
        // Decoding restarts at a key frame; what lies before the wanted position is
        // decoded but not shown or played.
        // Everything the decoders take before the markers below is stale from here on.
        const double wanted = (flags & AVSEEK_FLAG_BYTE) ? -1 : double(target) / AV_TIME_BASE;
        if (videoStream_ >= 0)
            player_.PictureReadySignal.Reset();
        wantedSerial_ = request.Serial;
        if (audioStream_ >= 0) {
            audioQueue_.Flush();
            audioSkipUntil_ = wanted;
            audioQueue_.PutFlush(request.Serial);
        }
        if (subtitleStream_ >= 0) {
            subtitleQueue_.Flush();
            subtitleQueue_.PutFlush(request.Serial);
        }
        if (videoStream_ >= 0) {
            videoQueue_.Flush();
            videoSkipUntil_ = wanted;
            videoQueue_.PutFlush(request.Serial);
        }
    }
    endLogged_ = false;
    endReached_ = false;
    inputEnded_ = false;
    std::lock_guard lock(seekMutex_);
    if (!seekRequest_) // a newer request keeps the seek busy
        player_.SeekIdleSignal.Set();
}

void TPlaySession::RequestSeek(std::int64_t target, std::int64_t relative, int flags)
{
    std::lock_guard lock(seekMutex_);
    seek_ = TSeekRequest{target, relative, flags & 0xF, seek_.Serial + 1};
    player_.SeekIdleSignal.Reset();
    seekRequest_ = true;
}

void TPlaySession::SetPaused(bool paused)
{
    if (paused && !paused_) {
        pausedAt_ = now();
    } else if (!paused && paused_) {
        const double t = now();
        {
            // The schedule stood still since the pause, or since a seek made while paused
            // restarted it; pictures already queued are due later by that time, too.
            std::lock_guard lock(pictures_.Mutex());
            const double stood = t - std::max(pausedAt_.load(), frameTimer_.ResetAt());
            if (stood > 0) {
                frameTimer_.Shift(stood);
                for (int i = 0; i < TPictureQueue::kSlots; ++i)
                    if (pictures_.Slot(i).Target > 0)
                        pictures_.Slot(i).Target += stood;
            }
        }
        if (readPauseReturn_ != AVERROR(ENOSYS))
            currentPts_ = drift_ + t;
        drift_ = currentPts_ - t;
    }
    paused_ = paused;
}

// ---- streams ----------------------------------------------------------------------------

bool TPlaySession::openStream(int index)
{
    AVFormatContext* ic = container_.get();
    AVStream* stream = ic->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* codec = ff::avcodec.avcodec_find_decoder(par->codec_id);
    CodecContextPtr ctx(codec ? ff::avcodec.avcodec_alloc_context3(codec) : nullptr);
    bool ok = ctx && ff::avcodec.avcodec_parameters_to_context(ctx.get(), par) >= 0;
    if (ok) {
        ctx->pkt_timebase = stream->time_base;
        ctx->workaround_bugs = 1;
        ctx->err_recognition = AV_EF_CAREFUL;
        ctx->error_concealment = 3;
        ctx->thread_count = 1;
        std::lock_guard lock(CodecLock());
        ok = ff::avcodec.avcodec_open2(ctx.get(), codec, nullptr) >= 0;
    }
    if (!ok) {
        FFLogger().Log(&player_, llError, QStringLiteral("avcodec_open() failed."));
        return false;
    }

    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        audioChannels_ = par->ch_layout.nb_channels == 1 ? 1 : 2;
        audioRate_ = par->sample_rate;
        SDL_AudioSpec wanted{}, obtained{};
        wanted.freq = audioRate_;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = Uint8(audioChannels_);
        wanted.silence = 0;
        wanted.samples = 1024;
        wanted.callback = &TPlaySession::audioCallback;
        wanted.userdata = this;
        const SDL_AudioDeviceID device =
            ff::sdl.SDL_WasInit(SDL_INIT_AUDIO)
                ? ff::sdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0)
                : 0;
        if (device == 0) {
            FFLogger().Log(&player_, llError,
                           QStringLiteral("SDL_OpenAudio() failed: ") +
                               QString::fromUtf8(ff::sdl.SDL_GetError()));
            std::lock_guard lock(CodecLock());
            ctx.reset();
            return false;
        }
        stream->discard = AVDISCARD_DEFAULT;
        audioDevice_ = device;
        audioCodec_ = std::move(ctx);
        audioFrame_.reset(ff::avutil.av_frame_alloc());
        audioBuffer_.assign(kAudioBufferBytes, 0);
        audioDuration_ = stream->duration != AV_NOPTS_VALUE
                             ? ff::avutil.av_rescale_q(stream->duration, stream->time_base,
                                                       AVRational{1, AV_TIME_BASE})
                             : -1;
        audioBufferSize_ = audioBufferIndex_ = 0;
        audioPacketSent_ = false;
        audioStream_ = index;
        audioQueue_.Start();
        ff::sdl.SDL_PauseAudioDevice(device, 0);
        return true;
    }
    case AVMEDIA_TYPE_VIDEO: {
        stream->discard = AVDISCARD_DEFAULT;
        videoCodec_ = std::move(ctx);
        const AVRational rate = ff::avformat.av_guess_frame_rate(ic, stream, nullptr);
        frameDuration_ = rate.num > 0 && rate.den > 0 ? double(rate.den) / rate.num : 0.04;
        videoStream_ = index;
        videoQueue_.Start();
        videoThread_ = std::thread([this] { videoThread(); });
        return true;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        stream->discard = AVDISCARD_DEFAULT;
        subtitleCodec_ = std::move(ctx);
        subtitleStream_ = index;
        subtitleQueue_.Start();
        subtitleThread_ = std::thread([this] { subtitleThread(); });
        return true;
    default: {
        std::lock_guard lock(CodecLock());
        ctx.reset();
        return false;
    }
    }
}

void TPlaySession::closeStream(int index)
{
    if (index == audioStream_) {
        audioQueue_.Abort();
        if (audioDevice_)
            ff::sdl.SDL_CloseAudioDevice(audioDevice_); // waits for a running callback
        audioDevice_ = 0;
        resampler_.reset();
        audioQueue_.Flush();
        {
            std::lock_guard lock(CodecLock());
            audioCodec_.reset();
        }
        audioStream_ = -1;
        audioDuration_ = -1;
    } else if (index == videoStream_) {
        videoQueue_.Abort();
        pictures_.Wake();
        if (videoThread_.joinable())
            videoThread_.join();
        videoQueue_.Flush();
        {
            std::lock_guard lock(CodecLock());
            videoCodec_.reset();
        }
        videoStream_ = -1;
    } else if (index == subtitleStream_) {
        subtitleQueue_.Abort();
        {
            std::lock_guard lock(subtitleMutex_);
            subtitleChanged_ = true;
        }
        subtitleCond_.notify_all();
        if (subtitleThread_.joinable())
            subtitleThread_.join();
        subtitleQueue_.Flush();
        {
            std::lock_guard lock(subtitleMutex_);
            for (auto& s : subtitles_)
                ff::avcodec.avsubtitle_free(&s.Sub);
            subtitles_.clear();
        }
        {
            std::lock_guard lock(CodecLock());
            subtitleCodec_.reset();
        }
        subtitleStream_ = -1;
    }
}

int TPlaySession::VideoCodedWidth() const
{
    return videoStream_ >= 0 ? container_->streams[videoStream_]->codecpar->width : 0;
}

int TPlaySession::VideoCodedHeight() const
{
    return videoStream_ >= 0 ? container_->streams[videoStream_]->codecpar->height : 0;
}

// ---- video ------------------------------------------------------------------------------

void TPlaySession::handleVideoFlush()
{
    ff::avcodec.avcodec_flush_buffers(videoCodec_.get());
    pictures_.ClearTargets();
    pictures_.WaitEmpty(abort_);
    currentPos_ = -1;
    {
        std::lock_guard lock(pictures_.Mutex());
        frameTimer_.Reset(now());
    }
    skipFrames_ = 1.0f;
    skipCounter_ = 0;
    heldFrame_.reset();
    videoSkip_ = videoSkipUntil_;
}

// 1 with a picture in frame, 0 for none yet, -1 when aborted.
int TPlaySession::decodeVideo(AVFrame* frame, bool& draining, PacketPtr& packet)
{
    for (;;) {
        const int ret = ff::avcodec.avcodec_receive_frame(videoCodec_.get(), frame);
        if (ret >= 0) {
            frame->pts = frame->best_effort_timestamp;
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
            videoSkip_ = -1;
            return 1;
        }
        if (ret == AVERROR_EOF && queuedSerial_ != decoderSerial_ &&
            decoderSerial_ == wantedSerial_)
            shownSerial_ = decoderSerial_; // the seek found nothing to show
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            FFLogger().Log(&player_, llInfo, ErrorText(QStringLiteral("video decoding"), ret));

        TQueuedPacket entry;
        if (videoQueue_.Get(entry, true) < 0)
            return -1;
        if (entry.flush) {
            decoderSerial_ = entry.serial;
            handleVideoFlush();
            draining = false;
            return 0;
        }
        if (!entry.packet->data && entry.packet->size == 0) {
            if (!draining) {
                draining = true;
                ff::avcodec.avcodec_send_packet(videoCodec_.get(), nullptr);
            }
            if (!endNotified_)
                updatePosition();
            continue;
        }
        if (draining) {
            ff::avcodec.avcodec_flush_buffers(videoCodec_.get());
            draining = false;
        }
        packet = std::move(entry.packet);
        currentPos_.store(packet->pos);
        const int sent = ff::avcodec.avcodec_send_packet(videoCodec_.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            FFLogger().Log(&player_, llInfo, ErrorText(QStringLiteral("video decoding"), sent));
    }
}

bool TPlaySession::configureGraph(const AVFrame* frame)
{
    graph_.reset(ff::avfilter.avfilter_graph_alloc());
    graphSource_ = graphSink_ = nullptr;
    if (!graph_)
        return false;
    graph_->scale_sws_opts = ff::avutil.av_strdup("flags=4"); // bicubic
    const AVStream* stream = container_->streams[videoStream_];
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio
                                                              : AVRational{0, 1};
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:"
                                           "pixel_aspect=%6/%7")
                                .arg(frame->width)
                                .arg(frame->height)
                                .arg(frame->format)
                                .arg(stream->time_base.num)
                                .arg(stream->time_base.den)
                                .arg(sar.num)
                                .arg(std::max(sar.den, 1))
                                .toUtf8();
    if (ff::avfilter.avfilter_graph_create_filter(&graphSource_,
                                                  ff::avfilter.avfilter_get_by_name("buffer"),
                                                  "src", args.constData(), nullptr,
                                                  graph_.get()) < 0)
        return false;
    graphSink_ = ff::avfilter.avfilter_graph_alloc_filter(
        graph_.get(), ff::avfilter.avfilter_get_by_name("buffersink"), "out");
    if (!graphSink_)
        return false;
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
    if (ff::avutil.av_opt_set_bin(graphSink_, "pix_fmts",
                                  reinterpret_cast<const uint8_t*>(formats), sizeof(formats),
                                  AV_OPT_SEARCH_CHILDREN) < 0 ||
        ff::avfilter.avfilter_init_str(graphSink_, nullptr) < 0 ||
        ff::avfilter.avfilter_link(graphSource_, 0, graphSink_, 0) < 0 ||
        ff::avfilter.avfilter_graph_config(graph_.get(), nullptr) < 0)
        return false;
    graphWidth_ = frame->width;
    graphHeight_ = frame->height;
    graphFormat_ = frame->format;
    return true;
}

void TPlaySession::videoThread()
{
    FramePtr frame(ff::avutil.av_frame_alloc());
    FramePtr filtered(ff::avutil.av_frame_alloc());
    PacketPtr packet;
    bool draining = false;
    const AVRational timeBase = container_->streams[videoStream_]->time_base;
    while (frame && filtered) {
        // Paused, decoding goes on only until the picture of the latest seek is queued.
        while (paused_ && !abort_ && queuedSerial_ == wantedSerial_)
            sleepMs(10);
        const int got = decodeVideo(frame.get(), draining, packet);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        const double skipUntil = videoSkip_;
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
        if (!graph_ || frame->width != graphWidth_ || frame->height != graphHeight_ ||
            frame->format != graphFormat_) {
            if (!configureGraph(frame.get()))
                break;
        }
        const std::int64_t pos = frame->pkt_pos;
        if (ff::avfilter.av_buffersrc_add_frame_flags(graphSource_, frame.get(), 0) < 0)
            break;
        bool failed = false;
        while (ff::avfilter.av_buffersink_get_frame(graphSink_, filtered.get()) >= 0) {
            // A picture without a time stamp follows the one before; 0 is a real time stamp.
            double pts = videoPtsClock_;
            if (filtered->pts != AV_NOPTS_VALUE) {
                pts = filtered->pts * av_q2d(timeBase);
                videoPtsClock_ = pts;
            }
            videoPtsClock_ = videoPtsClock_ + frameDuration_ * (1 + 0.5 * filtered->repeat_pict);
            const bool queued = queuePicture(filtered.get(), pts, pos);
            ff::avutil.av_frame_unref(filtered.get());
            if (!queued) {
                failed = true;
                break;
            }
            queuedSerial_ = decoderSerial_;
            if (decoderSerial_ == wantedSerial_)
                player_.PictureReadySignal.Set();
            endNotified_ = false;
        }
        if (failed)
            break;
    }
    graph_.reset();
}

bool TPlaySession::queuePicture(AVFrame* picture, double pts, std::int64_t pos)
{
    bool wasFull = false;
    if (!pictures_.WaitForSpace(abort_, &wasFull))
        return false;
    if (wasFull && !refreshPending_)
        skipFrames_ = std::max(0.95f, skipFrames_ * 0.95f);
    const int width = picture->width & ~1;
    const int height = picture->height & ~1;
    if (width <= 0 || height <= 0)
        return true; // nothing to show of a one-pixel picture
    if (!pictures_.PrepareWriteSlot(width, height))
        return false;
    TQueuedPicture& slot = pictures_.WriteSlot();
    {
        std::lock_guard lock(slot.OverlayLock);
        AVFrame* overlay = slot.Overlay.get();
        const uint8_t* src[4] = {picture->data[0], picture->data[1], picture->data[2], nullptr};
        const int srcStride[4] = {picture->linesize[0], picture->linesize[1],
                                  picture->linesize[2], 0};
        ff::avutil.av_image_copy(overlay->data, overlay->linesize, src, srcStride,
                                 AV_PIX_FMT_YUV420P, width, height);
        if (player_.Hook && player_.OnHook)
            player_.runHook(picture, overlay, width, height, pts, startTime_);
        slot.Pts = pts;
        slot.Pos = pos;
        slot.Serial = decoderSerial_;
        slot.PixelAspect = picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0
                               ? av_q2d(picture->sample_aspect_ratio)
                               : 1.0;
    }
    double target;
    {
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
            subtitleCond_.wait(lock, [&] {
                return subtitles_.size() < 4 || subtitleQueue_.Aborted() || subtitleChanged_;
            });
            if (subtitleQueue_.Aborted())
                break;
        }
        const AVPacket* packet = entry.packet.get();
        TSubtitle item;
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
        std::lock_guard lock(subtitleMutex_);
        subtitles_.push_back(item);
    }
}

void TPlaySession::ResetSubtitleQueue()
{
    {
        std::lock_guard lock(subtitleMutex_);
        for (auto& s : subtitles_)
            ff::avcodec.avsubtitle_free(&s.Sub);
        subtitles_.clear();
        subtitleChanged_ = false;
    }
    subtitleCond_.notify_all();
}

// ---- audio ------------------------------------------------------------------------------

void TPlaySession::audioCallback(void* opaque, std::uint8_t* stream, int len)
{
    static_cast<TPlaySession*>(opaque)->fillAudio(stream, len);
}

void TPlaySession::fillAudio(std::uint8_t* stream, int len)
{
    audioCallbackTime_ = ff::avutil.av_gettime_relative();
    std::memset(stream, 0, std::size_t(len));
    while (len > 0) {
        if (audioBufferIndex_ >= audioBufferSize_) {
            const int size = decodeAudioFrame();
            if (audioQueue_.Aborted())
                break;
            if (size <= 0) {
                std::memset(audioBuffer_.data(), 0, kSilenceBytes);
                audioBufferSize_ = kSilenceBytes;
            } else {
                audioBufferSize_ = size;
                if (showAudio_)
                    waveform_.Append(reinterpret_cast<const std::int16_t*>(audioBuffer_.data()),
                                     size / 2);
            }
            audioBufferIndex_ = 0;
        }
        const int chunk = std::min(len, audioBufferSize_ - audioBufferIndex_);
        if (!player_.Mute)
            ff::sdl.SDL_MixAudioFormat(stream, audioBuffer_.data() + audioBufferIndex_,
                                       AUDIO_S16SYS, Uint32(chunk),
                                       std::clamp(player_.AudioVolume.load(), 0, 128));
        len -= chunk;
        stream += chunk;
        audioBufferIndex_ += chunk;
        audioUnplayed_ = audioBufferSize_ - audioBufferIndex_;
    }
}

// Bytes of signed 16-bit interleaved samples in audioBuffer_, or 0 for none.
int TPlaySession::decodeAudioFrame()
{
    AVCodecContext* ctx = audioCodec_.get();
    const AVRational timeBase = container_->streams[audioStream_]->time_base;
    for (;;) {
        if (audioPacketSent_) {
            const int ret = ff::avcodec.avcodec_receive_frame(ctx, audioFrame_.get());
            if (ret >= 0) {
                AVFrame* frame = audioFrame_.get();
                if (frame->pts != AV_NOPTS_VALUE)
                    audioClock_ = frame->pts * av_q2d(timeBase);
                const double frameEnd =
                    audioClock_ + double(frame->nb_samples) / std::max(frame->sample_rate, 1);
                const double skipUntil = audioSkip_;
                if (skipUntil >= 0 && frameEnd < skipUntil) {
                    audioClock_ = frameEnd;
                    ff::avutil.av_frame_unref(frame);
                    continue;
                }
                audioSkip_ = -1;
                const int channels = frame->ch_layout.nb_channels;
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
                            &player_, llError, "Cannot convert %s sample format to %s sample format",
                            ff::avutil.av_get_sample_fmt_name(AVSampleFormat(frame->format)),
                            ff::avutil.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
                        resamplerFormat_ = -1;
                        ff::avutil.av_frame_unref(frame);
                        continue;
                    }
                    resampler_.reset(swr);
                    resamplerFormat_ = frame->format;
                    resamplerRate_ = frame->sample_rate;
                    resamplerChannels_ = channels;
                }
                const int outSamples =
                    ff::swresample.swr_get_out_samples(resampler_.get(), frame->nb_samples);
                const int needed = std::max(outSamples, 0) * audioChannels_ * 2;
                if (int(audioBuffer_.size()) < needed)
                    audioBuffer_.resize(std::size_t(needed));
                uint8_t* out[1] = {audioBuffer_.data()};
                const int converted = ff::swresample.swr_convert(
                    resampler_.get(), out, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
                ff::avutil.av_frame_unref(frame);
                if (converted < 0) {
                    FFLogger().Log(&player_, llError, QStringLiteral("av_audio_convert() failed"));
                    continue;
                }
                const int bytes = converted * audioChannels_ * 2;
                audioClock_ = audioClock_ + double(bytes) / (2.0 * audioChannels_ * audioRate_);
                if (bytes == 0)
                    continue;
                return bytes;
            }
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                FFLogger().Log(&player_, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
            audioPacketSent_ = false;
        }
        if (paused_ || abort_)
            return 0;
        TQueuedPacket entry;
        if (audioQueue_.Get(entry, false) <= 0)
            return 0;
        if (entry.flush) {
            ff::avcodec.avcodec_flush_buffers(ctx);
            audioSkip_ = audioSkipUntil_;
            continue;
        }
        if (!entry.packet->data)
            continue;
        if (ff::avcodec.avcodec_send_packet(ctx, entry.packet.get()) < 0) {
            FFLogger().Log(&player_, llInfo, QStringLiteral("avcodec_decode_audio2() failed"));
            continue;
        }
        audioPacketSent_ = true;
    }
}

// ---- clocks and positions ---------------------------------------------------------------

double TPlaySession::now() const
{
    return ff::avutil.av_gettime_relative() / 1000000.0;
}

double TPlaySession::videoClock() const
{
    if (paused_)
        return currentPts_;
    if (shownAny_)
        return now() + drift_;
    return double(startTime_) / AV_TIME_BASE;
}

double TPlaySession::audioClock() const
{
    return AudioClockAt(audioClock_, audioUnplayed_, audioRate_, audioChannels_);
}

double TPlaySession::masterClock() const
{
    return audioStream_ >= 0 ? audioClock() : videoClock();
}

void TPlaySession::updatePosition()
{
    // Until the picture of a seek is shown the clocks still tell the old place.
    if (imageSequence_ || (videoStream_ >= 0 && seekPictureDue()))
        return;
    std::int64_t position;
    if (videoStream_ >= 0) {
        position = std::llround(videoClock() * 1000000.0) - startTime_;
    } else if (audioStream_ >= 0) {
        position = std::llround(audioClock() * 1000000.0) - startTime_;
        if (audioDuration_ > 0 && position >= audioDuration_ && position < duration_)
            position = duration_;
    } else {
        return;
    }
    {
        std::lock_guard lock(positionMutex_);
        player_.currentPts_ = position;
        if (duration_ > 0 && position >= duration_) {
            position = duration_;
            if (lastReported_ != duration_)
                lastReported_ = 0;
        }
        if (!reportedAny_ || std::llabs(position - lastReported_) > 10000) {
            reportedAny_ = true;
            lastReported_ = position;
            delivery_->Queue.Post(TPlayerEventRecord{pekPosition, psPlay, position});
        }
    }
    if (!captureDevice_ && !endNotified_ && endReached_) {
        if (videoStream_ >= 0)
            endNotified_ = true;
        player_.reportState(*delivery_, psEnd);
    }
}

// ---- refresh ----------------------------------------------------------------------------

void TPlaySession::refreshThread()
{
    while (!abort_) {
        if (!refreshPending_) {
            refreshPending_ = true;
            if (!player_.pushEvent(PlayerEvents().Refresh))
                refreshPending_ = false;
        }
        sleepMs(audioStream_ >= 0 && showAudio_ ? 20 : 5);
    }
}

} // namespace zelvo
