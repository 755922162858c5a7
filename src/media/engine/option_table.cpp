/*
 * Maps option names given to a task onto handlers that parse the value and write it into the
 * task's TOptionState, or into the generic option sets when no handler claims the name.
 * dispatchTable lists handlers under space-separated name groups, and ParseOption builds a
 * name-to-handler hash from it once, recording each top-level option in given_ before running its
 * handler. Handlers may call back into ParseOption, ApplyTarget or the generic setter; depth_,
 * kept by TDepthScope, tells those nested calls apart so only options from outside are listed.
 * Refused values mostly end the call with FFmpegException through raise, and the derived engine
 * supplies file counts, input frame rates and stream creation through the virtual hooks.
 */
#include "option_table.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/option_parsers.h"
#include "media/engine/preset_translation.h"
#include "media/engine/presets.h"
#include "media/engine/targets.h"
#include "media/log/ff_logger.h"
#include "platform/paths.h"

#include <QHash>
#include <QTime>

namespace zelvo {
namespace {

using namespace ff;

// QString::toStdString yields UTF-8, so non-ASCII option values survive into the exception text.
[[noreturn]] void raise(const QString& text) {
    throw FFmpegException(text.toStdString());
}

// Options the loaded libraries cannot carry out (see README.md beside this file).
constexpr const char* kSameQuantRefused =
    "sameq is not supported: the decoders of FFmpeg 5.1 report no quantizer per picture, so "
    "the input's quality cannot be kept. Use qscale (a fixed quantizer, e.g. qscale=3) or a "
    "bitrate instead.";
// Both refusal texts are raised only for values that would change something: a false flag for
// sameq and 0 for me_threshold pass through.
constexpr const char* kMeThresholdRefused =
    "me_threshold is not supported: the encoders of FFmpeg 5.1 have no motion estimation "
    "threshold. Leave the option out (0 is accepted and changes nothing).";

// Handlers that only store a parsed value.
#define ZELVO_INT(field)                                                                           \
    [](TOptionTable& t, const QString&, const QString& v) {                                        \
        t.OptionState().field = ParseInteger(v);                                                   \
    }
// Like ZELVO_INT, these expand to captureless lambdas that convert to THandler; field may name a
// nested member such as video.disable.
#define ZELVO_REAL(field)                                                                          \
    [](TOptionTable& t, const QString&, const QString& v) { t.OptionState().field = ParseReal(v); }
#define ZELVO_FLAG(field)                                                                          \
    [](TOptionTable& t, const QString&, const QString& v) { t.OptionState().field = ParseFlag(v); }
#define ZELVO_TEXT(field)                                                                          \
    [](TOptionTable& t, const QString&, const QString& v) { t.OptionState().field = v; }

} // namespace

// depth_ is left as it is, which is 0 whenever this is called outside an option handler.
void TOptionTable::ResetTask() {
    state_ = TOptionState{};
    generic_.Reset();
    given_.clear();
}

namespace {
// Incrementing in the constructor and decrementing in the destructor keeps depth_ balanced when a
// handler throws, so a refused option does not leave later top-level options unrecorded in given_.
struct TDepthScope {
    explicit TDepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~TDepthScope() { --depth_; }
    TDepthScope(const TDepthScope&) = delete;
    TDepthScope& operator=(const TDepthScope&) = delete;
    int& depth_;
};
} // namespace

// Passes this as the source, so messages are attributed to the table's task.
void TOptionTable::log(int level, const QString& text) {
    FFLogger().Log(this, TLogLevel(level), text);
}

// Only video, audio and subtitle have per-kind option blocks; any other kind throws
// std::invalid_argument rather than FFmpegException, so callers pass only these three.
TStreamKindOptions& TOptionTable::kindOptions(int kind) {
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
        return state_.video;
    case AVMEDIA_TYPE_AUDIO:
        return state_.audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return state_.subtitle;
    default:
        throw std::invalid_argument("no per-kind options for this stream kind");
    }
}

