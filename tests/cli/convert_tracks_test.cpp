// Audio tracks, subtitles, chapters and the film's tags through the real converter: the
// chosen track is the one in the output (by its tone), kept subtitles and chapters probe
// with their languages and times, burned subtitles show in the picture only at their
// times, and choices that cannot be honoured fail with their reason.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <memory>

using namespace zelvo::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QJsonObject probeJson(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_streams", "-show_chapters", "-show_format", "-of",
                        "json", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QList<QJsonObject> streamsOf(const QJsonObject& probe, const QString& type)
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            out << v.toObject();
    return out;
}

QString tag(const QJsonObject& o, const char* key)
{
    return o.value("tags").toObject().value(key).toString();
}

// The frequency of one audio track of a file, from its zero crossings.
double toneHz(const QString& path, int audioIndex)
{
    const ToolRun r = runFfmpeg({"-v", "error", "-i", path, "-map", QString("0:a:%1").arg(audioIndex),
                                 "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
    if (!r.ok || r.out.size() < 48000)
        return -1;
    const auto* s = reinterpret_cast<const qint16*>(r.out.constData());
    const qsizetype n = r.out.size() / 2;
    int crossings = 0;
    for (qsizetype i = 1; i < n; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    return crossings / 2.0 / (double(n) / 48000);
}

// The brightest pixel of the picture's lower third at a time (the source is black).
int subtitleLight(const QString& path, double seconds)
{
    const ToolRun r = runFfmpeg({"-v", "error", "-ss", QString::number(seconds), "-i", path,
                                 "-frames:v", "1", "-vf", "scale=320:240", "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-"});
    if (!r.ok || r.out.size() < kWidth * kHeight)
        return -1;
    int light = 0;
    for (int y = kHeight * 2 / 3; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            light = std::max(light, int(quint8(r.out[y * kWidth + x])));
    return light;
}

// The text lines of one subtitle track, as SRT.
QString subtitleText(const QString& path, int subtitleIndex)
{
    const ToolRun r = runFfmpeg({"-v", "error", "-i", path, "-map",
                                 QString("0:s:%1").arg(subtitleIndex), "-f", "srt", "-"});
    return r.ok ? QString::fromUtf8(r.out) : QString();
}

// The start times of a subtitle track's lines, in seconds. Outputs may shift every stream
// alike by a few hundredths (encoder delay), so callers allow for that.
QList<double> subtitleStarts(const QString& path, int subtitleIndex)
{
    QList<double> starts;
    static const QRegularExpression time(
        QStringLiteral("^(\\d+):(\\d+):(\\d+),(\\d+) -->"), QRegularExpression::MultilineOption);
    auto it = time.globalMatch(subtitleText(path, subtitleIndex));
    while (it.hasNext()) {
        const auto m = it.next();
        starts << m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 +
                      m.captured(3).toInt() + m.captured(4).toInt() / 1000.0;
    }
    return starts;
}

// A black film with three audio tones and languages (the second marked default), English
// SRT and French ASS subtitles, two chapters, a title, a creation time and a place.
struct Sources {
    QTemporaryDir dir;
    QString film;
    QString subsFile; // external SRT in a folder whose name needs escaping
    QString brokenSubs;
    bool ok = false;

    Sources()
    {
        const QString srt = dir.filePath("en.srt");
        const QString ass = dir.filePath("fr.ass");
        const QString meta = dir.filePath("meta.txt");
        ok = writeFile(srt, "1\n00:00:01,000 --> 00:00:02,000\nHELLO HELLO\n") &&
             writeFile(ass, "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                            "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                            "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                            "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                            "Style: Default,DejaVu Sans,24,&H00FFFFFF,&H000000FF,&H00000000,"
                            "&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
                            "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                            "MarginV, Effect, Text\n"
                            "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,BONJOUR\n") &&
             writeFile(meta, ";FFMETADATA1\ntitle=Tracks film\n"
                             "creation_time=2025-06-01T10:20:30.000000Z\n"
                             "location=+48.8577+002.2950/\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Ending\n");
        const QString odd = dir.filePath("sub, 'odd' [dir]");
        ok = ok && QDir().mkpath(odd);
        subsFile = odd + "/late.srt";
        ok = ok && writeFile(subsFile, "1\n00:00:02,000 --> 00:00:03,000\nLATE LINE\n");
        brokenSubs = dir.filePath("broken.srt");
        ok = ok && writeFile(brokenSubs, QByteArray(4096, '\x01'));
        film = dir.filePath("film.mkv");
        const QString tone = "sine=f=%1:sample_rate=48000:d=4";
        ok = ok && runFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=black:s=320x240:r=25:d=4", "-f", "lavfi", "-i", tone.arg(440),
                              "-f", "lavfi", "-i", tone.arg(1000), "-f", "lavfi", "-i",
                              tone.arg(2500), "-i", srt, "-i", ass, "-i", meta,
                              "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4",
                              "-map", "5", "-map_metadata", "6", "-map_chapters", "6",
                              "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-c:s:0", "srt",
                              "-c:s:1", "ass", "-metadata:s:a:0", "language=eng",
                              "-metadata:s:a:1", "language=ger", "-metadata:s:a:2",
                              "language=fre", "-metadata:s:s:0", "language=eng",
                              "-metadata:s:s:1", "language=fre", "-disposition:a:0", "0",
                              "-disposition:a:1", "default", "-disposition:a:2", "0",
                              "-disposition:s:0", "0", "-disposition:s:1", "0", film})
                        .ok;
    }
};

Sources& sources()
{
    static Sources s;
    return s;
}

struct TrackCase {
    const char* name;
    QStringList args; // profile and choices; the film is added
    const char* ext;
    std::function<void(const QString& output, const CliRun& run)> check;
};

void expectAudio(const QString& out, const QStringList& languages, const QList<double>& tones)
{
    const QList<QJsonObject> audio = streamsOf(probeJson(out), "audio");
    ASSERT_EQ(audio.size(), languages.size());
    for (int i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(tag(audio[i], "language"), languages[i]) << i;
        EXPECT_NEAR(toneHz(out, i), tones[i], tones[i] * 0.03) << "audio " << i;
    }
}

// The subtitle tracks' codecs and languages, in order.
void expectSubtitles(const QString& out, const QStringList& codecs, const QStringList& languages)
{
    const QList<QJsonObject> subs = streamsOf(probeJson(out), "subtitle");
    ASSERT_EQ(subs.size(), languages.size());
    for (int i = 0; i < subs.size(); ++i) {
        EXPECT_EQ(subs[i].value("codec_name").toString(), codecs[i]) << i;
        EXPECT_EQ(tag(subs[i], "language"), languages[i]) << i;
        // Matroska's kept subtitles stay off until the viewer turns them on, as in the
        // source (MP4 marks a track of each kind enabled whatever it is told).
        if (QFileInfo(out).suffix() != "mp4")
            EXPECT_EQ(subs[i].value("disposition").toObject().value("default").toInt(), 0) << i;
    }
}

void expectChaptersAndTags(const QString& out)
{
    const QJsonObject p = probeJson(out);
    const QJsonArray chapters = p.value("chapters").toArray();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_NEAR(chapters[1].toObject().value("start_time").toString().toDouble(), 2.0, 0.01);
    EXPECT_EQ(tag(chapters[0].toObject(), "title"), "Opening");
    const QJsonObject format = p.value("format").toObject();
    EXPECT_EQ(tag(format, "title"), "Tracks film");
    EXPECT_TRUE(tag(format, "creation_time").startsWith("2025-06-01T10:20:30"))
        << tag(format, "creation_time").toStdString();
}

void PrintTo(const TrackCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliTracks : public CliTest, public ::testing::WithParamInterface<TrackCase> {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(sources().ok);
    }
};

TEST_P(CliTracks, ChoiceShowsInTheOutput)
{
    const TrackCase& c = GetParam();
    const CliRun r = convert(QStringList{"-v"} + c.args + QStringList{sources().film});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = expectedOutput(sources().film, c.ext);
    ASSERT_TRUE(QFileInfo::exists(out)) << r.out.toStdString();
    const ToolRun decoded = decodeAll(out);
    EXPECT_TRUE(decoded.ok && decoded.err.isEmpty()) << decoded.err.toStdString();
    c.check(out, r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliTracks,
    ::testing::Values(
        // The source's default track; MKV keeps SRT and ASS as they are.
        TrackCase{"MkvDefaults", {"-p", "2500", "--param", "paraVideoSize=320x240"}, "mkv",
                  [](const QString& out, const CliRun&) {
                      expectAudio(out, {"ger"}, {1000});
                      expectSubtitles(out, {"subrip", "ass"}, {"eng", "fre"});
                      const QList<double> starts = subtitleStarts(out, 0);
                      ASSERT_EQ(starts.size(), 1);
                      EXPECT_NEAR(starts[0], 1.0, 0.1);
                      EXPECT_TRUE(subtitleText(out, 1).contains("BONJOUR"));
                      expectChaptersAndTags(out);
                  }},
        // Every track into MP4, each with its language; text as mov_text players show.
        TrackCase{"Mp4AllTracks",
                  {"-p", "0", "--param", "paraVideoSize=320x240", "--audio-track", "all"}, "mp4",
                  [](const QString& out, const CliRun&) {
                      expectAudio(out, {"eng", "ger", "fre"}, {440, 1000, 2500});
                      expectSubtitles(out, {"mov_text", "mov_text"}, {"eng", "fre"});
                      EXPECT_EQ(tag(probeJson(out).value("format").toObject(), "location"),
                                "+48.8577+002.2950/");
                      EXPECT_TRUE(subtitleText(out, 0).contains("HELLO HELLO"));
                      const QList<double> starts = subtitleStarts(out, 1);
                      ASSERT_EQ(starts.size(), 1);
                      EXPECT_NEAR(starts[0], 2.5, 0.1);
                      expectChaptersAndTags(out);
                  }},
        TrackCase{"Mp4ByLanguageWithoutSubtitles",
                  {"-p", "0", "--param", "paraVideoSize=320x240", "--audio-track", "fr",
                   "--subtitles", "none"},
                  "mp4",
                  [](const QString& out, const CliRun&) {
                      expectAudio(out, {"fre"}, {2500});
                      EXPECT_TRUE(streamsOf(probeJson(out), "subtitle").isEmpty());
                  }},
        TrackCase{"WebmKeepsWebVtt",
                  {"-p", "3200", "--param", "paraVideoSize=320x240", "--audio-track", "1"},
                  "webm",
                  [](const QString& out, const CliRun&) {
                      expectAudio(out, {"eng"}, {440});
                      expectSubtitles(out, {"webvtt", "webvtt"}, {"eng", "fre"});
                  }},
        // A container without subtitles: left out, and the log says so.
        TrackCase{"AviSaysWhatItLeftOut", {"-p", "404"}, "avi",
                  [](const QString& out, const CliRun& r) {
                      EXPECT_TRUE(streamsOf(probeJson(out), "subtitle").isEmpty());
                      EXPECT_TRUE(r.err.contains("cannot hold subtitle tracks 1 eng (subrip), "
                                                 "2 fre (ass); left out"))
                          << r.err.toStdString();
                  }},
        // Burned: in the picture at its time only, and not kept as a track as well.
        TrackCase{"BurnTrackByNumber",
                  {"-p", "2500", "--param", "paraVideoSize=320x240", "--burn-subtitles", "1"},
                  "mkv",
                  [](const QString& out, const CliRun&) {
                      EXPECT_GT(subtitleLight(out, 1.5), 150);
                      EXPECT_LT(subtitleLight(out, 0.5), 40);
                      EXPECT_LT(subtitleLight(out, 3.0), 40);
                      expectSubtitles(out, {"ass"}, {"fre"});
                  }},
        TrackCase{"BurnLanguageAfterTrim",
                  {"-p", "0", "--param", "paraVideoSize=320x240", "--start", "2",
                   "--burn-subtitles", "fre"},
                  "mp4",
                  [](const QString& out, const CliRun&) {
                      // BONJOUR at 2.5-3.5 s of the source: 0.5-1.5 s of the output.
                      EXPECT_GT(subtitleLight(out, 1.0), 150);
                      EXPECT_LT(subtitleLight(out, 0.2), 40);
                      EXPECT_LT(subtitleLight(out, 1.8), 40);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An external file whose path needs escaping, burned after a trim: the file's times count
// from the film's start.
TEST_F(CliTest, BurnsSubtitleFileAtItsTimes)
{
    ASSERT_TRUE(sources().ok);
    const CliRun r = convert({"-p", "0", "--param", "paraVideoSize=320x240", "--start", "1",
                              "--burn-subtitles", sources().subsFile, sources().film});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = expectedOutput(sources().film, "mp4");
    // LATE LINE at 2-3 s of the source: 1-2 s of the output.
    EXPECT_GT(subtitleLight(out, 1.5), 150);
    EXPECT_LT(subtitleLight(out, 0.5), 40);
    EXPECT_LT(subtitleLight(out, 2.5), 40);
}

// The mean luma of a rectangle of the picture at a time, scaled to 320x240.
double regionLuma(const QString& path, double seconds, QRect r)
{
    const ToolRun run = runFfmpeg({"-v", "error", "-ss", QString::number(seconds), "-i", path,
                                   "-frames:v", "1", "-vf", "scale=320:240", "-f", "rawvideo",
                                   "-pix_fmt", "gray", "-"});
    if (!run.ok || run.out.size() < kWidth * kHeight)
        return -1;
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += quint8(run.out[y * kWidth + x]);
    return sum / (r.width() * r.height());
}

// Blu-ray (PGS) and DVD bitmap tracks burned: the white bar shows in the picture from
// 0.2 s to 1.0 s; kept, not burned, a DVD track stays in MKV as it is.
TEST_F(CliTest, BurnsBitmapSubtitlesAtTheirTimes)
{
    const QString pgs = fixture("tracks.mkv");
    const QString dvd = tempPath("dvd.mkv");
    // (Each line lasts until the next packet, the clear at 1.0 s, as on a DVD.)
    ASSERT_TRUE(runFfmpeg({"-v", "error", "-y", "-fix_sub_duration", "-i", pgs, "-map", "0:0",
                           "-map", "0:1", "-map",
                           "0:4", "-c:v", "copy", "-c:a", "copy", "-c:s", "dvdsub", dvd})
                    .ok);
    const QStringList common = {"-p", "2500", "--param", "paraVideoSize=320x240"};
    struct Source {
        QString path, track, stem;
    };
    for (const Source& src : {Source{pgs, "2", "tracks"}, Source{dvd, "1", "dvd"}}) {
        SCOPED_TRACE(src.path.toStdString());
        const CliRun plain = convert(common + QStringList{src.path});
        ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
        const CliRun burned = convert(common + QStringList{"--burn-subtitles", src.track, src.path});
        ASSERT_EQ(burned.exitCode, 0) << burned.err.toStdString();
        const QString without = outDir() + "/" + src.stem + "_(new).mkv";
        const QString with = outDir() + "/" + src.stem + "_(new_1).mkv";
        // The bar: 8x2 source pixels at (8,32), five times larger here; its middle.
        const QRect bar(44, 162, 32, 6);
        EXPECT_GT(regionLuma(with, 0.6, bar) - regionLuma(without, 0.6, bar), 60);
        EXPECT_LT(std::abs(regionLuma(with, 1.5, bar) - regionLuma(without, 1.5, bar)), 10);
        // Burned, not kept as a track as well.
        if (src.stem == "tracks")
            expectSubtitles(with, {"subrip"}, {"eng"});
        else
            expectSubtitles(without, {"dvd_subtitle"}, {""});
    }
}

// A DVD line that never ends makes the file claim 1193 hours: it converts, whole, in the
// time its two seconds take, with the line kept.
TEST_F(CliTest, SubtitleThatNeverEndsDoesNotStretchTheJob)
{
    const QString endless = tempPath("endless.mkv");
    ASSERT_TRUE(runFfmpeg({"-v", "error", "-y", "-i", fixture("tracks.mkv"), "-map", "0:0",
                           "-map", "0:1", "-map", "0:4", "-c:v", "copy", "-c:a", "copy", "-c:s",
                           "dvdsub", endless})
                    .ok);
    const CliRun r = convert({"-v", "-p", "2500", "--param", "paraVideoSize=320x240", endless});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Converted whole: the file claims 1193 hours")) << r.err.toStdString();
    const QString out = expectedOutput(endless, "mkv");
    expectSubtitles(out, {"dvd_subtitle"}, {""});
    const ToolRun decoded = decodeAll(out);
    EXPECT_TRUE(decoded.ok && decoded.err.isEmpty()) << decoded.err.toStdString();
}

// mov_text from a phone's MP4 into MKV: its lines, as SRT, at their times.
TEST_F(CliTest, MovTextSourceKeepsItsLines)
{
    ASSERT_TRUE(sources().ok);
    const QString phone = tempPath("phone.mp4");
    ASSERT_TRUE(runFfmpeg({"-v", "error", "-y", "-i", sources().film, "-map", "0:v", "-map",
                           "0:a:0", "-map", "0:s:0", "-c:v", "copy", "-c:a", "copy", "-c:s",
                           "mov_text", phone})
                    .ok);
    const CliRun r = convert({"-p", "2500", "--param", "paraVideoSize=320x240", phone});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = expectedOutput(phone, "mkv");
    // (MP4 marks its first subtitle track enabled, which reads as default: that stays.)
    const QList<QJsonObject> subs = streamsOf(probeJson(out), "subtitle");
    ASSERT_EQ(subs.size(), 1);
    EXPECT_EQ(subs[0].value("codec_name").toString(), "subrip");
    EXPECT_EQ(tag(subs[0], "language"), "eng");
    EXPECT_TRUE(subtitleText(out, 0).contains("HELLO HELLO"));
    const QList<double> starts = subtitleStarts(out, 0);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_NEAR(starts[0], 1.0, 0.1);
}

TEST_F(CliTest, TrackChoicesThatCannotBeHonouredFail)
{
    ASSERT_TRUE(sources().ok);
    struct Refusal {
        QStringList args;
        int exitCode;
        const char* says;
    };
    const Refusal cases[] = {
        {{"-p", "0", "--audio-track", "4"}, 1,
         "the source has no audio track 4 (its audio tracks: 1 eng, 2 ger, 3 fre)"},
        {{"-p", "0", "--audio-track", "spa"}, 1, "the source has no audio track in \"spa\""},
        {{"-p", "404", "--audio-track", "all"}, 1, "a .avi file holds one audio track"},
        {{"-p", "0", "--burn-subtitles", "3"}, 1, "the source has no subtitle track 3"},
        {{"-p", "500", "--burn-subtitles", "1"}, 1,
         "the profile makes no picture to burn subtitles into"},
        {{"-p", "0", "--burn-subtitles", sources().brokenSubs}, 1, "holds no subtitles"},
        {{"-p", "0", "--burn-subtitles", sources().dir.filePath("missing.srt")}, 2,
         "no such subtitle file"},
        {{"-p", "0", "--subtitles", "maybe"}, 2, "expected keep or none"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = convert(c.args + QStringList{sources().film});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_TRUE(QDir(outDir()).entryList(QDir::Files).isEmpty());
    }
}

} // namespace
