/*
 * Opens a file independently of any conversion, picks its video stream and fills `timing` with the
 * source frame rate and the output frame rate. The output rate is the requested rate, parsed and
 * snapped to the encoder's list. It also records when the first picture appears relative to the
 * conversion's start, found by seeking, decoding that one stream and taking the first decoded
 * timestamp at or after the start. Every failure fills `error` and returns false, and the holders
 * release the context, decoder, packet and frame on each path.
 */
#include "picture_timing.h"

#include "media/engine/av_holders.h"
#include "media/engine/encoder_lookup.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <mutex>

namespace zelvo {

using namespace ff;

bool MeasurePictureTiming(const QString& fileName, const QString& format, int streamIndex,
                          std::int64_t startUs, const QString& outputRate, const QString& encoder,
                          TPictureTiming& timing, QString& error)
{
    const AVInputFormat* forced = nullptr;
    if (!format.isEmpty() &&
        !(forced = avformat.av_find_input_format(format.toUtf8().constData()))) {
        error = QStringLiteral("Unknown input format: \"%1\"").arg(format);
        return false;
    }
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    RestrictToLocalFiles(&options);
    const int opened = avformat.avformat_open_input(&raw, ToLocalLibraryName(fileName).constData(),
                                                    forced, &options);
    avutil.av_dict_free(&options);
    if (opened < 0) {
        error = ErrorText(fileName, opened);
        return false;
    }
    InputFormatContextPtr context(raw);
    int found;
    {
        // Stream probing and decoder opening run under CodecLock, so they never overlap with other
        // code that holds the same lock.
        std::lock_guard lock(CodecLock());
        found = avformat.avformat_find_stream_info(raw, nullptr);
    }
    if (found < 0) {
        error = ErrorText(fileName, found);
        return false;
    }
    // A given index is used only when it names a video stream; otherwise the libraries pick the
    // best video stream.
    const int index =
        streamIndex >= 0 && unsigned(streamIndex) < raw->nb_streams &&
                raw->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            ? streamIndex
            : avformat.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = fileName + QStringLiteral(": no video stream");
        return false;
    }
    AVStream* st = raw->streams[index];
    // r_frame_rate is preferred, and avg_frame_rate stands in when it is unset.
    const AVRational source = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
    if (source.num <= 0 || source.den <= 0) {
        error = fileName + QStringLiteral(": the video's frame rate is unknown");
        return false;
    }
    timing.sourceRateNum = source.num;
    timing.sourceRateDen = source.den;
    AVRational out = source;
    // The output rate starts as the source rate, and a text such as "25" or "30000/1001" replaces
    // it.
    if (!outputRate.isEmpty() &&
        avutil.av_parse_video_rate(&out, outputRate.toUtf8().constData()) < 0) {
        error = QStringLiteral("Incorrect frame rate");
        return false;
    }
    if (const AVCodec* codec = encoder.isEmpty() ? nullptr : FindEncoderByName(encoder);
        codec && codec->supported_framerates)
        out = codec->supported_framerates[avutil.av_find_nearest_q_idx(
            out, codec->supported_framerates)];
    timing.outputRateNum = out.num;
    timing.outputRateDen = out.den;

    // The conversion's own start: the time line counts from the start time after the
    // file's own start, and a start time seeks to the key picture before it.
    std::int64_t target = startUs;
    // Worked example: a file that starts at 1.4 s, with a start time of 10 s, gives a target of
    // 11400000 microseconds.
    if (raw->start_time != AV_NOPTS_VALUE)
        target += raw->start_time;
    const bool seeked = startUs != 0;
    if (seeked)
        avformat.av_seek_frame(raw, -1, target, AVSEEK_FLAG_BACKWARD);
    // The other streams are discarded, so reading only returns packets of the chosen stream.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (int(i) != index)
            raw->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* decoderCodec = avcodec.avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr decoder(avcodec.avcodec_alloc_context3(decoderCodec));
    if (!decoderCodec || !decoder ||
        avcodec.avcodec_parameters_to_context(decoder.get(), st->codecpar) < 0) {
        error = fileName + QStringLiteral(": no decoder for its video");
        return false;
    }
    decoder->pkt_timebase = st->time_base;
    decoder->thread_count = 1;
    {
        std::lock_guard lock(CodecLock());
        if (avcodec.avcodec_open2(decoder.get(), decoderCodec, nullptr) < 0) {
            error = fileName + QStringLiteral(": its video decoder does not open");
            return false;
        }
    }
    PacketPtr packet(avcodec.av_packet_alloc());
    FramePtr frame(avutil.av_frame_alloc());
    if (!packet || !frame) {
        error = QStringLiteral("Out of memory");
        return false;
    }
    bool ended = false;
    while (true) {
        if (!ended) {
            const int read = avformat.av_read_frame(raw, packet.get());
            if (read < 0) {
                ended = true;
                // At the end of the file a null packet puts the decoder into draining, so the
                // pictures it still holds come out.
                avcodec.avcodec_send_packet(decoder.get(), nullptr);
            } else {
                if (packet->stream_index == index)
                    avcodec.avcodec_send_packet(decoder.get(), packet.get());
                avcodec.av_packet_unref(packet.get());
            }
        }
        for (;;) {
            const int received = avcodec.avcodec_receive_frame(decoder.get(), frame.get());
            // Before the end, a failed receive means the decoder wants more input; after the end,
            // it means the decoder ran dry without a usable picture.
            if (received < 0) {
                if (ended) {
                    error = fileName + QStringLiteral(": no picture after the start time");
                    return false;
                }
                break;
            }
            const std::int64_t best = frame->best_effort_timestamp;
            avutil.av_frame_unref(frame.get());
            if (best == AV_NOPTS_VALUE)
                continue;
            const std::int64_t pts =
                avutil.av_rescale_q(best, st->time_base, {1, AV_TIME_BASE}) - target;
            // After a seek, pictures before the target come from the key picture ahead of it and
            // are skipped. Without a seek, the first timed picture counts even if it lies before
            // the file's start.
            if (seeked && pts < 0)
                continue;
            timing.firstPictureUs = pts;
            return true;
        }
    }
}

} // namespace zelvo
