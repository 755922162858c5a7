// TCustomAVProbe::InfoText and TrackLines: the readable descriptions of a file.

#include "custom_av_probe.h"
#include "probe_text.h"

#include "media/loader/ffmpeg_api.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zelvo {

namespace {

// Frees a codec context allocated for a stream description. If the library entry point is null,
// the context is left unfreed rather than calling null.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const
    {
        if (c && ff::avcodec.avcodec_free_context)
            ff::avcodec.avcodec_free_context(&c);
    }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// Case-sensitive tag lookup; empty when the dictionary or the key is missing.
QString exactTag(const AVDictionary* dictionary, const char* key)
{
    const AVDictionaryEntry* e =
        dictionary ? ff::avutil.av_dict_get(dictionary, key, nullptr, AV_DICT_MATCH_CASE) : nullptr;
    return e && e->value ? QString::fromUtf8(e->value) : QString();
}

// A program tag under its older name, else under the name current demuxers use.
QString programTag(const AVDictionary* dictionary, const char* key, const char* currentKey)
{
    QString value = exactTag(dictionary, key);
    if (value.isEmpty())
        value = exactTag(dictionary, currentKey);
    // "N/A" when neither name is present, so the program line always has both fields.
    return value.isEmpty() ? QStringLiteral("N/A") : value;
}

std::int64_t streamMicroseconds(std::int64_t value, AVRational tb)
{
    // The same time-base repair as readStreamTimes, done on a copy so the stream is left
    // unchanged.
    if (tb.den == 0)
        tb.den = tb.num != 0 ? tb.num : 1;
    // Unlike toMicroseconds, an unusable time base gives AV_NOPTS_VALUE, not -1.
    if (tb.den < 0 || tb.num < 0)
        return AV_NOPTS_VALUE;
    return ff::avutil.av_rescale_q(value, tb, AVRational{1, AV_TIME_BASE});
}

// The few layouts people name ("stereo", "5.1"), else the count.
QString channelsText(const AVChannelLayout& layout)
{
    const int n = layout.nb_channels;
    if (n <= 0)
        return QString();
    // Only native masks get names: mono, stereo and both 5.1 variants. Any other six-channel
    // layout reads "6 channels".
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        const std::uint64_t mask = layout.u.mask;
        if (mask == AV_CH_LAYOUT_MONO)
            return QStringLiteral("mono");
        if (mask == AV_CH_LAYOUT_STEREO)
            return QStringLiteral("stereo");
        if (mask == AV_CH_LAYOUT_5POINT1 || mask == AV_CH_LAYOUT_5POINT1_BACK)
            return QStringLiteral("5.1");
    } else if (layout.order == AV_CHANNEL_ORDER_UNSPEC && n == 1) {
        return QStringLiteral("mono");
    }
    return QStringLiteral("%1 channels").arg(n);
}

// "Kind N: codec[ (text|bitmap)], language, channels, default, forced, "title"".
QString trackLine(const char* kind, const TTrackInfo& t, const QString& codecNote,
                  const QString& channels)
{
    QStringList parts{t.CodecName + codecNote};
    if (!t.Language.isEmpty())
        parts << t.Language;
    if (!channels.isEmpty())
        parts << channels;
    if (t.Default)
        parts << QStringLiteral("default");
    if (t.Forced)
        parts << QStringLiteral("forced");
    if (!t.Title.isEmpty())
        parts << QLatin1Char('"') + t.Title + QLatin1Char('"');
    // Example: audio track 1 with aac, eng, stereo and default gives "Audio 1: aac, eng, stereo,
    // default".
    return QStringLiteral("%1 %2: ").arg(QLatin1String(kind)).arg(t.Number) +
           parts.join(QStringLiteral(", "));
}

} // namespace

