/*
 * Burns one bitmap subtitle stream into video pictures. The constructor opens the file separately
 * and refuses a stream that is not a decodable bitmap subtitle stream. It then reads every packet
 * of that stream into a list sorted by time. Burn is called for each picture with its time in
 * microseconds: it decodes the packets due by then, drops subtitles that have ended, and blends
 * the ones on screen into the picture. A step back of more than a second starts decoding again
 * from the first packet.
 */
#include "bitmap_subtitle_burner.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/reopenable_file.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/subtitles/subtitle_blend.h"

#include <algorithm>
#include <climits>

namespace zelvo {

using namespace ff;

namespace {

// Packet times and durations are kept in microseconds.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// A step back in time larger than this decodes the stream again from its start.
constexpr std::int64_t kRestartStepUs = 1000000;

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

} // namespace

// Owns one decoded subtitle and frees it on destruction; start and end are in microseconds.
struct TBitmapSubtitleBurner::TShown {
    AVSubtitle subtitle{};
    std::int64_t start = 0;
    std::int64_t end = INT64_MAX; // until the next one when the stream gives no end
    ~TShown() { avcodec.avsubtitle_free(&subtitle); }
};

// Checks run in order, and the first failure's text is returned; an empty result means the stream
// can be burned.
QString TBitmapSubtitleBurner::Refusal(const AVFormatContext* input, int index)
{
    if (!input)
        return QStringLiteral("burnsubtitle: no input file is open");
    if (index < 0 || unsigned(index) >= input->nb_streams)
        return QStringLiteral("burnsubtitle: the input has no stream #0.%1 (it has %2 streams)")
            .arg(index)
            .arg(input->nb_streams);
    const AVCodecParameters* par = input->streams[index]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE)
        return QStringLiteral("burnsubtitle: stream #0.%1 is not a subtitle stream (it holds %2)")
            .arg(index)
            .arg(StreamKindName(par->codec_type).toLower());
    const QString codec = QString::fromUtf8(avcodec.avcodec_get_name(par->codec_id));
    const AVCodecDescriptor* descriptor = avcodec.avcodec_descriptor_get(par->codec_id);
    // Text subtitles are tested before bitmap ones so their message can point to the subtitles
    // filter.
    if (descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB))
        return QStringLiteral("burnsubtitle: stream #0.%1 holds text subtitles (%2); burn them "
                              "with the subtitles filter")
            .arg(index)
            .arg(codec);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_BITMAP_SUB))
        return QStringLiteral("burnsubtitle: stream #0.%1 holds no bitmap subtitles (%2)")
            .arg(index)
            .arg(codec);
    if (!avcodec.avcodec_find_decoder(par->codec_id))
        return QStringLiteral("burnsubtitle: no decoder for stream #0.%1 (%2)").arg(index).arg(codec);
    return {};
}

// Empty when the blend supports the picture's pixel format; otherwise the text names the format
// and a remedy.
QString TBitmapSubtitleBurner::FormatRefusal(int pixelFormat)
{
    if (CanBlendSubtitles(pixelFormat))
        return {};
    const char* name = avutil.av_get_pix_fmt_name(AVPixelFormat(pixelFormat));
    return QStringLiteral("burnsubtitle draws on 8-bit 4:2:0 pictures, not %1: add "
                          "format=yuv420p to the source filters")
        .arg(QString::fromUtf8(name ? name : "unknown"));
}

