// Pictures from phones, discs, HDR and broadcast, converted by zelvo-convert on a first
// start and held against what a player shows of the source: upright, in its displayed
// shape, in SDR colours, without combing. Sources are made with the ffmpeg tool; outputs
// are read back with ffprobe and ffmpeg (the idet, ssim and signalstats filters).
#include "cli_test_support.h"
#include "picture_sources.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace zelvo::test;

namespace {

// ---- What the rows expect -----------------------------------------------------------

enum class Bars { None, TopBottom, LeftRight, Any };
enum class Fields { Unchecked, Removed, Kept };

struct Row {
    const char* name;
    const char* source;
    const char* size;  // paraVideoSize
    const char* zoom;  // --zoom
    const char* param; // one more --param, or ""
    // Stored output size; 0 x 0: not checked. An odd source gives its size here, to be
    // met within a pixel as the output's chroma layout allows.
    int width;
    int height;
    // Colours at the corners as a player shows them (top left, top right, bottom left,
    // bottom right; R, G, B, Y) and the shape of the non-black part; "" / 0: not checked.
    const char* corners;
    double shape;
    Bars bars;
    Fields fields = Fields::Unchecked;
    bool toneMapped = false; // BT.709 tags, looks like the SDR original
    bool untagged = false;   // no colour tags
};

constexpr double k169 = 16.0 / 9, k43 = 4.0 / 3;

// clang-format off
const Row kRows[] = {
    // Phones: the display matrix is undone, the picture stored upright.
    {"Turned90", "turned90.mp4", "as source", "lbox", "", 240, 320, "BRYG", 0.75, Bars::None},
    {"Turned180", "turned180.mp4", "as source", "lbox", "", 320, 240, "YBGR", k43, Bars::None},
    {"Turned270", "turned270.mp4", "as source", "lbox", "", 240, 320, "GYRB", 0.75, Bars::None},
    {"Mirrored", "mirrored.mp4", "as source", "lbox", "", 320, 240, "GRYB", k43, Bars::None},
    {"Turned90Letterboxed", "turned90.mp4", "640x480", "lbox", "", 640, 480, "BRYG", 0.75, Bars::LeftRight},
    // Discs: wide and narrow pixels keep the picture's shape in every zoom mode.
    {"PalWideLetterboxed", "pal_wide.mpg", "640x480", "lbox", "", 640, 480, "RGBY", k169, Bars::TopBottom},
    {"PalWideAsSource", "pal_wide.mpg", "as source", "lbox", "", 0, 0, "RGBY", k169, Bars::None},
    {"PalWidePanScan", "pal_wide.mpg", "640x480", "pan", "", 640, 480, "RGBY", k43, Bars::None},
    {"PalWideCentered", "pal_wide.mpg", "640x480", "center", "", 640, 480, "RGBY", k169, Bars::TopBottom},
    {"PalNarrowLetterboxed", "pal_narrow.mpg", "1280x720", "lbox", "", 1280, 720, "RGBY", k43, Bars::LeftRight},
    {"PalNarrowAsSource", "pal_narrow.mpg", "as source", "lbox", "", 0, 0, "RGBY", k43, Bars::None},
    {"NtscWideScaledOnly", "ntsc_wide.mpg", "1280x720", "lbox", "", 1280, 720, "RGBY", k169, Bars::None},
    {"NtscWideAsSource", "ntsc_wide.mpg", "as source", "lbox", "", 0, 0, "RGBY", k169, Bars::None},
    {"NtscNarrowScaledOnly", "ntsc_narrow.mpg", "640x480", "lbox", "", 640, 480, "RGBY", k43, Bars::None},
    {"NtscNarrowAsSource", "ntsc_narrow.mpg", "as source", "lbox", "", 0, 0, "RGBY", k43, Bars::None},
    // Odd sizes round to what the encoder takes, without bars.
    {"Odd420AsSource", "odd_yuv420p.mkv", "as source", "lbox", "", 1921, 1081, "RGBY", 1921.0 / 1081, Bars::None},
    {"Odd444AsSource", "odd_yuv444p.mkv", "as source", "lbox", "", 1921, 1081, "RGBY", 1921.0 / 1081, Bars::None},
    // 4:3 for 0.6 s, then 16:9: each part keeps its own shape (checked in the test).
    {"SizeChangeMidStream", "size_change.ts", "as source", "lbox", "", 0, 0, "RGBY", k43, Bars::Any},
    // HDR into 8-bit SDR.
    {"PqToSdr", "pq.mp4", "as source", "lbox", "", 320, 240, "", 0, Bars::Any, Fields::Unchecked, true},
    {"HlgToSdr", "hlg.mp4", "as source", "lbox", "", 320, 240, "", 0, Bars::Any, Fields::Unchecked, true},
    // An upright, square-pixel, progressive 8-bit SDR source comes through as it was.
    {"PlainSdrUntouched", "upright.mp4", "as source", "lbox", "", 320, 240, "RGBY", k43, Bars::None, Fields::Unchecked, false, true},
    // Broadcast 1080i.
    {"TopFieldFirstAuto", "tff.mp4", "as source", "lbox", "", 1920, 1080, "", 0, Bars::Any, Fields::Removed},
    {"BottomFieldFirstAuto", "bff.mp4", "as source", "lbox", "", 1920, 1080, "", 0, Bars::Any, Fields::Removed},
    {"BottomFieldFirstOff", "bff.mp4", "as source", "lbox", "paraDeinterlace=off", 1920, 1080, "", 0, Bars::Any, Fields::Kept},
    {"FlaggedProgressiveOn", "woven_progressive.mp4", "as source", "lbox", "paraDeinterlace=on", 1920, 1080, "", 0, Bars::Any, Fields::Removed},
};
// clang-format on

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

bool isSizeChange(const Row& r)
{
    return QLatin1String(r.source) == QLatin1String("size_change.ts");
}

// ---- Reading a picture as a player shows it -----------------------------------------

struct View {
    QString error;
    int top = 0, bottom = 0, left = 0, right = 0; // black bars
    double shape = 0;                             // displayed width / height of the rest
    QString corners;                              // nearest colour in each quarter
    double worstColour = 0;                       // largest distance to that colour
    double markerShape = 0;                       // displayed width / height of the white box
    double markerTolerance = 0;                   // from its size in pixels
};

struct Rgb {
    double r = 0, g = 0, b = 0;
};

View readPicture(const QByteArray& rgb, int w, int h, double sar)
{
    View v;
    const auto* px = reinterpret_cast<const unsigned char*>(rgb.constData());
    auto at = [&](int x, int y) { return px + 3 * (qsizetype(y) * w + x); };
    auto dark = [&](int x, int y) {
        const unsigned char* p = at(x, y);
        return std::max({p[0], p[1], p[2]}) < 48;
    };
    auto darkRow = [&](int y) {
        int n = 0;
        for (int x = 0; x < w; ++x)
            n += dark(x, y);
        return n >= 0.9 * w;
    };
    auto darkColumn = [&](int x, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            n += dark(x, y);
        return n >= 0.9 * (y1 - y0);
    };
    while (v.top < h && darkRow(v.top))
        ++v.top;
    while (v.bottom < h - v.top && darkRow(h - 1 - v.bottom))
        ++v.bottom;
    const int y0 = v.top, y1 = h - v.bottom;
    while (y1 > y0 && v.left < w && darkColumn(v.left, y0, y1))
        ++v.left;
    while (y1 > y0 && v.right < w - v.left && darkColumn(w - 1 - v.right, y0, y1))
        ++v.right;
    const int x0 = v.left, x1 = w - v.right;
    const int cw = x1 - x0, ch = y1 - y0;
    if (cw < 16 || ch < 16) {
        v.error = QStringLiteral("the picture is black");
        return v;
    }
    v.shape = cw * sar / ch;

    const std::pair<char, Rgb> named[] = {
        {'R', {255, 0, 0}}, {'G', {0, 255, 0}}, {'B', {0, 0, 255}}, {'Y', {255, 255, 0}}};
    const std::pair<int, int> quarters[] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};
    for (const auto& [fx, fy] : quarters) {
        const int cx = x0 + cw * fx / 4, cy = y0 + ch * fy / 4;
        const int rx = std::max(1, cw / 16), ry = std::max(1, ch / 16);
        Rgb mean;
        int n = 0;
        for (int y = cy - ry; y < cy + ry; ++y)
            for (int x = cx - rx; x < cx + rx; ++x, ++n) {
                mean.r += at(x, y)[0];
                mean.g += at(x, y)[1];
                mean.b += at(x, y)[2];
            }
        mean = {mean.r / n, mean.g / n, mean.b / n};
        char best = '?';
        double bestDistance = 1e9;
        for (const auto& [letter, c] : named) {
            const double d = std::hypot(mean.r - c.r, mean.g - c.g, mean.b - c.b);
            if (d < bestDistance)
                best = letter, bestDistance = d;
        }
        v.corners += QLatin1Char(best);
        v.worstColour = std::max(v.worstColour, bestDistance);
    }