// The table is built once, on the first call; doNothing is created on every call but only captured
// by that first build.
const QList<TOptionTable::TDispatchEntry>& TOptionTable::dispatchTable() {
    const THandler doNothing = [](TOptionTable& t, const QString& n, const QString&) {
        t.log(llInfo, QStringLiteral("Do nothing: option - ") + n);
    };
    static const QList<TDispatchEntry> table = {
        {"L h version formats codecs bsfs protocols filters", doNothing},
        {"loglevel",
         [](TOptionTable&, const QString&, const QString& v) { FFLogger().SetLogLevelByName(v); }},
        {"f",
         [](TOptionTable& t, const QString&, const QString& v) {
             // pgmyuv is rewritten to image2 with a flag kept for compatibility, so the output
             // code only ever sees the image2 name.
             if (v == QLatin1String("pgmyuv")) {
                 t.log(llInfo, QStringLiteral("pgmyuv format is deprecated, use image2"));
                 t.state_.pgmyuvCompat = true;
                 t.state_.formatName = QStringLiteral("image2");
             } else {
                 t.state_.formatName = v;
             }
         }},
        {"i y", doNothing},
        {"map",
         [](TOptionTable& t, const QString&, const QString& v) {
             const TStreamMap map = ParseStreamMap(v);
             // The value is parsed before the count is checked, so a malformed map reports its
             // parse error even when the list is full; MAX_STREAM_MAPS maps are accepted and the
             // next one raises.
             if (t.state_.streamMaps.size() >= MAX_STREAM_MAPS)
                 raise(QStringLiteral("Too many stream maps, at most %1").arg(MAX_STREAM_MAPS));
             t.state_.streamMaps.append(map);
         }},
        {"map_meta_data",
         [](TOptionTable& t, const QString&, const QString& v) {
             const TMetaDataMap map = ParseMetaDataMap(v);
             if (t.state_.metaDataMaps.size() >= MAX_META_DATA_MAPS)
                 raise(
                     QStringLiteral("Too many metadata maps, at most %1").arg(MAX_META_DATA_MAPS));
             t.state_.metaDataMaps.append(map);
         }},
        {"t",
         [](TOptionTable& t, const QString& n, const QString& v) {
             // The time is stored only when ParseTime yields a value other than kNoTimestamp, and
             // it sets both the recording limit and the expected total duration.
             const std::int64_t us = ParseTime(n, v, true);
             if (us != kNoTimestamp) {
                 t.state_.recordingTime = us;
                 t.state_.totalDuration = us;
             }
         }},
        {"fs", [](TOptionTable& t, const QString&,
                  const QString& v) { t.state_.fileSizeLimit = ParseInteger64(v); }},
        {"ss", [](TOptionTable& t, const QString& n,
                  const QString& v) { t.state_.startTime = ParseTime(n, v, true); }},
        {"itsoffset", [](TOptionTable& t, const QString& n,
                         const QString& v) { t.state_.inputTsOffset = ParseTime(n, v, true); }},
        {"itsscale",
         [](TOptionTable& t, const QString&, const QString& v) {
             const TTimestampScale s = ParseTimestampScale(v);
             // The count of inputs already opened is the index of the next input, so itsscale
             // applies to the input opened after it; with none opened it fills slot 0.
             const int input = t.InputFileCount();
             if (input < 0 || input >= MAX_FILES)
                 raise(QStringLiteral("itsscale: no input slot left, at most %1 inputs")
                           .arg(MAX_FILES));
             t.state_.inputTsScale[input][s.streamIndex] = s.scale;
         }},
        {"timestamp",
         [](TOptionTable& t, const QString& n, const QString& v) {
             // The divisor drops sub-second digits, leaving whole seconds, which OpenOutputFile
             // reads as seconds since the epoch for creation_time.
             t.state_.recTimestamp = ParseTime(n, v, false) / 1000000;
         }},
        {"metadata",
         [](TOptionTable& t, const QString&, const QString& v) {
             // Splits at the first '=' only: "title=a=b" stores key "title" and value "a=b"; "=x"
             // gives an empty key.
             const qsizetype eq = v.indexOf(QLatin1Char('='));
             if (eq < 0)
                 raise(QStringLiteral("Missing ="));
             t.state_.metadata.append({v.left(eq), v.mid(eq + 1)});
         }},
        {"dframes", ZELVO_INT(maxDataFrames)},
        {"benchmark", doNothing},
        {"timelimit",
         [](TOptionTable& t, const QString&, const QString&) {
             t.log(llWarning, QStringLiteral("Warning: -timelimit not implemented on Linux"));
         }},
        {"dump", ZELVO_FLAG(doPacketDump)},
        {"hex", ZELVO_FLAG(doHexDump)},
        {"re", ZELVO_FLAG(rateEmulation)},
        {"loop_input", ZELVO_FLAG(loopInput)},
        {"loop_output", ZELVO_INT(loopOutput)},
        {"v", ZELVO_INT(verbose)},
        {"target",
         [](TOptionTable& t, const QString&, const QString& v) {
             // A target such as "pal-dvd" yields the type and the norm; an unnamed norm falls back
             // to ntsc when ApplyTarget cannot detect one.
             QString type, norm;
             SplitTargetName(v, &type, &norm);
             t.ApplyTarget(type, norm, QStringLiteral("ntsc"));
         }},
        {"threads", [](TOptionTable&, const QString& n,
                       const QString&) { raise(QStringLiteral("TODO: option - ") + n); }},
        {"vsync", ZELVO_INT(videoSyncMethod)},
        {"async", ZELVO_INT(audioSyncMethod)},
        {"vglobal", ZELVO_INT(globalHeaders)},
        {"programid", ZELVO_INT(programId)},
        {"copyinkf", ZELVO_INT(copyInitialNonKeyFrames)},
        {"dc", ZELVO_INT(intraDcPrecision)},
        {"vdt", ZELVO_INT(videoDiscard)},
        {"vc", ZELVO_INT(videoChannel)},
        {"adrift_threshold", ZELVO_REAL(audioDriftThreshold)},
        {"dts_delta_threshold", ZELVO_REAL(dtsDeltaThreshold)},
        {"aq", ZELVO_REAL(audioQScale)},
        {"muxdelay", ZELVO_REAL(muxMaxDelay)},
        {"muxpreload", ZELVO_REAL(muxPreload)},
        {"copyts",
         [](TOptionTable& t, const QString&, const QString&) { t.state_.copyTimestamps = true; }},
        {"xerror",
         [](TOptionTable& t, const QString&, const QString&) { t.state_.exitOnError = true; }},
        {"shortest", ZELVO_FLAG(shortest)},
        {"intra", ZELVO_FLAG(intraOnly)},
        {"vn", ZELVO_FLAG(video.disable)},
        {"an", ZELVO_FLAG(audio.disable)},
        {"sn", ZELVO_FLAG(subtitle.disable)},
        // Refused where switched on: today's decoders report no quantizer per picture, so
        // "the input's quality" would silently become the best quality.
        {"sameq",
         [](TOptionTable&, const QString&, const QString& v) {
             // "sameq=0" is accepted and changes nothing.
             if (ParseFlag(v))
                 raise(QLatin1String(kSameQuantRefused));
         }},
        {"deinterlace", ZELVO_FLAG(deinterlace)},
        {"psnr", ZELVO_FLAG(doPsnr)},
        {"qphist", ZELVO_FLAG(qpHistogram)},
        {"force_fps", ZELVO_FLAG(forceFps)},
        {"isync", ZELVO_FLAG(inputSync)},
        {"b vb ab",
         [](TOptionTable& t, const QString& n, const QString& v) { t.setBitRate(n, v); }},
        {"vframes", ZELVO_INT(maxVideoFrames)},
        {"aframes", ZELVO_INT(maxAudioFrames)},
        {"r", [](TOptionTable& t, const QString&, const QString& v) { t.setFrameRate(v); }},
        {"s", [](TOptionTable& t, const QString&, const QString& v) { t.setFrameSize(v); }},
        {"aspect", [](TOptionTable& t, const QString&,
                      const QString& v) { t.state_.frameAspectRatio = ParseAspect(v); }},
        {"pix_fmt", [](TOptionTable& t, const QString&, const QString& v) { t.setPixelFormat(v); }},
        {"croptop", [](TOptionTable& t, const QString&,
                       const QString& v) { t.setCrop(&TOptionState::cropTop, true, v); }},
        {"cropbottom", [](TOptionTable& t, const QString&,
                          const QString& v) { t.setCrop(&TOptionState::cropBottom, true, v); }},
        {"cropleft", [](TOptionTable& t, const QString&,
                        const QString& v) { t.setCrop(&TOptionState::cropLeft, false, v); }},
        {"cropright", [](TOptionTable& t, const QString&,
                         const QString& v) { t.setCrop(&TOptionState::cropRight, false, v); }},
        {"padtop padbottom padleft padright padcolor",
         [](TOptionTable&, const QString&, const QString&) {
             // All pad options raise whatever their value, pointing to the pad filter instead.
             raise(QStringLiteral("Please use vfilters=pad"));
         }},
        {"qscale",
         [](TOptionTable& t, const QString&, const QString& v) {
             const double q = ParseReal(v);
             // The accepted range is (0, 255]: 0 and negatives raise, 255 is kept.
             if (q <= 0 || q > 255)
                 raise(QStringLiteral("qscale must be > 0.0 and <= 255"));
             t.state_.videoQScale = q;
         }},
        {"rc_override", ZELVO_TEXT(rcOverride)},
        {"vcodec", [](TOptionTable& t, const QString&,
                      const QString& v) { t.SetCodecName(AVMEDIA_TYPE_VIDEO, v); }},
        {"acodec", [](TOptionTable& t, const QString&,
                      const QString& v) { t.SetCodecName(AVMEDIA_TYPE_AUDIO, v); }},
        {"scodec", [](TOptionTable& t, const QString&,
                      const QString& v) { t.SetCodecName(AVMEDIA_TYPE_SUBTITLE, v); }},
        {"me_threshold",
         [](TOptionTable&, const QString&, const QString& v) {
             // Only 0 passes, as a no-op.
             if (ParseInteger(v) != 0)
                 raise(QLatin1String(kMeThresholdRefused));
         }},
        {"top", ZELVO_INT(topFieldFirst)},
        {"pass",
         [](TOptionTable& t, const QString&, const QString& v) {
             const QString p = v.trimmed();
             // The value is trimmed first, so " 2 " is taken as pass 2, while "3" or "02" raise.
             if (p != QLatin1String("1") && p != QLatin1String("2"))
                 raise(QStringLiteral("pass number can be only 1 or 2"));
             t.state_.pass = p.toInt();
         }},
        {"passlogfile", ZELVO_TEXT(passLogFilePrefix)},
        {"vstats", [](TOptionTable& t, const QString&, const QString&) { t.setVstatsFile(); }},
        {"vstats_file", ZELVO_TEXT(vstatsFileName)},
        {"vhook",
         [](TOptionTable& t, const QString&, const QString& v) {
             if (!t.AddVideoHook(v))
                 raise(QStringLiteral("Failed to add video hook function: ") + v);
         }},
        {"vfilters vf", ZELVO_TEXT(videoFilters)},
        {"sourcefilters", ZELVO_TEXT(sourceFilters)},
        {"vwindow", [](TOptionTable& t, const QString&,
                       const QString& v) { t.state_.pictureWindow = ParsePictureWindow(v); }},
        {"burnsubtitle",
         [](TOptionTable& t, const QString&, const QString& v) {
             // Empty or negative: nothing burned.
             const int index = v.trimmed().isEmpty() ? -1 : ParseInteger(v);
             // Any negative number, like an empty value, is stored as -1, so -1 is the one value
             // meaning no subtitle is burned.
             t.state_.burnSubtitle = index < 0 ? -1 : index;
         }},
        {"intra_matrix", [](TOptionTable& t, const QString&,
                            const QString& v) { t.state_.intraMatrix = ParseMatrix(v); }},
        {"inter_matrix", [](TOptionTable& t, const QString&,
                            const QString& v) { t.state_.interMatrix = ParseMatrix(v); }},
        {"vtag",
         [](TOptionTable& t, const QString&, const QString& v) {
             // The same four-character check applies to atag and stag, each with its own message.
             t.state_.video.tag = ParseCodecTag(v, "video tag parameter must be 4 chars");
         }},
        {"atag",
         [](TOptionTable& t, const QString&, const QString& v) {
             t.state_.audio.tag = ParseCodecTag(v, "audio tag parameter must be 4 chars");
         }},
        {"stag",
         [](TOptionTable& t, const QString&, const QString& v) {
             t.state_.subtitle.tag = ParseCodecTag(v, "subtitle tag parameter must be 4 chars");
         }},
        {"newvideo",
         [](TOptionTable& t, const QString&, const QString&) { t.newStream(AVMEDIA_TYPE_VIDEO); }},
        {"newaudio",
         [](TOptionTable& t, const QString&, const QString&) { t.newStream(AVMEDIA_TYPE_AUDIO); }},
        {"newsubtitle", [](TOptionTable& t, const QString&,
                           const QString&) { t.newStream(AVMEDIA_TYPE_SUBTITLE); }},
        {"vlang", ZELVO_TEXT(video.language)},
        {"alang", ZELVO_TEXT(audio.language)},
        {"slang", ZELVO_TEXT(subtitle.language)},
        {"streamid",
         [](TOptionTable& t, const QString& n, const QString& v) {
             const TStreamIdSetting s = ParseStreamId(n, v);
             // IDs are keyed by output stream index and cleared by OpenOutputFile after each
             // output, so they apply to the next output opened.
             t.state_.streamIds[s.streamIndex] = s.id;
         }},
        {"vol", ZELVO_INT(audioVolume)},
        // The sample rate and channel count are settings of the task, read when audio
        // streams are created; handing them to the codec contexts would lose them there.
        {"ar", ZELVO_INT(audioSampleRate)},
        {"ac", ZELVO_INT(audioChannels)},
        {"sample_fmt",
         [](TOptionTable& t, const QString&, const QString& v) { t.setSampleFormat(v); }},
        {"tvstd", ZELVO_TEXT(tvStandard)},
        {"absf vbsf sbsf",
         [](TOptionTable& t, const QString& n, const QString& v) { t.addBitstreamFilter(n, v); }},
        {"apre vpre spre fpre",
         [](TOptionTable& t, const QString& n, const QString& v) { t.ApplyPreset(n, v); }},
    };
    // Entries ending up with the same name would be shadowed by earlier ones in ParseOption's
    // hash.
    return table;
}

