/*
 * Round-trips job lists through the JSON list file. A fully populated job and two plain ones are
 * written to disk and read back field by field. Relative paths in hand-written JSON are checked
 * against the list's folder. Malformed or unsupported lists must be refused with a reason prefix,
 * leaving the caller's document alone, and a write that cannot happen must name the path in the
 * way. Reads and writes report failure through an optional message that is empty on success, and
 * the state folder is checked against XDG_STATE_HOME.
 */
#include "jobs/job_list_file.h"

#include <QFile>

#include <algorithm>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// A job with every field away from its default.
TKeptJob busyJob()
{
    TKeptJob job;
    TlvFilesRecord& r = job.Record;
    // The source holds quotes and the watermark text below holds a line break and non-ASCII
    // letters, so the writer's escaping has to carry them back unchanged.
    r.SourceFile = QStringLiteral("/films/a \"quoted\" film.mkv");
    r.DestFile = QStringLiteral("/out/a.mp4");
    r.Duration = 7200;
    // TrimStart is far above 32 bits, so any narrowing on the way through the file would show as a
    // mismatch.
    r.TrimStart = 3'600'000'000'123;
    r.TrimLength = 90'000'000;
    r.ZoomMode = QStringLiteral("pan");
    r.CropTop = 8, r.CropLeft = 4, r.CropBottom = 6, r.CropRight = 2;
    r.CropTopInput = 3, r.CropLeftInput = 2, r.CropBottomInput = 1, r.CropRightInput = 5;
    r.WatermarkText = QStringLiteral("Ünïcode\nline");
    r.WatermarkFont = {QStringLiteral("DejaVu Serif"), 24, QColor(0x12, 0x34, 0x56), true, true,
                       true, true};
    r.TextX = -10, r.TextY = 20, r.TextHorzPos = 1, r.TextVertPos = 2;
    r.WatermarkImage = QStringLiteral("/logos/logo.png");
    r.ImageX = 5, r.ImageY = -6, r.ImageHorzPos = 3, r.ImageVertPos = 4;
    r.ImageAlpha = 99, r.TransparentStyle = 0;
    r.Brightness = 300, r.Contrast = -40, r.Saturation = 10, r.Exposure = -200;
    r.ProcessText = true, r.ProcessImage = true;
    r.AudioTrack = QStringLiteral("all");
    r.KeepSubtitles = false;
    r.BurnSubtitles = QStringLiteral("/subs/film.en.srt");
    job.Checked = false;
    job.State = TKeptJobState::Failed;
    job.Reason = QStringLiteral("the source has no audio track 3");
    return job;
}

// Compares every record field plus the kept job's check mark, state, output and reason. Crop and
// placement groups are compared as tuples, so one failure shows the whole group at once.
void expectSame(const TKeptJob& a, const TKeptJob& b)
{
    const TlvFilesRecord &x = a.Record, &y = b.Record;
    EXPECT_EQ(x.SourceFile, y.SourceFile);
    EXPECT_EQ(x.DestFile, y.DestFile);
    EXPECT_EQ(x.Duration, y.Duration);
    EXPECT_EQ(x.TrimStart, y.TrimStart);
    EXPECT_EQ(x.TrimLength, y.TrimLength);
    EXPECT_EQ(x.ZoomMode, y.ZoomMode);
    EXPECT_EQ(std::tie(x.CropTop, x.CropLeft, x.CropBottom, x.CropRight),
              std::tie(y.CropTop, y.CropLeft, y.CropBottom, y.CropRight));
    EXPECT_EQ(std::tie(x.CropTopInput, x.CropLeftInput, x.CropBottomInput, x.CropRightInput),
              std::tie(y.CropTopInput, y.CropLeftInput, y.CropBottomInput, y.CropRightInput));
    EXPECT_EQ(x.WatermarkText, y.WatermarkText);
    EXPECT_TRUE(x.WatermarkFont == y.WatermarkFont);
    EXPECT_EQ(std::tie(x.TextX, x.TextY, x.TextHorzPos, x.TextVertPos),
              std::tie(y.TextX, y.TextY, y.TextHorzPos, y.TextVertPos));
    EXPECT_EQ(x.WatermarkImage, y.WatermarkImage);
    EXPECT_EQ(std::tie(x.ImageX, x.ImageY, x.ImageHorzPos, x.ImageVertPos, x.ImageAlpha,
                       x.TransparentStyle),
              std::tie(y.ImageX, y.ImageY, y.ImageHorzPos, y.ImageVertPos, y.ImageAlpha,
                       y.TransparentStyle));
    EXPECT_EQ(std::tie(x.Brightness, x.Contrast, x.Saturation, x.Exposure, x.ProcessText,
                       x.ProcessImage),
              std::tie(y.Brightness, y.Contrast, y.Saturation, y.Exposure, y.ProcessText,
                       y.ProcessImage));
    EXPECT_EQ(x.AudioTrack, y.AudioTrack);
    EXPECT_EQ(x.KeepSubtitles, y.KeepSubtitles);
    EXPECT_EQ(x.BurnSubtitles, y.BurnSubtitles);
    EXPECT_EQ(a.Checked, b.Checked);
    EXPECT_EQ(a.State, b.State);
    EXPECT_EQ(a.Output, b.Output);
    EXPECT_EQ(a.Reason, b.Reason);
}