    // The white box is in the middle of the picture: walk out from there along the middle
    // row and column (a stray light edge elsewhere does not count).
    auto white = [&](int x, int y) {
        const unsigned char* p = at(x, y);
        return std::min({p[0], p[1], p[2]}) >= 180;
    };
    const int mx = x0 + cw / 2, my = y0 + ch / 2;
    if (white(mx, my)) {
        int l = mx, r = mx, t = my, b = my;
        while (l > x0 && white(l - 1, my))
            --l;
        while (r + 1 < x1 && white(r + 1, my))
            ++r;
        while (t > y0 && white(mx, t - 1))
            --t;
        while (b + 1 < y1 && white(mx, b + 1))
            ++b;
        const int mw = r - l + 1, mh = b - t + 1;
        v.markerShape = mw * sar / mh;
        // Two pixels of blur at each edge, and the 2 % allowed for shapes.
        v.markerTolerance = 0.02 + 2.0 / mw + 2.0 / mh;
    }
    return v;
}

double sampleAspect(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    const double num = parts.value(0).toDouble(), den = parts.value(1).toDouble();
    return num > 0 && den > 0 ? num / den : 1.0;
}

// The picture at `seconds` as stored (a display matrix left in the file is checked apart).
View pictureAt(const QString& path, double seconds, int w, int h, double sar)
{
    QStringList args{"-noautorotate"};
    if (seconds > 0)
        args << "-ss" << QString::number(seconds);
    const ToolRun t = runFfmpegQuiet(args + QStringList{"-i", path, "-frames:v", "1", "-f",
                                                        "rawvideo", "-pix_fmt", "rgb24", "-"});
    View v;
    if (!t.ok)
        v.error = QStringLiteral("decoding failed: ") + t.err;
    else if (t.out.size() != qsizetype(w) * h * 3)
        v.error = QStringLiteral("the picture at %1 s is not %2x%3").arg(seconds).arg(w).arg(h);
    else
        v = readPicture(t.out, w, h, sar);
    return v;
}

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString err;
    QStringList files;
    QString output;
    QStringList facts;
    std::vector<View> views; // at 0 s, and for the size change also at 0.9 s
    QStringList sizes;       // picture sizes in order (size change only)
    double interlaced = -1;
    double ssim = -1;
    double saturation = -1;
};

