/*
 * Runs one playback of a local file: a read thread opens the input and its decoders, then moves
 * packets into per-stream queues, while video and subtitle decoding threads and an audio device
 * callback consume them. Start launches the read thread and waits on openStatus_ before starting a
 * refresh thread that posts refresh commands. Seeks and pauses are requests taken up by the read
 * thread: a seek bumps a serial that marks which queued pictures may still be shown. Position and
 * end reports come from the audio clock, or the video clock when video is open, and go to the
 * delivery queue. Close sets abort_, wakes and joins the threads, then releases frames and the
 * scaler.
 */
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

#include <pthread.h>

namespace zelvo {
namespace {

// Bound on the bytes held by the three packet queues together; above it the read thread stops
// reading and sleeps.
constexpr int kMaxQueueBytes = 15 * 1024 * 1024;
// Audio bytes that count as enough queued; audio needs more than this before reading pauses.
constexpr int kAudioQueueEnough = 320 * 1024;
// Packet count that counts as enough for the video and subtitle queues.
constexpr int kPacketsEnough = 5;
constexpr int kAudioBufferBytes = 288000;

// Blocks only the calling thread, so each playback thread's poll loop waits without holding any
// lock.
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Interrupt callback for the demuxer: returning 1 while the session's abort flag is set makes a
// blocking open or read give up, so Close can join the read thread.
int interruptCheck(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

} // namespace

void NamePlaybackThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

// The file name is cut to its first 1024 characters; filters are copied from the player at
// construction, so later changes to the player do not reach this session.
TPlaySession::TPlaySession(TCustomPlayer& player, const QString& fileName,
                           std::shared_ptr<TPlayerDelivery> delivery)
    : player_(player), fileName_(fileName.left(1024)), delivery_(std::move(delivery)),
      filters_(player.SourceFilters())
{
}

TPlaySession::~TPlaySession()
{
    // Close is idempotent, so the destructor also works after an explicit Close.
    Close();
}

// ---- start and close ------------------------------------------------------------------

bool TPlaySession::Start()
{
    // openStatus_ goes from 0 (opening) to 1 (open) or -1 (failed), and to -2 once a failed read
    // thread has released its streams; Start waits on those steps, pumping Qt events if it runs on
    // the main thread.
    try {
        readThread_ = std::thread([this] {
            NamePlaybackThread("zelvo-read");
            readThread();
        });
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
        // The refresh thread starts only after a successful open, so refresh commands never arrive
        // before the streams exist.
        refreshThread_ = std::thread([this] {
            NamePlaybackThread("zelvo-refresh");
            refreshThread();
        });
        return true;
    }
    // After a failure it waits for -2, so the read thread's cleanup has finished before Close
    // joins it.
    waitWhile(-1);
    Close();
    return false;
}

void TPlaySession::Close()
{
    if (closed_)
        return;
    // abort_ ends every loop; waking the picture queue releases a decoder blocked on a full queue
    // before the threads are joined.
    closed_ = true;
    abort_ = true;
    pictures_.Wake();
    if (readThread_.joinable())
        readThread_.join();
    if (refreshThread_.joinable())
        refreshThread_.join();
    // Each overlay is released under its own lock, the same lock the display side takes to read
    // it.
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
    // Names are local files, whatever they look like; a FIFO would block the open.
    const QString refusal = LocalInputRefusal(fileName_);
    if (!refusal.isEmpty()) {
        player_.setLastErrMsg(fileName_ + QStringLiteral(": ") + refusal);
        return false;
    }
    // On every failure after this point the context, once stored in container_, is freed by the
    // read thread's cleanup.
    AVFormatContext* context = ff::avformat.avformat_alloc_context();
    if (!context) {
        player_.setLastErrMsg(ErrorText(fileName_, AVERROR(ENOMEM)));
        return false;
    }
    // The interrupt callback watches abort_, so Close can cut a stalled open or read short.
    context->interrupt_callback = {&interruptCheck, &abort_};
    AVDictionary* options = nullptr;
    ff::avutil.av_dict_set(&options, "framerate", "25", 0);
    if (player_.FrameWidth > 0 && player_.FrameHeight > 0)
        ff::avutil.av_dict_set(
            &options, "video_size",
            QStringLiteral("%1x%2").arg(player_.FrameWidth).arg(player_.FrameHeight).toUtf8(), 0);
    RestrictToLocalFiles(&options);
    const int opened = ff::avformat.avformat_open_input(
        &context, ToLocalLibraryName(fileName_).constData(), nullptr, &options);
    ff::avutil.av_dict_free(&options);
    if (opened < 0) {
        // A failed open frees the context and sets the pointer to null, so it is not stored.
        player_.setLastErrMsg(ErrorText(fileName_, opened)); // the library freed the context
        return false;
    }
    container_.reset(context);

    int found;
    {
        // Probing can open decoders, so it runs under the shared codec lock like every open and
        // free of a codec context here.
        std::lock_guard lock(CodecLock());
        found = ff::avformat.avformat_find_stream_info(context, nullptr);
    }
    if (found < 0) {
        player_.setLastErrMsg(QStringLiteral("%1: could not find codec parameters").arg(fileName_));
        return false;
    }
    // Probing may have read to the end of a short input; clearing the flag keeps the read loop
    // from treating the file as already finished.
    if (context->pb)
        context->pb->eof_reached = 0;
    const QString formatName = QString::fromUtf8(context->iformat->name);
    imageSequence_ = formatName == QLatin1String("image2");
    captureDevice_ = formatName == QLatin1String("video4linux2,v4l2");
    startTime_ = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    duration_ = context->duration != AV_NOPTS_VALUE ? context->duration : -1;

    // Every stream starts discarded; openStream turns on only those it opens, so the demuxer drops
    // packets of the others.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = AVDISCARD_ALL;
    int audio = -1, video = -1, subtitle = -1;
    // Audio is picked in relation to the chosen video stream, subtitles in relation to video, or
    // to audio when there is no video.
    if (!player_.DisableVideo)
        video = ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (!player_.DisableAudio)
        audio =
            ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    // An explicit subtitle index is used only if it exists and really is a subtitle stream;
    // anything else leaves subtitles off.
    const int chosenSubtitle = player_.SubtitleStream;
    if (player_.DisableVideo || chosenSubtitle == TCustomPlayer::kNoSubtitles)
        subtitle = -1;
    else if (chosenSubtitle == TCustomPlayer::kBestSubtitles)
        subtitle = ff::avformat.av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1,
                                                    video >= 0 ? video : audio, nullptr, 0);
    else if (chosenSubtitle >= 0 && unsigned(chosenSubtitle) < context->nb_streams &&
             context->streams[chosenSubtitle]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
        subtitle = chosenSubtitle;
    // Filters that cannot be built would show the picture wrong (sideways, combed): the
    // file does not open rather than play that way.
    if (video >= 0 && !filters_.isEmpty() && !checkSourceFilters(video))
        return false;
    // Streams open in the order audio, video, subtitle; a stream that fails to open is skipped,
    // and only having neither audio nor video makes the open fail.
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
            // The demuxer is paused or resumed only when the flag changes; the pause result is
            // kept so SetPaused can tell whether the source honoured it.
            if (paused_ != lastPaused_) {
                lastPaused_ = paused_;
                if (lastPaused_)
                    readPauseReturn_ = ff::avformat.av_read_pause(ic);
                else
                    ff::avformat.av_read_play(ic);
            }
            // The request is copied and the flag cleared under the mutex, so a request that
            // arrives during doSeek sets the flag again and is handled on the next pass.
            if (seekRequest_) {
                TSeekRequest request;
                {
                    std::lock_guard lock(seekMutex_);
                    request = seek_;
                    seekRequest_ = false;
                }
                doSeek(request);
            }

            // Back-pressure: with audio at 400 KB (above 320 KB), 6 video packets and no subtitle
            // stream, enough is true and reading waits 10 ms; passing 15 MB in total also waits.
            const int queued = audioQueue_.Size() + videoQueue_.Size() + subtitleQueue_.Size();
            const bool enough = (audioStream_ < 0 || audioQueue_.Size() > kAudioQueueEnough) &&
                                (videoStream_ < 0 || videoQueue_.Count() > kPacketsEnough) &&
                                (subtitleStream_ < 0 || subtitleQueue_.Count() > kPacketsEnough);
            if (queued > kMaxQueueBytes || enough) {
                sleepMs(10);
                continue;
            }
            // At the end of input each pass queues an empty packet for video and raises the
            // picture signal; endReached_ is set only once all three queues are empty.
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
            // A read cut short by the interrupt callback is not treated as an error.
            if (abort_)
                break;
            if (ret < 0) {
                // EAGAIN is retried after 10 ms; other failures are logged once until the next
                // seek, end of file is recorded, an I/O error on the byte context ends the loop,
                // and other errors are retried after 100 ms.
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
                        FFLogger().Log(
                            &player_, llError,
                            ErrorText(QStringLiteral("error #%1 while reading file: %2")
                                          .arg(ret)
                                          .arg(fileName_),
                                      ret));
                }
                if (ret == AVERROR_EOF)
                    inputEnded_ = true;
                if (ic->pb && ic->pb->error)
                    break;
                if (ret != AVERROR_EOF)
                    sleepMs(100);
                continue;
            }
            // The packet's data moves into a fresh packet so the read packet can be reused; a
            // packet of any other stream is freed when queued_ goes out of scope.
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
        // The thread stays alive until Close, so the streams and container stay open while the
        // session is used.
        while (!abort_)
            sleepMs(100);
    }
    // A session that opened keeps status 1; otherwise -1 and, after cleanup, -2, which Start waits
    // for.
    if (openStatus_ != 1)
        openStatus_ = -1;
    for (int index : {int(audioStream_), videoStream_, subtitleStream_})
        if (index >= 0)
            closeStream(index);
    // Streams close before the container is released because they point into its streams.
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
    // The bounds keep a relative seek from landing on the wrong side of where it started: target
    // 10 s with relative +5 s (in microseconds) gives lower = 5000002, so the result must lie past
    // the old 5 s position.
    const std::int64_t lower =
        relative > 0 ? target - relative + 2 : std::numeric_limits<std::int64_t>::min();
    const std::int64_t upper =
        relative < 0 ? target - relative - 2 : std::numeric_limits<std::int64_t>::max();
    int ret = ff::avformat.avformat_seek_file(ic, -1, lower, target, upper, flags);
    // If the ranged seek fails, a plain seek is tried, then one with the backward flag flipped.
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
        // Each queue is flushed and gets a flush marker carrying the request's serial; pictures
        // with another serial are popped unshown by Refresh.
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
    // The end flags are cleared even after a failed seek, so the read loop tries reading again.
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
    // Only the low four flag bits are kept; the serial grows by one per request, so after requests
    // 3 and 4 only pictures of serial 4 are shown.
    seek_ = TSeekRequest{target, relative, flags & 0xF, seek_.Serial + 1};
    // The idle signal stays reset until doSeek finds no newer request pending.
    player_.SeekIdleSignal.Reset();
    seekRequest_ = true;
}

