/*
 * Works out which audio tracks, burned subtitles and kept subtitles a conversion uses, and turns
 * that choice into option lines, a source filter and notes. PlanTracks checks the user's choice
 * against the probed source and the output container in three steps: audio, burning, then keeping.
 * When the choice cannot be met, it returns a reason instead of a plan. ApplyTrackPlan then merges
 * a finished plan into the output options. The helpers in the anonymous namespace classify
 * containers and subtitle codecs, find tracks by number or language, and escape paths for a filter
 * graph.
 */
#include "track_plan.h"

#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder_records.h"

#include <QFileInfo>
#include <QLocale>

namespace zelvo {
namespace {

// The containers by what they take.
enum class TSubtitleHome { None, Matroska, WebM, Mov };

// Extensions are compared exactly, so they must be lowercase to match; any other extension keeps
// no subtitles.
TSubtitleHome subtitleHome(const QString& ext)
{
    if (ext == QLatin1String("mkv"))
        return TSubtitleHome::Matroska;
    if (ext == QLatin1String("webm"))
        return TSubtitleHome::WebM;
    static const QStringList mov = {"mp4", "m4v", "mov", "3gp", "3g2"};
    if (mov.contains(ext))
        return TSubtitleHome::Mov;
    return TSubtitleHome::None;
}

bool holdsSeveralAudioTracks(const QString& ext)
{
    static const QStringList several = {"mkv", "mp4", "m4v", "mov"};
    return several.contains(ext);
}

// Text subtitle codecs that decode into styled lines any text encoder takes.
bool convertibleText(const TTrackInfo& t)
{
    static const QStringList text = {"subrip", "srt", "ass", "ssa", "mov_text", "webvtt", "text",
                                     "microdvd", "subviewer", "subviewer1", "sami", "realtext",
                                     "jacosub", "mpl2", "pjs", "vplayer", "stl"};
    // Bitmap tracks never count, whatever their codec name.
    return !t.Bitmap && text.contains(t.CodecName);
}

// The output codec of a kept track; empty when the container cannot take it.
QString keptCodec(TSubtitleHome home, const TTrackInfo& t)
{
    const QString& c = t.CodecName;
    switch (home) {
    // Matroska copies bitmaps and the text formats it stores as they are, and converts other
    // readable text to SubRip.
    case TSubtitleHome::Matroska:
        if (t.Bitmap)
            return QStringLiteral("copy");
        if (!convertibleText(t))
            return {};
        if (c == QLatin1String("ass") || c == QLatin1String("ssa") || c == QLatin1String("subrip"))
            return QStringLiteral("copy");
        return QStringLiteral("srt");
    case TSubtitleHome::WebM:
        // WebM copies WebVTT and converts other readable text to it; bitmaps get no codec and are
        // left out.
        if (c == QLatin1String("webvtt"))
            return QStringLiteral("copy");
        return convertibleText(t) ? QStringLiteral("webvtt") : QString();
    case TSubtitleHome::Mov:
        // mov_text is copied and other readable text is converted to it; bitmaps are left out.
        if (c == QLatin1String("mov_text"))
            return QStringLiteral("copy");
        return convertibleText(t) ? QStringLiteral("mov_text") : QString();
    case TSubtitleHome::None: break;
    }
    return {};
}

bool sameLanguage(const QString& a, const QString& b)
{
    // Two codes match when they are equal ignoring case, or when QLocale maps both to the same
    // language, so "en" and "eng" match; codes QLocale does not know match only each other.
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return true;
    const QLocale::Language la = QLocale::codeToLanguage(a.toLower(), QLocale::AnyLanguageCode);
    const QLocale::Language lb = QLocale::codeToLanguage(b.toLower(), QLocale::AnyLanguageCode);
    return la != QLocale::AnyLanguage && la == lb;
}

// Lists tracks as number plus language where known, e.g. "1 eng, 2" for an English track 1 and an
// untagged track 2.
QString trackList(const QList<TTrackInfo>& tracks)
{
    QStringList parts;
    for (const TTrackInfo& t : tracks)
        parts << (t.Language.isEmpty() ? QString::number(t.Number)
                                        : QStringLiteral("%1 %2").arg(t.Number).arg(t.Language));
    return parts.join(QStringLiteral(", "));
}

bool isTrackNumber(const QString& text, int* number)
{
    bool ok = false;
    *number = text.toInt(&ok);
    // toInt accepts a leading plus sign; rejecting it makes "+1" be looked up as a language
    // instead.
    return ok && !text.startsWith(QLatin1Char('+'));
}

// The track a number or language names, or the reason there is none.
std::optional<QString> pick(const QList<TTrackInfo>& tracks, const QString& choice,
                            const char* kind, const TTrackInfo** picked)
{
    const QString what = QLatin1String(kind);
    if (tracks.isEmpty())
        return QStringLiteral("the source has no %1 track").arg(what);
    int n = 0;
    // Numbers match TTrackInfo::Number, not the stream index; the first track with that number
    // wins.
    if (isTrackNumber(choice, &n)) {
        for (const TTrackInfo& t : tracks)
            if (t.Number == n) {
                *picked = &t;
                // *picked points into tracks and is valid only while that list lives.
                return std::nullopt;
            }
        return QStringLiteral("the source has no %1 track %2 (its %1 tracks: %3)")
            .arg(what, choice, trackList(tracks));
    }
    // Otherwise the choice is a language, and the first tagged track in it is picked.
    for (const TTrackInfo& t : tracks)
        if (!t.Language.isEmpty() && sameLanguage(t.Language, choice)) {
            *picked = &t;
            return std::nullopt;
        }
    return QStringLiteral("the source has no %1 track in \"%2\" (its %1 tracks: %3)")
        .arg(what, choice, trackList(tracks));
}

QString trackName(const TTrackInfo& t)
{
    return t.Language.isEmpty() ? QString::number(t.Number)
                                : QStringLiteral("%1 %2").arg(t.Number).arg(t.Language);
}

} // namespace

std::optional<QList<TTrackInfo>> ReadSubtitleFile(const QString& path)
{
    TAVProbe probe;
    // nullopt marks a file the probe cannot open, as distinct from one that opens with no subtitle
    // tracks.
    if (!probe.LoadFile(path))
        return std::nullopt;
    return probe.SubtitleTracks();
}

// The first track flagged default wins; with none flagged, the first track; 0 for an empty list.
int DefaultAudioTrack(const QList<TTrackInfo>& audio)
{
    for (const TTrackInfo& t : audio)
        if (t.Default)
            return t.Number;
    return audio.isEmpty() ? 0 : audio.first().Number;
}

bool IsSubtitleFileChoice(const QString& choice)
{
    // Any slash, or a subtitle extension in any case such as "film.SRT", makes the choice a file;
    // anything else is a track number or language.
    if (choice.contains(QLatin1Char('/')))
        return true;
    static const QStringList exts = {"srt", "ass", "ssa", "vtt"};
    return exts.contains(QFileInfo(choice).suffix().toLower());
}

QString FilterGraphValue(const QString& value)
{
    // Escapes twice: first as a value inside a filter option (backslash, quote, colon), then for
    // the filter graph as a whole; a:b becomes a\:b, then a\\:b.
    QString option;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char(':'))
            option += QLatin1Char('\\');
        option += c;
    }
    QString graph;
    for (const QChar c : option) {
        if (QStringLiteral("\\'[],;").contains(c))
            graph += QLatin1Char('\\');
        graph += c;
    }
    return graph;
}

