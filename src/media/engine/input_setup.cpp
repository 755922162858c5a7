// Opening the inputs of a task, and the codec lookup shared with the outputs.

#include "custom_ffmpeg.h"

#include "media/engine/encoder_lookup.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <thread>

namespace zelvo {
namespace {

using namespace ff;

// Turns a message into an FFmpegException; used where the task cannot go on, while recoverable
// input errors go through fail and return false.
[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// Sets a demuxer option when the forced format has it: the raw formats take their
// picture and sample layout from the option state this way.
void setFormatParameter(const AVInputFormat* format, AVDictionary** options, const char* name,
                        const QByteArray& value)
{
    // Without a forced format there is no private option class to search, and an empty value (such
    // as an unset TV standard) sets nothing.
    if (!format || !format->priv_class || value.isEmpty())
        return;
    const AVClass* cls = format->priv_class;
    // AV_OPT_SEARCH_FAKE_OBJ searches the class itself, so no demuxer instance is needed, and
    // options the format lacks never enter the dictionary.
    if (avutil.av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
        avutil.av_dict_set(options, name, value.constData(), 0);
}

// Both parts must be positive: 0/0 is the libraries' unset rate, and a zero denominator would
// divide by zero when the rate becomes a number.
bool validRate(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

} // namespace

// Stores the message for the caller and returns false, so a failing step can end with `return
// fail(...)`.
bool TCustomFFmpeg::fail(const QString& message)
{
    lastErrMsg_ = message;
    return false;
}

void TCustomFFmpeg::Log(TLogLevel level, const QString& text)
{
    FFLogger().Log(this, level, text);
}

// Looks an encoder up through FindEncoderByName or a decoder by its library name, checks that its
// media type equals kind, and refuses an experimental codec unless the generic codec options for
// that kind allow it. Each refusal sets the error text and returns null.
const AVCodec* TCustomFFmpeg::findCodec(const QString& name, int kind, bool encoder)
{
    const char* role = encoder ? "encoder" : "decoder";
    const AVCodec* codec = encoder ? FindEncoderByName(name)
                                   : avcodec.avcodec_find_decoder_by_name(name.toUtf8().constData());
    if (!codec) {
        fail(QStringLiteral("Unknown %1 '%2'").arg(QLatin1String(role), name));
        return nullptr;
    }
    if (codec->type != kind) {
        fail(QStringLiteral("Invalid %1 type '%2'").arg(QLatin1String(role), name));
        return nullptr;
    }
    const int strict = GenericOptions().CodecContext(kind)->strict_std_compliance;
    // Example: a strict_std_compliance above FF_COMPLIANCE_EXPERIMENTAL refuses the codec;
    // "-strict experimental" lowers it to that level and lets the codec through.
    if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
        QString message = QStringLiteral("%1 '%2' is experimental and might produce bad "
                                         "results.\r\nAdd '-strict experimental' if you want to "
                                         "use it.")
                              .arg(QLatin1String(role), QString::fromUtf8(codec->name));
        // The default codec for the same id is named in the message only when it is not
        // experimental itself.
        const AVCodec* other = encoder ? avcodec.avcodec_find_encoder(codec->id)
                                       : avcodec.avcodec_find_decoder(codec->id);
        if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            message += QStringLiteral("\r\nOr use the non experimental %1 '%2'.")
                           .arg(QLatin1String(role), QString::fromUtf8(other->name));
        fail(message);
        return nullptr;
    }
    return codec;
}

// Opens one input with the pending option state: forced format, demuxer parameters, forced
// decoders, program selection and start seek. It then gives each stream a decoder context and
// copies the properties of the last video and audio streams back into the state, so outputs opened
// next inherit them. Errors in the input return false with lastErrMsg_ set; misuse and allocation
// failures raise instead.
bool TCustomFFmpeg::OpenInputFile(const QString& fileName)
{
    TOptionState& s = OptionState();
    // Inputs can only be added before the task starts.
    if (running_ || terminated_)
        raise(QStringLiteral("Cannot open an input while the task runs or after it ended"));
    if (int(inputs_.size()) >= MAX_FILES)
        return fail(QStringLiteral("Too many input files, at most %1").arg(MAX_FILES));

    const AVInputFormat* format = nullptr;
    const QString formatName = s.formatName;
    // The format applies to this input only: it is cleared before any early return, so the next
    // file is probed again.
    s.formatName.clear();
    if (!formatName.isEmpty()) {
        format = avformat.av_find_input_format(formatName.toUtf8().constData());
        if (!format)
            raise(QStringLiteral("Unknown input format: \"%1\"").arg(formatName));
    }
    // A format that reads no file itself (a device, "lavfi") takes the name as it is;
    // anything else is a local file, whatever its name looks like.
    const bool local = !format || !(format->flags & AVFMT_NOFILE);
    if (local) {
        // A non-empty refusal text stops the open before anything is allocated.
        const QString refusal = LocalInputRefusal(fileName);
        if (!refusal.isEmpty())
            return fail(fileName + QStringLiteral(": ") + refusal);
    }

    // The guard frees the context if a later step raises before the library takes it over.
    AllocatedFormatContextPtr allocated(avformat.avformat_alloc_context());
    if (!allocated)
        raise(QStringLiteral("avformat_alloc_context failed"));
    AVDictionary* rawOptions = nullptr;
    GenericOptions().ApplyFormatOptions(allocated.get(), &rawOptions);
    DictionaryPtr options(rawOptions);
    {
        // av_dict_set may reallocate the dictionary and change its address, so the holder gives it
        // up here and takes the final pointer back afterwards.
        AVDictionary* o = options.release();
        // The sample rate and channel count are always offered (44100 and 2 by default), but only
        // formats with such options take them.
        setFormatParameter(format, &o, "sample_rate", QByteArray::number(s.audioSampleRate));
        setFormatParameter(format, &o, "channels", QByteArray::number(s.audioChannels));
        // 0/0 means unset, so no rate is passed and the demuxer keeps its own.
        if (s.frameRate.num > 0 && s.frameRate.den > 0)
            setFormatParameter(format, &o, "framerate",
                               QByteArray::number(s.frameRate.num) + '/' +
                                   QByteArray::number(s.frameRate.den));
        if (s.frameWidth > 0 && s.frameHeight > 0)
            setFormatParameter(format, &o, "video_size",
                               QByteArray::number(s.frameWidth) + 'x' +
                                   QByteArray::number(s.frameHeight));
        if (s.pixelFormat >= 0)
            setFormatParameter(format, &o, "pixel_format",
                               avutil.av_get_pix_fmt_name(AVPixelFormat(s.pixelFormat)));
        if (s.videoChannel)
            setFormatParameter(format, &o, "channel", QByteArray::number(s.videoChannel));
        setFormatParameter(format, &o, "standard", s.tvStandard.toUtf8());
        if (s.loopInput)
            setFormatParameter(format, &o, "loop", "1");
        if (local)
            RestrictToLocalFiles(&o);
        options.reset(o);
    }

    // Forced decoders are looked up before the file is opened, so an unknown or experimental name
    // fails without touching the input; index 0, 1 and 2 are video, audio and subtitle in all
    // three arrays.
    const AVCodec* forced[3] = {};
    const TStreamKindOptions* kinds[3] = {&s.video, &s.audio, &s.subtitle};
    const int kindIds[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (int k = 0; k < 3; ++k) {
        if (kinds[k]->codecName.isEmpty())
            continue;
        forced[k] = findCodec(kinds[k]->codecName, kindIds[k], false);
        if (!forced[k])
            return false;
    }

    // A file is read through our own I/O: never through a protocol chosen by the name,
    // and it can be let go while the task waits for its turn.
    std::unique_ptr<TReopenableFile> io;
    if (local) {
        int error = 0;
        io = TReopenableFile::Open(fileName, error);
        if (!io)
            return fail(ErrorText(fileName, error));
        // With AVFMT_FLAG_CUSTOM_IO the library does not close pb itself; the TReopenableFile
        // stays owned by the input record.
        allocated->pb = io->Context();
        allocated->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // From here the library owns the context, since avformat_open_input frees it on failure; the
    // guard lets go first so it is not freed twice.
    AVFormatContext* context = allocated.release();
    // The interrupt callback lets blocking library calls be abandoned through this object.
    context->interrupt_callback = {&TCustomFFmpeg::interruptCallback, this};
    context->flags |= AVFMT_FLAG_NONBLOCK;
    if (s.pgmyuvCompat)
        context->video_codec_id = AV_CODEC_ID_PGMYUV;
    {
        AVDictionary* o = options.release();
        // On failure the library frees the context.
        const QByteArray url = local ? ToLocalLibraryName(fileName) : ToLibraryName(fileName);
        const int opened = avformat.avformat_open_input(&context, url.constData(), format, &o);
        // Options the demuxer did not consume come back in o and are freed by the holder.
        options.reset(o);
        if (opened < 0)
            return fail(ErrorText(fileName, opened));
    }
    auto input = std::make_unique<TInputFile>();
    input->io = std::move(io);
    input->context.reset(context);
    input->fileName = fileName;

    // Every stream is discarded first, then the streams of the matching program are read again and
    // every other program is discarded. Example: id 2 in a file with programs 1 and 2 leaves only
    // program 2's streams. The id is consumed even when not found.
    if (s.programId) {
        const int id = *s.programId;
        s.programId.reset();
        bool found = false;
        for (unsigned i = 0; i < context->nb_streams; ++i)
            context->streams[i]->discard = AVDISCARD_ALL;
        for (unsigned p = 0; p < context->nb_programs; ++p) {
            AVProgram* program = context->programs[p];
            if (program->id != id) {
                program->discard = AVDISCARD_ALL;
                continue;
            }
            found = true;
            program->discard = AVDISCARD_DEFAULT;
            for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
                context->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
        }
        if (!found)
            return fail(QStringLiteral("Specified program id not found"));
    }

    int found;
    {
        // CodecLock serialises stream probing, which opens decoders, with the other holders of
        // that lock.
        std::lock_guard lock(CodecLock());
        found = avformat.avformat_find_stream_info(context, nullptr);
    }
    // A probe failure ends the open only when verbose is zero or above; below zero the open goes
    // on with what was found.
    if (found < 0 && s.verbose >= 0) {
        const QString message = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        Log(llVerbose, message);
        return fail(message);
    }

    // The start time is relative to the file's own start: 10 s requested on a file starting at 1.4
    // s gives a target of 11400000 µs. AVSEEK_FLAG_BACKWARD lands on a keyframe at or before it.
    std::int64_t target = s.startTime;
    if (context->start_time != AV_NOPTS_VALUE)
        target += context->start_time;
    if (s.startTime != 0) {
        input->seeked = true;
        // A failed seek is only logged, and only at verbose above zero; the open still succeeds.
        if (avformat.av_seek_frame(context, -1, target, AVSEEK_FLAG_BACKWARD) < 0 && s.verbose > 0)
            Log(llWarning, QString::asprintf("%s: could not seek to position %0.3f",
                                             fileName.toUtf8().constData(), double(target) / 1e6));
    }
    // Consumed, so the next input starts at zero unless a start time is given again.
    s.startTime = 0;

    // The index this input will have once pushed, used for its timestamp-scale slot and for the
    // dump.
    const int inputIndex = int(inputs_.size());
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* st = context->streams[i];
        AVCodecParameters* par = st->codecpar;
        const AVCodec* forcedDecoder = nullptr;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: forcedDecoder = forced[0]; break;
        case AVMEDIA_TYPE_AUDIO: forcedDecoder = forced[1]; break;
        case AVMEDIA_TYPE_SUBTITLE: forcedDecoder = forced[2]; break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT: break;
        // Any media type other than the five listed raises.
        default: raise(QStringLiteral("invalid codec_type"));
        }
        const AVCodec* decoderCodec =
            forcedDecoder ? forcedDecoder : avcodec.avcodec_find_decoder(par->codec_id);
        CodecContextPtr decoder(avcodec.avcodec_alloc_context3(decoderCodec));
        if (!decoder || avcodec.avcodec_parameters_to_context(decoder.get(), par) < 0)
            raise(QStringLiteral("avcodec_alloc_context3 failed"));
        // Lets the decoder read packet timestamps in the stream's time base.
        decoder->pkt_timebase = st->time_base;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO)
            GenericOptions().ApplyCodecOptions(par->codec_type, decoder.get(), nullptr);
        decoder->thread_count = 0; // the libraries pick the number of threads
        // The libraries take one frame thread more than there are cores. Above 1080p on up
        // to three cores, each holds a large picture of its own (12 MB at 2160p) and the
        // extra one only competes with the scaler and encoder: one per core decodes as
        // fast there and the conversion needs less memory (2160p HEVC: 275 -> 216-240 MB).
        // The pictures are the same.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
            std::int64_t(par->width) * par->height > 1920 * 1080) {
            // hardware_concurrency returns 0 when unknown, which falls outside 2 to 3 and keeps
            // the automatic count.
            const unsigned cores = std::thread::hardware_concurrency();
            if (cores >= 2 && cores <= 3)
                decoder->thread_count = int(cores);
        }

        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // lowres halves the size per step: lowres 1 on a 1920x1080 stream stores 960x540.
            s.frameWidth = par->width >> decoder->lowres;
            s.frameHeight = par->height >> decoder->lowres;
            // The stream's ratio wins over the codec's when set. Display aspect is
            // width*sar/height: 720x576 with 16/15 gives 720*16/15/576 = 1.333.
            AVRational sar =
                st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
            if (par->width > 0 && par->height > 0)
                s.frameAspectRatio = sar.num > 0 && sar.den > 0
                                         ? double(par->width) * sar.num / sar.den / par->height
                                         : double(par->width) / par->height;
            else if (s.frameAspectRatio == 0)
                s.frameAspectRatio = 4.0 / 3.0;
            // An unknown (negative) pixel format is stored as 0, both in the stream parameters and
            // in the state.
            if (par->format < 0)
                par->format = 0;
            s.pixelFormat = par->format;
            // The real base rate is preferred, then the average; when both are invalid the state's
            // rate becomes 0/0, unset.
            const AVRational rate =
                validRate(st->r_frame_rate) ? st->r_frame_rate : st->avg_frame_rate;
            s.frameRate = validRate(rate) ? TRational{rate.num, rate.den} : TRational{};
            const AVRational avg = st->avg_frame_rate;
            // Cross-multiplying in 64 bits compares without division or overflow: 30000/1001
            // against 30/1 gives 30000 != 30030, so the note is logged.
            if (validRate(avg) && validRate(st->r_frame_rate) &&
                std::int64_t(avg.num) * st->r_frame_rate.den !=
                    std::int64_t(st->r_frame_rate.num) * avg.den &&
                s.verbose >= 0)
                Log(llInfo,
                    QString::asprintf("Seems stream %d codec frame rate differs from "
                                      "container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                                      int(i), double(avg.num) / avg.den, avg.num, avg.den,
                                      double(st->r_frame_rate.num) / st->r_frame_rate.den,
                                      st->r_frame_rate.num, st->r_frame_rate.den));
            // disable wins over videoDiscard; the stream still gets its decoder context.
            if (s.video.disable)
                st->discard = AVDISCARD_ALL;
            else if (s.videoDiscard)
                st->discard = AVDiscard(s.videoDiscard);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            // The old layout is released before the copy; with several audio streams the last
            // one's layout, rate and format remain.
            avutil.av_channel_layout_uninit(&inputChannelLayout_);
            avutil.av_channel_layout_copy(&inputChannelLayout_, &par->ch_layout);
            s.audioChannels = par->ch_layout.nb_channels;
            s.audioSampleRate = par->sample_rate;
            s.sampleFormat = par->format;
            if (s.audio.disable)
                st->discard = AVDISCARD_ALL;
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            if (s.subtitle.disable)
                st->discard = AVDISCARD_ALL;
        }
        // Both lists get exactly one entry per stream, so they are indexed by stream index.
        input->forcedDecoders.push_back(forcedDecoder);
        input->decoders.push_back(std::move(decoder));
    }

