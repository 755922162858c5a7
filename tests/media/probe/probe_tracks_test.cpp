// The probe's lists of audio tracks, subtitle tracks and chapters, and their readable lines.
#include "probe_test_support.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using ProbeTracksTest = ProbeTest;

// Compares every field, so one call checks a whole track; what names the track in any failure.
void expectTrack(const TTrackInfo& got, const TTrackInfo& want, const char* what)
{
    EXPECT_EQ(got.StreamIndex, want.StreamIndex) << what;
    EXPECT_EQ(got.Number, want.Number) << what;
    EXPECT_EQ(got.CodecName, want.CodecName) << what;
    EXPECT_EQ(got.Language, want.Language) << what;
    EXPECT_EQ(got.Title, want.Title) << what;
    EXPECT_EQ(got.Default, want.Default) << what;
    EXPECT_EQ(got.Forced, want.Forced) << what;
    EXPECT_EQ(got.Bitmap, want.Bitmap) << what;
    EXPECT_EQ(got.Channels, want.Channels) << what;
}

TEST_F(ProbeTracksTest, FilmWithSeveralTracksAndChapters)
{
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(fixture("tracks.mkv"))) << p.LastErrMsg().toStdString();
    EXPECT_EQ(p.MainVideoStream(), 0);

    const QList<TTrackInfo> audio = p.AudioTracks();
    ASSERT_EQ(audio.size(), 2);
    // Fields in declaration order: stream index, number within its kind, codec, language, title,
    // default, forced, bitmap, channels. Subtitles carry -1 channels.
    expectTrack(audio[0], {1, 1, "aac", "eng", "Director's comments", false, false, false, 2},
                "audio 1");
    expectTrack(audio[1], {2, 2, "ac3", "ger", "", true, false, false, 6}, "audio 2");

    const QList<TTrackInfo> subtitles = p.SubtitleTracks();
    ASSERT_EQ(subtitles.size(), 2);
    expectTrack(subtitles[0], {3, 1, "subrip", "eng", "", false, true, false, -1}, "subtitle 1");
    expectTrack(subtitles[1], {4, 2, "hdmv_pgs_subtitle", "", "", false, false, true, -1},
                "subtitle 2");

    const QList<TChapterInfo> chapters = p.Chapters();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].Start, 0);
    EXPECT_EQ(chapters[0].End, 1200000);
    EXPECT_EQ(chapters[0].Title, QStringLiteral("Opening"));
    EXPECT_EQ(chapters[1].Start, 1200000);
    EXPECT_EQ(chapters[1].End, 2000000);
    EXPECT_EQ(chapters[1].Title, QStringLiteral("Ending"));

    // Empty language and title are left out of a line rather than shown empty, and subtitles say
    // whether they are text or bitmap.
    EXPECT_EQ(p.TrackLines(), (QStringList{
                                  "Audio 1: aac, eng, stereo, \"Director's comments\"",
                                  "Audio 2: ac3, ger, 5.1, default",
                                  "Subtitle 1: subrip (text), eng, forced",
                                  "Subtitle 2: hdmv_pgs_subtitle (bitmap)",
                                  "Chapter 1: 00:00:00.000 - 00:00:01.200 Opening",
                                  "Chapter 2: 00:00:01.200 - 00:00:02.000 Ending",
                              }));
    // A file that loads cleanly leaves no message from this probe.
    EXPECT_TRUE(logOf(&p).empty());

    // CloseFile clears every list and sets MainVideoStream back to -1.
    p.CloseFile();
    EXPECT_TRUE(p.AudioTracks().isEmpty());
    EXPECT_TRUE(p.SubtitleTracks().isEmpty());
    EXPECT_TRUE(p.Chapters().isEmpty());
    EXPECT_TRUE(p.TrackLines().isEmpty());
    EXPECT_EQ(p.MainVideoStream(), -1);
}

TEST_F(ProbeTracksTest, MainVideoStreamAndLinesOfEachFixture)
{
    struct Case {
        const char* file;
        int mainVideo;
        QStringList lines;
    };
    const Case cases[] = {
        // Cover art is a video stream but not the film; "und" is no language.
        {"cover.m4a", -1, {"Audio 1: aac, mono, default"}},
        {"av.mp4", 0, {"Audio 1: aac, eng, mono, default"}},
        {"two_programs.ts", 0, {"Audio 1: mp2, eng, mono", "Audio 2: mp2, deu, mono"}},
        {"ntsc.mp4", 0, {}},
        {"title.mp3", -1, {"Audio 1: mp3, mono"}},
        {"no_streams.ffmeta", -1, {}},
    };
    // One probe is reused, so every LoadFile has to replace all that the previous file left.
    TAVProbe p;
    for (const Case& c : cases) {
        ASSERT_TRUE(p.LoadFile(fixture(c.file))) << c.file;
        EXPECT_EQ(p.MainVideoStream(), c.mainVideo) << c.file;
        EXPECT_EQ(p.TrackLines(), c.lines) << c.file;
    }
    ASSERT_TRUE(p.LoadFile(fixture("cover.m4a")));
    // FirstVideoStream counts the cover art that MainVideoStream leaves out.
    EXPECT_EQ(p.FirstVideoStream(), 1) << "the cover is there, only not the film";
}

