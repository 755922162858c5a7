// The transcode loop: reads packets in timestamp order, decodes them and hands the
// pictures and samples to the outputs; join mode moves from one input to the next.

#include "custom_ffmpeg.h"

#include "media/engine/audio_volume.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/engine/video_filter_chain.h"
#include "media/log/ff_logger.h"
#include "platform/main_thread.h"

#include <cmath>
#include <thread>

namespace zelvo {
namespace {

using namespace ff;

// Engine time is kept in microseconds; this is the target base for every rescale below.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// An unset time stays unset instead of being rescaled into a meaningless number.
std::int64_t toMicroseconds(std::int64_t t, AVRational timeBase)
{
    return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : avutil.av_rescale_q(t, timeBase, kMicroseconds);
}

// Pictures travel between the stages as references of their own.
std::shared_ptr<AVFrame> sharedFrame(const AVFrame* frame)
{
    // The clone holds its own reference to the frame's buffers, so the stage that receives it does
    // not depend on the decoder's scratch frame, which is unreferenced and reused right after.
    AVFrame* copy = avutil.av_frame_clone(frame);
    if (!copy)
        raise(QStringLiteral("Out of memory"));
    return {copy, [](AVFrame* f) { avutil.av_frame_free(&f); }};
}

std::shared_ptr<AVPacket> sharedPacket(const AVPacket* packet)
{
    // The clone outlives packet_, which the loop unreferences as soon as processPacket returns.
    AVPacket* copy = avcodec.av_packet_clone(packet);
    if (!copy)
        raise(QStringLiteral("Out of memory"));
    return {copy, [](AVPacket* p) { avcodec.av_packet_free(&p); }};
}

// Queue lengths between the stages: a few pictures each, so memory stays bounded.
constexpr std::size_t kFrameStageOps = 6;
constexpr std::size_t kOutputStageOps = 8;

// INT_MAX means no limit. Subtitles and other kinds always get INT_MAX, so they never stop the
// reading.
int maxFrames(const TOptionState& s, int kind)
{
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return s.maxVideoFrames;
    case AVMEDIA_TYPE_AUDIO: return s.maxAudioFrames;
    case AVMEDIA_TYPE_DATA: return s.maxDataFrames;
    default: return INT_MAX;
    }
}

} // namespace