// Names come out in table order, each group split at spaces, e.g. "b vb ab" gives three names.
QStringList TOptionTable::DispatchNames() {
    QStringList names;
    for (const TDispatchEntry& e : dispatchTable())
        names += QString::fromLatin1(e.names).split(QLatin1Char(' '));
    return names;
}

void TOptionTable::ParseOption(const QString& name, const QString& value) {
    // Built on first use from dispatchTable; a captureless lambda keeps the static initialisation
    // in one expression.
    static const QHash<QString, THandler> handlers = [] {
        QHash<QString, THandler> h;
        // The first entry naming an option wins, as the table is read in order.
        for (const TDispatchEntry& e : dispatchTable())
            for (const QString& n : QString::fromLatin1(e.names).split(QLatin1Char(' ')))
                if (!h.contains(n))
                    h.insert(n, e.handler);
        return h;
    }();
    // Only calls at depth 0 come from outside; options set by target or preset handlers run at
    // depth 1 or more and are left out of given_.
    if (depth_ == 0)
        given_.append({name, value});
    const TDepthScope scope(depth_);
    // Names with no handler go to the generic setter, whose result is dropped here.
    if (const THandler handler = handlers.value(name))
        handler(*this, name, value);
    else
        SetGenericOption(name, value);
}

bool TOptionTable::SetGenericOption(const QString& name, const QString& value) {
    return generic_.Set(name, value, state_);
}

