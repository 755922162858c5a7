// Tracks of a film through a conversion: their dispositions and languages, text
// subtitles into each container's text format, and the film's title, date and place.

#include "engine_media_support.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>

using namespace zelvo;
using namespace zelvo::test;

namespace {

// The lookup flags are 0, so the key matches without regard to case. An absent tag gives an empty
// QString, so it compares equal to "".
QString tag(const AVDictionary* tags, const char* key)
{
    const AVDictionaryEntry* e = ff::avutil.av_dict_get(tags, key, nullptr, 0);
    return e ? QString::fromUtf8(e->value) : QString();
}

// Returns null if either opening or probing fails. The holder takes the context before probing, so
// it owns the context on the second failure too.
InputFormatContextPtr openFile(const QString& path)
{
    AVFormatContext* raw = nullptr;
    if (ff::avformat.avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return nullptr;
    InputFormatContextPtr context(raw);
    if (ff::avformat.avformat_find_stream_info(raw, nullptr) < 0)
        return nullptr;
    return context;
}

// One decoded subtitle line, with its start and end in seconds.
struct TCue {
    QString text;
    double start = 0;
    double end = 0;
};

// The lines of the first subtitle stream: the text of each ASS event, with its times.
std::vector<TCue> readCues(AVFormatContext* context)
{
    // Empty when the file has no subtitle stream or its decoder does not open.
    std::vector<TCue> cues;
    int index = -1;
    for (unsigned i = 0; i < context->nb_streams && index < 0; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            index = int(i);
    if (index < 0)
        return cues;
    const AVStream* st = context->streams[index];
    const AVCodec* codec = ff::avcodec.avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr decoder(ff::avcodec.avcodec_alloc_context3(codec));
    ff::avcodec.avcodec_parameters_to_context(decoder.get(), st->codecpar);
    // Packet times are in the stream's time base, and the decoder is told which one that is.
    decoder->pkt_timebase = st->time_base;
    if (ff::avcodec.avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return cues;
    PacketPtr packet(ff::avcodec.av_packet_alloc());
    // Every packet of the file is read, but only the chosen stream's packets are decoded.
    while (ff::avformat.av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            AVSubtitle subtitle{};
            int got = 0;
            if (ff::avcodec.avcodec_decode_subtitle2(decoder.get(), &subtitle, &got,
                                                     packet.get()) >= 0 &&
                got) {
                // Times come from the packet, not the subtitle. For example, pts 500 in a 1/1000
                // time base gives 0.5 s, and the end adds the packet's duration scaled the same
                // way.
                const double start = double(packet->pts) * av_q2d(st->time_base);
                for (unsigned r = 0; r < subtitle.num_rects; ++r) {
                    // Rects without ASS text, such as bitmaps, give no cue.
                    if (!subtitle.rects[r]->ass)
                        continue;
                    // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"; the
                    // style overrides ({\fn...}) a format carries along are left out.
                    QString text = QString::fromUtf8(subtitle.rects[r]->ass).section(',', 8);
                    // Override blocks are removed before trimming, so "{\i1}one" also gives "one".
                    text.remove(QRegularExpression(QStringLiteral("\\{[^}]*\\}")));
                    cues.push_back({text.trimmed(), start,
                                    start + double(packet->duration) * av_q2d(st->time_base)});
                }
                ff::avcodec.avsubtitle_free(&subtitle);
            }
        }
        // Every packet is released before the next read, including packets of other streams.
        ff::avcodec.av_packet_unref(packet.get());
    }
    return cues;
}

// Fixture whose convert runs one task from input to finish and turns every way of failing into
// text.
class TracksTest : public EngineMediaTest {
protected:
    // Runs a task built by `build`, which gets the engine after its input is open and
    // opens the output itself; an empty text when the task finished.
    QString convert(const QString& source, const std::function<void(TTestEngine&)>& build)
    {
        TTestEngine engine;
        engine.ResetTask();
        if (!engine.OpenInputFile(source))
            return engine.LastErrMsg();
        build(engine);
        // A refusal while building, such as OpenOutputFile returning -1, stops before running and
        // returns its message.
        if (!engine.LastErrMsg().isEmpty())
            return engine.LastErrMsg();
        TReportRecorder recorder;
        const TEngineTermination end = run(engine, recorder);
        // A failure during the run is marked with "failed: ", which tells it apart from a refusal
        // at setup.
        return end.Finished ? QString() : QStringLiteral("failed: ") + end.ExceptionMsg;
    }
};

TEST_F(TracksTest, StreamsKeepTheirDispositionsAndLanguagesCopiedOrEncoded)
{
    // languages.mkv: video; audio eng, ger (default), fra; SRT eng, fre (forced).
    // "infer" has the Matroska muxer mark the first subtitle track default when none is;
    // infer_no_subs leaves the subtitles as the source has them.
    for (const char* mode : {"infer", "infer_no_subs"}) {
        SCOPED_TRACE(mode);
        const QString out = path(QStringLiteral("tracks_%1.mkv").arg(QLatin1String(mode)));
        const QString error = convert(fixture("languages.mkv"), [&](TTestEngine& e) {
            // The maps put the streams out of source order: video, eng audio, eng subtitle, ger,
            // fra, fre.
            options(e, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"scodec", "srt"},
                        {"map", "0:0"}, {"map", "0:1"}, {"map", "0:4"}, {"map", "0:2"},
                        {"map", "0:3"}, {"map", "0:5"}});
            options(e, {{"default_mode", mode}});
            ASSERT_EQ(e.OpenOutputFile(out, false), 1) << e.LastErrMsg().toStdString();
            // After the output is open, each newaudio or newsubtitle takes the codec set just
            // before it. The expectations show ger and fre copied and fra encoded.
            options(e, {{"acodec", "copy"}, {"newaudio", ""}, {"acodec", "aac"},
                        {"newaudio", ""}, {"scodec", "copy"}, {"newsubtitle", ""}});
        });
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();

        const InputFormatContextPtr in = openFile(out);
        ASSERT_TRUE(in);
        ASSERT_EQ(in->nb_streams, 6u);
        struct Expect {
            AVMediaType kind;
            const char* language;
            int disposition; // default and forced bits
        };
        // Only "infer" gives the eng subtitle the default bit; in the other mode it keeps the
        // source's 0.
        const int subtitleDefault = QByteArray(mode) == "infer" ? AV_DISPOSITION_DEFAULT : 0;
        const Expect expected[] = {
            {AVMEDIA_TYPE_VIDEO, "", AV_DISPOSITION_DEFAULT},
            {AVMEDIA_TYPE_AUDIO, "eng", 0},
            {AVMEDIA_TYPE_SUBTITLE, "eng", subtitleDefault},
            {AVMEDIA_TYPE_AUDIO, "ger", AV_DISPOSITION_DEFAULT}, // copied
            {AVMEDIA_TYPE_AUDIO, "fra", 0},
            {AVMEDIA_TYPE_SUBTITLE, "fre", AV_DISPOSITION_FORCED}, // copied
        };
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            SCOPED_TRACE(i);
            const AVStream* st = in->streams[i];
            EXPECT_EQ(st->codecpar->codec_type, expected[i].kind);
            EXPECT_EQ(tag(st->metadata, "language"), expected[i].language);
            // The mask compares only the default and forced bits; other disposition bits may
            // differ.
            EXPECT_EQ(st->disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED),
                      expected[i].disposition);
        }
    }
}