// Runs one whole conversion on the calling thread: it prepares, reads packets until a stop, a
// limit or the end, then flushes decoders, encoders and bitstream filters, writes the trailers and
// closes the codecs. finished_ is true only when no stop was requested.
void TCustomFFmpeg::transcode()
{
    const TOptionState& s = OptionState();
    // Scratch frames and packets are reused for every read, decode and encode in the loop.
    decoded_.reset(avutil.av_frame_alloc());
    filtered_.reset(avutil.av_frame_alloc());
    packet_.reset(avcodec.av_packet_alloc());
    encoded_.reset(avcodec.av_packet_alloc());
    if (!decoded_ || !filtered_ || !packet_ || !encoded_)
        raise(QStringLiteral("Out of memory"));

    prepare();
    // The stages end before the codecs close, also when the loop ends by an exception.
    struct StageScope {
        TCustomFFmpeg& engine;
        ~StageScope()
        {
            engine.frameStage_.reset();
            engine.outputStage_.reset();
        }
    } stageScope{*this};
    // The two workers exist together or not at all, so code that sees outputStage_ set can rely on
    // frameStage_ too.
    ranPipelined_ = choosePipelined();
    if (ranPipelined_) {
        outputStage_ = std::make_unique<TStageWorker>(kOutputStageOps);
        frameStage_ = std::make_unique<TStageWorker>(kFrameStageOps);
    }
    outputsStopped_ = false;
    packetsRead_ = 0;
    startTime_ = lastReportTime_ = now();
    for (auto& input : inputs_) {
        input->noPacket = false;
        input->ended = false;
    }
    // Join mode starts with input 0; changeJoinedInput moves it on.
    joinInput_ = 0;
    windowDone_ = false;
    firstPacketUs_ = kNoTimestamp;

    // A piece's picture window ends the reading once its last picture is encoded.
    while (!stopRequest_ && !windowDone_) {
        waitWhilePaused();
        if (stopRequest_)
            break;
        bool limitReached = false;
        const int fileIndex = chooseInput(limitReached);
        if (limitReached)
            break;
        // No input is ready. In join mode, or when no input reported EAGAIN, nothing is left to
        // read, so the loop ends. Otherwise every flag is cleared, and after a short wait all
        // inputs are tried again.
        if (fileIndex < 0) {
            bool anyNoPacket = false;
            for (auto& input : inputs_)
                anyNoPacket = anyNoPacket || input->noPacket;
            if (joinMode_ || !anyNoPacket)
                break;
            for (auto& input : inputs_)
                input->noPacket = false;
            sleepInterruptibly(10000);
            continue;
        }
        // Only the first output slot's write position is checked against the size limit. An output
        // with no I/O context is never limited.
        AVIOContext* firstOutput = outputSlots_[0]->context->pb;
        if (s.fileSizeLimit && firstOutput &&
            avformat.avio_seek(firstOutput, 0, SEEK_CUR) > s.fileSizeLimit)
            break;

        TInputFile& file = *inputs_[fileIndex];
        const int read = avformat.av_read_frame(file.context.get(), packet_.get());
        // EAGAIN only sets the input aside; chooseInput skips it until a packet is read from any
        // input, which clears the flag again.
        if (read == AVERROR(EAGAIN)) {
            file.noPacket = true;
            continue;
        }
        // End of file and read errors both end the input. In join mode the next input takes over,
        // and the loop stops once the last input has ended. Otherwise the shortest option stops
        // everything, or the other inputs carry on.
        if (read < 0) {
            file.ended = true;
            if (stopRequest_)
                break;
            if (joinMode_) {
                changeJoinedInput(fileIndex);
                if (joinInput_ >= int(inputs_.size()))
                    break;
                continue;
            }
            if (s.shortest)
                break;
            continue;
        }
        for (auto& input : inputs_)
            input->noPacket = false;
        // processPacket reads the packet; after it returns, the packet is unreferenced so packet_
        // can be reused, and every stage that keeps the packet holds its own clone.
        processPacket(fileIndex, packet_.get());
        avcodec.av_packet_unref(packet_.get());
        InputPacketRead(++packetsRead_);
    }
    // Queued like the rest of the output work, so the output stage sees the flag only after the
    // operations already queued ahead of it.
    if (stopRequest_)
        toOutputStage([this] { outputsStopped_ = true; });

    // Each decoding stream not already ended gets a null packet so its decoder gives up what it
    // holds. The stages are drained so those frames reach the encoders before the encoders are
    // flushed.
    for (auto& ist : inputStreams_) {
        if (ist->decodingNeeded && !ist->ended) {
            if (!outputPacket(*ist, nullptr))
                Log(llVerbose, QStringLiteral("Error while decoding stream #%1.%2 (%3)")
                                 .arg(ist->fileIndex)
                                 .arg(ist->streamIndex)
                                 .arg(StreamKindName(ist->stream->codecpar->codec_type)));
            drainStages();
            // A stop request that arrives while flushing also stops the outputs.
            outputsStopped_ = outputsStopped_ || stopRequest_;
            flushEncoders(*ist);
        }
    }
    drainStages();
    flushBitstreamFilters();
    // The flag is set before the call, so a trailer that fails by an exception is never tried a
    // second time.
    for (auto& file : outputFiles_) {
        if (!file->headerWritten || file->trailerWritten)
            continue;
        file->trailerWritten = true;
        const int written = avformat.av_write_trailer(file->context.get());
        if (written < 0)
            raise(ErrorText(QStringLiteral("av_write_trailer()"), written));
    }
    reportProgress(true, -1);
    closeCodecs(true);
    closeCodecs(false);
    finished_ = !stopRequest_;
}

// Returns the input of the output stream that is furthest behind, or -1 when none can be read.
// limitReached is set, and -1 returned, as soon as a stream that could be read has reached its
// frame limit. Example: outputs at 2.0 s and 1.5 s pick the input of the 1.5 s one.
int TCustomFFmpeg::chooseInput(bool& limitReached)
{
    const TOptionState& s = OptionState();
    int best = -1;
    double bestPosition = HUGE_VAL;
    for (auto& ost : outputStreams_) {
        // In join mode the output slot index equals the input index, so only the current input's
        // streams are considered.
        if (joinMode_ && ost->fileIndex != joinInput_)
            continue;
        const TInputStream& ist = *ost->source;
        const TInputFile& file = *inputs_[ist.fileIndex];
        if (ist.pastRecordingTime || file.noPacket || file.ended)
            continue;
        // Limits and muxer positions belong to the output stage; a pipelined loop has
        // neither a limit nor a second input to choose (see choosePipelined).
        const int limit = maxFrames(s, ost->mux->kind);
        if (limit != INT_MAX && ost->frameNumber >= limit) {
            limitReached = true;
            return -1;
        }
        // With input sync the stream's decoded time decides. A pipelined loop compares 0
        // everywhere, so the first stream that can be read wins, because the comparison below is
        // strict.
        const double position = s.inputSync ? double(ist.pts) / AV_TIME_BASE
                                : outputStage_ ? 0.0
                                               : double(ost->mux->positionUs) / AV_TIME_BASE;
        if (position < bestPosition) {
            bestPosition = position;
            best = ist.fileIndex;
            // The stream is placed by its sync stream's time: a sync stream of another input
            // that has not yet reached this stream's position is read first, so the time it
            // gives is never behind what was already written.
            const TInputStream& sync = *ost->sync;
            const TInputFile& syncFile = *inputs_[sync.fileIndex];
            if (!joinMode_ && &sync != &ist && !sync.pastRecordingTime && !syncFile.noPacket &&
                !syncFile.ended && double(sync.pts) / AV_TIME_BASE <= position)
                best = sync.fileIndex;
        }
    }
    return best;
}