TEST(JobListFile, EveryFieldAndStateComesBack)
{
    TJobListDocument d;
    d.FormatCode = QStringLiteral("2500");
    d.Parameters = {{QStringLiteral("paraVideoSize"), QStringLiteral("320x240")},
                    {QStringLiteral("paraQuality"), QStringLiteral("23")}};
    // Jobs 1 and 2 start as default TKeptJob values and differ only in source, state and output,
    // so a job's defaults also go through the round trip.
    d.Jobs << busyJob() << TKeptJob{} << TKeptJob{};
    d.Jobs[1].Record.SourceFile = QStringLiteral("/b.avi");
    d.Jobs[1].State = TKeptJobState::Done;
    d.Jobs[1].Output = QStringLiteral("/out/b_(new).mp4");
    d.Jobs[2].Record.SourceFile = QStringLiteral("/c.avi");
    d.Jobs[2].State = TKeptJobState::Interrupted;
    d.Open = true;
    QTemporaryDir dir;
    // The deep folder does not exist yet; the write is still expected to succeed, so the writer
    // has to create missing parent folders.
    const QString path = dir.filePath(QStringLiteral("deep/list.json"));
    ASSERT_FALSE(WriteJobListFile(path, d));
    TJobListDocument back;
    const auto why = ReadJobListFile(path, back);
    ASSERT_FALSE(why) << why->toStdString();
    EXPECT_EQ(back.FormatCode, d.FormatCode);
    // Parameters come back ordered by name.
    std::sort(d.Parameters.begin(), d.Parameters.end());
    EXPECT_EQ(back.Parameters, d.Parameters);
    EXPECT_TRUE(back.Open);
    // ASSERT rather than EXPECT, because the loop below indexes three jobs.
    ASSERT_EQ(back.Jobs.size(), 3);
    for (int i = 0; i < 3; ++i)
        expectSame(back.Jobs[i], d.Jobs[i]);
}

TEST(JobListFile, RelativePathsCountFromTheListsFolder)
{
    // Relative paths resolve against the list's folder /lists/mine: clips/a.mp4 becomes
    // /lists/mine/clips/a.mp4, ../logo.png climbs to /lists/logo.png and burn a.srt becomes
    // /lists/mine/a.srt, while the absolute source of the second job stays as written.
    const QByteArray json = R"({"kind":"zelvo-job-list","version":1,"jobs":[
        {"source":"clips/a.mp4","image":{"file":"../logo.png"},"tracks":{"burn":"a.srt"}},
        {"source":"/abs/b.mp4","tracks":{"burn":"eng"}}]})";
    TJobListDocument d;
    ASSERT_FALSE(JobListFromJson(json, QDir(QStringLiteral("/lists/mine")), d));
    ASSERT_EQ(d.Jobs.size(), 2);
    EXPECT_EQ(d.Jobs[0].Record.SourceFile, QStringLiteral("/lists/mine/clips/a.mp4"));
    EXPECT_EQ(d.Jobs[0].Record.WatermarkImage, QStringLiteral("/lists/logo.png"));
    EXPECT_EQ(d.Jobs[0].Record.BurnSubtitles, QStringLiteral("/lists/mine/a.srt"));
    // A burn value of eng comes back exactly as written, unlike a.srt above, which was resolved to
    // a path.
    EXPECT_EQ(d.Jobs[1].Record.BurnSubtitles, QStringLiteral("eng"));
    // Unset fields keep the defaults of a new job.
    EXPECT_TRUE(d.Jobs[1].Checked);
    EXPECT_EQ(d.Jobs[1].State, TKeptJobState::Waiting);
    EXPECT_EQ(d.Jobs[1].Record.Brightness, 255);
    EXPECT_TRUE(d.Jobs[1].Record.KeepSubtitles);
}