void TPlaySession::SetPaused(bool paused)
{
    // The pause time is kept to measure how long the schedule stood still.
    if (paused && !paused_) {
        pausedAt_ = now();
    } else if (!paused && paused_) {
        const double t = now();
        {
            // The schedule stood still since the pause, or since a seek made while paused
            // restarted it; pictures already queued are due later by that time, too.
            std::lock_guard lock(pictures_.Mutex());
            // Example: paused at 100 s with the frame timer last reset at 0 s and resumed at 103 s
            // gives stood = 3, so the timer and every slot with a positive target move 3 s later.
            const double stood = t - std::max(pausedAt_.load(), frameTimer_.ResetAt());
            if (stood > 0) {
                frameTimer_.Shift(stood);
                for (int i = 0; i < TPictureQueue::kSlots; ++i)
                    if (pictures_.Slot(i).Target > 0)
                        pictures_.Slot(i).Target += stood;
            }
        }
        // When the demuxer did not refuse the pause, the shown position is first recomputed from
        // the old drift; in both cases drift_ is then rebased so the video clock continues from
        // currentPts_.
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
    // A missing decoder, a failed parameter copy or a failed open all lead to the same logged
    // failure.
    const AVCodec* codec = ff::avcodec.avcodec_find_decoder(par->codec_id);
    CodecContextPtr ctx(codec ? ff::avcodec.avcodec_alloc_context3(codec) : nullptr);
    bool ok = ctx && ff::avcodec.avcodec_parameters_to_context(ctx.get(), par) >= 0;
    if (ok) {
        ctx->pkt_timebase = stream->time_base;
        ctx->workaround_bugs = 1;
        ctx->err_recognition = AV_EF_CAREFUL;
        ctx->error_concealment = 3;
        // Decoding uses a single thread per stream.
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
        // Mono stays mono; every other layout is asked of the device as two channels of signed
        // 16-bit samples.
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
        // A device is opened only when SDL audio is initialised; a zero id means no audio, and the
        // codec is freed under the codec lock.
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
        // Stream duration is rescaled to microseconds, the unit updatePosition compares it in; -1
        // means unknown.
        audioDuration_ = stream->duration != AV_NOPTS_VALUE
                             ? ff::avutil.av_rescale_q(stream->duration, stream->time_base,
                                                       AVRational{1, AV_TIME_BASE})
                             : -1;
        audioBufferSize_ = audioBufferIndex_ = 0;
        audioPacketSent_ = false;
        audioStream_ = index;
        audioQueue_.Start();
        // Unpausing the device starts the audio callbacks, so every audio field above is set
        // before this call.
        ff::sdl.SDL_PauseAudioDevice(device, 0);
        return true;
    }
    case AVMEDIA_TYPE_VIDEO: {
        stream->discard = AVDISCARD_DEFAULT;
        videoCodec_ = std::move(ctx);
        const AVRational rate = ff::avformat.av_guess_frame_rate(ic, stream, nullptr);
        // Example: a guessed rate of 30000/1001 gives 1001/30000 = 0.0334 s per frame; an unknown
        // rate falls back to 0.04 s (25 frames per second).
        frameDuration_ = rate.num > 0 && rate.den > 0 ? double(rate.den) / rate.num : 0.04;
        videoStream_ = index;
        videoQueue_.Start();
        // The decoding thread starts only after the stream index is stored and the queue is
        // started.
        videoThread_ = std::thread([this] {
            NamePlaybackThread("zelvo-video");
            videoThread();
        });
        return true;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        stream->discard = AVDISCARD_DEFAULT;
        subtitleCodec_ = std::move(ctx);
        subtitleStream_ = index;
        subtitleQueue_.Start();
        subtitleThread_ = std::thread([this] {
            NamePlaybackThread("zelvo-subtitle");
            subtitleThread();
        });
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
    // Each branch aborts its queue first so a thread blocked on it returns, then stops the
    // consumer, flushes the queue and frees the codec under the codec lock before clearing the
    // index.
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
            // Setting subtitleChanged_ and notifying wakes a subtitle thread waiting on the
            // condition so it can see the abort and be joined.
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

int TPlaySession::PictureWidth() const
{
    // A size already set in pictureWidth_ wins; otherwise the stream's coded width is used, and 0
    // when there is no video.
    if (videoStream_ < 0)
        return 0;
    return pictureWidth_ > 0 ? pictureWidth_ : container_->streams[videoStream_]->codecpar->width;
}

int TPlaySession::PictureHeight() const
{
    if (videoStream_ < 0)
        return 0;
    return pictureHeight_ > 0 ? pictureHeight_
                              : container_->streams[videoStream_]->codecpar->height;
}

// ---- clocks and positions ---------------------------------------------------------------

double TPlaySession::now() const
{
    // Monotonic time in seconds, the unit every clock and picture target here uses.
    return ff::avutil.av_gettime_relative() / 1000000.0;
}

double TPlaySession::videoClock() const
{
    // Paused, the clock stays at the shown picture; after the first shown picture it runs as now
    // plus drift; before that it is the container start time in seconds.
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
    // Audio drives the clock whenever an audio stream is open.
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
        // When audio has played its own length but the container is longer, the position jumps to
        // the container's end so the end can be reached.
        if (audioDuration_ > 0 && position >= audioDuration_ && position < duration_)
            position = duration_;
    } else {
        return;
    }
    {
        std::lock_guard lock(positionMutex_);
        player_.currentPts_ = position;
        // At or past the end the position is clamped; resetting lastReported_ to 0 forces the end
        // to be posted once, since it then differs by more than 10 ms.
        if (duration_ > 0 && position >= duration_) {
            position = duration_;
            if (lastReported_ != duration_)
                lastReported_ = 0;
        }
        // A position is posted only when it moves more than 10000 µs from the last one posted, for
        // example 1.000 s then 1.012 s.
        if (!reportedAny_ || std::llabs(position - lastReported_) > 10000) {
            reportedAny_ = true;
            lastReported_ = position;
            delivery_->Queue.Post(TPlayerEventRecord{pekPosition, psPlay, position});
        }
    }
    // With video the end is reported once; audio-only sessions report it on every update while the
    // end holds.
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
        // At most one refresh command waits at a time; a failed post clears the flag so the next
        // pass tries again.
        if (!refreshPending_) {
            refreshPending_ = true;
            if (!delivery_->Commands.Post(pcRefresh))
                refreshPending_ = false;
        }
        // The waveform is refreshed every 20 ms, pictures every 5 ms.
        sleepMs(audioStream_ >= 0 && showAudio_ ? 20 : 5);
    }
}

} // namespace zelvo
