// Subtitles drawn into the pictures: text through the subtitles filter among the source
// filters, bitmaps through "burnsubtitle"; each line shows at its time, also after a seek.

#include "engine_media_support.h"

#include <QFile>

#include <cmath>

using namespace zelvo;
using namespace zelvo::test;

namespace {

class SubtitleBurnTest : public EngineMediaTest {
protected:
    // Converts `source` to `name` (video only, MPEG-4 at a fine quantizer) with the
    // input options before the input and the output options after it.
    TEngineTermination convert(const QString& source, const QString& name,
                               std::initializer_list<std::pair<const char*, const char*>> input,
                               std::initializer_list<std::pair<const char*, const char*>> output)
    {
        TTestEngine engine;
        engine.ResetTask();
        options(engine, input);
        EXPECT_TRUE(engine.OpenInputFile(source)) << engine.LastErrMsg().toStdString();
        options(engine, {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", "1"}, {"sn", "1"}});
        options(engine, output);
        EXPECT_EQ(engine.OpenOutputFile(path(name), false), 1)
            << engine.LastErrMsg().toStdString();
        TReportRecorder recorder;
        return run(engine, recorder);
    }

    // The output times (rounded to 0.1 s) of the pictures whose region is brighter than
    // `above`.
    static std::vector<double> brightTimes(const std::vector<TLumaPicture>& pictures, int x0,
                                           int y0, int x1, int y1, double above)
    {
        std::vector<double> times;
        for (const TLumaPicture& p : pictures)
            if (p.Mean(x0, y0, x1, y1) > above)
                times.push_back(std::round(p.time * 10) / 10);
        return times;
    }
};

TEST_F(SubtitleBurnTest, SubtitlesFilterShowsTheLineAtItsTimeAfterASeek)
{
    // The English line of the source shows from 1.2 s to 1.6 s; the conversion starts at
    // 1.0 s, so the line belongs on the pictures at 0.2-0.5 s of the output.
    const QString source = fixture("languages.mkv");
    const QString filter = QStringLiteral("subtitles=filename=%1:si=0").arg(source);
    const TEngineTermination plain = convert(source, "plain.mkv", {{"ss", "1.0"}}, {});
    ASSERT_TRUE(plain.Finished) << plain.ExceptionMsg.toStdString();
    const TEngineTermination burned = convert(source, "burned.mkv", {{"ss", "1.0"}},
                                              {{"sourcefilters", filter.toUtf8().constData()}});
    ASSERT_TRUE(burned.Finished) << burned.ExceptionMsg.toStdString();

    const std::vector<TLumaPicture> a = DecodeLuma(path("plain.mkv"));
    const std::vector<TLumaPicture> b = DecodeLuma(path("burned.mkv"));
    ASSERT_EQ(a.size(), 10u);
    ASSERT_EQ(b.size(), a.size());
    std::vector<double> lettered;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The lower half, where the line is drawn: pixels far from the plain picture's.
        int changed = 0;
        for (int y = 60; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                changed += std::abs(int(a[i].luma[std::size_t(y * 160 + x)]) -
                                    int(b[i].luma[std::size_t(y * 160 + x)])) > 40;
        SCOPED_TRACE(a[i].time);
        EXPECT_TRUE(changed > 8 || changed < 3) << changed;
        if (changed > 8)
            lettered.push_back(std::round(a[i].time * 10) / 10);
    }
    EXPECT_EQ(lettered, (std::vector<double>{0.2, 0.3, 0.4, 0.5}));
}

TEST_F(SubtitleBurnTest, BitmapSubtitlesShowInTheirIntervalWhereverTheSourceStarts)
{
    // A white box from 0.8 s to 1.4 s over grey pictures, on the pictures' own canvas.
    const QString source = make("dvd.mkv", {.seconds = 2.0,
                                            .width = 160,
                                            .height = 120,
                                            .luma = 100,
                                            .cues = {{0.8, 1.4, 40, 80, 80, 20}}});
    struct Row {
        const char* name;
        const char* start; // input seek, "" none
        const char* sourceFilters;
        const char* size;
        int x0, y0, x1, y1; // where the box lands in the output
        std::vector<double> shown;
    };
    const Row rows[] = {
        {"whole.mkv", "", "", "160x120", 40, 80, 120, 100, {0.8, 0.9, 1.0, 1.1, 1.2, 1.3}},
        {"seeked.mkv", "0.5", "", "160x120", 40, 80, 120, 100, {0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
        // Pictures halved before the drawing: the canvas is stretched over them.
        {"halved.mkv", "", "scale=80:60", "80x60", 20, 40, 60, 50,
         {0.8, 0.9, 1.0, 1.1, 1.2, 1.3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TEngineTermination end =
            convert(source, row.name, {{"ss", *row.start ? row.start : "0"}},
                    {{"burnsubtitle", "1"}, {"sourcefilters", row.sourceFilters}, {"s", row.size}});
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        const std::vector<TLumaPicture> pictures = DecodeLuma(path(row.name));
        ASSERT_FALSE(pictures.empty());
        // Inside the box: white while shown, the grey of the source otherwise.
        EXPECT_EQ(brightTimes(pictures, row.x0 + 2, row.y0 + 2, row.x1 - 2, row.y1 - 2, 180),
                  row.shown);
        for (const TLumaPicture& p : pictures) {
            const double inside = p.Mean(row.x0 + 2, row.y0 + 2, row.x1 - 2, row.y1 - 2);
            EXPECT_TRUE(inside > 200 || std::abs(inside - 100) < 4) << p.time << ": " << inside;
            // Above the box nothing changes.
            EXPECT_NEAR(p.Mean(0, 0, p.width, row.y0 - 4), 100, 4) << p.time;
        }
    }
}

TEST_F(SubtitleBurnTest, StreamsThatCannotBeBurnedAreRefusedWithTheirReason)
{
    // languages.mkv: video, three audio streams, two SRT streams.
    struct Row {
        const char* value;
        const char* vcodec;
        const char* message;
    };
    const Row rows[] = {
        {"4", "mpeg4",
         "burnsubtitle: stream #0.4 holds text subtitles (subrip); burn them with the "
         "subtitles filter"},
        {"1", "mpeg4", "burnsubtitle: stream #0.1 is not a subtitle stream (it holds audio)"},
        {"9", "mpeg4", "burnsubtitle: the input has no stream #0.9 (it has 6 streams)"},
        {"5", "copy",
         "burnsubtitle: the video is copied, so there are no pictures to draw on; encode it "
         "instead"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        TTestEngine engine;
        engine.ResetTask();
        ASSERT_TRUE(engine.OpenInputFile(fixture("languages.mkv")));
        options(engine, {{"vcodec", row.vcodec}, {"burnsubtitle", row.value}});
        EXPECT_EQ(engine.OpenOutputFile(path("refused.mkv"), false), -1);
        EXPECT_EQ(engine.LastErrMsg(), row.message);
        EXPECT_FALSE(QFile::exists(path("refused.mkv")));
    }
}

TEST_F(SubtitleBurnTest, PicturesThatAreNot420FailTheTaskWithTheRemedy)
{
    const QString source = make("dvd444.mkv", {.seconds = 1.0, .cues = {{0.2, 0.6, 8, 8, 16, 8}}});
    const TEngineTermination end =
        convert(source, "444.mkv", {}, {{"burnsubtitle", "1"}, {"sourcefilters", "format=yuv444p"}});
    EXPECT_FALSE(end.Finished);
    EXPECT_TRUE(end.Exception);
    EXPECT_EQ(end.ExceptionMsg, "burnsubtitle draws on 8-bit 4:2:0 pictures, not yuv444p: add "
                                "format=yuv420p to the source filters");
}

} // namespace