void TOptionTable::SetCodecName(int kind, const QString& name) {
    // An empty name leaves the earlier choice in place.
    if (name.isEmpty())
        return;
    TStreamKindOptions& k = kindOptions(kind);
    // The last choice wins: a name given after "copy" encodes again.
    k.streamCopy = name == QLatin1String("copy");
    // "copy" clears codecName, so vcodec=mpeg4 then vcodec=copy leaves only streamCopy set, and
    // vcodec=mpeg4 after that clears streamCopy again.
    k.codecName = k.streamCopy ? QString() : name;
}

void TOptionTable::setBitRate(const QString& name, const QString& value) {
    // The value must be taken by the generic setter first; a refused value skips the check below
    // silently.
    if (!SetGenericOption(name, value))
        return;
    // "ab" is the only name starting with 'a', so "b" and "vb" both read the video bit rate.
    const int kind = name.startsWith(QLatin1Char('a')) ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    // A value like 64, meant as kbit/s, is under 1000 bit/s and draws the warning; it is still
    // kept.
    if (generic_.CodecBitRate(kind) < 1000)
        log(llWarning, QStringLiteral("WARNING: The bitrate parameter is set too low. It takes "
                                      "bits/s as argument, not kbits/s"));
}

void TOptionTable::setFrameRate(const QString& value) {
    AVRational rate{0, 0};
    // av_parse_video_rate accepts a fraction such as "30000/1001", a decimal, or an abbreviation
    // such as "ntsc"; a negative result means no form matched.
    if (avutil.av_parse_video_rate(&rate, value.toUtf8().constData()) < 0)
        raise(QStringLiteral("Incorrect frame rate"));
    state_.frameRate = {rate.num, rate.den};
}

