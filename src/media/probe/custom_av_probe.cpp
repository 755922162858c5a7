/*
 * Opens or adopts a media container through the loaded media libraries and answers questions about
 * it. LoadFile and Attach set container_, and LoadFile also sets owned_, which closes the
 * container on release. Both end in AfterLoad, which recounts the streams into the stored
 * counters; CloseFile clears both and resets the counters the same way. The record getters read
 * the container afresh on each call and check it through requireContainer or a null test. Failures
 * go through report, which keeps the message and logs it.
 */
#include "custom_av_probe.h"

#include "media/engine/av_holders.h"
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"

#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zelvo {

namespace {

const char* const kNotLoaded = "file not loaded.";

// Bit rates are 64-bit in the container but a record holds 32 bits, so 5,000,000,000 reads as
// INT32_MAX rather than wrapping.
std::int32_t clampToInt32(std::int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return std::int32_t(v);
}

// Exact (case-sensitive) tag lookup; "" when absent.
QString tag(const AVDictionary* dictionary, const char* key)
{
    if (!dictionary)
        return QString();
    const AVDictionaryEntry* e =
        ff::avutil.av_dict_get(dictionary, key, nullptr, AV_DICT_MATCH_CASE);
    return e && e->value ? QString::fromUtf8(e->value) : QString();
}

// The leading number of a tag such as "2020-05-01" or "3/12"; 0 when absent.
std::int32_t leadingNumber(const QString& text)
{
    qsizetype end = 0;
    const QString t = text.trimmed();
    // At most nine digits are read, so toInt cannot overflow an int. " 3/12" gives 3; text that
    // starts with no digit gives 0.
    while (end < t.size() && end < 9 && t.at(end).isDigit())
        ++end;
    return end ? t.left(end).toInt() : 0;
}

std::int64_t toMicroseconds(std::int64_t value, AVRational timeBase)
{
    // -1 marks an unknown time: no time stamp, or a time base that cannot be rescaled. Example:
    // 90000 in 1/90000 gives 1,000,000 microseconds.
    if (value == AV_NOPTS_VALUE || timeBase.den <= 0 || timeBase.num < 0)
        return -1;
    const std::int64_t us = ff::avutil.av_rescale_q(value, timeBase, AVRational{1, AV_TIME_BASE});
    return us == AV_NOPTS_VALUE ? -1 : us;
}

} // namespace

void FormatContextCloser::operator()(AVFormatContext* context) const
{
    // A holder must not outlive the library; if it does, leaking beats calling null.
    if (context && ff::avformat.avformat_close_input)
        ff::avformat.avformat_close_input(&context);
}

TDisplayTurn DisplayTurnOf(const std::int32_t m[9])
{
    // A point (x, y) of the stored picture is shown at (a x + c y, b x + d y).
    double a = m[0], b = m[1], c = m[3], d = m[4];
    TDisplayTurn turn;
    // A negative determinant means the matrix mirrors. Example: a = -65536, b = c = 0, d = 65536
    // sets Mirrored, and a becomes 65536, an angle of 0.
    if (a * d - b * c < 0) {
        // Mirrored: what is left once the mirroring is taken off is a plain turn.
        turn.Mirrored = true;
        a = -a;
        b = -b;
    }
    // A matrix whose first column is zero gives no angle, so Rotation stays 0.
    if (a == 0 && b == 0)
        return turn;
    const double degrees = std::atan2(b, a) * 180.0 / M_PI;
    // Example: a = 0, b = -65536 gives -90 degrees and quarter -1, which the next step turns into
    // 3, a Rotation of 270. Only the ratio of b to a counts, not the fixed-point scale.
    int quarter = int(std::lround(degrees / 90.0)) % 4;
    if (quarter < 0)
        quarter += 4;
    turn.Rotation = quarter * 90;
    return turn;
}

TDisplayTurn DisplayTurnOfStream(const AVStream* stream)
{
    std::size_t size = 0;
    const std::uint8_t* data =
        ff::avformat.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data shorter than nine values counts as no matrix, so the copy below never reads past
    // it.
    if (!data || size < 9 * sizeof(std::int32_t))
        return {};
    std::int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    return DisplayTurnOf(matrix);
}

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe()
{
    // Closes the container only if LoadFile opened it; an attached one is left as it is.
    releaseContainer();
}

void TCustomAVProbe::CheckAVLib()
{
    const std::pair<TLibraryIndex, const char*> needed[] = {
        {libAVCodec, "LibAVCodec not loaded."},
        {libAVFormat, "LibAVFormat not loaded."},
        {libAVUtil, "LibAVUtil not loaded."},
        {libSWScale, "LibSwScale not loaded."},
    };
    for (const auto& [index, message] : needed) {
        if (!FFLoader().LibLoaded(index))
            throw std::runtime_error(message);
    }
}