// The same two cues are written as SRT, WebVTT and ASS. Each is first made into a container
// holding one codec (mov_text by encoding the SRT), and each made file is then converted to all
// four targets, giving 16 conversions that must all keep text, times and language.
TEST_F(TracksTest, TextSubtitlesTurnIntoEachContainersTextFormat)
{
    // The same two lines in each text format the libraries read, tagged Swedish.
    auto write = [this](const char* name, const char* text) {
        QFile f(path(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("cues.srt", "1\n00:00:00,500 --> 00:00:01,000\none\n\n"
                      "2\n00:00:01,500 --> 00:00:02,250\ntwo\n");
    write("cues.vtt", "WEBVTT\n\n00:00:00.500 --> 00:00:01.000\none\n\n"
                      "00:00:01.500 --> 00:00:02.250\ntwo\n");
    write("cues.ass",
          "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
          "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
          "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
          "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
          "MarginV, Encoding\nStyle: Default,DejaVu Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,"
          "0,100,100,0,0,1,1,0,2,10,10,10,0\n\n"
          "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
          "Effect, Text\nDialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,one\n"
          "Dialogue: 0,0:00:01.50,0:00:02.25,Default,,0,0,0,,two\n");
    struct Source {
        const char* codec;
        const char* file;
        const char* scodec;
        const char* made;
    };
    const Source sources[] = {{"subrip", "cues.srt", "copy", "subrip.mkv"},
                              {"ass", "cues.ass", "copy", "ass.mkv"},
                              {"webvtt", "cues.vtt", "copy", "webvtt.webm"},
                              {"mov_text", "cues.srt", "mov_text", "mov_text.mp4"}};
    struct Target {
        const char* scodec;
        const char* extension;
        const char* codec; // as the output reads back
    };
    const Target targets[] = {{"mov_text", "mp4", "mov_text"},
                              {"srt", "mkv", "subrip"},
                              {"ass", "mkv", "ass"},
                              {"webvtt", "webm", "webvtt"}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.codec);
        const QString made = path(QLatin1String(source.made));
        QString error = convert(path(QLatin1String(source.file)), [&](TTestEngine& e) {
            // The language is set only here, on the made file. The second conversion sets no
            // slang, so "swe" in the target shows that the tag carried through.
            options(e, {{"scodec", source.scodec}, {"slang", "swe"}});
            ASSERT_EQ(e.OpenOutputFile(made, false), 1) << e.LastErrMsg().toStdString();
        });
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        {
            const InputFormatContextPtr in = openFile(made);
            ASSERT_TRUE(in);
            ASSERT_EQ(in->nb_streams, 1u);
            // Checks that the made file really holds the source codec before it is used as a
            // source.
            ASSERT_STREQ(ff::avcodec.avcodec_get_name(in->streams[0]->codecpar->codec_id),
                         source.codec);
        }
        for (const Target& target : targets) {
            SCOPED_TRACE(target.scodec);
            // Names such as "subrip_to_srt.mkv" keep each of the 16 outputs apart.
            const QString out = path(QStringLiteral("%1_to_%2.%3")
                                         .arg(QLatin1String(source.codec),
                                              QLatin1String(target.scodec),
                                              QLatin1String(target.extension)));
            error = convert(made, [&](TTestEngine& e) {
                options(e, {{"scodec", target.scodec}});
                ASSERT_EQ(e.OpenOutputFile(out, false), 1) << e.LastErrMsg().toStdString();
            });
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            const InputFormatContextPtr in = openFile(out);
            ASSERT_TRUE(in);
            ASSERT_EQ(in->nb_streams, 1u);
            const AVStream* st = in->streams[0];
            EXPECT_STREQ(ff::avcodec.avcodec_get_name(st->codecpar->codec_id), target.codec);
            EXPECT_EQ(tag(st->metadata, "language"), "swe");
            const std::vector<TCue> cues = readCues(in.get());
            ASSERT_EQ(cues.size(), 2u);
            EXPECT_EQ(cues[0].text, "one");
            EXPECT_EQ(cues[1].text, "two");
            // The tolerance is a little over one centisecond, the unit of the ASS times in the
            // fixture.
            EXPECT_NEAR(cues[0].start, 0.5, 0.011);
            EXPECT_NEAR(cues[0].end, 1.0, 0.011);
            EXPECT_NEAR(cues[1].start, 1.5, 0.011);
            EXPECT_NEAR(cues[1].end, 2.25, 0.011);
        }
    }
}

// A bitmap subtitle stream asked to become text fails at run time, not when the output opens. The
// "failed: " prefix on the expected text shows this, and vn leaves the subtitle stream as the only
// one.
TEST_F(TracksTest, PicturesAndTextDoNotTurnIntoEachOther)
{
    const QString dvd = make("dvd.mkv", {.seconds = 1.0, .cues = {{0.2, 0.6, 8, 8, 16, 8}}});
    const QString error = convert(dvd, [&](TTestEngine& e) {
        options(e, {{"vn", "1"}, {"scodec", "srt"}});
        ASSERT_EQ(e.OpenOutputFile(path("dvd.srt"), false), 1) << e.LastErrMsg().toStdString();
    });
    EXPECT_EQ(error, "failed: Subtitle stream #0.1 (dvd_subtitle, pictures) cannot be encoded as "
                     "subrip (text): subtitles convert from text to text or from pictures to "
                     "pictures");
}

TEST_F(TracksTest, TitleDateAndPlaceReachMp4MovAndMatroska)
{
    struct Row {
        const char* source;
        const char* output;
        const char* title; // "" keeps the source's
        const char* expectedTitle;
        const char* created;
        const char* place;
    };
    // An empty title keeps the source's through map_meta_data 0:0. The same phone source goes to
    // MP4, Matroska and MOV.
    const Row rows[] = {
        {"languages.mkv", "film.mp4", "", "Tracks sample", "2021-05-06T07:08:09",
         "+48.8584+002.2945"},
        {"languages.mkv", "film.mkv", "", "Tracks sample", "2021-05-06T07:08:09",
         "+48.8584+002.2945"},
        // The phone's own key becomes the location every container writes.
        {"phone.mov", "phone.mp4", "", "Phone clip", "2022-07-08T09:10:11", "+35.6586+139.7454"},
        {"phone.mov", "phone.mkv", "", "Phone clip", "2022-07-08T09:10:11", "+35.6586+139.7454"},
        {"phone.mov", "phone.mov", "", "Phone clip", "2022-07-08T09:10:11", "+35.6586+139.7454"},
        // What the task sets itself wins.
        {"phone.mov", "titled.mp4", "Mine", "Mine", "2022-07-08T09:10:11", "+35.6586+139.7454"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        const QString out = path(QLatin1String(row.output));
        const QString error = convert(fixture(row.source), [&](TTestEngine& e) {
            options(e, {{"vcodec", "mpeg4"}, {"an", "1"}, {"sn", "1"}, {"map_meta_data", "0:0"}});
            // The metadata option overrides the copied title, as the "titled.mp4" row expects.
            if (*row.title)
                e.ParseOption("metadata", QStringLiteral("title=") + QLatin1String(row.title));
            ASSERT_EQ(e.OpenOutputFile(out, false), 1) << e.LastErrMsg().toStdString();
        });
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const InputFormatContextPtr in = openFile(out);
        ASSERT_TRUE(in);
        EXPECT_EQ(tag(in->metadata, "title"), row.expectedTitle);
        // Date and place are compared by prefix, so anything a container writes after the given
        // text is not checked.
        EXPECT_TRUE(tag(in->metadata, "creation_time").startsWith(row.created))
            << tag(in->metadata, "creation_time").toStdString();
        EXPECT_TRUE(tag(in->metadata, "location").startsWith(row.place))
            << tag(in->metadata, "location").toStdString();
        // The old file's make-up stays behind (Matroska would write it as tags).
        if (QByteArray(row.output).endsWith(".mkv")) {
            EXPECT_TRUE(tag(in->metadata, "major_brand").isEmpty());
            EXPECT_TRUE(tag(in->metadata, "compatible_brands").isEmpty());
        }
    }
}

} // namespace
