#pragma once

// Which audio and subtitle tracks of a source go into an output, and which subtitles are
// burned into its picture: the user's choice, checked against the source and the output
// container, turned into the engine's stream maps, codecs and filters.

#include "media/probe/probe_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zelvo {

struct TOutputOptions;

// The user's choice for one job (see TlvFilesRecord).
struct TTrackChoice {
    QString AudioTrack;   // "" the source's default track; "N" (from 1), a language, or "all"
    bool KeepSubtitles = true;
    QString BurnSubtitles; // "" none; "N" (from 1), a language, or a subtitle file's path
};

// What the source holds.
struct TTrackSource {
    QString FileName;
    int VideoStream = -1; // the picture a conversion uses; -1 without one
    QList<TTrackInfo> Audio;
    QList<TTrackInfo> Subtitles;
    std::int64_t StartTime = 0; // the container's start, microseconds
};

// What the output can hold.
struct TTrackOutput {
    QString Extension; // the output file's extension, lower case
    bool Video = false;
    bool Audio = false;
};

struct TTrackPlan {
    // Engine option lines ("name=value") for the output, in order.
    QStringList OptionLines;
    QString SubtitleCodec;   // of the first kept subtitle track; empty: none kept
    bool DisableSubtitle = false;
    QString SourceFilters;   // appended to the source filters (burned text subtitles)
    QStringList Notes;       // for the log: what the container could not take
    int AudioTracks = 1;     // how many the output holds
    QString Summary;         // short, for the file list; empty for the defaults
};

// What a subtitle file holds, as the probe reads it; nullopt when the file does not open.
using TSubtitleFileReader = std::optional<QList<TTrackInfo>> (*)(const QString& path);
// The reader of the conversions and the preview: the file's subtitle tracks.
std::optional<QList<TTrackInfo>> ReadSubtitleFile(const QString& path);

// The audio track "" (the default choice) means: marked default, else the first.
int DefaultAudioTrack(const QList<TTrackInfo>& audio);

// A choice that looks like a subtitle file rather than a track number or language.
bool IsSubtitleFileChoice(const QString& choice);

// Plans the tracks; returns the reason when the choice cannot be honoured. readFile opens
// a subtitle file to burn (nullptr: files are not checked).
std::optional<QString> PlanTracks(const TTrackSource& source, const TTrackChoice& choice,
                                  const TTrackOutput& output, TTrackPlan& plan,
                                  TSubtitleFileReader readFile = nullptr);

// Puts a plan into the output's options.
void ApplyTrackPlan(const TTrackPlan& plan, TOutputOptions& out);

// Text for a libavfilter option value inside a filter graph description: escaped for the
// option and again for the graph.
QString FilterGraphValue(const QString& value);

// The short text the file list shows for a choice; empty for the defaults.
QString TrackChoiceSummary(const TTrackChoice& choice);

} // namespace zelvo