void TOptionTable::setFrameSize(const QString& value) {
    int w = 0;
    int h = 0;
    // av_parse_video_size accepts "WxH" or an abbreviation such as "vga".
    if (avutil.av_parse_video_size(&w, &h, value.toUtf8().constData()) < 0)
        raise(QStringLiteral("Incorrect frame size"));
    state_.frameWidth = w;
    state_.frameHeight = h;
}

// side points at the band field in TOptionState; vertical picks whether the height or the width
// shrinks.
void TOptionTable::setCrop(int TOptionState::*side, bool vertical, const QString& value) {
    const int crop = ParseInteger(value);
    // Zero and negative values are ignored and leave an earlier band and the frame size untouched.
    if (crop <= 0)
        return;
    int& size = vertical ? state_.frameHeight : state_.frameWidth;
    // Cropping the same side again replaces the earlier band instead of adding to it,
    // so a second output of the task does not crop twice.
    const int available = size + state_.*side;
    // With height 480 and cropTop 0, croptop=16 gives cropTop 16 and height 464; croptop=8
    // afterwards gives available 464+16=480, cropTop 8 and height 472; croptop=480 raises.
    if (crop >= available)
        raise(QStringLiteral("%1 crop dimensions are outside the range of the original "
                             "image.\nRemember to crop first and scale second.")
                  .arg(vertical ? QStringLiteral("Vertical") : QStringLiteral("Horizontal")));
    log(llWarning, QStringLiteral("CropXXX is deprecated in favor of the crop avfilter"));
    state_.*side = crop;
    size = available - crop;
}