TEST(JobListFile, UnusableFilesAreRefusedWithTheirReason)
{
    // Each reason is checked only as a prefix, so the first case, a truncated jobs array, may
    // carry the parser's own message after the colon.
    const struct {
        QByteArray json;
        const char* reason;
    } cases[] = {
        {"{\"kind\":\"zelvo-job-list\",\"version\":1,\"jobs\":[", "not a job list: "},
        {R"({"kind":"other","version":1,"jobs":[]})", "not a job list of this program"},
        {R"({"kind":"zelvo-job-list","version":2,"jobs":[]})",
         "the job list was written by a newer version (format 2; this program reads up to 1)"},
        {R"({"kind":"zelvo-job-list","version":"1","jobs":[]})", "the job list has no usable version"},
        {R"({"kind":"zelvo-job-list","version":1})", "the job list holds no jobs array"},
        {R"({"kind":"zelvo-job-list","version":1,"jobs":[{"checked":true}]})",
         "jobs[0] names no source"},
        {R"({"kind":"zelvo-job-list","version":1,"jobs":[{"source":"/a","trim":{"start":-5}}]})",
         "jobs[0].trim.start is not a whole number in range"},
        {R"({"kind":"zelvo-job-list","version":1,"jobs":[{"source":"/a","text":{"font":{"bold":1}}}]})",
         "jobs[0].text.font.bold is not true or false"},
        {R"({"kind":"zelvo-job-list","version":1,"jobs":[{"source":"/a","state":"half"}]})",
         "jobs[0].state \"half\" is not waiting, done, failed or interrupted"},
        {R"({"kind":"zelvo-job-list","version":1,"profile":{"parameters":{"paraVideoSize":5}},"jobs":[]})",
         "profile.parameters.paraVideoSize is not text"},
    };
    for (const auto& c : cases) {
        TJobListDocument d;
        // A sentinel FormatCode shows that a refused list leaves the caller's document untouched
        // rather than half filled.
        d.FormatCode = QStringLiteral("untouched");
        const auto why = JobListFromJson(c.json, QDir::root(), d);
        ASSERT_TRUE(why) << c.reason;
        EXPECT_TRUE(why->startsWith(QLatin1String(c.reason))) << why->toStdString();
        EXPECT_EQ(d.FormatCode, QStringLiteral("untouched"));
    }
}

TEST(JobListFile, AWriteThatCannotHappenSaysWhy)
{
    QTemporaryDir dir;
    // A plain file stands where a folder is needed, so the write under blocker/list.json cannot
    // create its parent; the message must name that file.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const auto why = WriteJobListFile(blocker + QStringLiteral("/list.json"), TJobListDocument{});
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->contains(blocker)) << why->toStdString();
}

TEST(JobListFile, StateFolderFollowsXdg)
{
    // The variable is saved so that the environment can be put back after the test.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-here");
    EXPECT_EQ(KeptJobListPath(), QStringLiteral("/tmp/state-here/zelvo-video-converter/job-list.json"));
    qunsetenv("XDG_STATE_HOME");
    // With XDG_STATE_HOME unset, the folder falls back to .local/state under the home folder, with
    // the same program folder name.
    EXPECT_EQ(StateFolder(), QDir::homePath() + QStringLiteral("/.local/state/zelvo-video-converter"));
    if (!saved.isEmpty())
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
} // namespace zelvo