std::optional<QString> PlanTracks(const TTrackSource& source, const TTrackChoice& choice,
                                  const TTrackOutput& output, TTrackPlan& plan,
                                  TSubtitleFileReader readFile)
{
    // The plan is reset first, so on an error it may hold part of what was worked out before the
    // reason was returned.
    plan = TTrackPlan{};
    const QString audioChoice = choice.AudioTrack.trimmed();
    const QString burnChoice = choice.BurnSubtitles.trimmed();

    // Audio.
    QList<const TTrackInfo*> audio;
    // Without sound in the output, a named track is an error only when the source has audio to
    // choose from.
    if (!output.Audio) {
        if (!audioChoice.isEmpty() && !source.Audio.isEmpty())
            return QStringLiteral("the profile makes no sound: audio track \"%1\" cannot be used")
                .arg(audioChoice);
    } else if (audioChoice.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        if (source.Audio.isEmpty())
            return QStringLiteral("the source has no audio track");
        // Several tracks need a container that holds them; a single track passes whatever the
        // container.
        if (source.Audio.size() > 1 && !holdsSeveralAudioTracks(output.Extension))
            return QStringLiteral("a .%1 file holds one audio track: choose one of %2")
                .arg(output.Extension, trackList(source.Audio));
        for (const TTrackInfo& t : source.Audio)
            audio << &t;
    } else if (!audioChoice.isEmpty()) {
        const TTrackInfo* picked = nullptr;
        if (auto why = pick(source.Audio, audioChoice, "audio", &picked))
            return why;
        audio << picked;
    } else if (!source.Audio.isEmpty()) {
        const int n = DefaultAudioTrack(source.Audio);
        for (const TTrackInfo& t : source.Audio)
            if (t.Number == n)
                audio << &t;
    }
    plan.AudioTracks = int(audio.size());

    // Burned subtitles.
    const TTrackInfo* burned = nullptr;
    QString burnFilter;
    if (!burnChoice.isEmpty()) {
        // Burning needs both a picture in the output and a video stream in the source; the message
        // names whichever is missing.
        if (!output.Video || source.VideoStream < 0)
            return output.Video ? QStringLiteral("the source has no picture to burn subtitles into")
                                : QStringLiteral("the profile makes no picture to burn "
                                                 "subtitles into");
        if (IsSubtitleFileChoice(burnChoice)) {
            const QFileInfo file(burnChoice);
            if (!file.isFile())
                return QStringLiteral("the subtitle file \"%1\" does not exist").arg(burnChoice);
            // Without a reader the file's contents go unchecked; with one, its first track must be
            // readable text.
            if (readFile) {
                const auto tracks = readFile(file.absoluteFilePath());
                if (!tracks || tracks->isEmpty() || !convertibleText(tracks->first()))
                    return QStringLiteral("the subtitle file \"%1\" holds no subtitles that can "
                                          "be read")
                        .arg(burnChoice);
            }
            const QString render =
                QStringLiteral("subtitles=filename=") + FilterGraphValue(file.absoluteFilePath());
            // The file's times count from the film's start; the pictures carry the source's.
            if (source.StartTime > 0) {
                // StartTime is divided by 1e6 into seconds: 1500000 gives 1.500000. The filter
                // then becomes setpts=PTS-1.500000/TB, the subtitles, then setpts=PTS+1.500000/TB,
                // moving the pictures onto the file's clock and back.
                const QString start = QString::number(double(source.StartTime) / 1e6, 'f', 6);
                burnFilter = QStringLiteral("setpts=PTS-%1/TB,%2,setpts=PTS+%1/TB")
                                 .arg(start, render);
            } else {
                burnFilter = render;
            }
        } else {
            if (auto why = pick(source.Subtitles, burnChoice, "subtitle", &burned))
                return why;
            if (burned->Bitmap) {
                // A bitmap track is named by its stream index in an option line, and the filter
                // only converts the pixel format.
                plan.OptionLines << QStringLiteral("burnsubtitle=%1").arg(burned->StreamIndex);
                burnFilter = QStringLiteral("format=yuv420p");
            } else if (convertibleText(*burned)) {
                // si counts subtitle streams from 0, so track number 1 is si=0; the source path is
                // escaped like the file path above.
                burnFilter = QStringLiteral("subtitles=filename=%1:si=%2")
                                 .arg(FilterGraphValue(source.FileName))
                                 .arg(burned->Number - 1);
            } else {
                return QStringLiteral("subtitle track %1 (%2) cannot be drawn")
                    .arg(trackName(*burned), burned->CodecName);
            }
        }
    }
    plan.SourceFilters = burnFilter;

    // Kept subtitles.
    QList<std::pair<const TTrackInfo*, QString>> kept;
    const TSubtitleHome home = subtitleHome(output.Extension);
    // Subtitles are kept only when the output has a picture.
    if (choice.KeepSubtitles && output.Video) {
        QStringList left;
        for (const TTrackInfo& t : source.Subtitles) {
            // The burned track is compared by address, which works because burned points into
            // source.Subtitles.
            if (&t == burned)
                continue;
            const QString codec = keptCodec(home, t);
            if (codec.isEmpty())
                left << QStringLiteral("%1 (%2)").arg(trackName(t), t.CodecName);
            else
                kept.append({&t, codec});
        }
        // One note lists every track left out with its codec, using "tracks" when there are
        // several.
        if (!left.isEmpty())
            plan.Notes << QStringLiteral("%1: a .%2 file cannot hold subtitle track%3 %4; "
                                         "left out")
                              .arg(source.FileName, output.Extension,
                                   left.size() > 1 ? QStringLiteral("s") : QString(),
                                   left.join(QStringLiteral(", ")));
    }
    plan.DisableSubtitle = kept.isEmpty();

    // Maps wherever there is a choice to make; a plain file converts as it always has.
    const bool video = output.Video && source.VideoStream >= 0;
    // A plain file here has no kept subtitles and, when the output has sound, at most one source
    // audio track; it gets no map lines.
    const bool mapped = !kept.isEmpty() || (output.Audio && source.Audio.size() > 1);
    if (mapped) {
        QStringList maps, added;
        if (video)
            maps << QStringLiteral("map=0:%1").arg(source.VideoStream);
        // The first chosen audio and subtitle tracks map as the output's main streams; the rest
        // follow as added streams.
        if (!audio.isEmpty())
            maps << QStringLiteral("map=0:%1").arg(audio.first()->StreamIndex);
        if (!kept.isEmpty()) {
            maps << QStringLiteral("map=0:%1").arg(kept.first().first->StreamIndex);
            plan.SubtitleCodec = kept.first().second;
        }
        // Each extra audio track adds a map and a newaudio= line; each extra subtitle adds a map
        // plus its codec and a newsubtitle= line.
        for (qsizetype i = 1; i < audio.size(); ++i) {
            maps << QStringLiteral("map=0:%1").arg(audio[i]->StreamIndex);
            added << QStringLiteral("newaudio=");
        }
        for (qsizetype i = 1; i < kept.size(); ++i) {
            maps << QStringLiteral("map=0:%1").arg(kept[i].first->StreamIndex);
            added << QStringLiteral("scodec=%1").arg(kept[i].second)
                  << QStringLiteral("newsubtitle=");
        }
        // All map lines come before the added-stream lines, each group in the order the tracks
        // were chosen.
        plan.OptionLines << maps << added;
    }
    if (!kept.isEmpty() && (home == TSubtitleHome::Matroska || home == TSubtitleHome::WebM))
        // Kept subtitles stay off until the viewer turns them on, as in the source.
        plan.OptionLines << QStringLiteral("default_mode=infer_no_subs");
    // Added to every plan, so a successful PlanTracks always leaves at least one option line.
    plan.OptionLines << QStringLiteral("map_meta_data=0:0");
    plan.Summary = TrackChoiceSummary(choice);
    return std::nullopt;
}