// Brings a read packet into engine time: it applies the input offset and scale, absorbs timestamp
// jumps, stops streams past the recording time, and hands the packet to outputPacket.
void TCustomFFmpeg::processPacket(int fileIndex, AVPacket* packet)
{
    const TOptionState& s = OptionState();
    TInputFile& file = *inputs_[fileIndex];
    AVFormatContext* context = file.context.get();
    if (s.doPacketDump && packet->stream_index < int(context->nb_streams))
        avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, s.doHexDump,
                                  context->streams[packet->stream_index]);

    // Streams that appeared after the preparation, and those no output uses (neither as
    // source nor for its time), are dropped.
    TInputStream* found = nullptr;
    for (auto& ist : inputStreams_)
        if (ist->fileIndex == fileIndex && ist->streamIndex == packet->stream_index)
            found = ist.get();
    // A stream still marked available was never chosen as a source, so it matters only when it
    // times another output.
    if (!found || (found->available && !found->timesOthers))
        return;
    TInputStream& ist = *found;
    const AVRational tb = ist.stream->time_base;

    // The offset is kept in microseconds and moved to the stream's time base: 1,000,000 us with a
    // 1/90000 time base adds 90000. The scale is applied after the offset.
    const std::int64_t offset = avutil.av_rescale_q(file.tsOffset, kMicroseconds, tb);
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    const double scale = ist.streamIndex < MAX_STREAMS ? file.tsScale[ist.streamIndex] : 1.0;
    if (scale != 1.0 && scale > 0) {
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts = std::llround(packet->dts * scale);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts = std::llround(packet->pts * scale);
    }

    // Only formats that flag discontinuities are checked, only when timestamps are not copied, and
    // only once both the packet's time and the expected time are known.
    if (packet->dts != AV_NOPTS_VALUE && ist.nextDts != AV_NOPTS_VALUE &&
        (context->iformat->flags & AVFMT_TS_DISCONT) && !s.copyTimestamps) {
        const std::int64_t packetDts = toMicroseconds(packet->dts, tb);
        const std::int64_t delta = packetDts - ist.nextDts;
        // A packet before the stream's current time went back, however little; the 1 us
        // spares the rounding of the rescaled times.
        if (std::llabs(delta) > std::int64_t(s.dtsDeltaThreshold * AV_TIME_BASE) ||
            packetDts + 1 < ist.pts) {
            // The offset absorbs the jump, and the packet is moved by the same amount. Example:
            // expected 10.0 s, packet at 3.0 s, delta -7 s, so the offset grows by 7 s and the
            // packet lands at 10.0 s. Later packets of the input inherit the new offset.
            file.tsOffset -= delta;
            if (s.verbose > 2)
                Log(llVerbose, QStringLiteral("timestamp discontinuity %1, new offset= %2")
                                 .arg(delta)
                                 .arg(file.tsOffset));
            const std::int64_t shift = avutil.av_rescale_q(delta, kMicroseconds, tb);
            packet->dts -= shift;
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= shift;
        }
    }

    // The first packet at or past the end marks the stream; chooseInput skips it from then on, and
    // this packet is dropped.
    if (s.recordingTime != INT64_MAX) {
        const std::int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (t != AV_NOPTS_VALUE &&
            avutil.av_compare_ts(t, tb, outputStartTime_ + s.recordingTime, kMicroseconds) >= 0) {
            ist.pastRecordingTime = true;
            return;
        }
    }

    if (!outputPacket(ist, packet)) {
        const QString message = QStringLiteral("Error while decoding stream #%1.%2 (%3)")
                                    .arg(ist.fileIndex)
                                    .arg(ist.streamIndex)
                                    .arg(StreamKindName(ist.stream->codecpar->codec_type));
        // With exitOnError a decode error ends the conversion; otherwise it is logged and the
        // packet is dropped.
        if (s.exitOnError)
            raise(message);
        Log(llVerbose, message);
        return;
    }
    if (now() - lastReportTime_ > progressInterval_) {
        lastReportTime_ = now();
        // Sent through the output stage, so the report is made after the output work queued before
        // it.
        toOutputStage([this, fileIndex] { reportProgress(false, fileIndex); });
    }
}

