// Creating the outputs of a task.

#include "custom_ffmpeg.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <QDateTime>

namespace zelvo {
namespace {

using namespace ff;

[[noreturn]] void raise(const QString& text)
{
    throw FFmpegException(text.toStdString());
}

// AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search the muxer's private class without a context; a
// muxer with no private class has no private options.
bool muxerHasOption(const AVOutputFormat* format, const char* name)
{
    if (!format->priv_class)
        return false;
    const AVClass* cls = format->priv_class;
    return avutil.av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

} // namespace

// Returns the number of output slots after adding this file, or -1 after fail() reports why;
// FFmpegException is thrown instead when the task is running or has ended, or when the context
// cannot be allocated.
int TCustomFFmpeg::OpenOutputFile(const QString& fileName, bool join)
{
    TOptionState& s = OptionState();
    if (running_ || terminated_)
        raise(QStringLiteral("Cannot open an output while the task runs or after it ended"));
    // A joined output takes every input, so no output may follow it.
    if (joinMode_) {
        fail(QStringLiteral("Cannot join more than one output file."));
        return -1;
    }
    if (int(outputSlots_.size()) >= MAX_FILES) {
        fail(QStringLiteral("Too many output files, at most %1").arg(MAX_FILES));
        return -1;
    }

    // The library name is cut to at most 1023 bytes.
    const QByteArray name = ToLibraryName(fileName).left(1023);
    const QString forced = s.formatName;
    // A forced format is consumed by this output, so the next output guesses its format from its
    // own name unless f is given again.
    s.formatName.clear();
    const AVOutputFormat* format = nullptr;
    if (!forced.isEmpty()) {
        format = avformat.av_guess_format(forced.toUtf8().constData(), nullptr, nullptr);
        if (!format) {
            fail(QStringLiteral("Requested output format '%1' is not a suitable output format")
                     .arg(forced));
            return -1;
        }
    } else {
        format = avformat.av_guess_format(nullptr, name.constData(), nullptr);
        if (!format) {
            fail(QStringLiteral("Unable to find a suitable output format for '%1'").arg(fileName));
            return -1;
        }
    }

    auto file = std::make_unique<TOutputFile>();
    file->fileName = fileName;
    {
        AVFormatContext* context = nullptr;
        if (avformat.avformat_alloc_output_context2(&context, format, nullptr, name.constData()) <
                0 ||
            !context)
            raise(QStringLiteral("avformat_alloc_context failed"));
        file->context.reset(context);
    }
    AVFormatContext* context = file->context.get();

    // A kind is wanted when it is copied, has a named codec or the muxer has a default codec for
    // it; opened inputs then narrow this to kinds they actually contain.
    bool useVideo = s.video.streamCopy || format->video_codec != AV_CODEC_ID_NONE ||
                    !s.video.codecName.isEmpty();
    bool useAudio = s.audio.streamCopy || format->audio_codec != AV_CODEC_ID_NONE ||
                    !s.audio.codecName.isEmpty();
    bool useSubtitle = s.subtitle.streamCopy || format->subtitle_codec != AV_CODEC_ID_NONE ||
                       !s.subtitle.codecName.isEmpty();
    if (!inputs_.empty()) {
        bool hasVideo = false, hasAudio = false, hasSubtitle = false;
        // When joining, only the first input's streams decide the kinds.
        const std::size_t checked = join ? 1 : inputs_.size();
        for (std::size_t i = 0; i < checked; ++i) {
            const AVFormatContext* in = inputs_[i]->context.get();
            for (unsigned j = 0; j < in->nb_streams; ++j) {
                switch (in->streams[j]->codecpar->codec_type) {
                case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
                case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
                case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
                case AVMEDIA_TYPE_DATA:
                case AVMEDIA_TYPE_ATTACHMENT: break;
                default:
                    fail(QStringLiteral("check_audio_video_sub_inputs fail: invalid codec_type of "
                                        "input file"));
                    return -1;
                }
            }
        }
        useVideo = useVideo && hasVideo;
        useAudio = useAudio && hasAudio;
        useSubtitle = useSubtitle && hasSubtitle;
    }
    // The vn, an and sn switches are applied last, overriding all the above.
    useVideo = useVideo && !s.video.disable;
    useAudio = useAudio && !s.audio.disable;
    useSubtitle = useSubtitle && !s.subtitle.disable;

    if (useVideo) {
        if (const QString refusal = burnRefusal(); !refusal.isEmpty()) {
            fail(refusal);
            return -1;
        }
    }

    // Streams are created in the order video, audio, subtitle; a failure in one ends the call with
    // -1 and a message naming the kind.
    const struct {
        bool use;
        void (TCustomFFmpeg::*create)(TOutputFile&);
        const char* what;
    } kinds[] = {{useVideo, &TCustomFFmpeg::newVideoStream, "new_video_stream fail: %1"},
                 {useAudio, &TCustomFFmpeg::newAudioStream, "new_audio_stream fail: %1"},
                 {useSubtitle, &TCustomFFmpeg::newSubtitleStream, "new_subtitle_stream fail: %1"}};
    for (const auto& k : kinds) {
        if (!k.use)
            continue;
        try {
            (this->*k.create)(*file);
        } catch (const FFmpegException& e) {
            fail(QString::fromLatin1(k.what).arg(QString::fromUtf8(e.what())));
            return -1;
        }
    }

    // Metadata keys are set after creation_time, so a user "creation_time" replaces it.
    if (s.recTimestamp != 0) {
        const QString stamp = QDateTime::fromSecsSinceEpoch(s.recTimestamp, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.000000Z"));
        avutil.av_dict_set(&context->metadata, "creation_time", stamp.toUtf8().constData(), 0);
    }
    // Walking backwards with overwriting av_dict_set makes the first given value win for a
    // repeated key: title=A then title=B leaves A.
    for (qsizetype i = s.metadata.size() - 1; i >= 0; --i)
        avutil.av_dict_set(&context->metadata, s.metadata[i].first.toUtf8().constData(),
                           s.metadata[i].second.toUtf8().constData(), 0);
    // Metadata, like the stream IDs below, belongs only to the output just opened.
    s.metadata.clear();

    // Muxers writing numbered image sequences need a pattern such as "img%03d.png" in the name.
    if ((format->flags & AVFMT_NEEDNUMBER) && !avformat.av_filename_number_test(name.constData())) {
        fail(fileName + QStringLiteral(": Number syntax expected in filename"));
        return -1;
    }
    // Created only when the task starts: a waiting task leaves no file behind and holds
    // no descriptor.
    file->needsFile = !(format->flags & AVFMT_NOFILE);
    // muxdelay is in seconds and max_delay in microseconds: 0.7 becomes 700000.
    context->max_delay = int(s.muxMaxDelay * AV_TIME_BASE);
    context->flags |= AVFMT_FLAG_NONBLOCK;
    {
        AVDictionary* o = nullptr;
        // preload and loop are passed as muxer options only where the muxer defines them; preload
        // is converted to microseconds like max_delay.
        GenericOptions().ApplyFormatOptions(context, &o);
        if (muxerHasOption(format, "preload"))
            avutil.av_dict_set(&o, "preload",
                               QByteArray::number(qint64(s.muxPreload * AV_TIME_BASE)).constData(),
                               0);
        if (s.loopOutput >= 0 && muxerHasOption(format, "loop"))
            avutil.av_dict_set(&o, "loop", QByteArray::number(s.loopOutput).constData(), 0);
        file->formatOptions.reset(o);
    }
    s.streamIds.fill(0);

    // outputFiles_ owns the file; outputSlots_ keeps raw pointers to it, so a slot may name the
    // same file more than once.
    TOutputFile* slot = file.get();
    outputFiles_.push_back(std::move(file));
    outputSlots_.push_back(slot);

    // With several inputs joined, the file gets one slot per input, and the expected duration is
    // the sum of the known positive input durations, or -1 when none is known: 10 s, 20 s and
    // unknown sum to 30 s in AV_TIME_BASE units.
    if (join && inputs_.size() > 1) {
        joinMode_ = true;
        std::int64_t sum = 0;
        for (const auto& input : inputs_)
            if (input->context->duration != AV_NOPTS_VALUE && input->context->duration > 0)
                sum += input->context->duration;
        s.totalDuration = sum > 0 ? sum : -1;
        for (std::size_t i = 1; i < inputs_.size(); ++i)
            outputSlots_.push_back(slot);
    }
    // Joining three inputs after one earlier output returns 4.
    return int(outputSlots_.size());
}

void TCustomFFmpeg::AddOutputStream(int kind)
{
    // Only called when an output exists, as newStream checks; streams cannot be added once the
    // header is written.
    TOutputFile& file = *outputSlots_.back();
    if (file.headerWritten)
        raise(QStringLiteral("Cannot add a stream to an output that is being written"));
    try {
        switch (kind) {
        case AVMEDIA_TYPE_VIDEO: newVideoStream(file); break;
        case AVMEDIA_TYPE_AUDIO: newAudioStream(file); break;
        default: newSubtitleStream(file); break;
        }
    } catch (const FFmpegException& e) {
        // The stream creator's message is thrown again with a prefix naming the kind; any kind
        // other than video or audio is treated as subtitle.
        const char* what = kind == AVMEDIA_TYPE_VIDEO   ? "new_video_stream fail: %1"
                           : kind == AVMEDIA_TYPE_AUDIO ? "new_audio_stream fail: %1"
                                                        : "new_subtitle_stream fail: %1";
        raise(QString::fromLatin1(what).arg(QString::fromUtf8(e.what())));
    }
}

AVFormatContext* TCustomFFmpeg::OutputContext(int index) const
{
    // Indexes are slot indexes, so in join mode several of them return the same context; out of
    // range gives null.
    return index >= 0 && index < int(outputSlots_.size()) ? outputSlots_[index]->context.get()
                                                          : nullptr;
}

QString TCustomFFmpeg::OutputFileName(int index) const
{
    return index >= 0 && index < int(outputSlots_.size()) ? outputSlots_[index]->fileName
                                                          : QString();
}

} // namespace zelvo
