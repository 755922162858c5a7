/*
 * Builds synthetic media files through the libraries' encoders and reads files back for the tests.
 * MakeMedia opens one encoder per requested kind through a shared lambda and writes all subtitle
 * cues first. It then interleaves video and audio frames by comparing their next timestamps, and
 * finally flushes each encoder through drain, which rescales packet times and adds the recipe's
 * start shift. WriteWav and ReadWavSamples write a RIFF file and scan its chunks. ProbeFile reads
 * every packet to gather per-stream times and gaps, and decodeVideo hands each decoded picture of
 * the first video stream to DecodePictures or DecodeLuma.
 */
#include "engine_media_support.h"

#include "media/engine/av_holders.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>

namespace zelvo::test {

using namespace ff;

namespace {

// Per-stream encoding state shared by MakeMedia and drain: the muxer stream, the encoder context,
// and the two timestamp counters.
struct Encoder {
    AVStream* stream = nullptr;
    CodecContextPtr context;
    std::int64_t next = 0;  // next pts in the encoder's time base
    std::int64_t shift = 0; // added to every packet time, stream time base
};

// Writes every packet the encoder has ready. EAGAIN (the encoder needs more input) and EOF (it is
// fully flushed) both count as success, so the same call serves after each frame and after the
// final flush.
QString drain(AVFormatContext* out, Encoder& e, AVPacket* packet)
{
    for (;;) {
        const int r = avcodec.avcodec_receive_packet(e.context.get(), packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return {};
        if (r < 0)
            return QStringLiteral("encoding failed");
        // Packets come out in the encoder's time base and must be converted before the shift is
        // added, because shift is in stream units and avformat_write_header may have changed the
        // stream time base.
        avcodec.av_packet_rescale_ts(packet, e.context->time_base, e.stream->time_base);
        // Only timestamps that are set get shifted, so AV_NOPTS_VALUE stays recognisable.
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += e.shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += e.shift;
        packet->stream_index = e.stream->index;
        // av_interleaved_write_frame takes over the packet's payload and leaves the packet blank,
        // so the same packet can be received into on the next pass.
        if (avformat.av_interleaved_write_frame(out, packet) < 0)
            return QStringLiteral("writing failed");
    }
}

// With a non-negative luma the picture is flat. Otherwise it is a diagonal ramp that shifts 3
// levels per frame index and wraps with & 0xff; for example, x=2, y=1, index=4 gives 8+1+12=21.
void fillPicture(AVFrame* f, int index, int luma)
{
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            f->data[0][y * f->linesize[0] + x] =
                std::uint8_t(luma >= 0 ? luma : (x * 4 + y + index * 3) & 0xff);
    // In YUV420P both chroma planes are half size in each direction. Filling them with 128 makes
    // the picture colourless.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < f->height / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 128, std::size_t(f->width / 2));
}

// Fills every channel with the same 440 Hz sine at half amplitude. It starts from sample number
// first, so consecutive frames continue the wave without a jump. It covers 16-bit, 32-bit and
// float samples, packed or planar; any other format leaves the buffer as allocated.
void fillTone(AVFrame* f, std::int64_t first)
{
    const auto format = AVSampleFormat(f->format);
    const bool planar = avutil.av_sample_fmt_is_planar(format);
    const int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; ++i) {
        // At 22050 Hz one period is about 50.1 samples, so the first peak of 0.5 falls near sample
        // 12.5.
        const double v = 0.5 * std::sin(2 * M_PI * 440 * double(first + i) / f->sample_rate);
        for (int c = 0; c < channels; ++c) {
            // Planar formats keep one plane per channel, indexed by sample. Packed formats
            // interleave the channels in plane 0; for example, stereo sample 3, channel 1 is
            // element 7.
            const int plane = planar ? c : 0;
            const int index = planar ? i : i * channels + c;
            switch (format) {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                // Because v stays within ±0.5, the scaled value uses at most half of the integer
                // range and cannot overflow.
                reinterpret_cast<std::int16_t*>(f->data[plane])[index] = std::int16_t(v * 32767);
                break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                reinterpret_cast<std::int32_t*>(f->data[plane])[index] =
                    std::int32_t(v * 2147483647.0);
                break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                reinterpret_cast<float*>(f->data[plane])[index] = float(v);
                break;
            default: break;
            }
        }
    }
}

// One DVD subtitle: index 0 transparent, index 1 opaque white.
QString writeCue(AVFormatContext* out, Encoder& e, const TBitmapCue& cue, AVPacket* packet)
{
    // Every pixel of the box uses palette index 1, so the whole rectangle has one colour.
    std::vector<std::uint8_t> indexes(std::size_t(cue.width) * std::size_t(cue.height), 1);
    std::uint32_t palette[4] = {0x00000000u, 0xffffffffu, 0xff000000u, 0xff808080u};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = cue.x;
    rect.y = cue.y;
    rect.w = cue.width;
    rect.h = cue.height;
    rect.nb_colors = 4;
    rect.data[0] = indexes.data();
    rect.linesize[0] = cue.width;
    // Both indexes and palette are locals, so they only need to outlive the
    // avcodec_encode_subtitle call below.
    rect.data[1] = reinterpret_cast<std::uint8_t*>(palette);
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle subtitle{};
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    // AVSubtitle.pts is in AV_TIME_BASE units, while end_display_time is in milliseconds after
    // pts. A cue from 0.5 to 1.25 s gives pts 500000 and 750.
    subtitle.pts = std::llround(cue.start * AV_TIME_BASE);
    subtitle.end_display_time = std::uint32_t(std::llround((cue.end - cue.start) * 1000));
    // The encoder writes into a fixed 1 MiB buffer and returns the number of bytes used; zero or
    // less counts as failure.
    std::vector<std::uint8_t> buffer(1 << 20);
    const int size = avcodec.avcodec_encode_subtitle(e.context.get(), buffer.data(),
                                                     int(buffer.size()), &subtitle);
    // av_new_packet gives the packet a fresh payload of exactly size bytes, relying on the
    // previous write having left the packet blank.
    if (size <= 0 || avcodec.av_new_packet(packet, size) < 0)
        return QStringLiteral("subtitle encoding failed");
    std::memcpy(packet->data, buffer.data(), std::size_t(size));
    const AVRational ms{1, 1000};
    // The cue start is rescaled from milliseconds into the stream base; for example, 0.5 s becomes
    // 500 ms, which is 45000 in a 1/90000 base. Unlike drain, no start shift is added here.
    packet->pts = packet->dts = avutil.av_rescale_q(std::llround(cue.start * 1000), ms,
                                                    e.stream->time_base);
    packet->duration =
        avutil.av_rescale_q(std::llround((cue.end - cue.start) * 1000), ms, e.stream->time_base);
    packet->stream_index = e.stream->index;
    if (avformat.av_interleaved_write_frame(out, packet) < 0)
        return QStringLiteral("writing a subtitle failed");
    return {};
}

} // namespace

QString MakeMedia(const QString& path, const TMediaRecipe& settings)
{
    const QByteArray name = path.toUtf8();
    AVFormatContext* raw = nullptr;
    // No format is passed, so the container is chosen from the file name.
    if (avformat.avformat_alloc_output_context2(&raw, nullptr, nullptr, name.constData()) < 0)
        return QStringLiteral("no container for ") + path;
    AllocatedFormatContextPtr out(raw);
    // For containers that want codec headers out of band, each encoder gets
    // AV_CODEC_FLAG_GLOBAL_HEADER before avcodec_open2, because the flag only takes effect at open
    // time.
    const bool globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;

    Encoder video, audio;
    // Opens one encoder: it finds the encoder by name, lets configure fill the context, opens it,
    // and adds a stream that copies the context's parameters and time base. The copy must come
    // after avcodec_open2, which fills in the extradata and the frame size.
    auto open = [&](Encoder& e, const char* codecName, auto configure) -> QString {
        const AVCodec* codec = avcodec.avcodec_find_encoder_by_name(codecName);
        if (!codec)
            return QStringLiteral("no encoder ") + QString::fromUtf8(codecName);
        e.context.reset(avcodec.avcodec_alloc_context3(codec));
        configure(e.context.get(), codec);
        if (globalHeader)
            e.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec.avcodec_open2(e.context.get(), codec, nullptr) < 0)
            return QStringLiteral("cannot open ") + QString::fromUtf8(codecName);
        e.stream = avformat.avformat_new_stream(out.get(), nullptr);
        avcodec.avcodec_parameters_from_context(e.stream->codecpar, e.context.get());
        // This is only the starting value: the muxer may replace it when the header is written,
        // which is why drain and writeCue rescale instead of assuming the two are equal.
        e.stream->time_base = e.context->time_base;
        return {};
    };
    if (settings.videoCodec) {
        const QString error =
            open(video, settings.videoCodec, [&](AVCodecContext* c, const AVCodec*) {
                c->width = settings.width;
                c->height = settings.height;
                c->pix_fmt = AV_PIX_FMT_YUV420P;
                // The time base is the inverse of the frame rate, so a frame's pts counts frames:
                // at 10 fps the base is 1/10 and frame 7 has pts 7.
                c->time_base = {settings.frameRate.den, settings.frameRate.num};
                c->framerate = settings.frameRate;
                // A keyframe every 10 frames and no B-frames, with fixed quantiser 5 instead of a
                // bitrate.
                c->gop_size = 10;
                c->max_b_frames = 0;
                c->flags |= AV_CODEC_FLAG_QSCALE;
                c->global_quality = FF_QP2LAMBDA * 5;
            });
        if (!error.isEmpty())
            return error;
        video.stream->avg_frame_rate = settings.frameRate;
    }
    if (settings.audioCodec) {
        const QString error =
            open(audio, settings.audioCodec, [&](AVCodecContext* c, const AVCodec* codec) {
                c->sample_rate = settings.sampleRate;
                // Uses the first format the encoder lists, or S16 when it lists none. fillTone
                // writes only the S16, S32 and float families.
                c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
                avutil.av_channel_layout_default(&c->ch_layout, settings.channels);
                // One tick per sample, so audio pts counts samples.
                c->time_base = {1, settings.sampleRate};
                c->bit_rate = 64000;
            });
        if (!error.isEmpty())
            return error;
    }
    Encoder subtitles;
    if (!settings.cues.empty()) {
        const QString error =
            open(subtitles, "dvdsub", [&](AVCodecContext* c, const AVCodec*) {
                c->width = settings.width;
                c->height = settings.height;
                c->time_base = {1, 1000};
            });
        if (!error.isEmpty())
            return error;
    }
    // The file is created only after every encoder has opened, so an unknown or failing encoder
    // leaves no file behind.
    if (avformat.avio_open2(&out->pb, name.constData(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
        return QStringLiteral("cannot create ") + path;
    if (avformat.avformat_write_header(out.get(), nullptr) < 0) {
        avformat.avio_closep(&out->pb);
        return QStringLiteral("cannot write the header");
    }
    // The shift is computed after the header, once the stream time bases are final. A start of 1.5
    // s gives 15 ticks in a 1/10 base and 33075 in a 1/22050 base.
    for (Encoder* e : {&video, &audio})
        if (e->stream)
            e->shift = std::llround(settings.start * e->stream->time_base.den /
                                    e->stream->time_base.num);

    // One packet and one frame are reused for every write below.
    PacketPtr packet(avcodec.av_packet_alloc());
    FramePtr frame(avutil.av_frame_alloc());
    // The muxer interleaves the subtitles with the pictures written after them.
    for (const TBitmapCue& cue : settings.cues) {
        const QString error = writeCue(out.get(), subtitles, cue, packet.get());
        if (!error.isEmpty()) {
            avformat.avio_closep(&out->pb);
            return error;
        }
    }
    // For example, 2.5 s at 10/1 gives 25 frames, and 0.5 s at 30000/1001 rounds 14.985 up to 15.
    const std::int64_t videoFrames =
        settings.videoCodec
            ? std::llround(settings.seconds * settings.frameRate.num / settings.frameRate.den)
            : 0;
    const std::int64_t audioSamples =
        settings.audioCodec ? std::llround(settings.seconds * settings.sampleRate) : 0;
    QString error;
    // Each pass encodes one frame of whichever stream's next time is earlier, and video wins ties.
    // For example, at 10 fps and 22050 Hz with 1152-sample frames, video frame 1 (0.1 s) goes
    // before audio sample 2304 (about 0.104 s).
    while (error.isEmpty() && (video.next < videoFrames || audio.next < audioSamples)) {
        const bool videoNext = video.next < videoFrames &&
                               (audio.next >= audioSamples ||
                                avutil.av_compare_ts(video.next, video.context->time_base,
                                                     audio.next, audio.context->time_base) <= 0);
        Encoder& e = videoNext ? video : audio;
        // Clears the previous frame's buffers and fields so av_frame_get_buffer allocates for the
        // new kind and size.
        avutil.av_frame_unref(frame.get());
        if (videoNext) {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = settings.width;
            frame->height = settings.height;
            avutil.av_frame_get_buffer(frame.get(), 0);
            fillPicture(frame.get(), int(e.next), settings.luma);
            frame->pts = e.next++;
        } else {
            // Variable-size encoders (frame_size 0 or 1) take 1024 samples at a time, and the last
            // frame is cut to what is left. For example, 22050 samples end with 22050 - 21*1024 =
            // 546.
            const int size = e.context->frame_size > 1 ? e.context->frame_size : 1024;
            frame->format = e.context->sample_fmt;
            frame->sample_rate = e.context->sample_rate;
            frame->nb_samples = int(std::min<std::int64_t>(size, audioSamples - e.next));
            if (e.context->frame_size > 1)
                frame->nb_samples = size; // fixed-size encoders: the tail is a full frame
            avutil.av_channel_layout_copy(&frame->ch_layout, &e.context->ch_layout);
            avutil.av_frame_get_buffer(frame.get(), 0);
            fillTone(frame.get(), e.next);
            frame->pts = e.next;
            // next grows by the samples actually sent, so with a fixed frame size it can pass
            // audioSamples, which ends the audio side of the loop.
            e.next += frame->nb_samples;
        }
        // Each frame is sent and drained at once, and any failure stops the loop through error.
        if (avcodec.avcodec_send_frame(e.context.get(), frame.get()) < 0)
            error = QStringLiteral("encoding failed");
        else
            error = drain(out.get(), e, packet.get());
    }
    // A null frame puts an open encoder into draining mode, and drain then writes its remaining
    // packets up to EOF. Kinds that were never opened have no context and are skipped, as is
    // everything after an error.
    for (Encoder* e : {&video, &audio}) {
        if (!e->context || !error.isEmpty())
            continue;
        avcodec.avcodec_send_frame(e->context.get(), nullptr);
        error = drain(out.get(), *e, packet.get());
    }
    if (error.isEmpty() && avformat.av_write_trailer(out.get()) < 0)
        error = QStringLiteral("cannot write the trailer");
    // The I/O handle is closed on success and on error alike.
    avformat.avio_closep(&out->pb);
    return error;
}

// Writes a 44-byte header followed by the raw samples. The RIFF size is 36 plus the data bytes, so
// 1000 samples give 2000 data bytes and a RIFF size of 2036. The fmt chunk declares format 1, one
// channel, byte rate rate*2, block align 2 and 16 bits.
bool WriteWav(const QString& path, const std::vector<std::int16_t>& samples, int sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Each helper yields the value's bytes in host order.
    auto u32 = [](std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    QByteArray header = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                        u32(std::uint32_t(sampleRate)) + u32(std::uint32_t(sampleRate) * 2) +
                        u16(2) + u16(16) + "data" + u32(bytes);
    file.write(header);
    file.write(reinterpret_cast<const char*>(samples.data()), qint64(bytes));
    return true;
}

// Walks the chunks after the 12-byte RIFF header until it finds "data". The fmt chunk is not
// checked, so the data bytes are read as 16-bit samples whatever it declares.
std::vector<std::int16_t> ReadWavSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    qsizetype at = 12; // after "RIFF" size "WAVE"
    while (at + 8 <= all.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, all.constData() + at + 4, 4);
        if (all.mid(at, 4) == "data") {
            // The count is clamped to the bytes actually present. A declared size of 2000 with
            // only 1001 bytes left yields 500 samples.
            const qsizetype count = std::min<qsizetype>(size, all.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
            std::memcpy(samples.data(), all.constData() + at + 8, std::size_t(count) * 2);
            return samples;
        }
        // Odd-sized chunks carry a pad byte: a 13-byte chunk at offset 12 moves the cursor to
        // 12+8+13+1 = 34.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Returns the first stream of that media type in file order, or null when there is none. The
// pointer is valid only while streams is unchanged.
const TProbedStream* TProbedFile::first(int kind) const
{
    for (const TProbedStream& s : streams)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

// Leaves opened false and streams empty when the file cannot be opened or its stream info cannot
// be found. Otherwise it records each stream's parameters, then reads every packet to count them
// and gather their times.
TProbedFile ProbeFile(const QString& path)
{
    TProbedFile result;
    AVFormatContext* raw = nullptr;
    if (avformat.avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return result;
    InputFormatContextPtr in(raw);
    if (avformat.avformat_find_stream_info(raw, nullptr) < 0)
        return result;
    result.opened = true;
    result.format = QString::fromUtf8(raw->iformat->name);
    // A container that does not know its duration gives 0.
    result.duration = raw->duration == AV_NOPTS_VALUE ? 0 : double(raw->duration) / AV_TIME_BASE;
    std::vector<double> last(raw->nb_streams, std::numeric_limits<double>::quiet_NaN());
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVCodecParameters* par = raw->streams[i]->codecpar;
        TProbedStream s;
        s.kind = par->codec_type;
        s.codec = QString::fromUtf8(avcodec.avcodec_get_name(par->codec_id));
        s.width = par->width;
        s.height = par->height;
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        s.timeBase = raw->streams[i]->time_base;
        // start begins at infinity so the first timed packet sets it through min. Streams that get
        // no timed packet are reset to 0 below.
        s.start = std::numeric_limits<double>::infinity();
        result.streams.push_back(s);
    }
    PacketPtr packet(avcodec.av_packet_alloc());
    std::vector<std::vector<double>> times(raw->nb_streams);
    while (avformat.av_read_frame(raw, packet.get()) >= 0) {
        const AVStream* st = raw->streams[packet->stream_index];
        TProbedStream& s = result.streams[std::size_t(packet->stream_index)];
        ++s.packets;
        // pts is preferred, with dts as the fallback. A packet with neither is counted but not
        // timed.
        const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (t != AV_NOPTS_VALUE) {
            const double seconds = double(t) * av_q2d(st->time_base);
            // The end includes the packet's duration: pts 40 in a 1/10 base with duration 1 spans
            // 4.0 to 4.1 s.
            const double end = seconds + double(packet->duration) * av_q2d(st->time_base);
            times[std::size_t(packet->stream_index)].push_back(seconds);
            s.start = std::min(s.start, seconds);
            s.end = std::max(s.end, end);
        }
        avcodec.av_packet_unref(packet.get());
    }
    // Times are sorted first because packets arrive in decode order, and with reordering their pts
    // are not ascending. For example, times 0, 0.1 and 0.3 give a maxGap of 0.2.
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        for (std::size_t k = 1; k < times[i].size(); ++k)
            result.streams[i].maxGap =
                std::max(result.streams[i].maxGap, times[i][k] - times[i][k - 1]);
        if (times[i].empty())
            result.streams[i].start = 0;
    }
    return result;
}

namespace {

// Calls `take` with every decoded picture of the first video stream and its time in seconds.
template <typename Take> void decodeVideo(const QString& path, Take take)
{
    AVFormatContext* raw = nullptr;
    if (avformat.avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return;
    InputFormatContextPtr in(raw);
    avformat.avformat_find_stream_info(raw, nullptr);
    int index = -1;
    // The index < 0 condition stops the search at the first video stream.
    for (unsigned i = 0; i < raw->nb_streams && index < 0; ++i)
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = int(i);
    if (index < 0)
        return;
    const AVStream* st = raw->streams[index];
    const AVCodec* codec = avcodec.avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr dec(avcodec.avcodec_alloc_context3(codec));
    avcodec.avcodec_parameters_to_context(dec.get(), st->codecpar);
    // With the packet time base set, the decoder's best_effort_timestamp comes out in stream
    // units.
    dec->pkt_timebase = st->time_base;
    if (avcodec.avcodec_open2(dec.get(), codec, nullptr) < 0)
        return;
    PacketPtr packet(avcodec.av_packet_alloc());
    FramePtr frame(avutil.av_frame_alloc());
    // Takes every frame the decoder has ready. It stops at EAGAIN after a packet, or at EOF after
    // the flush.
    auto receive = [&] {
        while (avcodec.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // For example, a timestamp of 3 in a 1/10 base is 0.3 s.
            take(*frame, double(frame->best_effort_timestamp) * av_q2d(st->time_base));
            avutil.av_frame_unref(frame.get());
        }
    };
    while (avformat.av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec.avcodec_send_packet(dec.get(), packet.get());
            receive();
        }
        avcodec.av_packet_unref(packet.get());
    }
    // The null packet flushes the decoder so the pictures it still holds are delivered too.
    avcodec.avcodec_send_packet(dec.get(), nullptr);
    receive();
}

} // namespace

// Averages the luma plane only, reading rows through linesize so padding bytes are left out; a
// flat 30 picture averages 30.
std::vector<TDecodedPicture> DecodePictures(const QString& path)
{
    std::vector<TDecodedPicture> pictures;
    decodeVideo(path, [&](const AVFrame& f, double time) {
        double sum = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                sum += f.data[0][y * f.linesize[0] + x];
        pictures.push_back({time, sum / (double(f.width) * f.height)});
    });
    return pictures;
}

// Copies each row into a tightly packed buffer of width bytes per row, dropping the padding that
// linesize may add.
std::vector<TLumaPicture> DecodeLuma(const QString& path)
{
    std::vector<TLumaPicture> pictures;
    decodeVideo(path, [&](const AVFrame& f, double time) {
        TLumaPicture p{time, f.width, f.height, {}};
        p.luma.resize(std::size_t(f.width) * std::size_t(f.height));
        for (int y = 0; y < f.height; ++y)
            std::memcpy(p.luma.data() + std::size_t(y) * std::size_t(f.width),
                        f.data[0] + std::ptrdiff_t(y) * f.linesize[0], std::size_t(f.width));
        pictures.push_back(std::move(p));
    });
    return pictures;
}

// Clamps the rectangle to the picture, so parts outside it are ignored, and an empty or fully
// outside rectangle gives 0. On a 64x48 picture, (60, 0, 70, 2) averages the 4x2 pixels of columns
// 60 to 63.
double TLumaPicture::Mean(int x0, int y0, int x1, int y1) const
{
    double sum = 0;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x, ++n)
            sum += luma[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    return n ? sum / n : 0;
}

} // namespace zelvo::test