QStringList TCustomAVProbe::TrackLines() const
{
    QStringList lines;
    if (!container_)
        return lines;
    // Channels come from the stream's layout rather than the track record, so named layouts can be
    // shown.
    for (const TTrackInfo& t : AudioTracks())
        lines << trackLine("Audio", t, QString(),
                           channelsText(container_->streams[t.StreamIndex]->codecpar->ch_layout));
    for (const TTrackInfo& t : SubtitleTracks()) {
        const AVCodecDescriptor* d = ff::avcodec.avcodec_descriptor_get(
            container_->streams[t.StreamIndex]->codecpar->codec_id);
        QString note;
        // Bitmap wins; a codec with neither property gets no note.
        if (t.Bitmap)
            note = QStringLiteral(" (bitmap)");
        else if (d && (d->props & AV_CODEC_PROP_TEXT_SUB))
            note = QStringLiteral(" (text)");
        lines << trackLine("Subtitle", t, note, QString());
    }
    const QList<TChapterInfo> chapters = Chapters();
    // Chapters are numbered from 1 in container order, as Chapters() returns them.
    for (int i = 0; i < chapters.size(); ++i) {
        const TChapterInfo& c = chapters[i];
        // Before the file's start there is nothing to show: such a time reads as the start.
        QString line = QStringLiteral("Chapter %1: %2 - %3")
                           .arg(i + 1)
                           .arg(FormatDuration(std::max<std::int64_t>(c.Start, 0)),
                                FormatDuration(std::max<std::int64_t>(c.End, 0)));
        if (!c.Title.isEmpty())
            line += QLatin1Char(' ') + c.Title;
        lines << line;
    }
    return lines;
}

void TCustomAVProbe::appendMetadata(QStringList& lines, const void* dictionary,
                                    const QString& indent) const
{
    const auto* d = static_cast<const AVDictionary*>(dictionary);
    if (!d)
        return;
    const int count = ff::avutil.av_dict_count(d);
    // A dictionary holding only a language prints nothing, because the language already shows in
    // the stream line.
    if (count == 0 ||
        (count == 1 && ff::avutil.av_dict_get(d, "language", nullptr, AV_DICT_MATCH_CASE)))
        return;
    lines << indent + QStringLiteral("Metadata:");
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the dictionary in
    // order, starting after e.
    while ((e = ff::avutil.av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(e->key);
        if (key == QLatin1String("language"))
            continue;
        // Keys are padded to 16 characters so the values line up, two spaces deeper than the
        // indent.
        lines << QStringLiteral("%1  %2: %3")
                     .arg(indent, MetadataKeyName(key).leftJustified(16),
                          QString::fromUtf8(e->value ? e->value : ""));
    }
}

QString TCustomAVProbe::streamLine(int index) const
{
    // Builds one line from the index, id, language, time base, codec description, aspect, rates,
    // turn and times; callers pass only indexes below nb_streams.
    const AVStream* st = container_->streams[index];
    const AVCodecParameters* par = st->codecpar;
    QString line = QStringLiteral("Stream #%1").arg(index);
    if (container_->iformat && (container_->iformat->flags & AVFMT_SHOW_IDS))
        line += QString::asprintf("[0x%x]", unsigned(st->id));
    const QString language = exactTag(st->metadata, "language");
    if (!language.isEmpty())
        line += QStringLiteral("(%1)").arg(language);

    // The time base is reduced for display, so 2/180000 shows as 1/90000. A 0/0 time base has gcd
    // 0, so 1 is used instead to avoid dividing by zero.
    std::int64_t g = ff::avutil.av_gcd(st->time_base.num, st->time_base.den);
    if (g == 0)
        g = 1;
    line += QStringLiteral(", %1/%2").arg(st->time_base.num / g).arg(st->time_base.den / g);

    // The codec's one-line description, as a decoder would see it.
    AVRational codecTimeBase{0, 1};
    char description[256] = "";
    // If allocation or copying the parameters fails, the description stays empty and codecTimeBase
    // stays 0/1.
    if (CodecContextPtr codec{ff::avcodec.avcodec_alloc_context3(nullptr)}) {
        if (ff::avcodec.avcodec_parameters_to_context(codec.get(), par) >= 0) {
            ff::avcodec.avcodec_string(description, sizeof description, codec.get(), 0);
            codecTimeBase = codec->time_base;
        }
    }
    line += QStringLiteral(": ") + QString::fromUtf8(description);

    const AVRational sar = st->sample_aspect_ratio;
    // Only a stream aspect that differs from the codec's is shown. Example: 720 x 576 with PAR
    // 16:15 gives 11520:8640, reduced to DAR 4:3.
    if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
        int darNum = 0, darDen = 0;
        ff::avutil.av_reduce(&darNum, &darDen, std::int64_t(par->width) * sar.num,
                             std::int64_t(par->height) * sar.den, 1024 * 1024);
        line += QStringLiteral(", PAR %1:%2 DAR %3:%4")
                    .arg(sar.num)
                    .arg(sar.den)
                    .arg(darNum)
                    .arg(darDen);
    }

    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const std::pair<AVRational, const char*> rates[] = {
            {st->avg_frame_rate, "fps"},
            {st->r_frame_rate, "tbr"},
            {AVRational{st->time_base.den, st->time_base.num}, "tbn"},
            // Decoders of this library generation leave the codec time base unset, so
            // this rate shows only where a codec context carries one.
            {AVRational{codecTimeBase.den, codecTimeBase.num}, "tbc"},
        };
        for (const auto& [rate, unit] : rates) {
            if (rate.num != 0 && rate.den != 0)
                line += FormatRate(av_q2d(rate), unit);
        }
        const TDisplayTurn turn = DisplayTurnOfStream(st);
        if (turn.Mirrored)
            line += QStringLiteral(", mirrored");
        // A rotation of 0 adds nothing; mirroring is shown on its own.
        if (turn.Rotation)
            line += QStringLiteral(", rotated %1\u00b0 clockwise").arg(turn.Rotation);
    }

    // Stream times are converted to microseconds before formatting. An unknown start is left out,
    // while an unknown duration reads N/A.
    if (st->start_time != AV_NOPTS_VALUE)
        line += QStringLiteral(", StartTime: ") +
                FormatStartTime(streamMicroseconds(st->start_time, st->time_base));
    line += QStringLiteral(", Duration: ") +
            (st->duration != AV_NOPTS_VALUE
                 ? FormatDuration(streamMicroseconds(st->duration, st->time_base))
                 : QStringLiteral("N/A"));
    return line;
}

