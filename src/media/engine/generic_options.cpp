/*
 * Keeps every option the engine does not handle itself in the libraries' option system, so it can
 * be replayed later on the real contexts. Lazily created holder contexts, one codec context per
 * stream kind plus a container and a scaler context, take generic options. Set tries a name on
 * these in turn, then on the private options of codecs and formats, whose values are checked on
 * scratch contexts. Accepted values go into ordered lists, which ApplyCodecOptions and
 * ApplyFormatOptions copy onto contexts made for real streams and files.
 */
#include "generic_options.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/option_state.h"
#include "media/log/ff_logger.h"

namespace zelvo {
namespace {

using namespace ff;

// Result of a private-option lookup when no codec or format has the name.
constexpr int kNotFound = 1;

// Options of a kind's context must carry that kind's flag; data and attachment take any.
int kindFlag(int kind)
{
    // These are the option flags av_opt_find demands of a match; 0 demands none.
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
    }
}

// Covers only the three kinds that have a codec name in the state, and these are the only kinds
// the callers pass.
const TStreamKindOptions* kindOptions(const TOptionState& state, int kind)
{
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return &state.video;
    case AVMEDIA_TYPE_AUDIO: return &state.audio;
    case AVMEDIA_TYPE_SUBTITLE: return &state.subtitle;
    default: return nullptr;
    }
}

const AVOption* findPrivate(const AVClass* cls, const char* name, int flags)
{
    if (!cls)
        return nullptr;
    // AV_OPT_SEARCH_FAKE_OBJ lets the class be searched without an instance of the codec or
    // format.
    return avutil.av_opt_find(&cls, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ);
}

bool codecNameExists(const QByteArray& name)
{
    void* it = nullptr;
    // Matches any codec of that name, encoder or decoder.
    while (const AVCodec* c = avcodec.av_codec_iterate(&it))
        if (name == c->name)
            return true;
    return false;
}

} // namespace

void TGenericOptions::Reset()
{
    // Each library must be loaded before any context can be made.
    if (!avcodec.avcodec_alloc_context3 || !avformat.avformat_alloc_context ||
        !swscale.sws_getContext || !avutil.av_opt_set)
        throw FFmpegException("The media libraries are not loaded");
    for (int kind = 0; kind < kCodecOptionKinds; ++kind) {
        codec_[kind].reset(avcodec.avcodec_alloc_context3(nullptr));
        if (!codec_[kind])
            throw FFmpegException("avcodec_alloc_context3 failed");
        // The index is the AVMediaType value, from 0 for video through 4 for attachment.
        codec_[kind]->codec_type = AVMediaType(kind);
        codecValues_[kind].clear();
        codecPrivate_[kind].clear();
    }
    format_.reset(avformat.avformat_alloc_context());
    if (!format_)
        throw FFmpegException("avformat_alloc_context failed");
    // The 16x16 size only has to be valid; the context is used here to hold and report the scaler
    // options.
    scaler_.reset(swscale.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_)
        throw FFmpegException("sws_getContext failed");
    formatValues_.clear();
    formatPrivate_.clear();
    setNames_.clear();
}

void TGenericOptions::ensureCreated()
{
    // Everything is created together, so a missing container context means nothing was made yet.
    if (!format_)
        Reset();
}

const AVCodecContext* TGenericOptions::CodecContext(int kind)
{
    ensureCreated();
    // at() throws std::out_of_range for a kind outside 0..4.
    return codec_.at(kind).get();
}

const AVFormatContext* TGenericOptions::FormatContext()
{
    ensureCreated();
    return format_.get();
}

const SwsContext* TGenericOptions::ScalerContext()
{
    ensureCreated();
    return scaler_.get();
}

std::int64_t TGenericOptions::CodecBitRate(int kind)
{
    ensureCreated();
    std::int64_t value = 0;
    // A failed read leaves 0.
    avutil.av_opt_get_int(codec_.at(kind).get(), "b", 0, &value);
    return value;
}

int TGenericOptions::ScalerFlags()
{
    ensureCreated();
    std::int64_t value = SWS_BICUBIC;
    avutil.av_opt_get_int(scaler_.get(), "sws_flags", 0, &value);
    return int(value);
}

void TGenericOptions::remember(TValueList& list, const QByteArray& name, const QByteArray& value,
                               bool accumulates)
{
    // A later value replaces an earlier one, except for flags given as "+x-y", which
    // build on each other and are replayed in order.
    if (!accumulates)
        list.removeIf([&name](const TOptionValue& v) { return v.name == name; });
    list.append({name, value});
}