void ApplyTrackPlan(const TTrackPlan& plan, TOutputOptions& out)
{
    if (!plan.OptionLines.isEmpty()) {
        // New lines go after the output's own, separated by a newline.
        if (!out.ExtOptions.isEmpty())
            out.ExtOptions += QLatin1Char('\n');
        out.ExtOptions += plan.OptionLines.join(QLatin1Char('\n'));
    }
    // Without kept tracks subtitles are turned off; otherwise the plan's codec replaces the
    // output's.
    if (plan.DisableSubtitle) {
        out.DisableSubtitle = true;
    } else {
        out.DisableSubtitle = false;
        out.SubtitleCodec = plan.SubtitleCodec;
    }
    if (!plan.SourceFilters.isEmpty()) {
        // The plan's filters join the output's own as a later link in the chain.
        if (!out.SourceFilters.isEmpty())
            out.SourceFilters += QLatin1Char(',');
        out.SourceFilters += plan.SourceFilters;
    }
}

QString TrackChoiceSummary(const TTrackChoice& choice)
{
    // Empty for the defaults. For example, audio "2", no kept subtitles and burning /x/film.srt
    // give "audio 2, no subtitles, burn film.srt".
    QStringList parts;
    const QString audio = choice.AudioTrack.trimmed();
    if (audio.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        parts << QStringLiteral("all audio");
    else if (!audio.isEmpty())
        parts << QStringLiteral("audio %1").arg(audio);
    if (!choice.KeepSubtitles)
        parts << QStringLiteral("no subtitles");
    const QString burn = choice.BurnSubtitles.trimmed();
    if (!burn.isEmpty())
        parts << QStringLiteral("burn %1")
                     .arg(IsSubtitleFileChoice(burn) ? QFileInfo(burn).fileName() : burn);
    return parts.join(QStringLiteral(", "));
}

} // namespace zelvo
