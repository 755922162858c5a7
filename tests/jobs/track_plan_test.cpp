/*
 * Checks how PlanTracks turns a track choice into an output plan: option lines for the engine, a
 * subtitle codec, source filters, notes about dropped tracks and a summary. The choice picks the
 * audio, whether subtitles are kept, and what to burn. PlanTracks returns an empty optional and
 * fills the plan on success, or returns the reason it refused. Most cases start from the same
 * film() source and change only the choice and the output container. ApplyTrackPlan then copies a
 * plan into output options, and TrackChoiceSummary describes a choice.
 */
#include "jobs/track_plan.h"

#include "media/transcoder/transcoder_records.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// StreamIndex is the stream's position in the file and becomes the "map=0:N" number. Number is the
// 1-based number within its kind, which choices and refusal messages use, as in "its audio tracks:
// 1 eng, 2 ger".
TTrackInfo track(int stream, int number, const char* codec, const char* language,
                 bool isDefault = false, bool bitmap = false)
{
    TTrackInfo t;
    t.StreamIndex = stream;
    t.Number = number;
    t.CodecName = QLatin1String(codec);
    t.Language = QLatin1String(language);
    t.Default = isDefault;
    t.Bitmap = bitmap;
    return t;
}

// A film: video 0, audio eng 1 / ger 2 (marked default), subtitles eng srt 3, fre ass 4,
// ger DVD bitmap 5.
TTrackSource film()
{
    TTrackSource s;
    // The comma and single quotes in the name are there so the burn tests can check that the name
    // is escaped inside the subtitles filter value (see kSub).
    s.FileName = QStringLiteral("/films/a film, 'cut'.mkv");
    s.VideoStream = 0;
    // German audio is marked default, so a default choice maps stream 2 and leaves out stream 1
    // (case MkvDefaults).
    s.Audio = {track(1, 1, "aac", "eng"), track(2, 2, "ac3", "ger", true)};
    // Stream 5 is a bitmap track: MP4 and WebM drop it with one note, and only MKV keeps it or
    // burns it.
    s.Subtitles = {track(3, 1, "subrip", "eng"), track(4, 2, "ass", "fre"),
                   track(5, 3, "dvd_subtitle", "ger", false, true)};
    return s;
}

struct PlanCase {
    const char* name;
    const char* ext;
    // The three fields are the audio selection, whether subtitles are kept, and what to burn, in
    // the order TrackChoiceSummary names them.
    TTrackChoice choice;
    // The option lines before "map_meta_data=0:0", joined by spaces.
    const char* lines;
    const char* subtitleCodec; // "" none kept
    const char* sourceFilters;
    // The expected size of plan.Notes, one note for each track left out that the choice would
    // otherwise keep.
    int notes;
};

class TrackPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TrackPlanTest, ChoiceBecomesMapsCodecsAndFilters)
{
    const PlanCase& c = GetParam();
    TTrackPlan plan;
    // The output gives the container extension and, as the mp3 refusal shows, whether the profile
    // makes a picture.
    const auto why = PlanTracks(film(), c.choice, {QLatin1String(c.ext), true, true}, plan);
    ASSERT_FALSE(why) << why->toStdString();
    ASSERT_FALSE(plan.OptionLines.isEmpty());
    // map_meta_data=0:0 always closes the list, so it is checked on its own and the comparison
    // covers only the lines before it.
    EXPECT_EQ(plan.OptionLines.last().toStdString(), "map_meta_data=0:0");
    EXPECT_EQ(plan.OptionLines.mid(0, plan.OptionLines.size() - 1).join(' ').toStdString(),
              c.lines);
    EXPECT_EQ(plan.SubtitleCodec.toStdString(), c.subtitleCodec);
    // DisableSubtitle must be set exactly when no subtitle codec is expected, so a plan never
    // keeps subtitles without a codec.
    EXPECT_EQ(plan.DisableSubtitle, QString(c.subtitleCodec).isEmpty());
    EXPECT_EQ(plan.SourceFilters.toStdString(), c.sourceFilters);
    EXPECT_EQ(plan.Notes.size(), c.notes) << plan.Notes.join('\n').toStdString();
}