QString TCustomAVProbe::InfoText()
{
    if (!requireContainer())
        return QString();

    QStringList lines;
    // FileName gives the name LoadFile was given, or the converted URL of an adopted container.
    lines << QStringLiteral("File Name: ") + FileName();
    const AVInputFormat* format = container_->iformat;
    lines << QStringLiteral("Format Name: ") +
                 (format ? QString::fromUtf8(format->name) : QString());
    lines << QStringLiteral("Format Long Name: ") +
                 (format && format->long_name ? QString::fromUtf8(format->long_name) : QString());
    lines << QStringLiteral("File Size: ") + FormatFileSize(fileSize_);

    TFileStreamInfo info;
    // The container check inside GetFileStreamInfo passes here, since requireContainer already
    // succeeded above.
    GetFileStreamInfo(info);
    lines << (info.Duration < 0 ? QStringLiteral("Duration: N/A")
                                : QStringLiteral("Duration: ") + FormatDuration(info.Duration));
    if (info.StartTime >= 0)
        lines << QStringLiteral("StartTime: ") + FormatStartTime(info.StartTime);
    // Bit rate is shown in whole kilobits, so 128000 gives 128 kb/s.
    lines << (info.BitRate >= 1 ? QStringLiteral("Bit Rate: %1 kb/s").arg(info.BitRate / 1000)
                                : QStringLiteral("Bit Rate: N/A"));
    if (info.TimeStamp > 0)
        lines << QStringLiteral("Time Stamp: ") + FormatTimeStamp(info.TimeStamp);

    appendMetadata(lines, container_->metadata, QString());

    const int streams = int(container_->nb_streams);
    // done marks streams already listed under a program; the loop after the programs lists the
    // rest in container order.
    std::vector<bool> done(std::size_t(streams), false);
    const QString indent = QStringLiteral("  ");
    auto appendStream = [&](int index) {
        lines << streamLine(index);
        appendMetadata(lines, container_->streams[index]->metadata, indent);
        done[std::size_t(index)] = true;
    };

    // Programs come first, each followed by its streams and their metadata.
    for (unsigned p = 0; p < container_->nb_programs; ++p) {
        const AVProgram* program = container_->programs[p];
        lines << QStringLiteral("Program %1 %2@%3")
                     .arg(program->id)
                     .arg(programTag(program->metadata, "provider_name", "service_provider"),
                          programTag(program->metadata, "name", "service_name"));
        appendMetadata(lines, program->metadata, indent);
        // A stream that belongs to several programs is listed under each one; program entries at
        // or past the stream count are skipped.
        for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
            const unsigned index = program->stream_index[i];
            if (index < unsigned(streams))
                appendStream(int(index));
        }
    }
    for (int i = 0; i < streams; ++i) {
        if (!done[std::size_t(i)])
            appendStream(i);
    }

    QString text;
    // Every line, the last one included, ends in CR LF.
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace zelvo