bool TGenericOptions::Set(const QString& name, const QString& value, const TOptionState& state)
{
    const QByteArray n = name.trimmed().toUtf8();
    const QByteArray v = value.trimmed().toUtf8();
    if (n.isEmpty() || v.isEmpty())
        return false;
    ensureCreated();

    const AVOption* found = nullptr;
    int ret = 0;
    QByteArray setName = n;
    // Marks the option as found even when its value is refused; ret then holds the refusal.
    auto trySet = [&](void* obj, int flags, const QByteArray& optName, TValueList* values) {
        const AVOption* o = avutil.av_opt_find(obj, optName.constData(), nullptr, flags, 0);
        if (!o)
            return;
        found = o;
        ret = avutil.av_opt_set(obj, optName.constData(), v.constData(), 0);
        if (ret >= 0 && values)
            remember(*values, optName, v, o->type == AV_OPT_TYPE_FLAGS);
    };

    // A name that several kinds know, such as one flagged for both video and audio, is set on each
    // of them; a refusal stops the loop.
    for (int kind = 0; kind < kCodecOptionKinds && ret >= 0; ++kind)
        trySet(codec_[kind].get(), kindFlag(kind), n, &codecValues_[kind]);
    if (!found)
        trySet(format_.get(), 0, n, &formatValues_);
    if (!found)
        trySet(scaler_.get(), 0, n, nullptr);
    // Prefixed retry: "ab" sets "b" on the audio context only.
    if (!found && n.size() > 1) {
        const int kind = n[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                         : n[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                         : n[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                                       : -1;
        if (kind >= 0) {
            setName = n.mid(1);
            trySet(codec_[kind].get(), kindFlag(kind), setName, &codecValues_[kind]);
        }
    }
    // Only an unprefixed name whose value the generic option refused is offered to the chosen
    // codecs; a prefixed name keeps its refusal.
    if (found && ret < 0 && setName == n) {
        // A value the generic option refuses may be meant for the chosen codec's own
        // option of that name (libx264's "profile=high"), as the libraries themselves
        // would read it.
        if (setCodecPrivate(n, v, state, true) == 0)
            ret = 0;
    }
    if (!found) {
        setName = n;
        ret = setCodecPrivate(n, v, state, false);
        // Codec private options come first; a format is asked only when no codec knows the name.
        if (ret == kNotFound)
            ret = setFormatPrivate(n, v, state);
        if (ret == kNotFound)
            return false;
    }
    if (ret < 0) {
        avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n",
                      v.constData(), n.constData());
        return false;
    }
    const QString remembered = QString::fromUtf8(setName);
    // Each name is recorded once, without its prefix.
    if (!setNames_.contains(remembered))
        setNames_.append(remembered);
    // Runs after each successful set, so a debug option raises the log level at once.
    applyDebugLevel();
    return true;
}

int TGenericOptions::setCodecPrivate(const QByteArray& name, const QByteArray& value,
                                     const TOptionState& state, bool chosenOnly)
{
    int result = kNotFound;
    for (int kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
        // With a codec named for this kind only that codec's options count; otherwise any
        // codec of the kind that accepts the value will do.
        const QByteArray chosen = kindOptions(state, kind)->codecName.toUtf8();
        // A codec name the libraries do not know restricts nothing, and any codec of the kind may
        // take the value.
        const bool restrict = !chosen.isEmpty() && codecNameExists(chosen);
        // For the retry of a refused generic value, kinds without a known chosen codec are
        // skipped.
        if (chosenOnly && !restrict)
            continue;
        bool known = false;
        bool accepted = false;
        void* it = nullptr;
        while (const AVCodec* c = avcodec.av_codec_iterate(&it)) {
            if (c->type != kind || (restrict && chosen != c->name) ||
                !findPrivate(c->priv_class, name.constData(), kindFlag(kind)))
                continue;
            known = true;
            // A scratch context of that codec tests the value on its private data and is dropped
            // at the end of the iteration.
            CodecContextPtr scratch(avcodec.avcodec_alloc_context3(c));
            if (scratch && scratch->priv_data &&
                avutil.av_opt_set(scratch->priv_data, name.constData(), value.constData(), 0) >=
                    0) {
                accepted = true;
                break;
            }
        }
        if (!known)
            continue;
        // The kind knew the name but refused the value, so the search ends here; values already
        // kept for earlier kinds stay in place.
        if (!accepted)
            return AVERROR(EINVAL);
        // Kept once per kind, not per codec, and handed to avcodec_open2 through the dictionary
        // when a stream is opened.
        remember(codecPrivate_[kind], name, value, false);
        result = 0;
    }
    return result;
}

int TGenericOptions::setFormatPrivate(const QByteArray& name, const QByteArray& value,
                                      const TOptionState& state)
{
    const QByteArray chosen = state.formatName.toUtf8();
    const AVOutputFormat* chosenMuxer =
        chosen.isEmpty() ? nullptr : avformat.av_guess_format(chosen.constData(), nullptr, nullptr);
    const AVInputFormat* chosenDemuxer =
        chosen.isEmpty() ? nullptr : avformat.av_find_input_format(chosen.constData());
    // A chosen name restricts the search only when it names a known muxer or demuxer.
    const bool restrict = chosenMuxer || chosenDemuxer;

    bool known = false;
    void* it = nullptr;
    while (const AVOutputFormat* f = avformat.av_muxer_iterate(&it)) {
        if ((restrict && f != chosenMuxer) || !findPrivate(f->priv_class, name.constData(), 0))
            continue;
        known = true;
        AVFormatContext* raw = nullptr;
        // As with codecs, a scratch output context tests the value.
        avformat.avformat_alloc_output_context2(&raw, f, nullptr, nullptr);
        AllocatedFormatContextPtr scratch(raw);
        if (scratch && scratch->priv_data &&
            avutil.av_opt_set(scratch->priv_data, name.constData(), value.constData(), 0) >= 0) {
            remember(formatPrivate_, name, value, false);
            return 0;
        }
    }
    // A demuxer's private data exists only while it opens a file; the value is checked then.
    it = nullptr;
    while (const AVInputFormat* f = avformat.av_demuxer_iterate(&it)) {
        if ((restrict && f != chosenDemuxer) || !findPrivate(f->priv_class, name.constData(), 0))
            continue;
        // Accepted unchecked, on the first demuxer whose class has the option.
        remember(formatPrivate_, name, value, false);
        return 0;
    }
    // A muxer that knew the option but refused the value gives EINVAL, unless a demuxer took it
    // above.
    return known ? AVERROR(EINVAL) : kNotFound;
}

void TGenericOptions::applyDebugLevel()
{
    // Raises the logger to debug when the video context's "debug" or the container's "fdebug" is
    // nonzero; it never lowers the level.
    std::int64_t codecDebug = 0;
    std::int64_t formatDebug = 0;
    avutil.av_opt_get_int(codec_[AVMEDIA_TYPE_VIDEO].get(), "debug", 0, &codecDebug);
    avutil.av_opt_get_int(format_.get(), "fdebug", 0, &formatDebug);
    if (codecDebug || formatDebug)
        FFLogger().SetLogLevel(llDebug);
}

void TGenericOptions::ApplyCodecOptions(int kind, AVCodecContext* target,
                                        AVDictionary** privateOptions) const
{
    for (const TOptionValue& v : codecValues_.at(kind)) {
        // Generic values are replayed in the order they were set; a refused one is logged, and the
        // rest still apply.
        const int ret = avutil.av_opt_set(target, v.name.constData(), v.value.constData(), 0);
        if (ret < 0)
            avutil.av_log(target, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n",
                          v.value.constData(), v.name.constData());
    }
    // Private values go into the dictionary only when one is given.
    if (privateOptions)
        for (const TOptionValue& v : codecPrivate_.at(kind))
            avutil.av_dict_set(privateOptions, v.name.constData(), v.value.constData(), 0);
}

void TGenericOptions::ApplyFormatOptions(AVFormatContext* target,
                                         AVDictionary** privateOptions) const
{
    for (const TOptionValue& v : formatValues_) {
        const int ret = avutil.av_opt_set(target, v.name.constData(), v.value.constData(), 0);
        if (ret < 0)
            avutil.av_log(target, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n",
                          v.value.constData(), v.name.constData());
    }
    if (privateOptions)
        for (const TOptionValue& v : formatPrivate_)
            avutil.av_dict_set(privateOptions, v.name.constData(), v.value.constData(), 0);
}

} // namespace zelvo