// The film's path as a filter-graph value: the comma and the quotes of the file name come out
// backslash-escaped, so the filter parser reads the whole name as one value.
const QString kSub = QStringLiteral("subtitles=filename=/films/a film\\, \\\\\\'cut\\\\\\'.mkv");

// The expected lines show the order: the video, the first audio and the first subtitle are mapped
// first, then any further tracks follow, each with a newaudio= or newsubtitle= line. "en" and
// "deu" match tracks tagged "eng" and "ger". A burned track gets burnsubtitle=<stream> and is not
// mapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackPlanTest,
    ::testing::Values(
        // The default track is the one the source marks; MKV keeps text and bitmap subtitles.
        PlanCase{"MkvDefaults", "mkv", {},
                 "map=0:0 map=0:2 map=0:3 map=0:4 map=0:5 scodec=copy newsubtitle= scodec=copy "
                 "newsubtitle= default_mode=infer_no_subs",
                 "copy", "", 0},
        // MP4 takes text as mov_text; the bitmap track is left out with a note.
        PlanCase{"Mp4AllAudio", "mp4", {QStringLiteral("all"), true, {}},
                 "map=0:0 map=0:1 map=0:3 map=0:2 map=0:4 newaudio= scodec=mov_text newsubtitle=",
                 "mov_text", "", 1},
        PlanCase{"WebmByLanguage", "webm", {QStringLiteral("en"), true, {}},
                 "map=0:0 map=0:1 map=0:3 map=0:4 scodec=webvtt newsubtitle= "
                 "default_mode=infer_no_subs",
                 "webvtt", "", 1},
        PlanCase{"AviDropsSubtitles", "avi", {QStringLiteral("1"), true, {}},
                 "map=0:0 map=0:1", "", "", 1},
        // "deu" names the track tagged "ger": both codes of one language.
        PlanCase{"NoSubtitlesOtherLanguageCode", "mp4", {QStringLiteral("deu"), false, {}},
                 "map=0:0 map=0:2", "", "", 0},
        // A burned bitmap track is drawn by the engine and not kept as well.
        PlanCase{"BurnBitmap", "mkv", {{}, true, QStringLiteral("ger")},
                 "burnsubtitle=5 map=0:0 map=0:2 map=0:3 map=0:4 scodec=copy newsubtitle= "
                 "default_mode=infer_no_subs",
                 "copy", "format=yuv420p", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Burn choice "2" is subtitle Number 2, the French ASS track at stream 4. It becomes si=1 because
// si counts only subtitle streams from 0 (stream 3 is 0, stream 4 is 1).
TEST(TrackPlan, BurnedTextTrackIsDrawnFromTheSourceAndNotKept)
{
    TTrackPlan plan;
    ASSERT_FALSE(PlanTracks(film(), {{}, true, QStringLiteral("2")}, {"mp4", true, true}, plan));
    EXPECT_EQ(plan.SourceFilters, kSub + QStringLiteral(":si=1"));
    EXPECT_FALSE(plan.OptionLines.join(' ').contains(QStringLiteral("map=0:4")));
}

// The film starts at 1.4 s, so its timestamps are shifted back by 1.400000 s before the file's
// cues are drawn and shifted forward again after. That way a cue at 00:00:01 shows one second into
// the film.
TEST(TrackPlan, SubtitleFileIsReadAndTimedFromTheFilmsStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("subs.srt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    f.close();
    TTrackSource s = film();
    s.StartTime = 1'400'000;
    // The variable is static so the capture-free reader lambda can see it and the test can change
    // what the reader returns between the two calls.
    static QList<TTrackInfo> read;
    read = {track(0, 1, "subrip", "")};
    TTrackPlan plan;
    // PlanTracks takes the reader as its last argument and uses its result as the subtitle file's
    // track list.
    auto reader = [](const QString&) -> std::optional<QList<TTrackInfo>> { return read; };
    ASSERT_FALSE(PlanTracks(s, {{}, true, path}, {"mp4", true, true}, plan, reader));
    EXPECT_EQ(plan.SourceFilters, QStringLiteral("setpts=PTS-1.400000/TB,subtitles=filename=") +
                                      FilterGraphValue(path) +
                                      QStringLiteral(",setpts=PTS+1.400000/TB"));
    // A file that reads as no subtitles at all is refused.
    read = {};
    // An empty track list from the reader means the file holds no subtitles, and that is a refusal
    // rather than a plan with nothing to burn.
    const auto why = PlanTracks(s, {{}, true, path}, {"mp4", true, true}, plan, reader);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains(QStringLiteral("holds no subtitles"))) << why->toStdString();
}

TEST(TrackPlan, ChoicesThatCannotBeHonouredAreRefused)
{
    struct Refusal {
        TTrackSource source;
        TTrackChoice choice;
        TTrackOutput output;
        const char* reason;
    };
    // With the audio cleared, the refusal has no track list to offer, so its message is shorter
    // than the others.
    TTrackSource silent = film();
    silent.Audio.clear();
    const Refusal cases[] = {
        {film(), {QStringLiteral("3"), true, {}}, {"mkv", true, true},
         "the source has no audio track 3 (its audio tracks: 1 eng, 2 ger)"},
        {film(), {QStringLiteral("spa"), true, {}}, {"mkv", true, true},
         "the source has no audio track in \"spa\" (its audio tracks: 1 eng, 2 ger)"},
        {film(), {QStringLiteral("all"), true, {}}, {"avi", true, true},
         "a .avi file holds one audio track: choose one of 1 eng, 2 ger"},
        {silent, {QStringLiteral("1"), true, {}}, {"mkv", true, true},
         "the source has no audio track"},
        {film(), {{}, true, QStringLiteral("4")}, {"mkv", true, true},
         "the source has no subtitle track 4 (its subtitle tracks: 1 eng, 2 fre, 3 ger)"},
        {film(), {{}, true, QStringLiteral("1")}, {"mp3", false, true},
         "the profile makes no picture to burn subtitles into"},
        {film(), {{}, true, QStringLiteral("/nowhere/subs.srt")}, {"mkv", true, true},
         "the subtitle file \"/nowhere/subs.srt\" does not exist"},
    };
    // Every case must be refused with its exact message, which includes the tracks the source does
    // have.
    for (const Refusal& r : cases) {
        TTrackPlan plan;
        const auto why = PlanTracks(r.source, r.choice, r.output, plan);
        ASSERT_TRUE(why) << r.reason;
        EXPECT_EQ(why->toStdString(), r.reason);
    }
}

// One video and one audio and no subtitles with a default choice need no maps, so only
// map_meta_data=0:0 remains and the summary stays empty.
TEST(TrackPlan, PlainFileConvertsWithoutMaps)
{
    TTrackSource s;
    s.FileName = QStringLiteral("/a.mp4");
    s.VideoStream = 0;
    s.Audio = {track(1, 1, "aac", "")};
    TTrackPlan plan;
    ASSERT_FALSE(PlanTracks(s, {}, {"mp4", true, true}, plan));
    EXPECT_EQ(plan.OptionLines, QStringList{QStringLiteral("map_meta_data=0:0")});
    EXPECT_TRUE(plan.DisableSubtitle);
    EXPECT_TRUE(plan.Summary.isEmpty());
    TOutputOptions out;
    out.ExtOptions = QStringLiteral("g=250");
    // ApplyTrackPlan adds the plan's lines after the existing options on a new line, so "g=250" is
    // kept.
    ApplyTrackPlan(plan, out);
    EXPECT_EQ(out.ExtOptions, QStringLiteral("g=250\nmap_meta_data=0:0"));
    EXPECT_TRUE(out.DisableSubtitle);
}

TEST(TrackPlan, SummaryNamesWhatDiffersFromTheDefaults)
{
    // An empty choice is all defaults and yields an empty summary; a burned file is named by its
    // file name only.
    EXPECT_EQ(TrackChoiceSummary({}), QString());
    EXPECT_EQ(TrackChoiceSummary({QStringLiteral("2"), false, QStringLiteral("/x/film.en.srt")}),
              QStringLiteral("audio 2, no subtitles, burn film.en.srt"));
    EXPECT_EQ(TrackChoiceSummary({QStringLiteral("all"), true, QStringLiteral("eng")}),
              QStringLiteral("all audio, burn eng"));
}

} // namespace
} // namespace zelvo