TEST_F(ProbeTracksTest, ChaptersCountFromTheContainerStart)
{
    // A container another component opened, its start moved as a stream that begins
    // late would move it.
    OpenInput input = openInput(fixture("tracks.mkv"));
    ASSERT_TRUE(input);
    // Start 0.5 s: each chapter moves back by 500000 µs, so 0 becomes -500000 and 1200000 becomes
    // 700000.
    input->start_time = 500000;
    TAVProbe p;
    p.Attach(input.get());
    const QList<TChapterInfo> chapters = p.Chapters();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].Start, -500000);
    EXPECT_EQ(chapters[0].End, 700000);
    EXPECT_EQ(chapters[1].Start, 700000);
    EXPECT_EQ(chapters[1].End, 1500000);
    // Shown from the start of the file: nothing before it.
    EXPECT_EQ(p.TrackLines().mid(4),
              (QStringList{"Chapter 1: 00:00:00.000 - 00:00:00.700 Opening",
                           "Chapter 2: 00:00:00.700 - 00:00:01.500 Ending"}));

    // An unknown start is no offset.
    input->start_time = AV_NOPTS_VALUE;
    // With no offset, the second chapter keeps its stored start of 1200000.
    EXPECT_EQ(p.Chapters()[1].Start, 1200000);
}

TEST_F(ProbeTracksTest, ChannelLayoutWords)
{
    struct Case {
        AVChannelOrder order;
        int channels;
        std::uint64_t mask;
        const char* line;
    };
    const Case cases[] = {
        {AV_CHANNEL_ORDER_NATIVE, 1, AV_CH_LAYOUT_MONO, "Audio 1: aac, eng, mono"},
        {AV_CHANNEL_ORDER_NATIVE, 2, AV_CH_LAYOUT_STEREO, "Audio 1: aac, eng, stereo"},
        {AV_CHANNEL_ORDER_NATIVE, 6, AV_CH_LAYOUT_5POINT1, "Audio 1: aac, eng, 5.1"},
        {AV_CHANNEL_ORDER_NATIVE, 6, AV_CH_LAYOUT_5POINT1_BACK, "Audio 1: aac, eng, 5.1"},
        {AV_CHANNEL_ORDER_NATIVE, 4, AV_CH_LAYOUT_QUAD, "Audio 1: aac, eng, 4 channels"},
        {AV_CHANNEL_ORDER_NATIVE, 8, AV_CH_LAYOUT_7POINT1, "Audio 1: aac, eng, 8 channels"},
        {AV_CHANNEL_ORDER_UNSPEC, 1, 0, "Audio 1: aac, eng, mono"},
        {AV_CHANNEL_ORDER_UNSPEC, 2, 0, "Audio 1: aac, eng, 2 channels"},
        {AV_CHANNEL_ORDER_UNSPEC, 0, 0, "Audio 1: aac, eng"},
    };
    OpenInput input = openInput(fixture("tracks.mkv"));
    ASSERT_TRUE(input);
    TAVProbe p;
    p.Attach(input.get());
    // Stream 1 is the first audio track of this file. It is edited in place, and the probe is
    // expected to read the new layout on each call.
    AVChannelLayout& layout = input->streams[1]->codecpar->ch_layout;
    const AVChannelLayout kept = layout; // a native layout owns no memory
    // The title off, to keep the lines short.
    ff::avutil.av_dict_set(&input->streams[1]->metadata, "title", nullptr, 0);
    // Native layouts with a known name get a word (both 5.1 forms give 5.1), others "N channels".
    // An unspecified order gives mono for 1, a count for 2 and nothing for 0. Channels always
    // follows nb_channels.
    for (const Case& c : cases) {
        layout.order = c.order;
        layout.nb_channels = c.channels;
        layout.u.mask = c.mask;
        EXPECT_EQ(p.TrackLines().first(), QLatin1String(c.line));
        EXPECT_EQ(p.AudioTracks().first().Channels, c.channels);
    }
    // Put back before the input is closed.
    layout = kept;
}

} // namespace
