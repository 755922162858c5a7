/*
 * Builds the video files for a picture geometry test by running the ffmpeg tool, and measures
 * files with ffmpeg filters and ffprobe. sources() describes each file as a Source: its ffmpeg
 * arguments, an optional earlier source it is made from, a display matrix, and the ffprobe facts
 * it must show. makeSource turns one Source into a file in three ways: it runs ffmpeg, or it
 * copies an earlier source and patches the matrix in its MP4 track header, or it joins two
 * transport streams for the size-changing file. Each made file is then checked against its
 * premises through videoFacts. The readers parse tool output and give -1 or an empty list on
 * failure.
 */
#include "picture_sources.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

namespace zelvo::test {

namespace {

// Waits first for the start and then up to kPictureRunTimeoutMs for the end. A start failure or a
// timeout returns early with only err set, so out stays empty and ok is never set here.
ToolRun runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ToolRun t;
    if (!p.waitForStarted()) {
        t.err = program + QStringLiteral(" did not start");
        return t;
    }
    // After a timeout the process is killed and waited for, so it has ended before the QProcess
    // goes out of scope.
    if (!p.waitForFinished(kPictureRunTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        t.err = program + QStringLiteral(" timed out");
        return t;
    }
    t.out = p.readAllStandardOutput();
    t.err = QString::fromUtf8(p.readAllStandardError());
    // A crash counts as failure even when the reported exit code is 0.
    t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return t;
}

// Into the MP4 track header, in the order a b u c d v x y w (see Matrix).
bool writeMatrix(const QString& path, Matrix m, int width, int height)
{
    // Starts as the identity. For Clockwise90 the header maps x' = -y + height and y' = x, so for
    // a 320x240 picture the top-left pixel (0,0) lands at (240,0), the top-right of the 240-wide
    // turned picture.
    int v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    switch (m) {
    // No matrix leaves the copied file untouched and counts as success.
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
    // tag < 4 means "tkhd" is missing or has no room for the 4-byte box size before it. A second
    // "tkhd" means more than one track, which is refused rather than patching the wrong one.
    if (tag < 4 || data.indexOf("tkhd", tag + 4) >= 0)
        return false;
    // The version byte follows the box type. Version 1 widens the creation, modification and
    // duration fields to 64 bits, which moves the matrix from 48 to 60 bytes past the box start
    // (tag - 4).
    const int version = quint8(data[tag + 4]);
    const qsizetype at = tag - 4 + (version == 1 ? 60 : 48);
    for (int i = 0; i < 9; ++i) {
        // u, v and w are 2.30 fixed point, the others 16.16.
        const qint32 fixed = (i % 3 == 2) ? v[i] * (1 << 30) : v[i] * 65536;
        qToBigEndian(fixed, data.data() + at + 4 * i);
    }
    // The buffer keeps its size, so rewriting it from offset 0 leaves the file at the same length.
    return f.seek(0) && f.write(data) == data.size();
}

// Four colours a player must show in the right corners, and a white box that is square
// on the screen in the middle.
QString quadrants(int w, int h, int sarNum, int sarDen, const QString& rate, double seconds)
{
    // Each half is rounded up to an even size. For w = 1921 this gives (1924 / 4) * 2 = 962, and
    // two halves make 1924 >= 1921. For w = 720 it gives exactly 360.
    const int qw = (w + 3) / 4 * 2, qh = (h + 3) / 4 * 2; // even halves covering w x h
    const int mh = qRound(h / 3.0);
    // The box is a third of the height tall, and its stored width is divided by the sample aspect
    // ratio so it looks square on screen. For 576 lines at 64/45: mh = 192, mw = round(192 * 45 /
    // 64) = 135, and 135 * 64 / 45 = 192 displayed.
    const int mw = qRound(mh * double(sarDen) / sarNum);
    QString graph;
    // With the hstack and vstack below, q0 red is top-left, q1 lime top-right, q2 blue bottom-left
    // and q3 yellow bottom-right.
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

// Feeds a filter graph to ffmpeg as its input, so no input file is needed.
QStringList lavfi(const QString& graph)
{
    return {"-f", "lavfi", "-i", graph};
}

// A 1080i picture: 50 moving pictures a second woven into 25 frames of two fields.
QStringList woven(const char* mode)
{
    // 0.6 s at 50 pictures a second gives 30 pictures, woven into 15 frames.
    return lavfi("testsrc2=s=1920x1080:r=50:d=0.6") +
           QStringList{"-vf", QStringLiteral("tinterlace=mode=%1").arg(mode)};
}

// The same transfer name goes to zscale's t= and to -color_trc, so the stream's tags describe the
// pixels it holds.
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

// clang-format on

// Sizes in ffprobe's "width,height" order.
const QStringList kSizeChange = {"320,240", "480,270"};

} // namespace

// -y lets an existing output be overwritten, and "-v error" leaves only errors in err for the
// caller to report.
ToolRun runFfmpegQuiet(const QStringList& args)
{
    return runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
}

// clang-format off
std::vector<Source> sources()
{
    // Order matters: upright.mp4 comes before the copies made from it, and still.mkv comes before
    // pq.mp4 and hlg.mp4.
    std::vector<Source> s;
    const QString phone = quadrants(320, 240, 1, 1, "25", 0.5);
    s.push_back({"upright.mp4", lavfi(phone) + kH264, "", Matrix::None, 320, 240,
                 {"width=320", "height=240"}});
    const std::pair<const char*, Matrix> turned[] = {{"turned90.mp4", Matrix::Clockwise90},
                                                     {"turned180.mp4", Matrix::Turn180},
                                                     {"turned270.mp4", Matrix::Clockwise270},
                                                     {"mirrored.mp4", Matrix::Mirror}};
    // Each turned file has no arguments, so makeSource copies upright.mp4 and patches its matrix.
    // The coded size stays 320x240, and the Display Matrix premise proves that ffprobe sees the
    // patch.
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
    // With a width of 720, the sample aspect ratios give displayed shapes: 720 * 64 / 45 = 1024
    // for 1024x576, and 720 * 8 / 9 = 640 for 640x480.
    const Disc discs[] = {{"pal_wide.mpg", 576, 64, 45, "25"},
                          {"pal_narrow.mpg", 576, 16, 15, "25"},
                          {"ntsc_wide.mpg", 480, 32, 27, "30000/1001"},
                          {"ntsc_narrow.mpg", 480, 8, 9, "30000/1001"}};
    // "-f vob" writes an MPEG program stream, and the premises require that the sample aspect
    // ratio survives in it.
    for (const Disc& d : discs)
        s.push_back({d.name,
                     lavfi(quadrants(720, d.height, d.sarNum, d.sarDen, d.rate, 0.5)) +
                         QStringList{"-c:v", "mpeg2video", "-q:v", "2", "-pix_fmt", "yuv420p",
                                     "-f", "vob"},
                     "", Matrix::None, 720, d.height,
                     {"width=720", QStringLiteral("height=%1").arg(d.height),
                      QStringLiteral("sample_aspect_ratio=%1:%2").arg(d.sarNum).arg(d.sarDen)}});
    // An odd 1921x1081 size is kept losslessly with ffv1 in both chroma layouts, and the premise
    // checks that the pixel format was not changed.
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
    // pq.mp4 and hlg.mp4 both re-encode still.mkv through hdr(). In still.mkv, loop=14 repeats its
    // single picture 14 more times, giving 15 frames or 0.6 s at 25 a second.
    s.push_back({"pq.mp4", hdr("smpte2084"), "still.mkv", Matrix::None, 320, 240,
                 {"pix_fmt=yuv420p10le", "color_transfer=smpte2084", "color_primaries=bt2020"}});
    s.push_back({"hlg.mp4", hdr("arib-std-b67"), "still.mkv", Matrix::None, 320, 240,
                 {"pix_fmt=yuv420p10le", "color_transfer=arib-std-b67",
                  "color_primaries=bt2020"}});
    // The list ends with "-x264-params", so the element appended after it ("tff=1" or "bff=1")
    // becomes that option's value.
    const QStringList interlaced = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                    "yuv420p", "-flags", "+ildct+ilme", "-x264-params"};
    // combed marks the file that idet must find interlaced. The field_order premise checks that
    // the flag reached the stream.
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

double interlacedShare(const QString& path)
{
    // Runs at "-v info" because idet's summary is printed in the log, which ends up in err.
    const ToolRun t = runTool(QStringLiteral("ffmpeg"),
                              {"-v", "info", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    static const QRegularExpression line(
        QStringLiteral("Single frame detection: TFF: *(\\d+) BFF: *(\\d+) Progressive: *(\\d+) "
                       "Undetermined: *(\\d+)"));
    // Uses the first summary line that matches. A failed run or a missing line gives -1.
    const QRegularExpressionMatch m = line.match(t.err);
    if (!t.ok || !m.hasMatch())
        return -1;
    // The share is TFF plus BFF over all four counts. For example, 12 TFF, 0 BFF, 2 progressive
    // and 1 undetermined give 12 / 15 = 0.8.
    const double interlaced = m.captured(1).toDouble() + m.captured(2).toDouble();
    const double all = interlaced + m.captured(3).toDouble() + m.captured(4).toDouble();
    // With zero frames counted, it returns -1 instead of dividing by zero.
    return all > 0 ? interlaced / all : -1;
}

double saturation(const QString& path)
{
    // Only the first frame is measured. metadata=print with file=- writes "key=value" lines to
    // standard output, which ends up in out.
    const ToolRun t =
        runFfmpegQuiet({"-i", path, "-frames:v", "1", "-vf",
                        "format=yuv420p,signalstats,metadata=print:key=lavfi.signalstats."
                        "SATAVG:file=-",
                        "-f", "null", "-"});
    const int at = t.out.indexOf("SATAVG=");
    // 7 is the length of "SATAVG=". The value runs from there to the end of its line.
    return t.ok && at >= 0 ? t.out.mid(at + 7).split('\n').first().toDouble() : -1;
}

double ssimAgainst(const QString& path, const QString& reference, int width, int height)
{
    // Both inputs are converted to yuv420p and the reference is scaled to width x height, so ssim
    // compares like with like. Its summary goes to the info log in err.
    const ToolRun t = runTool(
        QStringLiteral("ffmpeg"),
        {"-v", "info", "-i", path, "-i", reference, "-lavfi",
         QStringLiteral("[0:v]format=yuv420p[o];[1:v]scale=%1:%2,format=yuv420p[r];[o][r]ssim")
             .arg(width)
             .arg(height),
         "-f", "null", "-"});
    // The greedy ".*" reaches the "All:" field on the summary line.
    static const QRegularExpression all(QStringLiteral("SSIM .* All:([0-9.]+)"));
    const QRegularExpressionMatch m = all.match(t.err);
    return t.ok && m.hasMatch() ? m.captured(1).toDouble() : -1;
}

QStringList videoFacts(const QString& path)
{
    // Only the listed stream fields and the side data types are requested, so the lines stay short
    // enough to print in a failure message.
    const ToolRun t =
        runTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-of", "json", "-show_entries",
                 "stream=codec_name,width,height,pix_fmt,sample_aspect_ratio,"
                 "field_order,color_primaries,color_transfer,color_space:"
                 "stream_side_data=side_data_type,rotation",
                 path});
    QStringList facts;
    // Output that is not JSON, or has no streams, gives an empty array and so an empty list.
    const QJsonArray streams = QJsonDocument::fromJson(t.out).object().value("streams").toArray();
    if (!t.ok || streams.isEmpty())
        return facts;
    const QJsonObject s = streams.first().toObject();
    // Arrays (side_data_list) are skipped here and flattened below. Numbers go through QVariant,
    // so width 320 becomes "width=320".
    for (auto it = s.begin(); it != s.end(); ++it)
        if (!it.value().isArray())
            facts << it.key() + QLatin1Char('=') + it.value().toVariant().toString();
    // Each side data entry adds its own line, for example "side_data_type=Display Matrix".
    for (const QJsonValue& side : s.value("side_data_list").toArray())
        facts << QStringLiteral("side_data_type=") +
                     side.toObject().value("side_data_type").toString();
    return facts;
}

// Requiring '=' right after the key keeps "color" from matching "color_transfer=…". The first
// matching line wins.
QString fact(const QStringList& facts, const QString& key)
{
    for (const QString& f : facts)
        if (f.startsWith(key + QLatin1Char('=')))
            return f.mid(key.size() + 1);
    return QString();
}

QStringList frameSizes(const QString& path)
{
    // csv=p=0 prints one "width,height" line per frame.
    const ToolRun t = runTool(QStringLiteral("ffprobe"),
                              {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "frame=width,height", "-of", "csv=p=0", path});
    QStringList sizes;
    for (const QByteArray& line : t.out.split('\n')) {
        // Keeps only the first two fields. A blank line has no comma and is dropped below.
        const QString size = QString::fromLatin1(line.trimmed()).section(',', 0, 1);
        // Only back-to-back repeats are merged: 15 frames at 320,240 followed by 15 at 480,270
        // give {"320,240", "480,270"}, and a size that returns later is listed again.
        if (size.contains(',') && (sizes.isEmpty() || sizes.last() != size))
            sizes << size;
    }
    return sizes;
}

QString makeSource(const QDir& dir, const Source& s)
{
    const QString path = dir.filePath(s.name);
    // This source has no make arguments. It is recognised by name and built here from two ffmpeg
    // runs.
    if (s.name == QLatin1String("size_change.ts")) {
        // Two streams of one program joined byte by byte: the second continues the first's
        // clock at 0.6 s with another picture size and shape.
        const QString first = dir.filePath("part1.ts"), second = dir.filePath("part2.ts");
        // Both parts last 0.6 s. -output_ts_offset moves the second part's timestamps to start
        // where the first ends.
        const ToolRun a = runFfmpegQuiet(lavfi(quadrants(320, 240, 1, 1, "25", 0.6)) + kH264 +
                                         QStringList{"-f", "mpegts", first});
        const ToolRun b =
            runFfmpegQuiet(lavfi(quadrants(480, 270, 1, 1, "25", 0.6)) + kH264 +
                           QStringList{"-output_ts_offset", "0.6", "-f", "mpegts", second});
        QFile out(path), one(first), two(second);
        if (!a.ok || !b.ok || !out.open(QIODevice::WriteOnly) || !one.open(QIODevice::ReadOnly) ||
            !two.open(QIODevice::ReadOnly))
            return a.err + b.err;
        out.write(one.readAll());
        out.write(two.readAll());
        out.close();
        // The joined file must show exactly the two sizes of kSizeChange, in that order.
        if (frameSizes(path) != kSizeChange)
            return QStringLiteral("the joined stream does not change size: ") +
                   frameSizes(path).join(' ');
    } else if (s.make.isEmpty()) {
        // QFile::copy does not overwrite, so path must not already exist in dir.
        if (!QFile::copy(dir.filePath(s.from), path) ||
            !writeMatrix(path, s.matrix, s.width, s.height))
            return QStringLiteral("could not write the display matrix");
    } else {
        // "-i from" has to come before the make arguments, which hold output options.
        const QStringList input =
            s.from.isEmpty() ? QStringList() : QStringList{"-i", dir.filePath(s.from)};
        const ToolRun t = runFfmpegQuiet(input + s.make + QStringList{path});
        if (!t.ok)
            return t.err;
    }
    // Each premise must match a whole line exactly, for example "height=576".
    const QStringList facts = videoFacts(path);
    for (const QString& p : s.premises)
        if (!facts.contains(p))
            return QStringLiteral("expected %1, ffprobe says %2").arg(p, facts.join(' '));
    return QString();
}

} // namespace zelvo::test