Outcome convertAndRead(const Row& row, const QString& home, const QString& source,
                       const QString& still)
{
    Outcome o;
    const QString outDir = QDir(home).filePath("out");
    QStringList args{"-p",      "403",
                     "-o",      outDir,
                     "--zoom",  row.zoom,
                     "--param", QStringLiteral("paraVideoSize=%1").arg(row.size),
                     "--param", "paraFrameRate=as source"};
    if (*row.param)
        args << "--param" << row.param;
    QProcess p;
    if (!startConverterIn(p, home, args + QStringList{source})) {
        o.err = QStringLiteral("zelvo-convert did not start: ") + p.errorString();
        return o;
    }
    if (!p.waitForFinished(kPictureRunTimeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else {
        o.finished = p.exitStatus() == QProcess::NormalExit;
        o.exitCode = p.exitCode();
    }
    o.err = QString::fromUtf8(p.readAllStandardError());
    o.files = QDir(outDir).entryList(QDir::Files | QDir::Hidden);
    if (o.exitCode != 0 || o.files.size() != 1)
        return o;
    o.output = QDir(outDir).filePath(o.files.first());
    o.facts = videoFacts(o.output);
    const int w = fact(o.facts, "width").toInt(), h = fact(o.facts, "height").toInt();
    const double sar = sampleAspect(fact(o.facts, "sample_aspect_ratio"));
    if (w <= 0 || h <= 0)
        return o;
    if (*row.corners) {
        o.views.push_back(pictureAt(o.output, 0, w, h, sar));
        if (isSizeChange(row)) {
            o.views.push_back(pictureAt(o.output, 0.9, w, h, sar));
            o.sizes = frameSizes(o.output);
        }
    }
    if (row.fields != Fields::Unchecked)
        o.interlaced = interlacedShare(o.output);
    if (row.toneMapped) {
        o.ssim = ssimAgainst(o.output, still, w, h);
        o.saturation = saturation(o.output);
    }
    return o;
}

class PictureGeometry : public CliTest, public ::testing::WithParamInterface<Row> {
public:
    // Sources are made, and every selected row converted, before the first row is checked.
    static void SetUpTestSuite()
    {
        if (!probeToolsPresent())
            return;
        work_ = std::make_unique<QTemporaryDir>();
        const QDir dir(work_->path());
        const std::vector<Source> all = sources();
        // Sources made from others come second.
        std::vector<std::function<QString()>> first, then;
        for (const Source& s : all)
            (s.from.isEmpty() ? first : then).push_back([dir, s] {
                const QString error = makeSource(dir, s);
                return error.isEmpty() ? error : s.name + QStringLiteral(": ") + error;
            });
        for (const auto* batch : {&first, &then})
            for (const QString& e : inParallel(*batch))
                if (!e.isEmpty())
                    sourceError_ += e + QLatin1Char('\n');
        if (!sourceError_.isEmpty())
            return;
        // What the sources are: the checks below must be able to fail.
        for (const Source& s : all)
            if (s.combed) {
                const double share = interlacedShare(dir.filePath(s.name));
                sourceInterlaced_[s.name] = share;
                if (share < 0.8)
                    sourceError_ += QStringLiteral("%1: idet finds only %2 of it interlaced\n")
                                        .arg(s.name)
                                        .arg(share);
            }
        stillSaturation_ = saturation(dir.filePath("still.mkv"));
        if (stillSaturation_ <= 0)
            sourceError_ += QStringLiteral("no saturation measured on still.mkv\n");

        const ::testing::TestSuite* suite =
            ::testing::UnitTest::GetInstance()->current_test_suite();
        std::vector<std::function<Outcome()>> jobs;
        std::vector<std::string> names;
        for (const Row& row : kRows) {
            if (!selected(suite, row.name))
                continue;
            const QString home = dir.filePath(QStringLiteral("home-%1").arg(row.name));
            const QString source = dir.filePath(row.source), still = dir.filePath("still.mkv");
            jobs.push_back(
                [&row, home, source, still] { return convertAndRead(row, home, source, still); });
            names.push_back(row.name);
        }
        std::vector<Outcome> outcomes = inParallel(jobs);
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            outcomes_[names[i]] = std::move(outcomes[i]);
    }
    static void TearDownTestSuite()
    {
        outcomes_.clear();
        work_.reset();
    }

protected:
    static inline std::unique_ptr<QTemporaryDir> work_;
    static inline QString sourceError_;
    static inline std::map<QString, double> sourceInterlaced_;
    static inline double stillSaturation_ = -1;
    static inline std::map<std::string, Outcome> outcomes_;

private:
    static bool selected(const ::testing::TestSuite* suite, const std::string& row)
    {
        if (!suite)
            return true;
        const std::string name = "/" + row;
        for (int i = 0; i < suite->total_test_count(); ++i) {
            const ::testing::TestInfo* info = suite->GetTestInfo(i);
            const std::string test = info->name();
            if (test.size() >= name.size() &&
                test.compare(test.size() - name.size(), name.size(), name) == 0)
                return info->should_run();
        }
        return true;
    }
};

// Chroma subsampling of a pixel format name: how many pixels a chroma sample spans.
std::pair<int, int> chromaStep(const QString& pixFmt)
{
    if (pixFmt.startsWith("yuv420") || pixFmt.startsWith("yuvj420") || pixFmt.startsWith("nv12"))
        return {2, 2};
    if (pixFmt.startsWith("yuv422") || pixFmt.startsWith("yuvj422"))
        return {2, 1};
    return {1, 1};
}

void checkView(const View& v, const char* corners, double shape, Bars bars)
{
    ASSERT_TRUE(v.error.isEmpty()) << v.error.toStdString();
    const std::string where = QStringLiteral("bars top %1 bottom %2 left %3 right %4")
                                  .arg(v.top)
                                  .arg(v.bottom)
                                  .arg(v.left)
                                  .arg(v.right)
                                  .toStdString();
    EXPECT_EQ(v.corners, QLatin1String(corners)) << "colours at the corners; " << where;
    EXPECT_LE(v.worstColour, 60) << "a corner's colour is off by " << v.worstColour;
    EXPECT_NEAR(v.shape, shape, shape * 0.02) << "shape of the picture; " << where;
    EXPECT_NEAR(v.markerShape, 1.0, v.markerTolerance) << "the square box is not square";
    const bool topBottom = v.top > 0 || v.bottom > 0, leftRight = v.left > 0 || v.right > 0;
    switch (bars) {
    case Bars::None: EXPECT_FALSE(topBottom || leftRight) << where; break;
    case Bars::TopBottom: EXPECT_TRUE(topBottom && !leftRight) << where; break;
    case Bars::LeftRight: EXPECT_TRUE(leftRight && !topBottom) << where; break;
    case Bars::Any: break;
    }
}

TEST_P(PictureGeometry, PlaysAsTheSourceLooks)
{
    const Row& row = GetParam();
    ASSERT_TRUE(sourceError_.isEmpty()) << sourceError_.toStdString();
    const Outcome& o = outcomes_[row.name];
    ASSERT_TRUE(o.finished) << "zelvo-convert did not finish. " << o.err.toStdString();
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    ASSERT_EQ(o.files.size(), 1) << o.files.join(' ').toStdString();
    ASSERT_FALSE(o.facts.isEmpty()) << "ffprobe found no picture in " << o.output.toStdString();
    const std::string facts = o.facts.join(' ').toStdString();

    // Stored upright: a matrix left in the file would turn the picture once more.
    EXPECT_FALSE(o.facts.contains("side_data_type=Display Matrix")) << facts;

    const int w = fact(o.facts, "width").toInt(), h = fact(o.facts, "height").toInt();
    const QString pixFmt = fact(o.facts, "pix_fmt");
    if (row.width % 2 || row.height % 2) {
        // Within a pixel of the source, in whole chroma samples.
        const auto [sx, sy] = chromaStep(pixFmt);
        EXPECT_LE(std::abs(w - row.width), 1) << facts;
        EXPECT_LE(std::abs(h - row.height), 1) << facts;
        EXPECT_EQ(w % sx, 0) << facts;
        EXPECT_EQ(h % sy, 0) << facts;
    } else if (row.width > 0) {
        EXPECT_EQ(w, row.width) << facts;
        EXPECT_EQ(h, row.height) << facts;
    }

    if (*row.corners) {
        ASSERT_FALSE(o.views.empty());
        checkView(o.views[0], row.corners, row.shape, row.bars);
    }
    if (isSizeChange(row)) {
        EXPECT_EQ(o.sizes.size(), 1)
            << "the output changes size: " << o.sizes.join(' ').toStdString();
        ASSERT_EQ(o.views.size(), 2u);
        SCOPED_TRACE("after the size change");
        checkView(o.views[1], "RGBY", k169, Bars::Any);
    }

    if (row.toneMapped) {
        EXPECT_EQ(fact(o.facts, "color_primaries"), "bt709") << facts;
        EXPECT_EQ(fact(o.facts, "color_transfer"), "bt709") << facts;
        EXPECT_EQ(fact(o.facts, "color_space"), "bt709") << facts;
        EXPECT_EQ(pixFmt, "yuv420p") << facts;
        EXPECT_GE(o.ssim, 0.6) << "SSIM against the SDR original";
        // Shown without mapping, BT.2020 pictures look washed out (about a quarter to a
        // third of the original's saturation); mapped ones keep more than half of it.
        EXPECT_GE(o.saturation, 0.45 * stillSaturation_)
            << "saturation " << o.saturation << ", the SDR original's " << stillSaturation_;
    }
    if (row.untagged) {
        for (const char* key : {"color_primaries", "color_transfer", "color_space"}) {
            const QString value = fact(o.facts, key);
            EXPECT_TRUE(value.isEmpty() || value == "unknown") << key << "=" << value.toStdString();
        }
    }

    const double source = sourceInterlaced_[row.source];
    if (row.fields == Fields::Removed) {
        EXPECT_GE(o.interlaced, 0);
        EXPECT_LE(o.interlaced, source / 4)
            << "idet finds " << o.interlaced << " of the output interlaced, " << source
            << " of the source";
    } else if (row.fields == Fields::Kept) {
        EXPECT_GE(o.interlaced, 0.75 * source)
            << "idet finds " << o.interlaced << " of the output interlaced, " << source
            << " of the source";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PictureGeometry, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