// Decides whether decoding, picture work and output run on separate stage threads. An explicit
// layout always wins; the automatic choice needs two or more hardware threads and a thread that is
// not the main thread.
bool TCustomFFmpeg::choosePipelined() const
{
    if (stageLayout_ != TStageLayout::Auto)
        return stageLayout_ == TStageLayout::Pipelined;
    if (std::thread::hardware_concurrency() < 2)
        return false;
    // A conversion run inline on the main thread would wait for its stages there, and the
    // stages may wait for the main thread (call-backs delivered there).
    if (isMainThread())
        return false;
    // These read the outputs' state while choosing what to read next: only the
    // sequential loop gives them the exact moment.
    const TOptionState& s = OptionState();
    if (s.fileSizeLimit || s.maxVideoFrames != INT_MAX || s.maxAudioFrames != INT_MAX ||
        s.maxDataFrames != INT_MAX)
        return false;
    // In join mode each output stream must take both its source and its sync from the input with
    // its own slot index. Outside join mode exactly one input is allowed.
    if (joinMode_) {
        for (auto& ost : outputStreams_)
            if (ost->source->fileIndex != ost->fileIndex || ost->sync->fileIndex != ost->fileIndex)
                return false;
    } else if (inputs_.size() != 1) {
        return false;
    }
    return true;
}

void TCustomFFmpeg::toFrameStage(TStageWorker::Op op)
{
    if (frameStage_)
        frameStage_->Push(std::move(op));
    else
        op();
}

// Without stages the operation runs at once. On the frame stage thread it is queued straight onto
// the output stage. From the reading side it travels through the frame stage, so it keeps its
// order behind the pictures that stage still holds.
void TCustomFFmpeg::toOutputStage(TStageWorker::Op op)
{
    if (!outputStage_)
        op();
    else if (frameStage_->OnStageThread())
        outputStage_->Push(std::move(op));
    else // behind what the frame stage still holds
        frameStage_->Push([this, op = std::move(op)]() mutable { outputStage_->Push(std::move(op)); });
}

// Waits for the frame stage before the output stage, since the frame stage's work can still add to
// the output stage's queue.
void TCustomFFmpeg::drainStages()
{
    if (!frameStage_)
        return;
    frameStage_->Drain();
    outputStage_->Drain();
}

// A seeked input also decodes the pictures from the key frame before its start; those have
// negative times and are never output. With no output start time, every other frame counts.
bool TCustomFFmpeg::reachedStart(const TInputStream& ist) const
{
    if (inputs_[ist.fileIndex]->seeked && ist.pts < 0)
        return false; // decoded from the key frame before the input's start time
    return outputStartTime_ == 0 || ist.pts >= outputStartTime_;
}

// Updates the stream's packet and frame clocks, decodes when needed, and sends a copy of the
// packet to each output that copies this stream. A null packet flushes the decoder instead.
// Returns false on a decode error.
bool TCustomFFmpeg::outputPacket(TInputStream& ist, const AVPacket* packet)
{
    const TOptionState& s = OptionState();
    const AVRational tb = ist.stream->time_base;
    // The first call seeds the expected time with the stream's initial time.
    if (ist.nextPts == AV_NOPTS_VALUE)
        ist.nextPts = ist.pts;
    if (packet && packet->dts != AV_NOPTS_VALUE) {
        ist.dts = toMicroseconds(packet->dts, tb);
        // A stream that is only copied has no decoded frames, so its frame time follows the
        // packet's dts.
        if (!ist.decodingNeeded)
            ist.nextPts = ist.pts = ist.dts;
    }
    if (packet) {
        const std::int64_t duration =
            packet->duration > 0 ? toMicroseconds(packet->duration, tb) : 0;
        if (ist.dts != AV_NOPTS_VALUE)
            ist.nextDts = ist.dts + duration;
    }

    if (s.rateEmulation && packet) {
        const std::int64_t streamTime = ist.dts != AV_NOPTS_VALUE ? ist.dts : ist.pts;
        const std::int64_t elapsed = now() - ist.startWallClock;
        // Sleeps only when the stream is more than 1000 us ahead of the wall clock counted from
        // startWallClock.
        if (streamTime - elapsed > 1000)
            sleepInterruptibly(streamTime - elapsed);
    }

    if (ist.decodingNeeded) {
        bool ok = true;
        // Data and other kinds have no decoder here and fall through untouched.
        switch (ist.stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: ok = decodeVideo(ist, packet); break;
        case AVMEDIA_TYPE_AUDIO: ok = decodeAudio(ist, packet); break;
        case AVMEDIA_TYPE_SUBTITLE: ok = decodeSubtitle(ist, packet); break;
        default: break;
        }
        if (!ok)
            return false;
    } else if (packet) {
        // Copied only: the next packet is expected one packet duration later.
        if (packet->duration > 0)
            ist.nextPts = ist.pts + toMicroseconds(packet->duration, tb);
    }

    if (packet) {
        for (auto& ost : outputStreams_) {
            if (ost->source != &ist || ost->encodingNeeded)
                continue;
            if (!outputStage_) {
                copyPacket(*ost, ist, packet, ist.pts);
                continue;
            }
            // The packet and the stream time are captured now, because packet_ is unreferenced and
            // ist.pts moves on before the output stage runs this.
            toOutputStage([this, o = ost.get(), &ist, p = sharedPacket(packet), pts = ist.pts] {
                copyPacket(*o, ist, p.get(), pts);
            });
        }
    }
    return true;
}

