// Preparation of a conversion, second half: stream copy and encoder set-up, two-pass
// log files, and opening the encoders and decoders.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/h264_levels.h"
#include "media/engine/video_filter_chain.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <QFile>

#include <climits>
#include <cstring>
#include <thread>

namespace zelvo {
namespace {

using namespace ff;

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// Time base of a copied stream: the codec's frame-based one when the container counts in
// finer steps than 1/1000 and finer than the codec does (a 1/90000 transport stream
// copied into a container that counts in frames); else the container's. The libraries
// keep ticks per frame to themselves: a codec time base of exactly half the frame
// duration is taken as two ticks per frame (H.264, MPEG-2), the only other count in use.
AVRational copyTimeBase(const AVStream* in)
{
    const AVRational stream = in->time_base;
    AVRational codec = avformat.av_stream_get_codec_timebase(in);
    if (codec.num <= 0 || codec.den <= 0 || stream.num <= 0 || stream.den <= 0)
        return stream;
    const AVRational rate = in->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 &&
        std::int64_t(codec.num) * 2 * rate.num == std::int64_t(codec.den) * rate.den)
        avutil.av_reduce(&codec.num, &codec.den, std::int64_t(codec.num) * 2, codec.den, INT_MAX);
    const double streamStep = av_q2d(stream);
    if (streamStep < 1.0 / 1000 && streamStep < av_q2d(codec))
        return codec;
    return stream;
}

// What a stream is about (its role, whom it serves), which a new file keeps; not how the
// old file stored it (a cover picture, thumbnails).
constexpr int kKeptDispositions =
    AV_DISPOSITION_DEFAULT | AV_DISPOSITION_DUB | AV_DISPOSITION_ORIGINAL |
    AV_DISPOSITION_COMMENT | AV_DISPOSITION_LYRICS | AV_DISPOSITION_KARAOKE |
    AV_DISPOSITION_FORCED | AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED |
    AV_DISPOSITION_CLEAN_EFFECTS | AV_DISPOSITION_NON_DIEGETIC | AV_DISPOSITION_CAPTIONS |
    AV_DISPOSITION_DESCRIPTIONS | AV_DISPOSITION_METADATA | AV_DISPOSITION_DEPENDENT;

QString streamName(const TOutputStream& ost)
{
    return QStringLiteral("#%1.%2 (%3)")
        .arg(ost.fileIndex)
        .arg(ost.streamIndex)
        .arg(StreamKindName(ost.mux->kind));
}

// DV has one sampling per frame size and rate (4:1:1 for NTSC), and the encoder takes
// only that one; its list of formats would otherwise give the PAL one to every size.
// Keeps the chosen format when it fits; true when it changed it.
bool ChooseDvPixelFormat(AVCodecContext* enc, int width, int height)
{
    if (!enc->codec || enc->codec->id != AV_CODEC_ID_DVVIDEO || !enc->codec->pix_fmts)
        return false;
    const AVRational rate = enc->framerate;
    auto fits = [&](AVPixelFormat f) {
        return avcodec.av_dv_codec_profile2(width, height, f, rate) != nullptr;
    };
    if (fits(enc->pix_fmt))
        return false;
    for (const AVPixelFormat* f = enc->codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (fits(*f)) {
            enc->pix_fmt = *f;
            return true;
        }
    }
    return false;
}

// A size the encoder's chroma sampling cannot hold (an odd width in 4:2:0) loses its last
// column or row instead of failing the job; the scaler makes the picture fit.
void FitToSubsampling(AVCodecContext* enc)
{
    const AVPixFmtDescriptor* d = avutil.av_pix_fmt_desc_get(enc->pix_fmt);
    if (!d || enc->width <= 0 || enc->height <= 0)
        return;
    const int w = (1 << d->log2_chroma_w) - 1;
    const int h = (1 << d->log2_chroma_h) - 1;
    if (enc->width > w)
        enc->width &= ~w;
    if (enc->height > h)
        enc->height &= ~h;
}

} // namespace

TOutputStream::TOutputStream() = default;