    // The longest input's duration is kept for progress.
    if (context->duration != AV_NOPTS_VALUE && context->duration > s.totalDuration)
        s.totalDuration = context->duration;

    // With copyTimestamps the seek target is not subtracted and timestamps keep their file values;
    // otherwise a packet at the target maps to inputTsOffset.
    input->tsOffset = s.inputTsOffset - (s.copyTimestamps ? 0 : target);
    // inputIndex is below MAX_FILES, checked at the start, so the slot exists.
    input->tsScale = s.inputTsScale[inputIndex];
    if (s.verbose >= 0)
        avformat.av_dump_format(context, inputIndex, ToLibraryName(fileName).constData(), 0);
    inputs_.push_back(std::move(input));

    // These settings belong to one input and are reset; others, such as the frame size just read,
    // stay for the outputs.
    s.videoChannel = 0;
    for (TStreamKindOptions* k : {&s.video, &s.audio, &s.subtitle}) {
        k->codecName.clear();
        k->streamCopy = false;
    }
    return true;
}

// One entry per video stream in input order, choosing between the two rates as opening does.
QList<TRational> TCustomFFmpeg::InputVideoFrameRates() const
{
    QList<TRational> rates;
    for (const auto& input : inputs_) {
        for (unsigned i = 0; i < input->context->nb_streams; ++i) {
            const AVStream* st = input->context->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            const AVRational r =
                validRate(st->r_frame_rate) ? st->r_frame_rate : st->avg_frame_rate;
            rates.append({r.num, r.den});
        }
    }
    return rates;
}

// An out-of-range index gives null rather than raising.
AVFormatContext* TCustomFFmpeg::InputContext(int index) const
{
    return index >= 0 && index < int(inputs_.size()) ? inputs_[index]->context.get() : nullptr;
}

QString TCustomFFmpeg::InputFileName(int index) const
{
    return index >= 0 && index < int(inputs_.size()) ? inputs_[index]->fileName : QString();
}

} // namespace zelvo