// Sends one packet, or the end of stream when it is null, and passes every picture the decoder
// returns to the picture path with its time and start flag. Returns false on a send or receive
// error; EAGAIN and end of stream end the loop normally.
bool TCustomFFmpeg::decodeVideo(TInputStream& ist, const AVPacket* packet)
{
    const TOptionState& s = OptionState();
    AVCodecContext* dec = ist.decoder;
    if (!packet)
        ist.ended = true;
    const int sent = avcodec.avcodec_send_packet(dec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        return false;
    int frames = 0;
    for (;;) {
        const int received = avcodec.avcodec_receive_frame(dec, decoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            return false;
        // The second frame from one packet is logged once per stream, or every time when verbose
        // is above 1.
        if (++frames == 2 && packet && s.verbose > 0 &&
            (!ist.multipleFramesLogged || s.verbose > 1)) {
            ist.multipleFramesLogged = true;
            Log(llError,
                QStringLiteral("Multiple frames in a packet from stream %1").arg(ist.streamIndex));
        }
        const AVRational tb = ist.stream->time_base;
        const std::int64_t best = decoded_->best_effort_timestamp;
        // Without a best-effort time the frame takes the time predicted from the previous one.
        ist.pts = best != AV_NOPTS_VALUE ? toMicroseconds(best, tb) : ist.nextPts;
        AVRational rate = ist.stream->avg_frame_rate.num > 0 ? ist.stream->avg_frame_rate
                                                             : ist.stream->r_frame_rate;
        std::int64_t duration = 0;
        if (decoded_->pkt_duration > 0)
            duration = toMicroseconds(decoded_->pkt_duration, tb);
        else if (rate.num > 0 && rate.den > 0)
            duration = std::int64_t(AV_TIME_BASE) * rate.den * (2 + decoded_->repeat_pict) /
                       (2 * std::int64_t(rate.num));
        ist.nextPts = ist.pts + duration;
        // The start test is taken here, with the reading side's times; the frame stage later
        // receives only the result.
        const bool started = reachedStart(ist);
        if (!frameStage_) {
            outputVideoFrame(ist, decoded_.get(), ist.pts, clock(ist), started, syncTimes(ist));
        } else {
            toFrameStage([this, &ist, f = sharedFrame(decoded_.get()), pts = ist.pts,
                          c = clock(ist), started, sync = syncTimes(ist)] {
                outputVideoFrame(ist, f.get(), pts, c, started, sync);
            });
        }
        avutil.av_frame_unref(decoded_.get());
    }
    // The source filters give back what they still hold (a deinterlacer keeps one).
    if (!packet && ist.pictures) {
        if (!frameStage_)
            outputVideoFrame(ist, nullptr, 0, clock(ist), true, syncTimes(ist));
        else
            toFrameStage([this, &ist, c = clock(ist), sync = syncTimes(ist)] {
                outputVideoFrame(ist, nullptr, 0, c, true, sync);
            });
    }
    return true;
}

// Captured with each frame, because a later discontinuity changes tsOffset before the frame stage
// converts that frame's times.
TSourceClock TCustomFFmpeg::clock(const TInputStream& ist) const
{
    // Read on the reading side: the offset moves there at a discontinuity.
    const TInputFile& file = *inputs_[ist.fileIndex];
    TSourceClock c;
    c.offset = file.tsOffset;
    if (ist.streamIndex < MAX_STREAMS)
        c.scale = file.tsScale[ist.streamIndex];
    return c;
}

void TCustomFFmpeg::outputVideoFrame(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs,
                                     const TSourceClock& sourceClock, bool started,
                                     const TSyncTimes& sync)
{
    // Without source pictures a frame goes straight to the outputs, and a flush has nothing to
    // give back.
    if (!ist.pictures) {
        if (frame)
            outputPicture(ist, frame, ptsUs, started, sync);
        return;
    }
    // The source filters and the burned subtitles see the stream's own times.
    ist.pictures->Push(frame, sourceClock.ToOwn(ptsUs));
    std::int64_t own = 0;
    // Pulls every picture that is ready, which can be none, one, or several after a flush. A
    // picture with no own time takes the time of the frame just fed.
    while (AVFrame* picture = ist.pictures->Pull(&own)) {
        if (own == AV_NOPTS_VALUE)
            own = sourceClock.ToOwn(ptsUs);
        const std::int64_t pts = sourceClock.ToEngine(own);
        // A filter may hand back an earlier picture than the one just fed.
        const bool reached =
            picture == frame ? started
                             : !(inputs_[ist.fileIndex]->seeked && pts < 0) &&
                                   (outputStartTime_ == 0 || pts >= outputStartTime_);
        // Subtitles are burned only onto pictures that will actually be output.
        if (reached && ist.burner)
            ist.burner->Burn(picture, own);
        outputPicture(ist, picture, pts, reached, sync);
    }
}

// Pre-processes one picture and, once started, feeds it to each encoding output of the stream,
// directly or through its filter chain. A null result from the pre-processing, or a picture before
// the start, is dropped.
void TCustomFFmpeg::outputPicture(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs,
                                  bool started, const TSyncTimes& sync)
{
    AVFrame* picture;
    {
        TCallbackScope scope;
        picture = PreProcessPicture(frame, ptsUs);
    }
    if (!picture || !started)
        return;
    for (std::size_t k = 0; k < outputStreams_.size(); ++k) {
        TOutputStream* ost = outputStreams_[k].get();
        if (ost->source != &ist || !ost->encodingNeeded)
            continue;
        if (!ost->filters) {
            videoOut(*ost, ist, picture, syncTime(sync, k, ptsUs));
            continue;
        }
        // The chain is fed engine times in microseconds. The picture's own pts is restored
        // afterwards because the same picture goes on to the next output stream.
        const std::int64_t keep = picture->pts;
        picture->pts = ptsUs;
        const int pushed = ost->filters->Push(picture);
        picture->pts = keep;
        if (pushed < 0)
            raise(ErrorText(QStringLiteral("Error while feeding the filter chain"), pushed));
        while (ost->filters->Pull(filtered_.get()) >= 0) {
            // Chain times are moved back to microseconds: pts 50 in a 1/25 time base gives
            // 2,000,000 us.
            const std::int64_t pts =
                filtered_->pts == AV_NOPTS_VALUE
                    ? ptsUs
                    : avutil.av_rescale_q(filtered_->pts, ost->filters->OutputTimeBase(),
                                          kMicroseconds);
            videoOut(*ost, ist, filtered_.get(), syncTime(sync, k, pts));
            avutil.av_frame_unref(filtered_.get());
        }
    }
}

void TCustomFFmpeg::videoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                             std::int64_t syncUs)
{
    if (!outputStage_) {
        doVideoOut(ost, ist, picture, syncUs);
        return;
    }
    // The picture may be the frame stage's own buffer, drawn on again for the next one.
    toOutputStage([this, &ost, &ist, f = sharedFrame(picture), syncUs] {
        doVideoOut(ost, ist, f.get(), syncUs);
    });
}

// Decodes audio like decodeVideo, and hands each frame from the start on to the encoding outputs.
// The predicted next time is pts plus the frame's length: 1024 samples at 48000 Hz add 21333 us
// (integer division).
bool TCustomFFmpeg::decodeAudio(TInputStream& ist, const AVPacket* packet)
{
    const TOptionState& s = OptionState();
    AVCodecContext* dec = ist.decoder;
    if (!packet)
        ist.ended = true;
    const int sent = avcodec.avcodec_send_packet(dec, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        return false;
    for (;;) {
        const int received = avcodec.avcodec_receive_frame(dec, decoded_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0)
            return false;
        AVFrame* frame = decoded_.get();
        const AVRational tb = ist.stream->time_base;
        ist.pts = frame->pts != AV_NOPTS_VALUE ? toMicroseconds(frame->pts, tb) : ist.nextPts;
        if (frame->sample_rate > 0)
            ist.nextPts =
                ist.pts + std::int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
        // At 256 the samples are left untouched. Otherwise the frame is made writable first, since
        // the decoder's buffers may be shared.
        if (s.audioVolume != 256) {
            if (avutil.av_frame_make_writable(frame) < 0)
                raise(QStringLiteral("Out of memory"));
            ApplyVolume(frame, s.audioVolume);
        }
        if (reachedStart(ist)) {
            if (!outputStage_)
                outputAudioFrame(ist, frame, ist.pts, syncTimes(ist));
            else
                toOutputStage([this, &ist, f = sharedFrame(frame), pts = ist.pts,
                               sync = syncTimes(ist)] { outputAudioFrame(ist, f.get(), pts, sync); });
        }
        avutil.av_frame_unref(frame);
    }
    return true;
}

void TCustomFFmpeg::outputAudioFrame(TInputStream& ist, AVFrame* frame, std::int64_t ptsUs,
                                     const TSyncTimes& sync)
{
    for (std::size_t k = 0; k < outputStreams_.size(); ++k) {
        TOutputStream& ost = *outputStreams_[k];
        if (ost.source == &ist && ost.encodingNeeded)
            doAudioOut(ost, ist, frame, syncTime(sync, k, ptsUs));
    }
    // Cleared after the first frame has been handed to the outputs.
    ist.atStart = false;
}

TCustomFFmpeg::TSyncTimes TCustomFFmpeg::syncTimes(const TInputStream& ist) const
{
    // Taken on the reading side when the frame is decoded and handed over with it: the
    // sync stream's time then, whichever stage the frame reaches it on.
    TSyncTimes times;
    // Without separate sync streams the list stays empty, and syncTime then returns each frame's
    // own time.
    if (!separateSync_)
        return times;
    times.reserve(outputStreams_.size());
    // One entry per output stream, in the same order as outputStreams_. An entry is unset where
    // the stream is not the source, or where it syncs to itself.
    for (auto& ost : outputStreams_)
        times.push_back(ost->source == &ist && ost->sync != &ist ? ost->sync->pts
                                                                 : AV_NOPTS_VALUE);
    return times;
}

std::int64_t TCustomFFmpeg::syncTime(const TSyncTimes& times, std::size_t k, std::int64_t own)
{
    return k < times.size() && times[k] != AV_NOPTS_VALUE ? times[k] : own;
}

bool TCustomFFmpeg::decodeSubtitle(TInputStream& ist, const AVPacket* packet)
{
    // Subtitle decoding holds nothing to drain, so the end only marks the stream.
    if (!packet) {
        ist.ended = true;
        return true;
    }
    // Owned by whichever stage writes it out.
    std::shared_ptr<AVSubtitle> subtitle(new AVSubtitle{}, [](AVSubtitle* p) {
        avcodec.avsubtitle_free(p);
        delete p;
    });
    int got = 0;
    // The decoder's API takes a non-const packet; the packet is only read here.
    if (avcodec.avcodec_decode_subtitle2(ist.decoder, subtitle.get(), &got,
                                         const_cast<AVPacket*>(packet)) < 0)
        return false;
    if (!got)
        return true;
    const std::int64_t pts = packet->pts != AV_NOPTS_VALUE
                                 ? toMicroseconds(packet->pts, ist.stream->time_base)
                                 : AV_NOPTS_VALUE;
    if (pts != AV_NOPTS_VALUE)
        ist.pts = pts;
    // Always goes through toOutputStage, which runs it at once when there are no stages. The
    // shared pointer keeps the subtitle alive until then.
    if (reachedStart(ist))
        toOutputStage([this, &ist, subtitle, pts] {
            for (auto& ost : outputStreams_)
                if (ost->source == &ist && ost->encodingNeeded)
                    doSubtitleOut(*ost, ist, subtitle.get(), pts);
        });
    return true;
}

// Writes one packet of a stream-copied output. Packets before the output start are dropped, and so
// are packets before the first key frame unless initial non-key frames are kept. Times are
// rescaled to the muxer's time base and moved back by the output start.
void TCustomFFmpeg::copyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* packet,
                               std::int64_t istPts)
{
    const TOptionState& s = OptionState();
    TMuxStream& mux = *ost.mux;
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE
                                  ? toMicroseconds(packet->pts, ist.stream->time_base)
                                  : istPts;
    if (outputStartTime_ != 0 && time < outputStartTime_)
        return;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (!mux.wroteKeyFrame && !key && !s.copyInitialNonKeyFrames)
        return;
    mux.wroteKeyFrame = mux.wroteKeyFrame || key;

    AVPacket* out = encoded_.get();
    if (avcodec.av_packet_ref(out, packet) < 0)
        raise(QStringLiteral("Out of memory"));
    const AVRational in = ist.stream->time_base;
    const AVRational tb = mux.stream->time_base;
    // Example: start 2 s in a 1/1000 base is 2000; pts 270000 in 1/90000 is 3000, so the output
    // pts is 1000. A packet with no dts takes the stream's time instead.
    const std::int64_t start = avutil.av_rescale_q(outputStartTime_, kMicroseconds, tb);
    out->pts = packet->pts != AV_NOPTS_VALUE ? avutil.av_rescale_q(packet->pts, in, tb) - start
                                             : AV_NOPTS_VALUE;
    out->dts = packet->dts != AV_NOPTS_VALUE
                   ? avutil.av_rescale_q(packet->dts, in, tb) - start
                   : avutil.av_rescale_q(istPts, kMicroseconds, tb) - start;
    out->duration = avutil.av_rescale_q(packet->duration, in, tb);
    out->stream_index = mux.stream->index;
    out->pos = -1;
    writePacket(ost, out);
    // Counts copied packets, which chooseInput compares against the frame limits.
    ++ost.frameNumber;
    if (mux.kind == AVMEDIA_TYPE_VIDEO)
        videoBytes_ += packet->size;
    else if (mux.kind == AVMEDIA_TYPE_AUDIO)
        audioBytes_ += packet->size;
}

// Ends one joined input and starts the next. Its decoders are drained into the encoders that carry
// on, the counters move to the next slot, and the next input is shifted in time to where the
// outputs have reached.
void TCustomFFmpeg::changeJoinedInput(int ended)
{
    // Drain what the decoders of the finished input still hold into the running encoders,
    // which carry on with the next input. The stages finish first: from here on the
    // worker works on the outputs itself.
    drainStages();
    for (auto& ist : inputStreams_) {
        if (ist->fileIndex != ended || !ist->decodingNeeded || ist->ended)
            continue;
        if (!outputPacket(*ist, nullptr))
            Log(llVerbose, QStringLiteral("Error while decoding stream #%1.%2 (%3)")
                             .arg(ist->fileIndex)
                             .arg(ist->streamIndex)
                             .arg(StreamKindName(ist->stream->codecpar->codec_type)));
        drainStages();
        for (auto& ost : outputStreams_)
            if (ost->source == ist.get() && ost->encodingNeeded)
                drainConverters(*ost, *ist);
        // The decoder is reset after draining so it accepts packets again.
        avcodec.avcodec_flush_buffers(ist->decoder);
    }
    const int next = ended + 1;
    joinInput_ = next;
    // Past the last input the transcode loop sees joinInput_ at the end and stops.
    if (next >= int(inputs_.size()))
        return;
    std::int64_t reached = 0;
    // The output streams are laid out slot after slot, streamsPerSlot_ each, so stream j of one
    // slot continues as stream j of the next.
    for (int j = 0; j < streamsPerSlot_; ++j) {
        TOutputStream& from = *outputStreams_[std::size_t(ended * streamsPerSlot_ + j)];
        TOutputStream& to = *outputStreams_[std::size_t(next * streamsPerSlot_ + j)];
        to.syncOpts = from.syncOpts;
        to.frameNumber = from.frameNumber;
        from.inReport = false;
        to.inReport = true;
        std::int64_t position = from.mux->positionUs;
        if (from.encodingNeeded)
            position =
                std::max(position, avutil.av_rescale_q(from.syncOpts, from.mux->encoder->time_base,
                                                       kMicroseconds));
        // The furthest point any stream has reached, by muxer position or by the encoder's next
        // time. Example: audio written to 10.00 s and video due at 10.04 s give 10.04 s, which is
        // added to the next input's offset.
        reached = std::max(reached, position);
    }
    inputs_[std::size_t(next)]->tsOffset += reached;
    openEncoders(next);
}

// Sends the end of stream to each open, unflushed encoder fed by this stream and writes what comes
// out.
void TCustomFFmpeg::flushEncoders(TInputStream& ist)
{
    for (auto& ost : outputStreams_) {
        if (ost->source != &ist || !ost->encodingNeeded || ost->mux->encoderFlushed)
            continue;
        TMuxStream& mux = *ost->mux;
        if (!mux.encoderOpen)
            continue;
        if (mux.kind == AVMEDIA_TYPE_AUDIO) {
            drainConverters(*ost, ist);
            encodeAudioFifo(*ost, true);
            // The mux stream is shared by the joined slots, so the flag keeps its encoder from
            // being flushed again through another slot's output stream.
            mux.encoderFlushed = true;
            encodeAudioFrame(*ost, nullptr);
        } else if (mux.kind == AVMEDIA_TYPE_VIDEO) {
            drainConverters(*ost, ist);
            mux.encoderFlushed = true;
            // A null frame puts the encoder into draining; receivePackets then collects what it
            // still holds.
            if (avcodec.avcodec_send_frame(mux.encoder.get(), nullptr) < 0)
                raise(QStringLiteral("Video encoding failed"));
            receivePackets(*ost, true, nullptr);
        }
    }
}

} // namespace zelvo