void TOptionTable::setPixelFormat(const QString& value) {
    // "list" only logs one line per pixel format known to the library and returns without changing
    // the state.
    if (value == QLatin1String("list")) {
        log(llInfo, QStringLiteral("Pixel formats:  name            components  bits per pixel"));
        for (const AVPixFmtDescriptor* d = avutil.av_pix_fmt_desc_next(nullptr); d;
             d = avutil.av_pix_fmt_desc_next(d))
            log(llInfo, QString::asprintf("%-31s %10d  %14d", d->name, d->nb_components,
                                          avutil.av_get_bits_per_pixel(d)));
        return;
    }
    const AVPixelFormat f = avutil.av_get_pix_fmt(value.toUtf8().constData());
    // av_get_pix_fmt returns AV_PIX_FMT_NONE for a name it does not know.
    if (f == AV_PIX_FMT_NONE)
        raise(QStringLiteral("Unknown pixel format requested: %1").arg(value));
    state_.pixelFormat = f;
}

void TOptionTable::setSampleFormat(const QString& value) {
    char line[128];
    if (value == QLatin1String("list")) {
        // Passing AV_SAMPLE_FMT_NONE makes av_get_sample_fmt_string write the column header
        // instead of a format line; each line fits in the 128-byte buffer.
        log(llInfo, QString::fromUtf8(
                        avutil.av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE)));
        for (int f = 0; f < AV_SAMPLE_FMT_NB; ++f)
            log(llInfo, QString::fromUtf8(
                            avutil.av_get_sample_fmt_string(line, sizeof line, AVSampleFormat(f))));
        return;
    }
    const AVSampleFormat f = avutil.av_get_sample_fmt(value.toUtf8().constData());
    // An unknown name would otherwise pass silently and the encoder's default be used.
    if (f == AV_SAMPLE_FMT_NONE)
        raise(QStringLiteral("Unknown sample format requested: %1").arg(value));
    state_.sampleFormat = f;
}

