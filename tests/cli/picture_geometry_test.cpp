// Pictures from phones, discs, HDR and broadcast, converted by zelvo-convert on a first
// start and held against what a player shows of the source: upright, in its displayed
// shape, in SDR colours, without combing. Sources are made with the ffmpeg tool; outputs
// are read back with ffprobe and ffmpeg (the idet, ssim and signalstats filters).
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace zelvo::test;

namespace {

constexpr int kRunTimeoutMs = 180000;

struct Tool {
    bool ok = false;
    QByteArray out;
    QString err;
};

Tool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Tool t;
    if (!p.waitForStarted()) {
        t.err = program + QStringLiteral(" did not start");
        return t;
    }
    if (!p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        t.err = program + QStringLiteral(" timed out");
        return t;
    }
    t.out = p.readAllStandardOutput();
    t.err = QString::fromUtf8(p.readAllStandardError());
    t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return t;
}

Tool ffmpeg(const QStringList& args)
{
    return runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
}

// Display matrices in the MP4 track header (QuickTime order a b u c d v x y w, y down:
// x' = a*x + c*y + tx, y' = b*x + d*y + ty), as phones write them.
enum class Matrix { None, Clockwise90, Turn180, Clockwise270, Mirror };

bool writeMatrix(const QString& path, Matrix m, int width, int height)
{
    int v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    switch (m) {
    case Matrix::None: return true;
    case Matrix::Clockwise90: v[0] = 0, v[1] = 1, v[3] = -1, v[4] = 0, v[6] = height; break;
    case Matrix::Turn180: v[0] = -1, v[4] = -1, v[6] = width, v[7] = height; break;
    case Matrix::Clockwise270: v[0] = 0, v[1] = -1, v[3] = 1, v[4] = 0, v[7] = width; break;
    case Matrix::Mirror: v[0] = -1, v[6] = width; break;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = f.readAll();
    // A file with one track has one track header.
    const qsizetype tag = data.indexOf("tkhd");
    if (tag < 4 || data.indexOf("tkhd", tag + 4) >= 0)
        return false;
    const int version = quint8(data[tag + 4]);
    const qsizetype at = tag - 4 + (version == 1 ? 60 : 48);
    for (int i = 0; i < 9; ++i) {
        // u, v and w are 2.30 fixed point, the others 16.16.
        const qint32 fixed = (i % 3 == 2) ? v[i] * (1 << 30) : v[i] * 65536;
        qToBigEndian(fixed, data.data() + at + 4 * i);
    }
    return f.seek(0) && f.write(data) == data.size();
}

// Four colours a player must show in the right corners, and a white box that is square
// on the screen in the middle.
QString quadrants(int w, int h, int sarNum, int sarDen, const QString& rate, double seconds)
{
    const int qw = (w + 3) / 4 * 2, qh = (h + 3) / 4 * 2; // even halves covering w x h
    const int mh = qRound(h / 3.0);
    const int mw = qRound(mh * double(sarDen) / sarNum);
    QString graph;
    const char* colours[] = {"red", "lime", "blue", "yellow"};
    for (int i = 0; i < 4; ++i)
        graph += QStringLiteral("color=c=%1:s=%2x%3:r=%4:d=%5[q%6];")
                     .arg(colours[i])
                     .arg(qw)
                     .arg(qh)
                     .arg(rate)
                     .arg(seconds)
                     .arg(i);
    // The colour sources only make even sizes; an odd picture is cut from an even one.
    return graph + QStringLiteral("[q0][q1]hstack[t];[q2][q3]hstack[b];[t][b]vstack,"
                                  "format=rgb24,crop=%1:%2:0:0,"
                                  "drawbox=x=%3:y=%4:w=%5:h=%6:color=white:t=fill,setsar=%7/%8")
                       .arg(w)
                       .arg(h)
                       .arg((w - mw) / 2)
                       .arg((h - mh) / 2)
                       .arg(mw)
                       .arg(mh)
                       .arg(sarNum)
                       .arg(sarDen);
}

// clang-format off
const QStringList kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18",
                           "-pix_fmt", "yuv420p"};