TOutputStream::~TOutputStream()
{
    if (ff::avutil.av_channel_layout_uninit)
        ff::avutil.av_channel_layout_uninit(&resamplerLayout);
}

void TCustomFFmpeg::prepare()
{
    const TOptionState& s = OptionState();
    // Deinterlacing runs through the filter library, which conversions load on demand:
    // without it the job would go on with interlaced pictures.
    if (s.deinterlace && !FFLoader().LoadLib(libAVFilter))
        raise(QStringLiteral("Error opening filters: ") + FFLoader().LastErrMsg());
    outputStartTime_ = s.startTime;
    makeInputStreams();
    makeOutputStreams();
    chooseSources();

    const AVOutputFormat* firstFormat = outputSlots_[0]->context->oformat;
    videoSync_ = s.videoSyncMethod;
    if (videoSync_ < 0 && (firstFormat->flags & AVFMT_VARIABLE_FPS))
        videoSync_ = 2; // automatic: variable rate where the format allows it

    std::vector<TMuxStream*> setUp;
    for (std::size_t k = 0; k < outputStreams_.size(); ++k) {
        TOutputStream& ost = *outputStreams_[k];
        TMuxStream& mux = *ost.mux;
        const bool first = std::find(setUp.begin(), setUp.end(), &mux) == setUp.end();
        if (first) {
            setUp.push_back(&mux);
            avutil.av_dict_copy(&mux.stream->metadata, ost.source->stream->metadata,
                                AV_DICT_DONT_OVERWRITE);
            mux.stream->disposition = ost.source->stream->disposition & kKeptDispositions;
        }
        if (mux.copy) {
            if (first)
                setUpCopy(ost);
            continue;
        }
        ost.encodingNeeded = true;
        ost.source->decodingNeeded = true;
        switch (mux.kind) {
        case AVMEDIA_TYPE_VIDEO: setUpVideoEncoding(ost); break;
        case AVMEDIA_TYPE_AUDIO: setUpAudioEncoding(ost); break;
        case AVMEDIA_TYPE_SUBTITLE: checkSubtitleEncoding(ost); break;
        default: raise(QStringLiteral("invalid codec_type of output stream"));
        }
        if (first)
            openPassLog(ost, int(k));
    }

    // Decoders first: a text subtitle encoder starts from its decoder's header.
    openDecoders();
    openEncoders(joinMode_ ? 0 : -1);

    for (auto& ist : inputStreams_) {
        const AVCodecParameters* par = ist->stream->codecpar;
        const AVRational rate = ist->stream->avg_frame_rate;
        ist->pts = par->codec_type == AVMEDIA_TYPE_VIDEO && par->video_delay && rate.num > 0
                       ? -std::int64_t(par->video_delay) * AV_TIME_BASE * rate.den / rate.num
                       : 0;
        ist->nextPts = AV_NOPTS_VALUE;
        ist->atStart = true;
    }

    copyMetadataAndChapters();
    openOutputFiles();
    writeHeaders();

    if (s.verbose >= 0)
        for (std::size_t i = 0; i < outputFiles_.size(); ++i)
            avformat.av_dump_format(outputFiles_[i]->context.get(), int(i),
                                    ToLibraryName(outputFiles_[i]->fileName).constData(), 1);
    logStreamMapping();
}