void TOptionTable::addBitstreamFilter(const QString& name, const QString& value) {
    const TBitstreamFilterEntry filter = ParseBitstreamFilter(value);
    // An empty filter name is skipped rather than refused.
    if (filter.name.isEmpty())
        return;
    // The option's first letter selects the kind: "absf" audio, "vbsf" video, anything else
    // ("sbsf") subtitle.
    const int kind = name.startsWith(QLatin1Char('a'))   ? AVMEDIA_TYPE_AUDIO
                     : name.startsWith(QLatin1Char('v')) ? AVMEDIA_TYPE_VIDEO
                                                         : AVMEDIA_TYPE_SUBTITLE;
    kindOptions(kind).bitstreamFilters.append(filter);
}

void TOptionTable::newStream(int kind) {
    // Streams are added to the last opened output, so at least one must exist before newvideo,
    // newaudio or newsubtitle.
    if (OutputFileCount() <= 0)
        raise(QStringLiteral("At least one output file must be specified"));
    AddOutputStream(kind);
}

void TOptionTable::setVstatsFile() {
    // The user's cache folder: the program's folder may be shared or read-only, and the
    // current folder is wherever the program happened to start.
    const QString folder = cacheFolder();
    QString error;
    // A folder that cannot be made only draws a warning; the file name is set regardless.
    if (!makePrivateFolder(folder, &error))
        log(llWarning, QStringLiteral("vstats: ") + error);
    // At 14:05:09 the name ends in "vstats_140509.log"; a later vstats_file replaces it.
    state_.vstatsFileName =
        QStringLiteral("%1vstats_%2.log")
            .arg(folder, QTime::currentTime().toString(QStringLiteral("hhmmss")));
}

bool TOptionTable::AddVideoHook(const QString& value) {
    // Blank or whitespace-only values return false, which makes the vhook handler raise.
    if (value.trimmed().isEmpty())
        return false;
    state_.videoHooks.append(value);
    return true;
}

void TOptionTable::ApplyTarget(const QString& type, const QString& norm,
                               const QString& fallbackNorm) {
    // Called directly from outside, this records the target in the combined "norm-type" form, or
    // the type alone for no or "auto" norm; called from the target handler, depth_ is already 1
    // and the handler's own entry stands.
    if (depth_ == 0)
        given_.append({QStringLiteral("target"), norm.isEmpty() || norm == QLatin1String("auto")
                                                     ? type
                                                     : norm + QLatin1Char('-') + type});
    const TDepthScope scope(depth_);
    QList<TRational> inputRates = InputVideoFrameRates();
    bool detected = false;
    // Detection from the requested rate or the opened inputs' rates only happens for "auto" or an
    // empty norm; detected reports that it did.
    const TTargetNorm n =
        ResolveTargetNorm(norm, fallbackNorm, state_.frameRate, inputRates, &detected);
    if (detected && state_.verbose > 0)
        log(llVerbose,
            QStringLiteral("Assuming %1 for target.")
                .arg(n == TTargetNorm::PAL ? QStringLiteral("PAL") : QStringLiteral("NTSC")));
    const TTargetSettings s = TargetSettings(type, n);

    // Codecs go straight to SetCodecName, while f, r, s, pix_fmt and aspect go through ParseOption
    // so their handlers' checks and conversions apply.
    SetCodecName(AVMEDIA_TYPE_VIDEO, s.videoCodec);
    SetCodecName(AVMEDIA_TYPE_AUDIO, s.audioCodec);
    ParseOption(QStringLiteral("f"), s.format);
    ParseOption(QStringLiteral("r"), s.frameRate);
    ParseOption(QStringLiteral("s"), s.frameSize);
    if (!s.pixelFormat.isEmpty())
        ParseOption(QStringLiteral("pix_fmt"), s.pixelFormat);
    // Any codec option the generic setter refuses aborts the target with that name and value.
    for (const TMetadataPair& o : s.codecOptions)
        if (!SetGenericOption(o.first, o.second))
            raise(QStringLiteral("Target option %1=%2 was refused").arg(o.first, o.second));
    // The sample rate is always replaced; the channel count only when the target gives one, and a
    // mono setting becomes stereo when the target asks for that.
    state_.audioSampleRate = s.sampleRate;
    if (s.channels > 0)
        state_.audioChannels = s.channels;
    if (s.monoToStereo && state_.audioChannels == 1)
        state_.audioChannels = 2;
    if (s.muxPreload >= 0)
        state_.muxPreload = s.muxPreload;
    // A default aspect is applied only when no aspect was set before, i.e. frameAspectRatio is
    // still 0.
    if (!s.defaultAspect.isEmpty() && state_.frameAspectRatio == 0) {
        log(llInfo, QStringLiteral("Assuming %1 for aspect ratio").arg(s.defaultAspect));
        ParseOption(QStringLiteral("aspect"), s.defaultAspect);
    }
}