struct Source {
    QString name;
    // ffmpeg arguments after "-y" (and after "-i <from>"), without the output file.
    QStringList make;
    // A source this one is made from: with no arguments, a copy that gets the matrix.
    QString from;
    Matrix matrix = Matrix::None;
    int width = 0;
    int height = 0;
    // What ffprobe must report of the made source ("key=value" of its video stream).
    QStringList premises;
    bool combed = false; // idet must find it interlaced
};

QStringList lavfi(const QString& graph)
{
    return {"-f", "lavfi", "-i", graph};
}

// A 1080i picture: 50 moving pictures a second woven into 25 frames of two fields.
QStringList woven(const char* mode)
{
    return lavfi("testsrc2=s=1920x1080:r=50:d=0.6") +
           QStringList{"-vf", QStringLiteral("tinterlace=mode=%1").arg(mode)};
}

QStringList hdr(const char* transfer)
{
    // SDR white at 100 nits, BT.2020 primaries, PQ or HLG, 10 bits.
    return QStringList{"-vf",
                       QStringLiteral("zscale=tin=709:min=709:pin=709:rin=limited:t=linear:"
                                      "npl=100,format=gbrpf32le,zscale=p=2020,"
                                      "zscale=t=%1:m=2020_ncl:r=limited,format=yuv420p10le")
                           .arg(transfer),
                       "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                       "log-level=error", "-color_primaries", "bt2020", "-color_trc", transfer,
                       "-colorspace", "bt2020nc"};
}

std::vector<Source> sources()
{
    std::vector<Source> s;
    const QString phone = quadrants(320, 240, 1, 1, "25", 0.5);
    s.push_back({"upright.mp4", lavfi(phone) + kH264, "", Matrix::None, 320, 240,
                 {"width=320", "height=240"}});
    const std::pair<const char*, Matrix> turned[] = {{"turned90.mp4", Matrix::Clockwise90},
                                                     {"turned180.mp4", Matrix::Turn180},
                                                     {"turned270.mp4", Matrix::Clockwise270},
                                                     {"mirrored.mp4", Matrix::Mirror}};
    for (const auto& [name, matrix] : turned)
        s.push_back({name, {}, "upright.mp4", matrix, 320, 240,
                     {"width=320", "height=240", "side_data_type=Display Matrix"}});
    // Disc pictures: MPEG-2 with the display shape in the sequence header.
    struct Disc {
        const char* name;
        int height;
        int sarNum, sarDen;
        const char* rate;
    };
    const Disc discs[] = {{"pal_wide.mpg", 576, 64, 45, "25"},
                          {"pal_narrow.mpg", 576, 16, 15, "25"},
                          {"ntsc_wide.mpg", 480, 32, 27, "30000/1001"},
                          {"ntsc_narrow.mpg", 480, 8, 9, "30000/1001"}};
    for (const Disc& d : discs)
        s.push_back({d.name,
                     lavfi(quadrants(720, d.height, d.sarNum, d.sarDen, d.rate, 0.5)) +
                         QStringList{"-c:v", "mpeg2video", "-q:v", "2", "-pix_fmt", "yuv420p",
                                     "-f", "vob"},
                     "", Matrix::None, 720, d.height,
                     {"width=720", QStringLiteral("height=%1").arg(d.height),
                      QStringLiteral("sample_aspect_ratio=%1:%2").arg(d.sarNum).arg(d.sarDen)}});
    for (const char* format : {"yuv420p", "yuv444p"})
        s.push_back({QStringLiteral("odd_%1.mkv").arg(format),
                     lavfi(quadrants(1921, 1081, 1, 1, "25", 0.4)) +
                         QStringList{"-c:v", "ffv1", "-pix_fmt", format},
                     "", Matrix::None, 1921, 1081,
                     {"width=1921", "height=1081", QStringLiteral("pix_fmt=%1").arg(format)}});
    // Made by joining two transport streams; see makeSource.
    s.push_back({"size_change.ts", {}, "", Matrix::None, 320, 240, {"width=320", "height=240"}});
    // The SDR original of the HDR sources: one still picture, kept losslessly.
    s.push_back({"still.mkv",
                 lavfi("testsrc2=s=320x240:r=25:d=0.04,loop=loop=14:size=1,setpts=N/25/TB") +
                     QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-color_primaries",
                                 "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
                 "", Matrix::None, 320, 240, {"color_transfer=bt709"}});
    s.push_back({"pq.mp4", hdr("smpte2084"), "still.mkv", Matrix::None, 320, 240,
                 {"pix_fmt=yuv420p10le", "color_transfer=smpte2084", "color_primaries=bt2020"}});
    s.push_back({"hlg.mp4", hdr("arib-std-b67"), "still.mkv", Matrix::None, 320, 240,
                 {"pix_fmt=yuv420p10le", "color_transfer=arib-std-b67",
                  "color_primaries=bt2020"}});
    const QStringList interlaced = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                    "yuv420p", "-flags", "+ildct+ilme", "-x264-params"};
    s.push_back({"tff.mp4", woven("interleave_top") + interlaced + QStringList{"tff=1"},
                 "", Matrix::None, 1920, 1080, {"field_order=tt"}, true});
    s.push_back({"bff.mp4", woven("interleave_bottom") + interlaced + QStringList{"bff=1"},
                 "", Matrix::None, 1920, 1080, {"field_order=bb"}, true});
    // Woven fields in frames flagged progressive, as some cameras and edits leave them.
    s.push_back({"woven_progressive.mp4", woven("interleave_top") + kH264, "", Matrix::None,
                 1920, 1080, {"field_order=progressive"}, true});
    return s;
}

