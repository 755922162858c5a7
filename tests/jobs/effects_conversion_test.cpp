// Jobs with effects through the engine: the batch hook, which prepares each job's effects
// once, writes the same file, byte for byte, as a hook that draws the stored settings
// afresh on every frame.
#include "effects/blend_image.h"
#include "jobs/batch_effects.h"
#include "jobs/job_effects.h"
#include "jobs/job_setup.h"
#include "jobs/lv_files_record.h"
#include "jobs/option_builder.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/profile_file.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// Source used by every conversion in this file; the frame counts checked below are one hook call
// per source frame.
const QString kSource = QStringLiteral(ZELVO_TEST_DATA_DIR "/av.mp4"); // 320x240, 50 frames

class EffectsConversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(FFLoader().LoadLibs(TranscoderLibraries))
            << FFLoader().LastErrMsg().toStdString();
        QFile p(dir.filePath("profile.ini"));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write("[formatInfo1]\nFormat=null\nFileExt=mp4\n");
        QFile s(dir.filePath("settings.ini"));
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        // The size and frame rate match the source, so the hooked runs expect exactly 50 frames.
        s.write("[formatInfo1]\nparaVideoEncoder=mpeg4\nparaVideoSize=320x240\n"
                "paraVideoBitRate=800\nparaFrameRate=25\nparaAudioEncoder=\nparaVolume=256\n");
    }

    // The source converted with the hook given (none: no hook), to the output's bytes.
    QByteArray convert(const QString& name, TCustomHookEvent hook)
    {
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(kSource)) << probe.LastErrMsg().toStdString();
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = kSource;
        TOutputOptions out;
        InitOutputOptions(out);
        out.FileName = dir.filePath(name);
        // The job has only a zoom mode, so any effect in the output comes from the hook alone.
        TlvFilesRecord job;
        job.ZoomMode = "full";
        BuildOptions(TProfileFile(dir.filePath("profile.ini")),
                     IniFile(dir.filePath("settings.ini")), "1", job, sourceVideoOf(probe), in,
                     out);
        probe.CloseFile();
        TTranscoder transcoder;
        out.CustomHook = bool(hook);
        transcoder.OnCustomHook = hook;
        QList<TTerminateInfo> ends;
        transcoder.OnTerminate = [&](void*, const TTerminateInfo& info) { ends.append(info); };
        const int task = transcoder.AddTask(kSource, &in);
        EXPECT_EQ(task, 0) << transcoder.LastErrMsg().toStdString();
        EXPECT_TRUE(transcoder.SetOutputFile(task, out.FileName, &out))
            << transcoder.LastErrMsg().toStdString();
        transcoder.StartTask(0);
        EXPECT_EQ(ends.size(), 2);
        if (!ends.isEmpty()) {
            EXPECT_TRUE(ends[0].Finished && !ends[0].Exception)
                << ends[0].ExceptionMsg.toStdString();
        }
        QFile f(out.FileName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    ScopedRecordingPrompts prompts;
};

