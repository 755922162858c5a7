// Jobs through the option builder and the engine: every zoom mode on pictures of three
// shapes gives the profile's frame size, and a disc in the picture stays round where the
// mode keeps the shape.
#include "jobs/batch_effects.h"
#include "jobs/job_effects.h"
#include "jobs/lv_files_record.h"
#include "jobs/option_builder.h"
#include "media/engine/av_holders.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/profile_file.h"
#include "qt_printers.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelvo;

namespace {

// Directory holding the three disc fixtures, circle_wide.mp4, circle_tall.mp4 and circle_43.mp4,
// which are joined onto it with a slash.
const QString kCircles = QStringLiteral(ZELVO_JOBS_TEST_DATA_DIR);

// The displayed width of a region is its pixel width times pixelAspect, so a 60-pixel-wide box at
// 4:3 sample aspect shows as 80 units wide.
struct Picture {
    QImage luma;            // the first decoded frame's luma plane
    double pixelAspect = 1; // sample aspect ratio (1 when unknown)
};

// Opens the file, decodes the first frame of its lowest-indexed video stream and copies out its
// luma; any failure on the way returns the default Picture, whose null luma the tests check before
// using it.
Picture firstFrame(const QString& path)
{
    Picture picture;
    AVFormatContext* raw = nullptr;
    if (ff::avformat.avformat_open_input(&raw, ToLibraryName(path).constData(), nullptr, nullptr) <
        0)
        return picture;
    InputFormatContextPtr input(raw);
    int stream = -1;
    {
        // The codec lock is held only around stream probing and codec opening, not around the
        // decode loop below.
        std::lock_guard lock(CodecLock());
        if (ff::avformat.avformat_find_stream_info(input.get(), nullptr) < 0)
            return picture;
    }
    // The stream < 0 test keeps the first video stream found even when later streams are also
    // video.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream < 0)
            stream = int(i);
    if (stream < 0)
        return picture;
    const AVCodecParameters* par = input->streams[stream]->codecpar;
    const AVCodec* decoder = ff::avcodec.avcodec_find_decoder(par->codec_id);
    CodecContextPtr codec(ff::avcodec.avcodec_alloc_context3(decoder));
    ff::avcodec.avcodec_parameters_to_context(codec.get(), par);
    {
        std::lock_guard lock(CodecLock());
        if (ff::avcodec.avcodec_open2(codec.get(), decoder, nullptr) < 0)
            return picture;
    }
    PacketPtr packet(ff::avcodec.av_packet_alloc());
    FramePtr frame(ff::avutil.av_frame_alloc());
    bool got = false, flushed = false;
    // Asks for a frame first and feeds packets only while the decoder answers EAGAIN; at end of
    // input a null packet starts draining, and the flushed flag lets exactly one more receive
    // attempt run before giving up.
    for (;;) {
        const int rc = ff::avcodec.avcodec_receive_frame(codec.get(), frame.get());
        if (rc == 0) {
            got = true;
            break;
        }
        // Any result other than EAGAIN, such as end of stream after draining, ends the loop, and
        // an EAGAIN after the flush also ends it so the loop cannot spin forever.
        if (rc != AVERROR(EAGAIN) || flushed)
            break;
        if (ff::avformat.av_read_frame(input.get(), packet.get()) < 0) {
            ff::avcodec.avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        // Packets from other streams are read but never sent, and are still unreferenced below.
        if (packet->stream_index == stream)
            ff::avcodec.avcodec_send_packet(codec.get(), packet.get());
        // Unreferencing each packet lets the next av_read_frame reuse the same packet.
        ff::avcodec.av_packet_unref(packet.get());
    }
    if (!got)
        return picture;
    // Copies width bytes from each row of plane 0, stepping by linesize so row padding is skipped;
    // each pixel is taken as one byte.
    QImage luma(frame->width, frame->height, QImage::Format_Grayscale8);
    for (int y = 0; y < frame->height; ++y)
        memcpy(luma.scanLine(y), frame->data[0] + y * frame->linesize[0], frame->width);
    picture.luma = luma;
    const AVRational sar = frame->sample_aspect_ratio;
    // A zero or negative sample aspect ratio means unknown, and the default of 1 stays.
    if (sar.num > 0 && sar.den > 0)
        picture.pixelAspect = double(sar.num) / sar.den;
    return picture;
}

// The bright disc's bounding box.
QRect discOf(const QImage& luma)
{
    // The box grows by the union of a 1x1 rect for each pixel brighter than 128, so it is the
    // bounding box of all bright pixels and stays empty when none are found.
    QRect box;
    for (int y = 0; y < luma.height(); ++y) {
        const uchar* row = luma.constScanLine(y);
        for (int x = 0; x < luma.width(); ++x)
            if (row[x] > 128)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// Field order is top, left, bottom, right, which is the order the table's brace initialisers rely
// on.
struct JobCrop {
    int top, left, bottom, right;
};

class Conversion : public ::testing::Test {
protected:
    // The profile and settings written here ask for a 320x240 mpeg4 video at 10 frames per second
    // with no audio encoder, which is where the size checked in the first test comes from.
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
        s.write("[formatInfo1]\nparaVideoEncoder=mpeg4\nparaVideoSize=320x240\n"
                "paraVideoBitRate=800\nparaFrameRate=10\nparaAudioEncoder=\nparaVolume=256\n");
    }

    // Converts the source with the job's zoom and crop, through the hook when one is
    // given; the output's path.
    QString convert(const QString& source, const TlvFilesRecord& job, const QString& name,
                    TCustomHookEvent hook = nullptr)
    {
        // The probe only describes the source video to BuildOptions and is closed before
        // transcoding starts.
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(source)) << probe.LastErrMsg().toStdString();
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = source;
        TOutputOptions out;
        InitOutputOptions(out);
        out.FileName = dir.filePath(name);
        BuildOptions(TProfileFile(dir.filePath("profile.ini")),
                     IniFile(dir.filePath("settings.ini")), "1", job, sourceVideoOf(probe), in,
                     out);
        probe.CloseFile();

        TTranscoder transcoder;
        // The hook flag follows whether a hook was passed, so a null hook sends no frames through
        // OnCustomHook.
        out.CustomHook = bool(hook);
        transcoder.OnCustomHook = hook;
        QList<TTerminateInfo> ends;
        transcoder.OnTerminate = [&](void*, const TTerminateInfo& info) { ends.append(info); };
        const int task = transcoder.AddTask(source, &in);
        EXPECT_GE(task, 0) << transcoder.LastErrMsg().toStdString();
        EXPECT_TRUE(transcoder.SetOutputFile(task, out.FileName, &out))
            << transcoder.LastErrMsg().toStdString();
        transcoder.StartTask(0); // inline: returns when the batch has ended
        // OnTerminate fires once for each task and once more, so a single task gives two entries
        // and ends[0] is the task's own.
        EXPECT_EQ(ends.size(), 2);
        if (!ends.isEmpty()) {
            EXPECT_TRUE(ends[0].Finished && !ends[0].Exception)
                << ends[0].ExceptionMsg.toStdString();
        }
        return out.FileName;
    }

    QTemporaryDir dir;
    ScopedRecordingPrompts prompts;
};

TEST_F(Conversion, EveryZoomModeGivesTheProfileSizeAndKeepsTheShapeWhereItShould)
{
    // The expected shape comes from the frame and picture aspects; for the wide fixture under
    // full, (4/3)/(16/9) = 0.75, so the disc shows narrower than tall.
    const struct Row {
        const char* fixture;
        const char* zoom;
        JobCrop crop;
        // the disc's displayed width over its height: 1 is round
        double shape;
    } rows[] = {
        {"circle_wide.mp4", "lbox", {0, 0, 0, 0}, 1.0},
        {"circle_tall.mp4", "lbox", {0, 0, 0, 0}, 1.0},
        {"circle_43.mp4", "lbox", {0, 0, 0, 0}, 1.0},
        {"circle_wide.mp4", "pan", {0, 0, 0, 0}, 1.0},
        {"circle_tall.mp4", "pan", {0, 0, 0, 0}, 1.0},
        {"circle_43.mp4", "pan", {0, 0, 0, 0}, 1.0},
        // Full screen stretches the picture to the frame: 16:9 into 4:3, 3:4 into 4:3.
        {"circle_wide.mp4", "full", {0, 0, 0, 0}, (4.0 / 3) / (16.0 / 9)},
        {"circle_tall.mp4", "full", {0, 0, 0, 0}, (4.0 / 3) / (3.0 / 4)},
        {"circle_43.mp4", "full", {0, 0, 0, 0}, 1.0},
        // Cropped letterboxes (to 4:3 and to 2:1) and "center": the filters crop, scale and
        // pad, and the pixels stay square.
        {"circle_wide.mp4", "lbox", {0, 80, 0, 80}, 1.0},
        {"circle_wide.mp4", "lbox", {60, 0, 60, 0}, 1.0},
        {"circle_wide.mp4", "center", {0, 0, 0, 0}, 1.0},
        {"circle_tall.mp4", "center", {0, 0, 0, 0}, 1.0},
    };
    int n = 0;
    for (const Row& r : rows) {
        // The cropped label depends only on top or left, and each cropped row sets one of these.
        SCOPED_TRACE(std::string(r.fixture) + " " + r.zoom +
                     (r.crop.top || r.crop.left ? " cropped" : ""));
        TlvFilesRecord job;
        job.ZoomMode = r.zoom;
        job.CropTop = r.crop.top;
        job.CropLeft = r.crop.left;
        job.CropBottom = r.crop.bottom;
        job.CropRight = r.crop.right;
        // Each row writes its own output, out0.mp4 through out12.mp4.
        const QString output =
            convert(kCircles + "/" + r.fixture, job, QString("out%1.mp4").arg(n++));

        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(output)) << probe.LastErrMsg().toStdString();
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(-1, video);
        EXPECT_EQ(video.Width, 320);
        EXPECT_EQ(video.Height, 240);

        const Picture picture = firstFrame(output);
        ASSERT_FALSE(picture.luma.isNull());
        const QRect disc = discOf(picture.luma);
        ASSERT_FALSE(disc.isEmpty());
        // A 60x80 box at pixel aspect 1 gives 0.75, matching the wide fixture in full mode.
        const double shape = disc.width() * picture.pixelAspect / disc.height();
        // The tolerance is relative: 4 percent of 1.78 for the tall fixture in full mode is about
        // 0.071.
        EXPECT_NEAR(shape, r.shape, 0.04 * r.shape)
            << "disc " << disc.width() << "x" << disc.height() << " pixel aspect "
            << picture.pixelAspect;
    }
    // None of the thirteen conversions may ask the prompt service anything.
    EXPECT_TRUE(prompts.service.requests.isEmpty());
}

// A job without effects needs no hook: run through the hook anyway, it hands back the
// plain decode (the picture is not taken back through the colour conversion, which is
// not lossless, as the last output shows).
TEST_F(Conversion, JobWithoutEffectsGivesThePlainDecodeWithOrWithoutTheHook)
{
    const QString source = kCircles + "/circle_43.mp4";
    TlvFilesRecord job;
    job.ZoomMode = "full";
    // Zoom mode alone adds no effect, so the job needs no hook.
    ASSERT_FALSE(JobNeedsHook(job));
    int hookCalls = 0;
    const QString plain = convert(source, job, "plain.mp4");
    const QString hooked = convert(source, job, "hooked.mp4", [&](void*, PHookInfo info) {
        ++hookCalls;
        // With no effects set, ApplyJobEffects leaves the frame as decoded, which is why the file
        // matches the plain one byte for byte.
        ApplyJobEffects(job, *info);
    });
    // An empty hook still sends each frame through the colour conversion and back, which is what
    // makes its luma differ.
    const QString roundTrip = convert(source, job, "round_trip.mp4", [](void*, PHookInfo) {});
    EXPECT_GT(hookCalls, 0);

    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_FALSE(bytes(plain).isEmpty());
    EXPECT_EQ(bytes(plain), bytes(hooked));
    EXPECT_NE(firstFrame(plain).luma, firstFrame(roundTrip).luma);

    // Each property is reset before the next is set, so each check shows that one property alone
    // makes the hook needed.
    job.WatermarkText = "x";
    EXPECT_TRUE(JobNeedsHook(job));
    job.WatermarkText.clear();
    job.Exposure = 1;
    EXPECT_TRUE(JobNeedsHook(job));
    job.Exposure = 0;
    job.Contrast = 1;
    EXPECT_TRUE(JobNeedsHook(job));
}

// An effect that fails on a frame ends its own task at that frame, and the reason stays
// with the task; the next task of the batch converts with its effects.
TEST_F(Conversion, EffectThatFailsStopsOnlyItsTaskAndKeepsTheReason)
{
    const QString source = kCircles + "/circle_43.mp4";
    TlvFilesRecord job;
    job.ZoomMode = "full";
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(source));
    TTranscoder transcoder;
    // Holds effect settings per task index and keeps a failure reason for each task.
    TBatchEffects effects;
    for (int i = 0; i < 2; ++i) {
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = source;
        TOutputOptions out;
        InitOutputOptions(out);
        out.FileName = dir.filePath(QString("effects%1.mp4").arg(i));
        BuildOptions(TProfileFile(dir.filePath("profile.ini")),
                     IniFile(dir.filePath("settings.ini")), "1", job, sourceVideoOf(probe), in,
                     out);
        out.CustomHook = true;
        const int task = transcoder.AddTask(source, &in);
        // Tasks are numbered in the order they are added, so the task index equals i.
        ASSERT_EQ(task, i) << transcoder.LastErrMsg().toStdString();
        ASSERT_TRUE(transcoder.SetOutputFile(task, out.FileName, &out));
        TEffectSettings drawn;
        if (i == 0)
            drawn.WatermarkImage = dir.filePath("gone.png"); // no picture read beforehand
        else
            drawn.Exposure = 100;
        effects.add(task, drawn);
    }
    probe.CloseFile();
    // Indexed by TaskIndex, which is 0 or 1 here.
    QList<int> hookCalls = {0, 0};
    transcoder.OnCustomHook = [&](void* sender, PHookInfo info) {
        ++hookCalls[info->TaskIndex];
        effects.hook(sender, info);
    };
    QList<TTerminateInfo> ends;
    transcoder.OnTerminate = [&](void*, const TTerminateInfo& info) { ends.append(info); };
    transcoder.StartTask(0);

    // Two tasks plus the closing entry give three ends.
    ASSERT_EQ(ends.size(), 3);
    EXPECT_EQ(ends[0].TaskIndex, 0);
    // Task 0 stops without finishing, and its reason is read from the effects and not from the
    // terminate info.
    EXPECT_FALSE(ends[0].Finished);
    EXPECT_TRUE(effects.failure(0).contains("gone.png")) << effects.failure(0).toStdString();
    EXPECT_LE(hookCalls[0], 2); // stopped at once, not after every frame failed
    EXPECT_TRUE(ends[1].Finished && !ends[1].Exception) << ends[1].ExceptionMsg.toStdString();
    EXPECT_TRUE(effects.failure(1).isEmpty());
    // More than five hooked frames show that task 1 ran on after task 0 failed.
    EXPECT_GT(hookCalls[1], 5);
}

} // namespace
