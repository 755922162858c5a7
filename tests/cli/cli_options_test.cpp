// The converter's argument parsing and its progress figures.
#include "cli/cli_options.h"
#include "cli/progress_printer.h"
#include "qt_printers.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// One argument list covering every kind of option: a short switch with a separate value,
// --name=value, separate values, a bare switch, and files after --, which keep a leading dash.
TEST(CliOptions, ReadsEveryKindOfValue)
{
    TCliOptions o;
    const auto problem = ParseCliOptions({"-p",
                                          "MPEG-4 Video (*.mp4)",
                                          "--output=out",
                                          "--param",
                                          "paraVideoSize=320x240",
                                          "--start",
                                          "1.5",
                                          "--length",
                                          "20",
                                          "--crop",
                                          "8,0,8,2",
                                          "--zoom",
                                          "pan",
                                          "--text",
                                          "Hi",
                                          "--text-pos",
                                          "-4,16",
                                          "--font-size",
                                          "24",
                                          "--font-color",
                                          "#ff0000",
                                          "--bold",
                                          "--image",
                                          "logo.png",
                                          "--image-alpha",
                                          "0",
                                          "--brightness",
                                          "512",
                                          "--contrast",
                                          "-100",
                                          "--saturation",
                                          "0",
                                          "--exposure",
                                          "-255",
                                          "-j",
                                          "3",
                                          "a.mp4",
                                          "--",
                                          "-b.mp4"},
                                         o);
    // The message after << is built only when the assertion fails, so problem is dereferenced only
    // when it holds a value.
    ASSERT_FALSE(problem.has_value()) << problem->toStdString();
    EXPECT_EQ(o.profile, "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(o.outputFolder, "out");
    ASSERT_EQ(o.params.size(), 1);
    EXPECT_EQ(o.params[0].first, "paraVideoSize");
    EXPECT_EQ(o.params[0].second, "320x240");
    // Seconds become microseconds: 1.5 gives 1 500 000 and 20 gives 20 000 000.
    EXPECT_EQ(o.job.TrimStart, 1'500'000);
    EXPECT_EQ(o.job.TrimLength, 20'000'000);
    // --crop takes TOP,LEFT,BOTTOM,RIGHT, so 8,0,8,2 puts 8 in top and bottom, 0 in left and 2 in
    // right.
    EXPECT_EQ((QList<int>{o.job.CropTop, o.job.CropLeft, o.job.CropBottom, o.job.CropRight}),
              (QList<int>{8, 0, 8, 2}));
    EXPECT_EQ(o.zoomMode, "pan");
    // "-4,16" starts with a dash yet is read as the value of --text-pos rather than as an option.
    EXPECT_EQ(o.job.TextX, -4);
    EXPECT_EQ(o.job.TextY, 16);
    EXPECT_EQ(o.job.WatermarkFont.Size, 24);
    EXPECT_EQ(o.job.WatermarkFont.Color, QColor(255, 0, 0));
    EXPECT_TRUE(o.job.WatermarkFont.Bold);
    // These are the ends of each range, accepted here; the next test refuses the values just
    // beyond them, such as 256 for alpha and 513 for brightness.
    EXPECT_EQ(o.job.ImageAlpha, 0);
    EXPECT_EQ(o.job.Brightness, 512);
    EXPECT_EQ(o.job.Contrast, -100);
    EXPECT_EQ(o.job.Saturation, 0);
    EXPECT_EQ(o.job.Exposure, -255);
    EXPECT_EQ(o.jobs, 3);
    // "-b.mp4" follows --, so it is a file and not an unknown option.
    EXPECT_EQ(o.files, (QStringList{"a.mp4", "-b.mp4"}));
}

// Each row gives only part of the message, matched with contains, so the wording around the reason
// can change without breaking it.
TEST(CliOptions, RefusesUnusableValuesWithTheReason)
{
    const struct {
        QStringList args;
        const char* reason; // part of the message
    } rows[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--profile"}, "needs a value"},
        {{"--bold=1"}, "takes no value"},
        {{"--start", "-1"}, "--start"},
        {{"--start", "abc"}, "--start"},
        {{"--length", "0"}, "more than 0"},
        {{"--length", "nan"}, "--length"},
        {{"--crop", "1,2,3"}, "TOP,LEFT,BOTTOM,RIGHT"},
        {{"--crop", "1,2,3,-4"}, "TOP,LEFT,BOTTOM,RIGHT"},
        {{"--zoom", "stretch"}, "full, lbox, pan or center"},
        {{"--text-pos", "1"}, "X,Y"},
        {{"--font-size", "0"}, "1 to 1000"},
        {{"--font-color", "nocolour"}, "colour"},
        {{"--image-alpha", "256"}, "0 to 255"},
        {{"--brightness", "513"}, "0 to 512"},
        {{"--contrast", "101"}, "-100 to 100"},
        {{"--exposure", "x"}, "-255 to 512"},
        {{"--exposure", "513"}, "-255 to 512"},
        {{"--jobs", "0"}, "1 to 64"},
        {{"--param", "novalue"}, "KEY=VALUE"},
        {{"--param", "=1"}, "KEY=VALUE"},
        {{"--param", "paraVideoSize=1\n[x]"}, "line break"},
        {{"--output", ""}, "empty folder name"},
        {{"--progress", "xml"}, "auto, plain or json"},
        {{"--progress"}, "needs a value"},
        {{"--dry-run=yes"}, "takes no value"},
        {{"--deinterlace=maybe"}, "--deinterlace: expected auto, on or off: maybe"},
        {{"--deinterlace="}, "expected auto, on or off"},
        {{"--deinterlace=ON"}, "expected auto, on or off"},
        {{"--deinterlace", "off", "a.mp4"}, "--deinterlace takes its mode as --deinterlace=off"},
    };
    for (const auto& r : rows) {
        TCliOptions o;
        const auto problem = ParseCliOptions(r.args, o);
        // ASSERT stops at the first row that parses, because problem would then be empty and the
        // next line could not read it.
        ASSERT_TRUE(problem.has_value()) << r.args.join(' ').toStdString();
        EXPECT_TRUE(problem->contains(QLatin1String(r.reason)))
            << r.args.join(' ').toStdString() << " -> " << problem->toStdString();
    }
}

TEST(CliOptions, ProgressModesAndDryRun)
{
    // Both the --progress=MODE form and each mode name are checked; the mode text is stored as
    // given and none of them turns on dry run.
    for (const char* mode : {"auto", "plain", "json"}) {
        TCliOptions o;
        ASSERT_FALSE(ParseCliOptions({QString("--progress=") + mode, "a.mp4"}, o).has_value());
        EXPECT_EQ(o.progress, mode);
        EXPECT_FALSE(o.dryRun);
    }
    // -n and --dry-run are the same switch; both leave the file list untouched.
    for (const char* flag : {"-n", "--dry-run"}) {
        TCliOptions o;
        ASSERT_FALSE(ParseCliOptions({flag, "a.mp4"}, o).has_value());
        EXPECT_TRUE(o.dryRun) << flag;
        EXPECT_EQ(o.files, QStringList{"a.mp4"});
    }
}

// --deinterlace is --param paraDeinterlace=MODE: the same list, in command-line order,
// so whichever comes last wins when the settings are written.
TEST(CliOptions, DeinterlaceSetsTheParameterInOrder)
{
    using Params = QList<std::pair<QString, QString>>;
    const struct {
        QStringList args;
        Params params;
    } rows[] = {
        // Bare means on, and the next argument stays a file.
        {{"--deinterlace", "a.mp4"}, {{"paraDeinterlace", "on"}}},
        {{"--deinterlace", "--", "on"}, {{"paraDeinterlace", "on"}}},
        {{"--deinterlace=off", "a.mp4"}, {{"paraDeinterlace", "off"}}},
        {{"--deinterlace=auto", "a.mp4"}, {{"paraDeinterlace", "auto"}}},
        {{"--param", "paraDeinterlace=off", "--deinterlace", "a.mp4"},
         {{"paraDeinterlace", "off"}, {"paraDeinterlace", "on"}}},
        {{"--deinterlace=on", "--param=paraZoom=pan", "a.mp4"},
         {{"paraDeinterlace", "on"}, {"paraZoom", "pan"}}},
    };
    // Every row ends with its only file, which is why the last argument is the expected file list.
    for (const auto& r : rows) {
        TCliOptions o;
        const auto problem = ParseCliOptions(r.args, o);
        ASSERT_FALSE(problem.has_value()) << problem->toStdString();
        // The params list keeps command-line order with repeats, so in the mixed row
        // paraDeinterlace appears twice, off then on.
        EXPECT_EQ(o.params, r.params) << r.args.join(' ').toStdString();
        EXPECT_EQ(o.files, QStringList{r.args.last()}) << r.args.join(' ').toStdString();
    }
}

// Checks the words built for running one piece: -p becomes --profile, --image=logo.png becomes two
// words with an absolute path, --text keeps "-x" as its value, --output /out is appended, and
// --segmented and --plan-segments are left out.
TEST(CliOptions, PiecesAndTheirPlanLines)
{
    TCliOptions o;
    const QStringList args = {"--segmented", "-p", "0", "--param", "paraVideoBitRate=300",
                              "--image=logo.png", "--text", "-x", "--plan-segments", "--",
                              "-clip.mp4"};
    ASSERT_FALSE(ParseCliOptions(args, o).has_value());
    o.arguments = args;
    EXPECT_TRUE(o.segmented && o.planSegments);
    const auto [words, files] = PlanArguments(o, "/out");
    // Paths absolute, the output folder named, no planning or segmenting switch.
    EXPECT_EQ(words, QStringList({"--profile", "0", "--param", "paraVideoBitRate=300", "--image",
                                  QFileInfo("logo.png").absoluteFilePath(), "--text", "-x",
                                  "--output", "/out"}));
    // The file after -- is returned apart from the words and made absolute, like the image path.
    EXPECT_EQ(files, QStringList{QFileInfo("-clip.mp4").absoluteFilePath()});

    const struct {
        QStringList args;
        const char* problem;
    } refused[] = {
        {{"--segment", "0", "a.mp4"}, "--segment: expected a piece number from 1"},
        {{"--segment", "2", "--join", "a.mp4"}, "--plan-segments, --segment and --join go one at a time"},
        {{"--join", "a.mp4", "b.mp4"}, "--plan-segments, --segment and --join take exactly one file"},
        {{"--plan-segments"}, "--plan-segments, --segment and --join take exactly one file"},
    };
    for (const auto& r : refused) {
        TCliOptions other;
        const auto problem = ParseCliOptions(r.args, other);
        ASSERT_TRUE(problem.has_value()) << r.args.join(' ').toStdString();
        // These messages are matched from their start, which is stricter than the contains check
        // used earlier.
        EXPECT_TRUE(problem->startsWith(QLatin1String(r.problem))) << problem->toStdString();
    }
}

// figures takes position and length in microseconds, frames done and elapsed milliseconds. In the
// second case 500 frames over 3 s round to 167 fps and 21 s done in 3 s is 7.0x, with the
// percentage capped at 100. In the last case 1 s of 7201 s rounds down to 0%, 1 s done in 1 s is
// 1.0x, and the remaining 7200 s at 1.0x are shown as 2:00:00.
TEST(ProgressFigures, PercentSpeedAndTimeLeft)
{
    // 5 s of 20 s converted in 2 s at 250 frames: a quarter, 2.5x, 6 s to go.
    EXPECT_EQ(TProgressPrinter::figures(5'000'000, 20'000'000, 250, 2000),
              "25%  125 fps  2.5x  0:06 left");
    // Past the length (the last packets): never more than 100%, nothing left.
    EXPECT_EQ(TProgressPrinter::figures(21'000'000, 20'000'000, 500, 3000), "100%  167 fps  7.0x");
    // Unknown length: no percentage and no estimate.
    EXPECT_EQ(TProgressPrinter::figures(5'000'000, -1, 250, 2000), "--%  125 fps  2.5x");
    // Hours in the estimate.
    EXPECT_EQ(TProgressPrinter::figures(1'000'000, 7201'000'000, 25, 1000),
              "0%  25 fps  1.0x  2:00:00 left");
}

} // namespace
} // namespace zelvo
