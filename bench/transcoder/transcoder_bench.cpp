// Converts one file through the task component with the frame hook in one of four
// modes, so the hook's cost can be compared with the same conversion without it.
//
//   transcoder_bench off|untouched|watermark|neutral INPUT OUTPUT
//
// off: no hook; untouched: a hook that leaves every picture alone (Update false);
// watermark: a hook that draws a text on every picture; neutral: a job without effects,
// set up the way the conversion driver sets up every job (hook and handler as it decides).

#include "jobs/job_effects.h"
#include "jobs/lv_files_record.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

using namespace zelvo;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the watermark
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: transcoder_bench off|untouched|watermark|neutral INPUT OUTPUT\n");
        return 2;
    }
    const QString mode = args[0];
    FFLogger().TriggerEventInMainThread = false;
    TTranscoder tc;
    tc.TriggerEventInMainThread = false;
    if (!tc.LoadAVLib(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(tc.LastErrMsg()));
        return 2;
    }
    QFont font(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
    const TlvFilesRecord neutralJob;
    tc.OnCustomHook = [&](void*, PHookInfo info) {
        if (mode == QLatin1String("neutral")) {
            ApplyJobEffects(neutralJob, *info);
        } else if (mode == QLatin1String("watermark")) {
            QPainter p(&info->Bitmap->image);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(20, 40, QStringLiteral("Zelvo sample %1").arg(info->FrameNumber));
        } else {
            info->Update = false;
        }
    };
    bool ok = false;
    QString message;
    tc.OnTerminate = [&](void*, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0) {
            ok = info.Finished && !info.Exception;
            message = info.ExceptionMsg;
        }
    };
    TInputOptions in;
    InitInputOptions(in);
    if (tc.AddTask(args[1], &in) < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(tc.LastErrMsg()));
        return 1;
    }
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = QStringLiteral("mpeg4");
    out.FrameSize = QStringLiteral("320x240");
    out.VideoBitrate = 768000;
    out.AudioCodec = QStringLiteral("aac");
    out.AudioBitrate = 128000;
    out.AudioSampleRate = 44100;
    out.AudioChannels = 2;
    out.CustomHook = mode == QLatin1String("neutral") ? JobNeedsHook(neutralJob)
                                                      : mode != QLatin1String("off");
    if (!tc.SetOutputFile(0, args[2], &out)) {
        std::fprintf(stderr, "%s\n", qPrintable(tc.LastErrMsg()));
        return 1;
    }
    tc.StartTask(0);
    if (!ok)
        std::fprintf(stderr, "conversion failed: %s\n", qPrintable(message));
    return ok ? 0 : 1;
}