void TCustomAVProbe::report(TLogLevel level, const QString& text)
{
    // Each report replaces the last message, so LastErrMsg holds only the latest failure.
    lastErrMsg_ = text;
    FFLogger().Log(this, level, text);
}

bool TCustomAVProbe::requireContainer()
{
    if (container_)
        return true;
    report(llWarning, QLatin1String(kNotLoaded));
    return false;
}

void TCustomAVProbe::releaseContainer()
{
    owned_.reset(); // set only while it holds container_
    container_ = nullptr;
    loadedName_.clear();
}

bool TCustomAVProbe::LoadFile(const QString& fileName, const QString& formatName)
{
    CheckAVLib();
    // Closing first means any failure below leaves nothing held and every counter at -1.
    CloseFile();

    const AVInputFormat* format = nullptr;
    if (!formatName.isEmpty()) {
        format = ff::avformat.av_find_input_format(formatName.toUtf8().constData());
        // This failure is kept in LastErrMsg but not logged.
        if (!format) {
            lastErrMsg_ = QStringLiteral("Unknown input format: %1").arg(formatName);
            return false;
        }
    }

    // A format that reads no file itself (a device, "lavfi") takes the name as it is;
    // anything else is a local file, whatever its name looks like.
    const bool local = !format || !(format->flags & AVFMT_NOFILE);
    if (local) {
        const QString refusal = LocalInputRefusal(fileName);
        if (!refusal.isEmpty()) {
            report(llError, fileName + QStringLiteral(": ") + refusal);
            CloseFile();
            return false;
        }
    }

    AVFormatContext* context = ff::avformat.avformat_alloc_context();
    if (!context) {
        report(llError, ErrorText(fileName, AVERROR(ENOMEM)));
        return false;
    }
    AVDictionary* rawOptions = nullptr;
    // Only local inputs get the restricting options; a format that reads no file gets none.
    if (local)
        RestrictToLocalFiles(&rawOptions);
    // On failure the library frees the context and nulls the pointer.
    const int opened = ff::avformat.avformat_open_input(
        &context,
        (local ? ToLocalLibraryName(fileName) : ToLibraryName(fileName)).constData(), format,
        &rawOptions);
    // The open call leaves in rawOptions whatever it did not use; the holder takes those on every
    // path, failure included.
    const DictionaryPtr unused(rawOptions);
    if (opened < 0) {
        report(llError, ErrorText(fileName, opened));
        // CloseFile here resets the counters; the context itself was already freed by the library.
        CloseFile();
        return false;
    }
    // The context is owned before stream analysis, so the CloseFile on an analysis failure closes
    // it.
    owned_.reset(context);
    container_ = context;
    loadedName_ = fileName;

    int found;
    {
        // Stream analysis may open codecs, so it runs under CodecLock(). The lock is released
        // before any error path runs.
        std::lock_guard lock(CodecLock());
        found = ff::avformat.avformat_find_stream_info(context, nullptr);
    }
    if (found < 0) {
        lastErrMsg_ = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        CloseFile();
        return false;
    }

    AfterLoad();
    // Set after AfterLoad and only on success; every failure path above has cleared it through
    // CloseFile.
    forcedFormat_ = formatName;
    return true;
}

void TCustomAVProbe::Attach(AVFormatContext* container)
{
    CheckAVLib();
    // A container LoadFile opened is closed before another is adopted; dropping it
    // would leak it. Re-attaching the same container keeps it as it is.
    if (!owned_ || owned_.get() != container) {
        if (owned_) {
            releaseContainer();
            forcedFormat_.clear();
        }
        container_ = container;
    }
    AfterLoad();
}

void TCustomAVProbe::CloseFile()
{
    forcedFormat_.clear();
    releaseContainer();
    // With no container held, AfterLoad sets every counter to -1.
    AfterLoad();
}