TBitmapSubtitleBurner::TBitmapSubtitleBurner(const QString& fileName, const AVInputFormat* format,
                                             int index, const AVIOInterruptCB& interrupt)
    : index_(index)
{
    // The file outlives the demuxer that reads through it (declared first, gone last).
    int error = 0;
    const std::unique_ptr<TReopenableFile> io = TReopenableFile::Open(fileName, error);
    if (!io)
        raise(ErrorText(QStringLiteral("burnsubtitle: ") + fileName, error));
    AllocatedFormatContextPtr allocated(avformat.avformat_alloc_context());
    if (!allocated)
        raise(QStringLiteral("Out of memory"));
    // With custom IO the demuxer reads through the reopenable file, and closing the input leaves
    // that file to its owner.
    allocated->pb = io->Context();
    allocated->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Lets a stop request interrupt the reads below.
    allocated->interrupt_callback = interrupt;
    AVDictionary* rawOptions = nullptr;
    RestrictToLocalFiles(&rawOptions);
    DictionaryPtr options(rawOptions);
    // The holder lets go first because the library frees the context on failure, so it is not
    // freed twice.
    AVFormatContext* raw = allocated.release();
    {
        // The options go out through a raw pointer; the library may replace the dictionary, and
        // ownership returns to options afterwards.
        AVDictionary* o = options.release();
        // On failure the library frees the context.
        const int opened = avformat.avformat_open_input(
            &raw, ToLocalLibraryName(fileName).constData(), format, &o);
        options.reset(o);
        if (opened < 0)
            raise(ErrorText(QStringLiteral("burnsubtitle: ") + fileName, opened));
    }
    const InputFormatContextPtr input(raw);
    int found;
    {
        // The lock is held only around stream probing and, below, opening the decoder.
        std::lock_guard lock(CodecLock());
        found = avformat.avformat_find_stream_info(raw, nullptr);
    }
    if (found < 0)
        raise(ErrorText(QStringLiteral("burnsubtitle: ") + fileName, found));
    const QString refusal = Refusal(raw, index);
    if (!refusal.isEmpty())
        raise(refusal);
    // Every other stream is discarded so the demuxer skips its packets.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const AVStream* stream = raw->streams[index];
    const AVCodec* codec = avcodec.avcodec_find_decoder(stream->codecpar->codec_id);
    decoder_.reset(avcodec.avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec.avcodec_parameters_to_context(decoder_.get(), stream->codecpar) < 0)
        raise(QStringLiteral("Out of memory"));
    // Lets the decoder read packet times in the stream's units.
    decoder_->pkt_timebase = stream->time_base;
    int opened;
    {
        std::lock_guard lock(CodecLock());
        opened = avcodec.avcodec_open2(decoder_.get(), codec, nullptr);
    }
    if (opened < 0)
        raise(ErrorText(QStringLiteral("burnsubtitle: cannot open the decoder of stream #0.%1")
                            .arg(index),
                        opened));

    // A read error ends the list where the file became unreadable, as the conversion
    // itself converts what is readable; a stop request ends it too.
    PacketPtr packet(avcodec.av_packet_alloc());
    if (!packet)
        raise(QStringLiteral("Out of memory"));
    while (avformat.av_read_frame(raw, packet.get()) >= 0) {
        // pts is used when present, else dts; packets of other streams or with neither time are
        // released and skipped.
        const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index != index || t == AV_NOPTS_VALUE) {
            avcodec.av_packet_unref(packet.get());
            continue;
        }
        TPacket kept;
        kept.pts = avutil.av_rescale_q(t, stream->time_base, kMicroseconds);
        kept.packet.reset(avcodec.av_packet_alloc());
        if (!kept.packet)
            raise(QStringLiteral("Out of memory"));
        // A duration of 0 means unknown; the end then comes from the display time or the next
        // subtitle.
        kept.duration = packet->duration > 0 ? avutil.av_rescale_q(packet->duration,
                                                                   stream->time_base, kMicroseconds)
                                             : 0;
        avcodec.av_packet_move_ref(kept.packet.get(), packet.get());
        packets_.push_back(std::move(kept));
    }
    // Stable, so packets with equal times keep their file order.
    std::stable_sort(packets_.begin(), packets_.end(),
                     [](const TPacket& a, const TPacket& b) { return a.pts < b.pts; });
}

TBitmapSubtitleBurner::~TBitmapSubtitleBurner() = default;

// Flushes the decoder and forgets what is shown, so decoding resumes from the first packet.
void TBitmapSubtitleBurner::restart()
{
    avcodec.avcodec_flush_buffers(decoder_.get());
    shown_.clear();
    next_ = 0;
}

// Decodes packets due by ownUs in order; next_ indexes the first one not yet decoded. Display
// times are offsets in milliseconds: pts 10,000,000 with start 0 and end 2500 shows from 10.0 s to
// 12.5 s. Failed or empty decodes are skipped.
void TBitmapSubtitleBurner::decodeUpTo(std::int64_t ownUs)
{
    while (next_ < packets_.size() && packets_[next_].pts <= ownUs) {
        const TPacket& p = packets_[next_++];
        auto shown = std::make_unique<TShown>();
        int got = 0;
        if (avcodec.avcodec_decode_subtitle2(decoder_.get(), &shown->subtitle, &got,
                                             p.packet.get()) < 0 ||
            !got)
            continue;
        const AVSubtitle& s = shown->subtitle;
        shown->start = p.pts + std::int64_t(s.start_display_time) * 1000;
        if (s.end_display_time != UINT32_MAX && s.end_display_time > s.start_display_time)
            shown->end = p.pts + std::int64_t(s.end_display_time) * 1000;
        else if (p.duration > 0)
            shown->end = p.pts + p.duration;
        // The stream shows one thing at a time: what it showed ends here (an empty one
        // only clears the screen).
        for (auto& earlier : shown_)
            earlier->end = std::min(earlier->end, shown->start);
        // A subtitle with no rectangles still ends the earlier ones but is not kept.
        if (s.num_rects > 0)
            shown_.push_back(std::move(shown));
    }
}

void TBitmapSubtitleBurner::Burn(AVFrame* picture, std::int64_t ownUs)
{
    if (!picture || ownUs == AV_NOPTS_VALUE)
        return;
    // Example: last time 5,000,000 and now 3,900,000 gives 4,900,000 < 5,000,000, so a restart.
    // Now 4,200,000 would continue without one.
    if (lastTime_ != INT64_MIN && ownUs + kRestartStepUs < lastTime_)
        restart();
    lastTime_ = ownUs;
    decodeUpTo(ownUs);
    // Only the front is popped; later entries that have ended are passed over by onScreen.
    while (!shown_.empty() && shown_.front()->end <= ownUs)
        shown_.pop_front();
    const auto onScreen = [ownUs](const std::unique_ptr<TShown>& s) {
        return s->start <= ownUs && ownUs < s->end;
    };
    // With nothing on screen the picture is left untouched and its format is not checked.
    if (std::none_of(shown_.begin(), shown_.end(), onScreen))
        return;
    const QString refusal = FormatRefusal(picture->format);
    if (!refusal.isEmpty())
        raise(refusal);
    // The decoder or an encoder may still hold the picture: a copy is drawn on then.
    if (avutil.av_frame_make_writable(picture) < 0)
        raise(QStringLiteral("Out of memory"));
    // Each on-screen subtitle is blended using the decoder's width and height as the subtitle's
    // canvas size.
    for (const auto& s : shown_)
        if (onScreen(s))
            BlendSubtitleRects(picture, s->subtitle, decoder_->width, decoder_->height, scratch_);
}

} // namespace zelvo
