// The streams of an output: created from the pending option state when the output is
// opened, or by "newvideo", "newaudio" and "newsubtitle".

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace zelvo {
namespace {

using namespace ff;

// Every failure in these helpers leaves through an FFmpegException that carries the given text, so
// the function never returns.
[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// "start,end,q" entries separated by "/"; q of 0 or less is a quality factor of -q/100.
void applyRcOverride(AVCodecContext* enc, const QString& text)
{
    // Empty pieces, such as those from a trailing or doubled '/', are dropped. So
    // "0,99,5//100,199,-50" gives two entries, and an empty text sets no override at all.
    const QStringList entries = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return;
    // The array goes to the context before any entry is parsed, so a raise on a later bad entry
    // leaves nothing for this function to free.
    auto* overrides =
        static_cast<RcOverride*>(avutil.av_mallocz(sizeof(RcOverride) * entries.size()));
    if (!overrides)
        raise(QStringLiteral("error parsing rc_override"));
    // The codec context frees the array with itself.
    enc->rc_override = overrides;
    enc->rc_override_count = int(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QStringList parts = entries[i].split(QLatin1Char(','));
        bool ok[3] = {false, false, false};
        int values[3] = {};
        // Each entry needs exactly three integers. More or fewer parts, or a part that does not
        // parse (such as "0,x,5"), raise; the bound on k keeps the reads inside a short list.
        for (int k = 0; k < 3 && k < parts.size(); ++k)
            values[k] = parts[k].trimmed().toInt(&ok[k]);
        if (parts.size() != 3 || !ok[0] || !ok[1] || !ok[2])
            raise(QStringLiteral("error parsing rc_override"));
        overrides[i].start_frame = values[0];
        overrides[i].end_frame = values[1];
        // Worked example: "0,99,5" gives frames 0 to 99 at qscale 5 with factor 1.0, while
        // "100,199,-50" gives qscale 0 with factor 0.5.
        if (values[2] > 0) {
            overrides[i].qscale = values[2];
            overrides[i].quality_factor = 1.0f;
        } else {
            overrides[i].qscale = 0;
            overrides[i].quality_factor = -values[2] / 100.0f;
        }
    }
}

// Copies the 64 coefficients of the option into a buffer from the libraries' allocator; the caller
// stores it in a matrix field of the codec context.
std::uint16_t* copyMatrix(const TQuantMatrix& matrix)
{
    auto* copy = static_cast<std::uint16_t*>(avutil.av_malloc(sizeof(std::uint16_t) * 64));
    if (!copy)
        raise(QStringLiteral("Cannot allocate the quantizer matrix"));
    std::memcpy(copy, matrix.data(), sizeof(std::uint16_t) * 64);
    return copy;
}

// Walks a list that ends at the `end` value and reports whether any element meets `pred`; a null
// list counts as empty.
template <typename T, typename Pred> bool listContains(const T* list, T end, Pred pred)
{
    for (; list && *list != end; ++list)
        if (pred(*list))
            return true;
    return false;
}

} // namespace

// Adds a stream to the output's format context and a matching TMuxStream to `file.streams`. The
// returned reference stays valid when the vector grows, since each element is held by a
// unique_ptr.
TMuxStream& TCustomFFmpeg::newMuxStream(TOutputFile& file, int kind,
                                        const TStreamKindOptions& options)
{
    TOptionState& s = OptionState();
    if (file.streams.size() >= std::size_t(MAX_STREAMS))
        raise(QStringLiteral("Too many streams in one output, at most %1").arg(MAX_STREAMS));
    AVStream* st = avformat.avformat_new_stream(file.context.get(), nullptr);
    if (!st)
        raise(QStringLiteral("Could not alloc stream"));
    // A stored id of 0 keeps the id the format context gave the new stream.
    if (s.streamIds[st->index])
        st->id = s.streamIds[st->index];
    st->codecpar->codec_type = AVMediaType(kind);
    st->codecpar->codec_tag = options.tag;
    auto mux = std::make_unique<TMuxStream>();
    mux->stream = st;
    mux->kind = kind;
    mux->copy = options.streamCopy;
    mux->bitstreamFilters = options.bitstreamFilters;
    file.streams.push_back(std::move(mux));
    return *file.streams.back();
}

// Sets up the encoder context of a stream that is not copied and stores it in `mux.encoder`. A
// named codec must be found as an encoder of the stream's kind, or its lookup error is raised, and
// only then is `mux.encoderCodec` set. Without a name, the format's guess for the output file name
// picks the id, and the codec can stay null, in which case the context gets only the id.
const AVCodec* TCustomFFmpeg::chooseEncoder(TOutputFile& file, TMuxStream& mux,
                                            const TStreamKindOptions& options)
{
    const AVOutputFormat* format = file.context->oformat;
    const AVCodec* codec = nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!options.codecName.isEmpty()) {
        codec = findCodec(options.codecName, mux.kind, true);
        if (!codec)
            raise(lastErrMsg_);
        mux.encoderCodec = codec;
        id = codec->id;
    } else {
        id = avformat.av_guess_codec(format, nullptr, ToLibraryName(file.fileName).constData(),
                                     nullptr, AVMediaType(mux.kind));
        codec = avcodec.avcodec_find_encoder(id);
    }
    CodecContextPtr enc(avcodec.avcodec_alloc_context3(codec));
    if (!enc)
        raise(QStringLiteral("avcodec_alloc_context3 failed"));
    enc->codec_type = AVMediaType(mux.kind);
    enc->codec_id = id;
    AVDictionary* privateOptions = nullptr;
    // ApplyCodecOptions may fill `privateOptions`; ownership of that dictionary passes to
    // `mux.encoderOptions` at once, so it is released with the stream.
    GenericOptions().ApplyCodecOptions(mux.kind, enc.get(), &privateOptions);
    mux.encoderOptions.reset(privateOptions);
    enc->thread_count = 0; // the libraries pick the number of threads
    enc->codec_tag = options.tag;
    if (format->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    mux.encoder = std::move(enc);
    return codec;
}

// Returns an empty text when no burn is asked for (a negative index) or when the burn can run, and
// otherwise the reason it cannot. Only the first input's format context is checked, or null when
// there is no input.
QString TCustomFFmpeg::burnRefusal() const
{
    const TOptionState& s = OptionState();
    if (s.burnSubtitle < 0)
        return {};
    if (s.video.streamCopy)
        return QStringLiteral("burnsubtitle: the video is copied, so there are no pictures to "
                              "draw on; encode it instead");
    return TBitmapSubtitleBurner::Refusal(inputs_.empty() ? nullptr : inputs_[0]->context.get(),
                                          s.burnSubtitle);
}

void TCustomFFmpeg::newVideoStream(TOutputFile& file)
{
    TOptionState& s = OptionState();
    // The refusal is checked before newMuxStream, so a refused burn adds no stream to the output.
    if (const QString refusal = burnRefusal(); !refusal.isEmpty())
        raise(refusal);
    TMuxStream& mux = newMuxStream(file, AVMEDIA_TYPE_VIDEO, s.video);
    // newMuxStream has already copied the bitstream filters, and clearing them here keeps the next
    // video stream from inheriting them.
    s.video.bitstreamFilters.clear();
    const int w = s.frameWidth;
    const int h = s.frameHeight;
    // The display aspect becomes a sample aspect when scaled by height over width: 16/9 at 720x576
    // gives 1.778 * 576 / 720 = 1.422. Without a size the ratio is taken against 4:3. av_d2q keeps
    // numerator and denominator at most 255.
    const double sar = w > 0 && h > 0 ? s.frameAspectRatio * h / w : s.frameAspectRatio * 3 / 4;
    const AVRational aspect = avutil.av_d2q(sar, 255);
    mux.stream->sample_aspect_ratio = aspect;

    if (!mux.copy) {
        const AVCodec* codec = chooseEncoder(file, mux, s.video);
        AVCodecContext* enc = mux.encoder.get();
        // globalHeaders is a bit set. Bit 0 forces the global header, any other nonzero value
        // without it removes the flag the format may have set, and bit 1 adds local headers. So 1
        // is global only, 2 is local only, 3 is both, and 0 keeps the format's choice.
        if (s.globalHeaders & 1)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        else if (s.globalHeaders != 0)
            enc->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
        if (s.globalHeaders & 2)
            enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

        // Without a valid rate the stream runs at 25 pictures a second. An encoder with a fixed
        // list gets its nearest listed rate unless forceFps is set. The time base is the inverse
        // of the rate, so 30000/1001 gives a tick of 1001/30000.
        AVRational rate = s.frameRate.num > 0 && s.frameRate.den > 0
                              ? AVRational{s.frameRate.num, s.frameRate.den}
                              : AVRational{25, 1};
        if (codec && codec->supported_framerates && !s.forceFps)
            rate = codec->supported_framerates[avutil.av_find_nearest_q_idx(
                rate, codec->supported_framerates)];
        enc->framerate = rate;
        enc->time_base = {rate.den, rate.num};
        enc->width = w;
        enc->height = h;
        enc->sample_aspect_ratio = aspect;

        // A format the encoder does not list, including -1 when none was asked for, falls back to
        // the encoder's first listed format. An encoder without a list gets yuv420p when no format
        // was given.
        int format = s.pixelFormat;
        if (codec && codec->pix_fmts) {
            bool listed = listContains(codec->pix_fmts, AV_PIX_FMT_NONE,
                                       [format](AVPixelFormat f) { return f == format; });
            // MJPEG takes limited-range YUV only with unofficial strictness.
            if (codec->id == AV_CODEC_ID_MJPEG &&
                enc->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL &&
                (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P ||
                 format == AV_PIX_FMT_YUV444P))
                listed = false;
            if (!listed)
                format = codec->pix_fmts[0];
        } else if (format < 0) {
            format = AV_PIX_FMT_YUV420P;
        }
        enc->pix_fmt = AVPixelFormat(format);

        if (s.intraOnly)
            enc->gop_size = 0;
        // Fixed quality: FF_QP2LAMBDA turns the scale into lambda units, so a scale of 2 becomes 2
        // * 118 = 236.
        if (s.videoQScale > 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = int(FF_QP2LAMBDA * s.videoQScale);
        }
        if (s.intraMatrix)
            enc->intra_matrix = copyMatrix(*s.intraMatrix);
        if (s.interMatrix)
            enc->inter_matrix = copyMatrix(*s.interMatrix);
        applyRcOverride(enc, s.rcOverride);
        // A zero occupancy is set to three quarters of the buffer, so a buffer of 1000000 starts
        // at 750000.
        if (!enc->rc_initial_buffer_occupancy)
            enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
        // The option counts bits of precision and the field counts them above 8: 8 gives 0, 10
        // gives 2.
        enc->intra_dc_precision = s.intraDcPrecision - 8;
        if (s.doPsnr)
            enc->flags |= AV_CODEC_FLAG_PSNR;
        if (s.pass == 1)
            enc->flags |= AV_CODEC_FLAG_PASS1;
        else if (s.pass == 2)
            enc->flags |= AV_CODEC_FLAG_PASS2;
        // The filter settings are copied into each stream, so later changes to the option state
        // only affect streams made after them.
        mux.videoFilters = s.videoFilters;
        mux.sourceFilters = s.sourceFilters;
        mux.burnSubtitle = s.burnSubtitle;
        // With deinterlacing, bwdif runs ahead of any source filters, and the trailing comma joins
        // it to a chain that is already there.
        if (s.deinterlace)
            mux.sourceFilters.prepend(s.sourceFilters.isEmpty()
                                          ? QStringLiteral("bwdif=mode=send_frame:parity=auto:deint=all")
                                          : QStringLiteral("bwdif=mode=send_frame:parity=auto:deint=all,"));
        mux.cropTop = s.cropTop;
        mux.cropBottom = s.cropBottom;
        mux.cropLeft = s.cropLeft;
        mux.cropRight = s.cropRight;
    }
    // Copied streams get the language tag too, since it goes into the stream's metadata and not
    // into the encoder.
    if (!s.video.language.isEmpty())
        avutil.av_dict_set(&mux.stream->metadata, "language", s.video.language.toUtf8().constData(),
                           0);
    // These per-stream choices return to their defaults so the next video stream starts fresh; the
    // rest of the option state, such as frame size and rate, carries over.
    s.video.disable = false;
    s.video.codecName.clear();
    s.video.streamCopy = false;
    s.pixelFormat = -1;
}

void TCustomFFmpeg::newAudioStream(TOutputFile& file)
{
    TOptionState& s = OptionState();
    TMuxStream& mux = newMuxStream(file, AVMEDIA_TYPE_AUDIO, s.audio);
    // As for video, the filters already copied into the stream are cleared so the next audio
    // stream does not inherit them.
    s.audio.bitstreamFilters.clear();
    if (!mux.copy) {
        const AVCodec* codec = chooseEncoder(file, mux, s.audio);
        AVCodecContext* enc = mux.encoder.get();
        // Only a scale above -99999 turns on fixed quality; the lambda value is derived as for
        // video.
        if (s.audioQScale > -99999.0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = int(FF_QP2LAMBDA * s.audioQScale);
        }
        // Without a channel count the stream is stereo.
        const int channels = s.audioChannels > 0 ? s.audioChannels : 2;
        avutil.av_channel_layout_uninit(&enc->ch_layout);
        // A source that only counts its channels (PCM in Matroska) gets the usual layout:
        // encoders refuse one they cannot place.
        if (inputChannelLayout_.nb_channels == channels &&
            inputChannelLayout_.order != AV_CHANNEL_ORDER_UNSPEC)
            avutil.av_channel_layout_copy(&enc->ch_layout, &inputChannelLayout_);
        else
            avutil.av_channel_layout_default(&enc->ch_layout, channels);
        if (codec && codec->ch_layouts) {
            // Encoders refuse layouts they do not list: take a listed one of the same size.
            const AVChannelLayout* chosen = nullptr;
            // The list ends at a layout with zero channels. An exact match keeps the current
            // layout (chosen is cleared and the search stops). Otherwise the first listed layout
            // with the same channel count replaces it, and when none has that count the current
            // layout stays. An unlisted two-channel layout against mono, stereo and 5.1 becomes
            // stereo.
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
                if (avutil.av_channel_layout_compare(l, &enc->ch_layout) == 0) {
                    chosen = nullptr;
                    break;
                }
                if (!chosen && l->nb_channels == channels)
                    chosen = l;
            }
            if (chosen) {
                avutil.av_channel_layout_uninit(&enc->ch_layout);
                avutil.av_channel_layout_copy(&enc->ch_layout, chosen);
            }
        }

        // As for video: an unlisted or unset format takes the encoder's first one, and an encoder
        // without a list gets signed 16-bit samples when no format was given.
        int format = s.sampleFormat;
        if (codec && codec->sample_fmts) {
            if (!listContains(codec->sample_fmts, AV_SAMPLE_FMT_NONE,
                              [format](AVSampleFormat f) { return f == format; }))
                format = codec->sample_fmts[0];
        } else if (format < 0) {
            format = AV_SAMPLE_FMT_S16;
        }
        enc->sample_fmt = AVSampleFormat(format);

        int rate = s.audioSampleRate;
        // The list ends at 0. The nearest listed rate wins, and on a tie the earlier one wins,
        // because only a strictly smaller distance replaces it. A request of 44100 against 48000
        // and 32000 picks 48000 (3900 away against 12100) and logs a warning.
        if (codec && codec->supported_samplerates) {
            int best = codec->supported_samplerates[0];
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (std::abs(*r - rate) < std::abs(best - rate))
                    best = *r;
            if (best != rate) {
                Log(llWarning,
                    QStringLiteral(
                        "Requested sampling rate unsupported using closest supported (%1)")
                        .arg(best));
                rate = best;
            }
        }
        enc->sample_rate = rate;
        // The encoder's time base ticks once per sample.
        enc->time_base = {1, rate};
    }
    if (!s.audio.language.isEmpty())
        avutil.av_dict_set(&mux.stream->metadata, "language", s.audio.language.toUtf8().constData(),
                           0);
    s.audio.disable = false;
    s.audio.codecName.clear();
    s.audio.streamCopy = false;
}

void TCustomFFmpeg::newSubtitleStream(TOutputFile& file)
{
    TOptionState& s = OptionState();
    TMuxStream& mux = newMuxStream(file, AVMEDIA_TYPE_SUBTITLE, s.subtitle);
    s.subtitle.bitstreamFilters.clear();
    if (!mux.copy) {
        chooseEncoder(file, mux, s.subtitle);
        // Subtitle encoders get a microsecond time base; the codec that chooseEncoder returns is
        // not needed here.
        mux.encoder->time_base = {1, AV_TIME_BASE};
    }
    if (!s.subtitle.language.isEmpty())
        avutil.av_dict_set(&mux.stream->metadata, "language",
                           s.subtitle.language.toUtf8().constData(), 0);
    // Per-stream choices return to their defaults for the next subtitle stream.
    s.subtitle.disable = false;
    s.subtitle.codecName.clear();
    s.subtitle.streamCopy = false;
}

} // namespace zelvo