void TOptionTable::ApplyPreset(const QString& option, const QString& value) {
    if (value.isEmpty())
        return;
    std::optional<QString> text;
    // fpre always names a file; the other three first try a built-in preset by name, then one
    // prefixed with the codec name, e.g. vpre=hq with video codec mpeg4 looks up "mpeg4-hq".
    if (option != QLatin1String("fpre")) {
        text = FindBuiltinPreset(value);
        if (!text) {
            QString codec;
            // spre, and vpre or apre whose own kind has no codec name, use the subtitle codec name
            // for the prefix.
            if (option == QLatin1String("vpre") && !state_.video.codecName.isEmpty())
                codec = state_.video.codecName;
            else if (option == QLatin1String("apre") && !state_.audio.codecName.isEmpty())
                codec = state_.audio.codecName;
            else
                codec = state_.subtitle.codecName;
            if (!codec.isEmpty())
                text = FindBuiltinPreset(codec + QLatin1Char('-') + value);
        }
    }
    const bool builtin = text.has_value();
    // Anything not found among the built-in presets is read as a preset file named by the value.
    if (!builtin)
        text = ReadPresetFile(value);

    // Lines are applied with the codec and generic setters directly, not through ParseOption, so
    // they do not reach given_ or the dispatch handlers.
    auto apply = [&](const TPresetLine& line) {
        static const QStringList codecOptions = {QStringLiteral("acodec"), QStringLiteral("vcodec"),
                                                 QStringLiteral("scodec")};
        // The codec option is matched case-insensitively, and its index selects from kinds, whose
        // order follows codecOptions: acodec audio, vcodec video, scodec subtitle.
        const qsizetype codec = codecOptions.indexOf(line.name.toLower());
        if (codec >= 0) {
            static const int kinds[] = {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO,
                                        AVMEDIA_TYPE_SUBTITLE};
            SetCodecName(kinds[codec], line.value);
        } else if (!SetGenericOption(line.name, line.value)) {
            // A refused line names the preset, the raw line and how it was split into name and
            // value.
            raise(
                QStringLiteral("%1: Invalid option or argument: \"%2\", parsed as \"%3\" = \"%4\"")
                    .arg(value, line.line, line.name, line.value));
        }
    };
    QStringList set;
    for (const TPresetLine& line : ParsePresetText(value, *text)) {
        if (!builtin) {
            apply(line);
            continue;
        }
        // Built-in lines are translated first; parts with no counterpart are logged and dropped
        // while the rest are applied.
        const TPresetTranslation t = TranslateBuiltinPresetLine(line);
        for (const QString& part : t.skipped)
            log(llWarning,
                QStringLiteral("%1: \"%2\" has no equivalent in the loaded libraries, skipped")
                    .arg(value, part));
        for (const TPresetLine& translated : t.lines) {
            apply(translated);
            set.append(translated.name);
        }
    }
    // BuiltinPresetDefaults receives the names the translated lines set, and its lines are applied
    // after all of them.
    if (builtin)
        for (const TPresetLine& line : BuiltinPresetDefaults(set))
            apply(line);
}

} // namespace zelvo
