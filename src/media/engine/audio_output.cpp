// Audio output of one encoded stream: conversion to the encoder's samples (resampling
// when rates or channel counts differ), audio sync, the FIFO and whole encoder frames.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/video_filter_chain.h"
#include "media/log/ff_logger.h"

#include <cmath>

namespace zelvo {
namespace {

using namespace ff;

// The microsecond time base; filtered video timestamps are rescaled into it before they reach
// doVideoOut.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Every failure in this file throws FFmpegException instead of returning an error code, so callers
// unwind.
[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// Used only to name formats in the conversion error; "unknown" stands in when the library has no
// name for the value.
QString sampleFormatName(int format)
{
    const char* name = avutil.av_get_sample_fmt_name(AVSampleFormat(format));
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

// A frame of the encoder's format holding at least `samples` samples.
AVFrame* audioBuffer(FramePtr& holder, const AVCodecContext* enc, int samples)
{
    // The held frame is reused while it is large enough and is reallocated only for a larger
    // request, which drops its contents. A new frame holds at least 4096 samples: a request for
    // 1152 allocates 4096, and a later request for 5000 allocates 5000.
    if (holder && holder->nb_samples >= samples)
        return holder.get();
    holder.reset(avutil.av_frame_alloc());
    if (!holder)
        raise(QStringLiteral("Out of memory in do_audio_out"));
    holder->format = enc->sample_fmt;
    holder->sample_rate = enc->sample_rate;
    holder->nb_samples = std::max(samples, 4096);
    if (avutil.av_channel_layout_copy(&holder->ch_layout, &enc->ch_layout) < 0 ||
        avutil.av_frame_get_buffer(holder.get(), 0) < 0)
        raise(QStringLiteral("Out of memory in do_audio_out"));
    return holder.get();
}

} // namespace

// Builds or keeps the resampler for this frame. Resampling is needed when the stream asks for it
// or when the rate or channel count differs from the encoder's. Plain conversion is needed when
// the sample format or layout differs. With neither, no resampler exists and doAudioOut passes the
// samples through unchanged.
void TCustomFFmpeg::prepareAudioConverter(TOutputStream& ost, const AVFrame* samples)
{
    const TOptionState& s = OptionState();
    const AVCodecContext* enc = ost.mux->encoder.get();
    const bool resample = ost.resampleNeeded || samples->sample_rate != enc->sample_rate ||
                          samples->ch_layout.nb_channels != enc->ch_layout.nb_channels;
    const bool convert =
        samples->format != enc->sample_fmt ||
        avutil.av_channel_layout_compare(&samples->ch_layout, &enc->ch_layout) != 0;
    // Only the input side is compared with what the kept resampler was built for. A match keeps
    // it, along with any compensation already set on it.
    if (ost.resampler && ost.resamplerRate == samples->sample_rate &&
        ost.resamplerFormat == samples->format &&
        avutil.av_channel_layout_compare(&ost.resamplerLayout, &samples->ch_layout) == 0)
        return;
    // Any old resampler is dropped before rebuilding, so a failure below leaves the stream with
    // none.
    ost.resampler.reset();
    if (!resample && !convert)
        return;

    SwrContext* raw = nullptr;
    // Encoder parameters come first as the output, then the frame's as the input. The result is
    // checked below so that options are set only on an allocated context.
    const int allocated = swresample.swr_alloc_set_opts2(
        &raw, const_cast<AVChannelLayout*>(&enc->ch_layout), enc->sample_fmt, enc->sample_rate,
        const_cast<AVChannelLayout*>(&samples->ch_layout), AVSampleFormat(samples->format),
        samples->sample_rate, 0, nullptr);
    // Owned at once, so the throws below free it.
    ResamplerPtr swr(raw);
    if (resample) {
        const AVSampleFormat in = AVSampleFormat(samples->format);
        if (in != AV_SAMPLE_FMT_S16 && in != AV_SAMPLE_FMT_S16P) {
            // The warning is logged at most once per stream, and only at verbose > 0.
            if (s.verbose > 0 && !ost.s16Warned)
                Log(llVerbose, QStringLiteral("Warning, using s16 intermediate sample format for "
                                            "resampling"));
            ost.s16Warned = true;
        }
        if (allocated >= 0) {
            // These options apply only to the resampling path; plain conversion keeps the library
            // defaults.
            avutil.av_opt_set_int(raw, "filter_size", 16, 0);
            avutil.av_opt_set_int(raw, "phase_shift", 10, 0);
            avutil.av_opt_set_int(raw, "linear_interp", 0, 0);
            avutil.av_opt_set_double(raw, "cutoff", 0.8, 0);
            avutil.av_opt_set_int(raw, "internal_sample_fmt", AV_SAMPLE_FMT_S16P, 0);
        }
        if (allocated < 0 || swresample.swr_init(raw) < 0)
            raise(QStringLiteral("Can not resample %1 channels @ %2 Hz to %3 channels @ %4 Hz")
                      .arg(samples->ch_layout.nb_channels)
                      .arg(samples->sample_rate)
                      .arg(enc->ch_layout.nb_channels)
                      .arg(enc->sample_rate));
    } else if (allocated < 0 || swresample.swr_init(raw) < 0) {
        raise(QStringLiteral("Cannot convert %1 sample format to %2 sample format")
                  .arg(sampleFormatName(samples->format), sampleFormatName(enc->sample_fmt)));
    }
    // Stored with the input's rate, format and layout for the reuse check on the next call.
    ost.resampler = std::move(swr);
    ost.resamplerRate = samples->sample_rate;
    ost.resamplerFormat = samples->format;
    // The old layout is released before copying, since a copy into a layout that is still set
    // would leak what it holds.
    avutil.av_channel_layout_uninit(&ost.resamplerLayout);
    avutil.av_channel_layout_copy(&ost.resamplerLayout, &samples->ch_layout);
}

// Converts one decoded frame, corrects its timing against syncUs by dropping samples or inserting
// silence, appends the result to the FIFO, and encodes whatever whole frames the FIFO then holds.
void TCustomFFmpeg::doAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* samples,
                               std::int64_t syncUs)
{
    const TOptionState& s = OptionState();
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    // Runs first so ost.resampler matches this frame before drift compensation may use it.
    prepareAudioConverter(ost, samples);

    // Samples already in the FIFO that have not yet been given a timestamp.
    const std::int64_t queued = avutil.av_audio_fifo_size(mux.fifo.get());
    // This frame's ideal position in encoder samples since the output start: 2,000,000 µs at 48000
    // Hz gives 96000.
    const double ideal = double(syncUs - outputStartTime_) / AV_TIME_BASE * enc->sample_rate;
    std::int64_t skip = 0;    // converted samples to drop at the front
    std::int64_t silence = 0; // samples of silence to insert in front
    if (s.audioSyncMethod) {
        // The gap between the ideal position and where output will actually continue (the next
        // timestamp plus the queued samples). Example: ideal 96000, syncOpts 95000, queued 900
        // gives delta 100, so 100 samples of silence at the stream's start.
        const double delta = ideal - double(ost.syncOpts) - double(queued);
        // Caps a correction to one frame's length in encoder samples: 1024 samples at 44100 Hz
        // into 48000 Hz gives about 1114.6.
        const double block = double(samples->nb_samples) * enc->sample_rate / samples->sample_rate;
        // Gaps of 50 samples or fewer are left alone.
        if (std::fabs(delta) > 50) {
            if (ist.atStart || std::fabs(delta) > s.audioDriftThreshold * enc->sample_rate) {
                if (delta < 0) {
                    skip = std::llround(std::min(-delta, block));
                    if (s.verbose > 2)
                        Log(llVerbose, QStringLiteral("discarding %1 audio samples").arg(skip));
                } else {
                    silence = std::llround(std::min(delta, block));
                    if (s.verbose > 2)
                        Log(llVerbose,
                            QStringLiteral("adding %1 audio samples of silence").arg(silence));
                }
            } else if (s.audioSyncMethod >= 2 && ost.resampler) {
                // Soft correction with a resampler: at most audioSyncMethod samples, spread over
                // one second of output samples.
                const int compensation =
                    std::clamp(int(std::lround(delta)), -s.audioSyncMethod, s.audioSyncMethod);
                swresample.swr_set_compensation(ost.resampler.get(), compensation,
                                                enc->sample_rate);
                if (s.verbose > 2)
                    Log(llVerbose, QString::asprintf("compensating audio timestamp drift:%f "
                                                   "compensation:%d in:%d",
                                                   delta, compensation, enc->sample_rate));
            }
        }
    } else {
        // Without sync, timestamps follow the input: the FIFO's front sample is placed so that
        // this frame starts exactly at ideal.
        ost.syncOpts = std::llround(ideal) - queued;
    }

    const std::uint8_t* const* data = samples->extended_data;
    int count = samples->nb_samples;
    if (ost.resampler) {
        // Upper bound of output for this input plus what the resampler buffers; a count over 2^24
        // is refused.
        const int capacity = swresample.swr_get_out_samples(ost.resampler.get(), count);
        if (capacity < 0 || capacity > (1 << 24))
            raise(QStringLiteral("Buffer sizes too large in do_audio_out"));
        AVFrame* buffer = audioBuffer(ost.audioBuffer, enc, capacity);
        // count becomes the converted sample count, which can differ from the input's.
        count = swresample.swr_convert(ost.resampler.get(), buffer->extended_data, capacity,
                                       const_cast<const std::uint8_t**>(samples->extended_data),
                                       samples->nb_samples);
        // Without exitOnError the frame is logged and dropped, and nothing is queued or encoded
        // for it.
        if (count < 0) {
            if (s.exitOnError)
                raise(QStringLiteral("av_audio_convert() failed"));
            Log(llError, QStringLiteral("av_audio_convert() failed"));
            return;
        }
        data = buffer->extended_data;
    }
    if (silence > 0) {
        // Silence uses its own buffer because the converted samples may sit in ost.audioBuffer. It
        // is written before them to fill the gap ahead of this frame.
        AVFrame* zeros = audioBuffer(silenceBuffer_, enc, int(silence));
        avutil.av_samples_set_silence(zeros->extended_data, 0, int(silence),
                                      enc->ch_layout.nb_channels, enc->sample_fmt);
        if (avutil.av_audio_fifo_write(mux.fifo.get(),
                                       reinterpret_cast<void**>(zeros->extended_data),
                                       int(silence)) < silence)
            raise(QStringLiteral("av_fifo_realloc2() failed"));
    }
    // If the skip covers the whole frame, nothing of it is written.
    skip = std::min<std::int64_t>(skip, count);
    if (count > skip) {
        // Dropping samples at the front: point past them in every plane.
        const bool planar = avutil.av_sample_fmt_is_planar(enc->sample_fmt);
        // A planar format steps one sample per plane, and a packed format steps over all channels:
        // S16 stereo packed has step 4, so skipping 10 samples moves 40 bytes.
        const int planes = planar ? enc->ch_layout.nb_channels : 1;
        const int step = avutil.av_get_bytes_per_sample(enc->sample_fmt) *
                         (planar ? 1 : enc->ch_layout.nb_channels);
        std::vector<void*> from(static_cast<std::size_t>(planes), nullptr);
        for (int p = 0; p < planes; ++p)
            from[std::size_t(p)] = const_cast<std::uint8_t*>(data[p]) + skip * step;
        if (avutil.av_audio_fifo_write(mux.fifo.get(), from.data(), int(count - skip)) <
            count - skip)
            raise(QStringLiteral("av_fifo_realloc2() failed"));
    }
    encodeAudioFifo(ost, false);
}

// Encodes from the FIFO. Fixed-size encoders get frame_size samples per frame, and on flush the
// remainder is padded. Variable-size encoders take everything queued at once. Example: frame_size
// 1024 with 2500 queued makes two frames and leaves 452; a flush sends those 452 plus 572 of
// silence.
void TCustomFFmpeg::encodeAudioFifo(TOutputStream& ost, bool flush)
{
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    AVAudioFifo* fifo = mux.fifo.get();
    const bool variable =
        enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int maxAudio = OptionState().maxAudioFrames;
    for (;;) {
        const int available = avutil.av_audio_fifo_size(fifo);
        // Reaching maxAudioFrames stops encoding and leaves the rest queued.
        if (available <= 0 || ost.frameNumber >= maxAudio)
            return;
        const int frameSize = variable ? available : enc->frame_size;
        if (!variable && available < frameSize && !flush)
            return;
        if (variable && flush)
            return; // everything was encoded as it came
        FramePtr frame(avutil.av_frame_alloc());
        if (!frame)
            raise(QStringLiteral("Out of memory in do_audio_out"));
        frame->nb_samples = frameSize;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            avutil.av_frame_get_buffer(frame.get(), 0) < 0)
            raise(QStringLiteral("Out of memory in do_audio_out"));
        const int read = avutil.av_audio_fifo_read(
            fifo, reinterpret_cast<void**>(frame->extended_data), std::min(frameSize, available));
        if (read < frameSize) // the last frame is padded with silence
            avutil.av_samples_set_silence(frame->extended_data, std::max(read, 0),
                                          frameSize - std::max(read, 0), enc->ch_layout.nb_channels,
                                          enc->sample_fmt);
        // Encoders need rising timestamps even when the input's jump back a little.
        if (mux.lastAudioEnd != AV_NOPTS_VALUE && ost.syncOpts < mux.lastAudioEnd)
            ost.syncOpts = mux.lastAudioEnd;
        frame->pts = ost.syncOpts;
        ost.syncOpts += frameSize;
        // Recorded so the clamp above keeps the next frame's timestamp from going back.
        mux.lastAudioEnd = ost.syncOpts;
        ++ost.frameNumber;
        encodeAudioFrame(ost, frame.get());
    }
}

// A send failure throws; a successful send is followed at once by collecting the encoder's
// packets.
void TCustomFFmpeg::encodeAudioFrame(TOutputStream& ost, AVFrame* frame)
{
    if (avcodec.avcodec_send_frame(ost.mux->encoder.get(), frame) < 0)
        raise(QStringLiteral("Audio encoding failed"));
    receivePackets(ost, false, nullptr);
}

// At end of input, empties the per-stream converters. Video: a null push ends the filter chain,
// and each remaining frame goes out with its filter time in µs (or the input's when it has none).
// Audio: the resampler's buffered samples are moved into the FIFO but are not encoded here. Either
// converter is then reset, so a second call does nothing.
void TCustomFFmpeg::drainConverters(TOutputStream& ost, TInputStream& ist)
{
    TMuxStream& mux = *ost.mux;
    if (mux.kind == AVMEDIA_TYPE_VIDEO && ost.filters) {
        // If the end cannot be pushed, the chain is kept and nothing is drained.
        if (ost.filters->Push(nullptr) < 0)
            return;
        while (ost.filters->Pull(filtered_.get()) >= 0) {
            const std::int64_t pts =
                filtered_->pts == AV_NOPTS_VALUE
                    ? ist.pts
                    : avutil.av_rescale_q(filtered_->pts, ost.filters->OutputTimeBase(),
                                          kMicroseconds);
            // The stages are drained: the sync stream's time can be read here.
            doVideoOut(ost, ist, filtered_.get(), ost.sync != &ist ? ost.sync->pts : pts);
            // filtered_ is reused for every pulled frame.
            avutil.av_frame_unref(filtered_.get());
        }
        ost.filters.reset();
    } else if (mux.kind == AVMEDIA_TYPE_AUDIO && ost.resampler) {
        const AVCodecContext* enc = mux.encoder.get();
        // With no new input, this reports how many samples the resampler still buffers.
        const int capacity = swresample.swr_get_out_samples(ost.resampler.get(), 0);
        if (capacity > 0) {
            AVFrame* buffer = audioBuffer(ost.audioBuffer, enc, capacity);
            const int count = swresample.swr_convert(ost.resampler.get(), buffer->extended_data,
                                                     capacity, nullptr, 0);
            if (count > 0)
                avutil.av_audio_fifo_write(mux.fifo.get(),
                                           reinterpret_cast<void**>(buffer->extended_data), count);
        }
        ost.resampler.reset();
    }
}

} // namespace zelvo