void TCustomAVProbe::AfterLoad()
{
    // Reset first, so a probe with nothing held reports -1 everywhere.
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    firstAudioStream_ = firstVideoStream_ = firstSubtitleStream_ = -1;
    if (!container_)
        return;

    // avio_size may give 0 or a negative error; without an I/O context, 0 is used.
    const std::int64_t containerSize = container_->pb ? ff::avformat.avio_size(container_->pb) : 0;
    if (containerSize > 0) {
        fileSize_ = containerSize;
    } else {
        // Formats that read their files themselves (image sequences) report no size.
        const QFileInfo file(
            FromLocalLibraryName(QByteArray(container_->url ? container_->url : "")));
        // The size of a regular file at the container's URL is used when there is one. Otherwise
        // the value from avio_size stays, which may be 0 or negative.
        if (!file.filePath().isEmpty() && file.exists() && !file.isDir())
            fileSize_ = file.size();
        else
            fileSize_ = containerSize;
    }

    streamCount_ = int(container_->nb_streams);
    programCount_ = int(container_->nb_programs);
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    // Example: streams video, audio, audio give VideoStreamCount 1, AudioStreamCount 2,
    // FirstVideoStream 0 and FirstAudioStream 1.
    for (int i = 0; i < streamCount_; ++i) {
        switch (container_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++videoStreamCount_;
            if (firstVideoStream_ < 0)
                firstVideoStream_ = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++audioStreamCount_;
            if (firstAudioStream_ < 0)
                firstAudioStream_ = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++subtitleStreamCount_;
            if (firstSubtitleStream_ < 0)
                firstSubtitleStream_ = i;
            break;
        default:
            break; // data and attachments are counted nowhere
        }
    }
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info)
{
    // Reset first, so a probe with nothing held returns a default record.
    info = TFileStreamInfo();
    if (!requireContainer())
        return;
    const AVDictionary* meta = container_->metadata;
    // Container start and duration are in microseconds (AV_TIME_BASE); an unknown value reads -1.
    info.StartTime = container_->start_time == AV_NOPTS_VALUE ? -1 : container_->start_time;
    info.Duration = container_->duration == AV_NOPTS_VALUE ? -1 : container_->duration;
    info.BitRate = clampToInt32(container_->bit_rate);

    info.TimeStamp = 0;
    const QString created = tag(meta, "creation_time");
    std::int64_t createdUs = 0;
    // With a duration flag of 0, av_parse_time reads the tag as a date in microseconds since the
    // epoch, kept here in seconds. An unparsable tag leaves 0.
    if (!created.isEmpty() &&
        ff::avutil.av_parse_time(&createdUs, created.toUtf8().constData(), 0) >= 0)
        info.TimeStamp = createdUs / 1000000;

    // Current demuxers name some tags differently than the older generic names; the
    // older name wins when a file carries it.
    QString year = tag(meta, "year");
    if (year.isEmpty())
        year = tag(meta, "date");
    info.Year = leadingNumber(year);
    // A track tag "3/12" gives Track 3.
    info.Track = leadingNumber(tag(meta, "track"));
    info.Title = tag(meta, "title");
    info.Author = tag(meta, "author");
    if (info.Author.isEmpty())
        info.Author = tag(meta, "artist");
    info.Copyright = tag(meta, "copyright");
    info.Comment = tag(meta, "comment");
    info.Album = tag(meta, "album");
    info.Genre = tag(meta, "genre");
}

int TCustomAVProbe::streamIndexFor(int index, int mediaType)
{
    if (!requireContainer())
        return -1;
    const bool video = mediaType == AVMEDIA_TYPE_VIDEO;
    if (index < 0) {
        // A negative index takes the first stream of the kind.
        index = video ? firstVideoStream_ : firstAudioStream_;
        if (index < 0) {
            report(llError, QLatin1String(video ? "no video stream." : "no audio stream."));
            return -1;
        }
    }
    // Only the upper bound needs checking here, since a negative index was replaced above.
    if (index >= streamCount_) {
        report(llError, QStringLiteral("stream index #%1 is invalid.").arg(index));
        return -1;
    }
    // Example: with video at 0 and audio at 1, asking for video stream 1 reports and returns -1.
    if (container_->streams[index]->codecpar->codec_type != mediaType) {
        report(llError, video ? QStringLiteral("stream #%1 is not video stream.").arg(index)
                              : QStringLiteral("stream #%1 is not audio stream.").arg(index));
        return -1;
    }
    return index;
}

void TCustomAVProbe::readStreamTimes(int index, std::int64_t& startRaw, std::int64_t& start,
                                     std::int64_t& durationRaw, std::int64_t& duration)
{
    // Fields whose time is unknown keep the values the caller set; a converted time is -1 when its
    // time base cannot be rescaled.
    AVStream* st = container_->streams[index];
    // Later readers of the stream see the repaired time base too.
    if (st->time_base.den == 0)
        st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
    if (st->start_time != AV_NOPTS_VALUE) {
        startRaw = st->start_time;
        start = toMicroseconds(st->start_time, st->time_base);
    }
    if (st->duration != AV_NOPTS_VALUE) {
        durationRaw = st->duration;
        duration = toMicroseconds(st->duration, st->time_base);
    }
}

void TCustomAVProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info)
{
    info = TVideoStreamInfo();
    index = streamIndexFor(index, AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return;
    const AVStream* st = container_->streams[index];
    const AVCodecParameters* par = st->codecpar;
    info.Language = tag(st->metadata, "language");
    info.CodecName = CodecDescription(index);
    readStreamTimes(index, info.StartTimeRaw, info.StartTime, info.DurationRaw, info.Duration);
    info.BitRate = clampToInt32(par->bit_rate);
    info.Height = par->height;
    info.Width = par->width;
    // Display aspect is the sample aspect times width over height: 720 x 576 at 16:15 gives 16/15
    // * 720 / 576 = 1.333.
    const AVRational sar = par->sample_aspect_ratio;
    // Unknown aspect, or a shape that gives no finite ratio, reads 0.
    info.DisplayAspectRatio = (sar.num == 0 || sar.den == 0 || par->height == 0)
                                  ? 0.0f
                                  : float(double(sar.num) / sar.den * par->width / par->height);
    info.PixelFormat = par->format;
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
    // The stream's sample aspect wins over the codec's; if neither is positive, the record keeps
    // its default.
    const AVRational shape = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : sar;
    if (shape.num > 0 && shape.den > 0) {
        info.SampleAspectNum = shape.num;
        info.SampleAspectDen = shape.den;
    }
    info.ColorPrimaries = par->color_primaries;
    info.ColorTransfer = par->color_trc;
    info.ColorSpace = par->color_space;
    info.ColorRange = par->color_range;
    info.FieldOrder = par->field_order;
    // This is the depth of the first component, for example 8 for yuv420p; an unknown format
    // leaves the default.
    if (const AVPixFmtDescriptor* d = ff::avutil.av_pix_fmt_desc_get(AVPixelFormat(par->format)))
        info.BitsPerComponent = d->comp[0].depth;
    const TDisplayTurn turn = DisplayTurnOfStream(st);
    info.Rotation = turn.Rotation;
    info.Mirrored = turn.Mirrored;
}

void TCustomAVProbe::GetAudioStreamInfo(int index, TAudioStreamInfo& info)
{
    info = TAudioStreamInfo();
    index = streamIndexFor(index, AVMEDIA_TYPE_AUDIO);
    if (index < 0)
        return;
    const AVStream* st = container_->streams[index];
    const AVCodecParameters* par = st->codecpar;
    info.Language = tag(st->metadata, "language");
    info.CodecName = CodecDescription(index);
    readStreamTimes(index, info.StartTimeRaw, info.StartTime, info.DurationRaw, info.Duration);
    info.BitRate = clampToInt32(par->bit_rate);
    info.Channels = par->ch_layout.nb_channels;
    info.SampleRate = par->sample_rate;
    info.SampleFormat = par->format;
}

QList<TTrackInfo> TCustomAVProbe::tracksOf(int mediaType) const
{
    QList<TTrackInfo> tracks;
    if (!container_)
        return tracks;
    for (unsigned i = 0; i < container_->nb_streams; ++i) {
        const AVStream* st = container_->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != mediaType)
            continue;
        TTrackInfo t;
        t.StreamIndex = int(i);
        // Number counts tracks of this kind from 1, while StreamIndex is the container position.
        // Example: video, audio, audio give Numbers 1 and 2 at indexes 1 and 2.
        t.Number = int(tracks.size()) + 1;
        t.CodecName = QString::fromUtf8(ff::avcodec.avcodec_get_name(par->codec_id));
        t.Language = tag(st->metadata, "language");
        // "und" is the containers' way of saying nothing.
        if (t.Language.compare(QLatin1String("und"), Qt::CaseInsensitive) == 0)
            t.Language.clear();
        t.Title = tag(st->metadata, "title");
        t.Default = st->disposition & AV_DISPOSITION_DEFAULT;
        t.Forced = st->disposition & AV_DISPOSITION_FORCED;
        if (mediaType == AVMEDIA_TYPE_SUBTITLE) {
            const AVCodecDescriptor* d = ff::avcodec.avcodec_descriptor_get(par->codec_id);
            // Only subtitle tracks get Bitmap; only the other kinds get Channels.
            t.Bitmap = d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
        } else {
            t.Channels = par->ch_layout.nb_channels;
        }
        tracks << t;
    }
    return tracks;
}

QList<TTrackInfo> TCustomAVProbe::AudioTracks() const
{
    return tracksOf(AVMEDIA_TYPE_AUDIO);
}

QList<TTrackInfo> TCustomAVProbe::SubtitleTracks() const
{
    return tracksOf(AVMEDIA_TYPE_SUBTITLE);
}