TEST_F(EffectsConversion, PreparedEffectsWriteTheSameFileAsEffectsDrawnAfresh)
{
    const QString logo = dir.filePath("logo.bmp");
    // Channel values stay within 0 to 255: x*2 reaches 178, y*5 reaches 245 and 200-x falls to
    // 111.
    QImage picture(90, 50, QImage::Format_BGR888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 2, y * 5, 200 - x));
    ASSERT_TRUE(picture.save(logo, "BMP"));

    struct Row {
        const char* name;
        TEffectSettings s;
        TTextStamp::Use text;
    };
    std::vector<Row> rows;
    TEffectSettings big; // filled as outlines: the tables replace the painter
    big.WatermarkText = QStringLiteral("ZELVO");
    big.WatermarkFont.Name = QStringLiteral("DejaVu Sans");
    big.WatermarkFont.Size = 60;
    big.WatermarkFont.Bold = true;
    big.WatermarkFont.Color = QColor(255, 230, 40);
    big.TextX = 12;
    big.TextY = 40;
    // The same large text is written twice, once with tables always used and once only when
    // costly, and both must match the afresh output.
    rows.push_back({"large text, tables from the first frame", big, TTextStamp::Use::Always});
    rows.push_back({"large text, tables once measured", big, TTextStamp::Use::WhenCostly});
    // A copy of the large settings with a smaller, non-bold font in a different colour.
    TEffectSettings small = big; // the new job's font size, drawn by the painter
    small.WatermarkFont.Size = 8;
    small.WatermarkFont.Bold = false;
    small.WatermarkFont.Color = QColor(255, 220, 0);
    rows.push_back({"small text", small, TTextStamp::Use::WhenCostly});
    TEffectSettings all = big;
    all.WatermarkFont.Italic = true;
    all.WatermarkImage = logo;
    // The picture is loaded before the run, unlike the failing task in the other test, whose image
    // file does not exist.
    all.WatermarkPicture = LoadOverlayImage(logo);
    all.ImageX = 200;
    all.ImageY = 150;
    all.Brightness = 270;
    all.Contrast = 20;
    all.Saturation = 300;
    all.Exposure = 40;
    all.ProcessText = true;
    rows.push_back({"text, image and both adjustments", all, TTextStamp::Use::Always});

    // Reference without a hook, used to show the effects changed the output.
    const QByteArray plain = convert("plain.mp4", nullptr);
    ASSERT_FALSE(plain.isEmpty());
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Copied so the afresh lambda captures the settings by value.
        const TEffectSettings s = r.s;
        const QByteArray afresh =
            convert(QString("afresh%1.mp4").arg(n),
                    [s](void*, PHookInfo info) { ApplyEffectSettings(s, *info); });
        // A fresh batch for each row, so prepared state cannot carry over from one row to the
        // next.
        TBatchEffects batch;
        batch.add(0, s, r.text);
        int frames = 0;
        const QByteArray prepared =
            convert(QString("prepared%1.mp4").arg(n), [&](void* sender, PHookInfo info) {
                ++frames;
                batch.hook(sender, info);
            });
        ++n;
        EXPECT_EQ(frames, 50);
        EXPECT_TRUE(batch.failure(0).isEmpty()) << batch.failure(0).toStdString();
        ASSERT_FALSE(afresh.isEmpty());
        EXPECT_NE(afresh, plain); // the effects are there
        // Byte equality with the afresh file is the property under test.
        EXPECT_TRUE(prepared == afresh) << "the prepared effects' file differs";
    }
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

// Whether a job's frames go through the hook at all is decided when it is queued: a job
// without effects gets no hook, so its pictures are never turned into bitmaps and back.
TEST_F(EffectsConversion, OnlyJobsWithEffectsAreHooked)
{
    IniFile settings(dir.filePath("settings.ini"));
    const TProfileFile profile(dir.filePath("profile.ini"));
    // Queues jobs from the settings and profile section "1" into the output folder created next.
    TJobSetup setup(settings, profile, "1");
    setup.setOutputFolder(dir.filePath("out"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
    TTranscoder transcoder;
    TBatchEffects batch;
    TlvFilesRecord neutral;
    neutral.SourceFile = kSource;
    TlvFilesRecord marked = neutral;
    marked.WatermarkText = QStringLiteral("Z");
    QString error;
    // queue returns the new task's index, or a negative value with error filled in.
    const int plainTask = setup.queue(transcoder, neutral, error, nullptr, &batch);
    ASSERT_GE(plainTask, 0) << error.toStdString();
    const int markedTask = setup.queue(transcoder, marked, error, nullptr, &batch);
    ASSERT_GE(markedTask, 0) << error.toStdString();
    // Whether a task is hooked is already fixed here, before any frame is decoded.
    EXPECT_FALSE(transcoder.Task(plainTask).Hooks().HasCustomHook());
    EXPECT_TRUE(transcoder.Task(markedTask).Hooks().HasCustomHook());

    QList<int> calls = {0, 0};
    transcoder.OnCustomHook = [&](void* sender, PHookInfo info) {
        ++calls[info->TaskIndex];
        batch.hook(sender, info);
    };
    QList<TTerminateInfo> ends;
    transcoder.OnTerminate = [&](void*, const TTerminateInfo& info) { ends.append(info); };
    transcoder.StartTask(0);
    // Two tasks plus the closing entry give three ends.
    ASSERT_EQ(ends.size(), 3);
    EXPECT_TRUE(ends[0].Finished && ends[1].Finished);
    // The unhooked task never reaches the callback, while the marked one sees all 50 frames.
    EXPECT_EQ(calls[plainTask], 0);
    EXPECT_EQ(calls[markedTask], 50);
}

} // namespace