void TCustomFFmpeg::setUpCopy(TOutputStream& ost)
{
    TMuxStream& mux = *ost.mux;
    const AVStream* in = ost.source->stream;
    AVStream* out = mux.stream;
    const AVCodecParameters* ipar = in->codecpar;
    if (mux.kind == AVMEDIA_TYPE_VIDEO) {
        if (HasCustomHook())
            raise(QStringLiteral(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
        if (HasVideoHookModules())
            raise(QStringLiteral(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)"));
        if (PreviewFlags() != 0)
            raise(QStringLiteral(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
    } else if (mux.kind == AVMEDIA_TYPE_AUDIO && OptionState().audioVolume != 256) {
        raise(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
    }
    if (ipar->extradata_size < 0 || ipar->extradata_size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        raise(QStringLiteral("icodec.extradata_size is invalid (too large)"));

    const std::uint32_t pendingTag = out->codecpar->codec_tag;
    const AVRational sar = out->sample_aspect_ratio;
    if (avcodec.avcodec_parameters_copy(out->codecpar, ipar) < 0)
        raise(QStringLiteral("Cannot copy the codec parameters of stream #%1.%2")
                  .arg(ost.source->fileIndex)
                  .arg(ost.source->streamIndex));
    const AVOutputFormat* format = outputSlots_[ost.fileIndex]->context->oformat;
    std::uint32_t tag = pendingTag;
    if (!tag) {
        const AVCodecTag* const* tags = format->codec_tag;
        // Keep the source's tag only where the container accepts it for this codec.
        if (!tags || avformat.av_codec_get_id(tags, ipar->codec_tag) == ipar->codec_id ||
            !avformat.av_codec_get_tag(tags, ipar->codec_id))
            tag = ipar->codec_tag;
    }
    out->codecpar->codec_tag = tag;
    out->time_base = copyTimeBase(in);

    if (mux.kind == AVMEDIA_TYPE_VIDEO) {
        out->sample_aspect_ratio =
            in->sample_aspect_ratio.num ? in->sample_aspect_ratio : ipar->sample_aspect_ratio;
        if (!out->sample_aspect_ratio.num)
            out->sample_aspect_ratio = sar;
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
        // The pictures are not turned here, so players must still be told how to.
        std::size_t size = 0;
        if (const std::uint8_t* matrix =
                avformat.av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            if (std::uint8_t* copy =
                    avformat.av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size))
                std::memcpy(copy, matrix, size);
        }
    } else if (mux.kind == AVMEDIA_TYPE_AUDIO) {
        if ((ipar->block_align == 1 && ipar->codec_id == AV_CODEC_ID_MP3) ||
            ipar->codec_id == AV_CODEC_ID_AC3)
            out->codecpar->block_align = 0;
    }
}

void TCustomFFmpeg::setUpVideoEncoding(TOutputStream& ost)
{
    TMuxStream& mux = *ost.mux;
    const AVCodecContext* enc = mux.encoder.get();
    const AVCodecContext* dec = ost.source->decoder;
    if (dec->pix_fmt == AV_PIX_FMT_NONE)
        raise(QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
    // Every later stage sees the pictures as the source filters make them.
    TInputStream& ist = *ost.source;
    if (!ist.pictures) {
        ist.pictures = std::make_unique<TSourcePictures>(mux.sourceFilters, ist.stream->time_base);
        const AVRational sar = ist.stream->sample_aspect_ratio.num ? ist.stream->sample_aspect_ratio
                                                                   : dec->sample_aspect_ratio;
        ist.pictures->Configure({dec->width, dec->height, dec->pix_fmt,
                                 sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1}});
    }
    const TPictureGeometry& picture = ist.pictures->Geometry();
    // Joined inputs: the subtitles belong to the first one's pictures.
    if (mux.burnSubtitle >= 0 && ist.fileIndex == 0 && !ist.burner) {
        if (const QString refusal = TBitmapSubtitleBurner::FormatRefusal(picture.format);
            !refusal.isEmpty())
            raise(refusal);
        const TInputFile& input = *inputs_[0];
        ist.burner = std::make_unique<TBitmapSubtitleBurner>(
            input.fileName, input.context->iformat, mux.burnSubtitle,
            AVIOInterruptCB{&TCustomFFmpeg::interruptCallback, this});
    }
    const int inFormat = picture.format;
    ost.cropTop = mux.cropTop;
    ost.cropBottom = mux.cropBottom;
    ost.cropLeft = mux.cropLeft;
    ost.cropRight = mux.cropRight;
    ost.cropping = ost.cropTop || ost.cropBottom || ost.cropLeft || ost.cropRight;
    const int croppedWidth = picture.width - ost.cropLeft - ost.cropRight;
    const int croppedHeight = picture.height - ost.cropTop - ost.cropBottom;
    if (!mux.encoderOpen && mux.videoFilters.isEmpty()) {
        ChooseDvPixelFormat(mux.encoder.get(), enc->width, enc->height);
        FitToSubsampling(mux.encoder.get());
    }
    ost.resizing =
        croppedWidth != enc->width || croppedHeight != enc->height || inFormat != enc->pix_fmt;

    if (!mux.videoFilters.isEmpty()) {
        auto buildChain = [&] {
            TVideoFilterSettings settings;
            settings.inWidth = picture.width;
            settings.inHeight = picture.height;
            settings.inFormat = inFormat;
            settings.inAspect = picture.sar;
            settings.cropLeft = ost.cropLeft;
            settings.cropTop = ost.cropTop;
            settings.cropRight = ost.cropRight;
            settings.cropBottom = ost.cropBottom;
            settings.outWidth = enc->width;
            settings.outHeight = enc->height;
            settings.outFormat = enc->pix_fmt;
            settings.scalerFlags = GenericOptions().ScalerFlags();
            settings.userText = mux.videoFilters;
            ost.filters = std::make_unique<TVideoFilterChain>(settings);
        };
        buildChain();
        // The filters decide the size, and with it the sampling a DV frame needs.
        if (!mux.encoderOpen && ChooseDvPixelFormat(mux.encoder.get(), ost.filters->OutputWidth(),
                                                    ost.filters->OutputHeight()))
            buildChain();
        // The chain does the cropping and scaling; the encoder takes the size it delivers.
        ost.cropTop = ost.cropBottom = ost.cropLeft = ost.cropRight = 0;
        ost.cropping = false;
        ost.resizing = false;
        if (!mux.encoderOpen) {
            AVCodecContext* encoder = mux.encoder.get();
            encoder->width = ost.filters->OutputWidth();
            encoder->height = ost.filters->OutputHeight();
        }
        return;
    }
    if (!ost.resizing)
        return;
    ost.picture.reset(avutil.av_frame_alloc());
    if (!ost.picture)
        raise(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    ost.picture->format = enc->pix_fmt;
    ost.picture->width = enc->width;
    ost.picture->height = enc->height;
    if (avutil.av_frame_get_buffer(ost.picture.get(), 0) < 0)
        raise(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    ost.scaler = std::make_unique<TPictureScaler>(
        TScalerSize{croppedWidth, croppedHeight, inFormat},
        TScalerSize{enc->width, enc->height, enc->pix_fmt}, GenericOptions().ScalerFlags());
    ost.scalerWidth = picture.width;
    ost.scalerHeight = picture.height;
    ost.scalerFormat = inFormat;
}

void TCustomFFmpeg::checkSubtitleEncoding(TOutputStream& ost)
{
    // Text turns into text and pictures into pictures; nothing draws text or reads pictures.
    const AVCodecID from = ost.source->stream->codecpar->codec_id;
    const AVCodecID to = ost.mux->encoder->codec_id;
    const AVCodecDescriptor* in = avcodec.avcodec_descriptor_get(from);
    const AVCodecDescriptor* out = avcodec.avcodec_descriptor_get(to);
    if (!in || !out)
        return;
    const bool textIn = in->props & AV_CODEC_PROP_TEXT_SUB;
    const bool textOut = out->props & AV_CODEC_PROP_TEXT_SUB;
    const bool bitmapIn = in->props & AV_CODEC_PROP_BITMAP_SUB;
    const bool bitmapOut = out->props & AV_CODEC_PROP_BITMAP_SUB;
    if ((textIn && bitmapOut) || (bitmapIn && textOut))
        raise(QStringLiteral("Subtitle stream #%1.%2 (%3, %4) cannot be encoded as %5 (%6): "
                             "subtitles convert from text to text or from pictures to pictures")
                  .arg(ost.source->fileIndex)
                  .arg(ost.source->streamIndex)
                  .arg(QString::fromUtf8(avcodec.avcodec_get_name(from)),
                       textIn ? QStringLiteral("text") : QStringLiteral("pictures"),
                       QString::fromUtf8(avcodec.avcodec_get_name(to)),
                       textOut ? QStringLiteral("text") : QStringLiteral("pictures")));
}

void TCustomFFmpeg::setUpAudioEncoding(TOutputStream& ost)
{
    const AVCodecContext* enc = ost.mux->encoder.get();
    ost.resampleNeeded = ost.source->stream->codecpar->sample_rate != enc->sample_rate ||
                         OptionState().audioSyncMethod > 1;
}

void TCustomFFmpeg::openPassLog(TOutputStream& ost, int overallIndex)
{
    TMuxStream& mux = *ost.mux;
    AVCodecContext* enc = mux.encoder.get();
    if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        return;
    const QString prefix = OptionState().passLogFilePrefix.isEmpty()
                               ? QStringLiteral("ffmpeg2pass")
                               : OptionState().passLogFilePrefix;
    const QString name = (prefix + QStringLiteral("-%1.log").arg(overallIndex)).left(1023);
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        mux.passLog = std::fopen(ToLibraryName(name).constData(), "wb");
        if (!mux.passLog)
            raise(QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(name));
        return;
    }
    QFile log(name);
    if (!log.open(QIODevice::ReadOnly))
        raise(QStringLiteral("Cannot read file: Error reading log file \"%1\" for pass-2 encoding")
                  .arg(name));
    mux.pass2Stats = log.readAll();
    if (log.error() != QFileDevice::NoError)
        raise(QStringLiteral("Cannot read file: Error reading log file \"%1\" for pass-2 encoding")
                  .arg(name));
    enc->stats_in = mux.pass2Stats.data();
}

// A preset names the level its device reads; a larger picture or faster rate than that
// level allows would be refused by the very devices that read it, so the level rises to
// what the stream needs.
void TCustomFFmpeg::raiseH264Level(AVCodecContext* enc)
{
    if (enc->level <= 0)
        return; // the encoder picks one itself
    const AVRational rate = enc->framerate.num > 0 && enc->framerate.den > 0
                                ? enc->framerate
                                : AVRational{enc->time_base.den, enc->time_base.num};
    const double fps = rate.den > 0 ? double(rate.num) / rate.den : 0;
    const int needed = H264LevelFor(enc->width, enc->height, fps, enc->rc_max_rate / 1000.0);
    if (needed <= 0 || H264LevelRank(needed) <= H264LevelRank(enc->level))
        return;
    Log(llWarning, QStringLiteral("H.264 level %1 is too low for %2x%3 at %4 fps; using %5")
                       .arg(enc->level)
                       .arg(enc->width)
                       .arg(enc->height)
                       .arg(fps, 0, 'f', 2)
                       .arg(needed));
    enc->level = needed;
}

void TCustomFFmpeg::copySubtitleHeader(TOutputStream& ost)
{
    // Text encoders take their styles (ASS) from the header the decoder made.
    AVCodecContext* enc = ost.mux->encoder.get();
    const AVCodecContext* dec = ost.source->decoder;
    if (enc->subtitle_header || !dec || !dec->subtitle_header || dec->subtitle_header_size <= 0)
        return;
    auto* header =
        static_cast<std::uint8_t*>(avutil.av_mallocz(std::size_t(dec->subtitle_header_size) + 1));
    if (!header)
        raise(QStringLiteral("Out of memory"));
    std::memcpy(header, dec->subtitle_header, std::size_t(dec->subtitle_header_size));
    enc->subtitle_header = header; // freed with the encoder
    enc->subtitle_header_size = dec->subtitle_header_size;
}

void TCustomFFmpeg::openEncoder(TOutputStream& ost)
{
    TMuxStream& mux = *ost.mux;
    if (mux.encoderOpen)
        return;
    AVCodecContext* enc = mux.encoder.get();
    const AVCodec* codec =
        mux.encoderCodec ? mux.encoderCodec : avcodec.avcodec_find_encoder(enc->codec_id);
    QString error;
    if (!codec) {
        error = QStringLiteral("Encoder (codec id %1) not found for output stream %2")
                    .arg(int(enc->codec_id))
                    .arg(streamName(ost));
    } else {
        if (codec->id == AV_CODEC_ID_H264)
            raiseH264Level(enc);
        if (mux.kind == AVMEDIA_TYPE_SUBTITLE)
            copySubtitleHeader(ost);
        AVDictionary* options = mux.encoderOptions.release();
        int opened;
        {
            std::lock_guard lock(CodecLock());
            opened = avcodec.avcodec_open2(enc, codec, &options);
        }
        mux.encoderOptions.reset(options);
        if (opened < 0)
            error = QStringLiteral("Error while opening encoder for output stream %1 - maybe "
                                   "incorrect parameters such as bit_rate, rate, width or height. "
                                   "Please check error log message to find out more detail "
                                   "information.")
                        .arg(streamName(ost));
    }
    if (!error.isEmpty()) {
        logStreamMapping();
        Log(llError, error);
        raise(error);
    }
    mux.encoderOpen = true;
    for (const AVDictionaryEntry* e = nullptr;
         (e = avutil.av_dict_get(mux.encoderOptions.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
        Log(llWarning, QStringLiteral("Codec option %1=%2 is not used by encoder %3")
                           .arg(QString::fromUtf8(e->key), QString::fromUtf8(e->value),
                                QString::fromUtf8(codec->name)));

    AVStream* st = mux.stream;
    avcodec.avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    if (mux.kind == AVMEDIA_TYPE_VIDEO) {
        st->avg_frame_rate = enc->framerate;
        st->r_frame_rate = enc->framerate;
    }
    headerBytes_ += enc->extradata_size;
    if (mux.kind == AVMEDIA_TYPE_AUDIO && !mux.fifo) {
        mux.fifo.reset(
            avutil.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
        if (!mux.fifo)
            raise(QStringLiteral("av_fifo_alloc fail"));
    }
}

void TCustomFFmpeg::openEncoders(int slot)
{
    for (auto& ost : outputStreams_)
        if (ost->encodingNeeded && (slot < 0 || ost->fileIndex == slot))
            openEncoder(*ost);
}

void TCustomFFmpeg::openDecoders()
{
    // On up to three cores a frame-threaded decoder mostly competes with the encoder and
    // the loop's other stages for the same cores; it pays for itself only on large
    // pictures. Measured on two cores: one decoding thread converts a 720p H.264 source
    // 5-10 % faster, a 2160p one 12 % slower. The choice depends on the source alone, so
    // both loop layouts decode alike; the pictures themselves are the same either way.
    const bool fewCores = std::thread::hardware_concurrency() <= 3;
    for (auto& ist : inputStreams_) {
        if (!ist->decodingNeeded || ist->decoderOpen)
            continue;
        const TInputFile& file = *inputs_[ist->fileIndex];
        const AVCodecParameters* par = ist->stream->codecpar;
        const AVCodec* codec = file.forcedDecoders[ist->streamIndex]
                                   ? file.forcedDecoders[ist->streamIndex]
                                   : avcodec.avcodec_find_decoder(par->codec_id);
        const QString name = QStringLiteral("#%1.%2 (%3)")
                                 .arg(ist->fileIndex)
                                 .arg(ist->streamIndex)
                                 .arg(StreamKindName(par->codec_type));
        if (!codec)
            raise(QStringLiteral("Decoder (codec id %1) not found for input stream %2")
                      .arg(int(par->codec_id))
                      .arg(name));
        if (fewCores && par->codec_type == AVMEDIA_TYPE_VIDEO &&
            std::int64_t(par->width) * par->height <= 1280 * 720)
            ist->decoder->thread_count = 1;
        int opened;
        {
            std::lock_guard lock(CodecLock());
            opened = avcodec.avcodec_open2(ist->decoder, codec, nullptr);
        }
        if (opened < 0)
            raise(QStringLiteral("Error while opening decoder for input stream %1").arg(name));
        ist->decoderOpen = true;
    }
}

} // namespace zelvo