QList<TChapterInfo> TCustomAVProbe::Chapters() const
{
    QList<TChapterInfo> chapters;
    if (!container_)
        return chapters;
    // Chapter times are given relative to the container's start, or to 0 when that start is
    // unknown.
    const std::int64_t origin =
        container_->start_time == AV_NOPTS_VALUE ? 0 : container_->start_time;
    for (unsigned i = 0; i < container_->nb_chapters; ++i) {
        const AVChapter* c = container_->chapters[i];
        // A time without a usable time base has no place on the timeline: the start.
        const bool usable = c->time_base.num > 0 && c->time_base.den > 0;
        auto fromStart = [&](std::int64_t t) -> std::int64_t {
            if (!usable || t == AV_NOPTS_VALUE)
                return 0;
            // Example: start 90000 in 1/90000 with a container start of 500,000 gives 1,000,000 -
            // 500,000 = 500,000. A chapter before the container start comes out negative.
            return ff::avutil.av_rescale_q(t, c->time_base, AVRational{1, AV_TIME_BASE}) - origin;
        };
        TChapterInfo chapter;
        chapter.Start = fromStart(c->start);
        chapter.End = fromStart(c->end);
        chapter.Title = tag(c->metadata, "title");
        chapters << chapter;
    }
    return chapters;
}

int TCustomAVProbe::MainVideoStream() const
{
    if (!container_)
        return -1;
    for (unsigned i = 0; i < container_->nb_streams; ++i) {
        const AVStream* st = container_->streams[i];
        // Attached pictures are skipped, so a file whose only video stream is cover art gives -1.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

bool TCustomAVProbe::IsVideoStream(int index)
{
    if (!requireContainer())
        return false;
    // Unlike streamIndexFor, a negative index is an error here rather than the first stream.
    if (index < 0 || index >= streamCount_) {
        report(llError, QStringLiteral("stream index #%1 is invalid.").arg(index));
        return false;
    }
    return container_->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool TCustomAVProbe::IsAudioStream(int index)
{
    if (!requireContainer())
        return false;
    if (index < 0 || index >= streamCount_) {
        report(llError, QStringLiteral("stream index #%1 is invalid.").arg(index));
        return false;
    }
    return container_->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

QString TCustomAVProbe::FileName()
{
    if (!requireContainer())
        return QString();
    // The container holds the local form of the name; shown is the name as it was given.
    if (owned_)
        return loadedName_;
    return FromLocalLibraryName(QByteArray(container_->url ? container_->url : ""));
}

QString TCustomAVProbe::FormatName()
{
    if (!requireContainer())
        return QString();
    // Empty when the container has no input format.
    return container_->iformat ? QString::fromUtf8(container_->iformat->name) : QString();
}

QString TCustomAVProbe::CodecDescription(int index) const
{
    // Any index outside the streams gives an empty string, with no report.
    if (!container_ || index < 0 || index >= int(container_->nb_streams))
        return QString();
    const AVCodecParameters* par = container_->streams[index]->codecpar;
    if (const AVCodec* decoder = ff::avcodec.avcodec_find_decoder(par->codec_id)) {
        const QString name = QString::fromUtf8(decoder->name);
        const QString longName =
            decoder->long_name ? QString::fromUtf8(decoder->long_name).trimmed() : QString();
        // With a decoder, the result is "name(long name)", or only the name when the long name is
        // empty.
        return longName.isEmpty() ? name : QStringLiteral("%1(%2)").arg(name, longName);
    }
    if (par->codec_id == AV_CODEC_ID_MPEG2TS)
        return QStringLiteral("mpeg2ts");
    // The codec's own name, for the many the library knows but cannot decode.
    if (par->codec_id != AV_CODEC_ID_NONE) {
        if (const AVCodecDescriptor* d = ff::avcodec.avcodec_descriptor_get(par->codec_id)) {
            const QString name = QString::fromUtf8(d->name).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    // Last resort: the codec tag as four characters, low byte first. Example: 0x34363248 has bytes
    // 48 32 36 34, all printable, so it reads "H264 / 0x34363248". A tag with any byte outside 32
    // to 126 shows only in hex.
    const std::uint32_t t = par->codec_tag;
    const char c[4] = {char(t & 0xff), char((t >> 8) & 0xff), char((t >> 16) & 0xff),
                       char((t >> 24) & 0xff)};
    bool printable = true;
    for (char ch : c)
        printable = printable && ch >= 32 && ch <= 126;
    if (printable)
        return QString::asprintf("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], t);
    return QString::asprintf("0x%04x", t);
}

} // namespace zelvo