// clang-format on

// Share of the pictures idet's single-frame detection calls interlaced; -1 on failure.
double interlacedShare(const QString& path)
{
    const Tool t = runTool(QStringLiteral("ffmpeg"),
                           {"-v", "info", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    static const QRegularExpression line(
        QStringLiteral("Single frame detection: TFF: *(\\d+) BFF: *(\\d+) Progressive: *(\\d+) "
                       "Undetermined: *(\\d+)"));
    const QRegularExpressionMatch m = line.match(t.err);
    if (!t.ok || !m.hasMatch())
        return -1;
    const double interlaced = m.captured(1).toDouble() + m.captured(2).toDouble();
    const double all = interlaced + m.captured(3).toDouble() + m.captured(4).toDouble();
    return all > 0 ? interlaced / all : -1;
}

// Mean colour saturation of the first picture (signalstats SATAVG); -1 on failure.
double saturation(const QString& path)
{
    const Tool t = ffmpeg({"-i", path, "-frames:v", "1", "-vf",
                           "format=yuv420p,signalstats,metadata=print:key=lavfi.signalstats."
                           "SATAVG:file=-",
                           "-f", "null", "-"});
    const int at = t.out.indexOf("SATAVG=");
    return t.ok && at >= 0 ? t.out.mid(at + 7).split('\n').first().toDouble() : -1;
}

// ssim's "All" of the converted file against the reference scaled to its size.
double ssimAgainst(const QString& path, const QString& reference, int width, int height)
{
    const Tool t = runTool(
        QStringLiteral("ffmpeg"),
        {"-v", "info", "-i", path, "-i", reference, "-lavfi",
         QStringLiteral("[0:v]format=yuv420p[o];[1:v]scale=%1:%2,format=yuv420p[r];[o][r]ssim")
             .arg(width)
             .arg(height),
         "-f", "null", "-"});
    static const QRegularExpression all(QStringLiteral("SSIM .* All:([0-9.]+)"));
    const QRegularExpressionMatch m = all.match(t.err);
    return t.ok && m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The video stream as ffprobe reports it, flattened to "key=value" lines.
QStringList videoFacts(const QString& path)
{
    const Tool t = runTool(QStringLiteral("ffprobe"),
                           {"-v", "error", "-select_streams", "v:0", "-of", "json", "-show_entries",
                            "stream=codec_name,width,height,pix_fmt,sample_aspect_ratio,"
                            "field_order,color_primaries,color_transfer,color_space:"
                            "stream_side_data=side_data_type,rotation",
                            path});
    QStringList facts;
    const QJsonArray streams = QJsonDocument::fromJson(t.out).object().value("streams").toArray();
    if (!t.ok || streams.isEmpty())
        return facts;
    const QJsonObject s = streams.first().toObject();
    for (auto it = s.begin(); it != s.end(); ++it)
        if (!it.value().isArray())
            facts << it.key() + QLatin1Char('=') + it.value().toVariant().toString();
    for (const QJsonValue& side : s.value("side_data_list").toArray())
        facts << QStringLiteral("side_data_type=") +
                     side.toObject().value("side_data_type").toString();
    return facts;
}

QString fact(const QStringList& facts, const QString& key)
{
    for (const QString& f : facts)
        if (f.startsWith(key + QLatin1Char('=')))
            return f.mid(key.size() + 1);
    return QString();
}

// Each distinct picture size of the video stream, in order of appearance.
QStringList frameSizes(const QString& path)
{
    const Tool t = runTool(QStringLiteral("ffprobe"),
                           {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=width,height", "-of", "csv=p=0", path});
    QStringList sizes;
    for (const QByteArray& line : t.out.split('\n')) {
        const QString size = QString::fromLatin1(line.trimmed()).section(',', 0, 1);
        if (size.contains(',') && (sizes.isEmpty() || sizes.last() != size))
            sizes << size;
    }
    return sizes;
}

// Sizes in ffprobe's "width,height" order.
const QStringList kSizeChange = {"320,240", "480,270"};

QString makeSource(const QDir& dir, const Source& s)
{
    const QString path = dir.filePath(s.name);
    if (s.name == QLatin1String("size_change.ts")) {
        // Two streams of one program joined byte by byte: the second continues the first's
        // clock at 0.6 s with another picture size and shape.
        const QString first = dir.filePath("part1.ts"), second = dir.filePath("part2.ts");
        const Tool a = ffmpeg(lavfi(quadrants(320, 240, 1, 1, "25", 0.6)) + kH264 +
                              QStringList{"-f", "mpegts", first});
        const Tool b = ffmpeg(lavfi(quadrants(480, 270, 1, 1, "25", 0.6)) + kH264 +
                              QStringList{"-output_ts_offset", "0.6", "-f", "mpegts", second});
        QFile out(path), one(first), two(second);
        if (!a.ok || !b.ok || !out.open(QIODevice::WriteOnly) || !one.open(QIODevice::ReadOnly) ||
            !two.open(QIODevice::ReadOnly))
            return a.err + b.err;
        out.write(one.readAll());
        out.write(two.readAll());
        out.close();
        if (frameSizes(path) != kSizeChange)
            return QStringLiteral("the joined stream does not change size: ") +
                   frameSizes(path).join(' ');
    } else if (s.make.isEmpty()) {
        if (!QFile::copy(dir.filePath(s.from), path) ||
            !writeMatrix(path, s.matrix, s.width, s.height))
            return QStringLiteral("could not write the display matrix");
    } else {
        const QStringList input =
            s.from.isEmpty() ? QStringList() : QStringList{"-i", dir.filePath(s.from)};
        const Tool t = ffmpeg(input + s.make + QStringList{path});
        if (!t.ok)
            return t.err;
    }
    const QStringList facts = videoFacts(path);
    for (const QString& p : s.premises)
        if (!facts.contains(p))
            return QStringLiteral("expected %1, ffprobe says %2").arg(p, facts.join(' '));
    return QString();
}

template <typename T> std::vector<T> inParallel(const std::vector<std::function<T()>>& jobs)
{
    std::vector<T> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<QThread>> threads;
    const std::size_t count =
        std::min<std::size_t>(jobs.size(), std::clamp(QThread::idealThreadCount(), 2, 4));
    for (std::size_t t = 0; t < count; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                results[i] = jobs[i]();
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    return results;
}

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
    const Tool t = ffmpeg(args + QStringList{"-i", path, "-frames:v", "1", "-f", "rawvideo",
                                             "-pix_fmt", "rgb24", "-"});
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
    if (!p.waitForFinished(kRunTimeoutMs)) {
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
