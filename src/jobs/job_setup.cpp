#include "job_setup.h"

#include "batch_effects.h"
#include "option_builder.h"
#include "output_naming.h"
#include "output_reservations.h"
#include "profile_encoders.h"
#include "rate_control.h"
#include "size_fit_runner.h"
#include "track_plan.h"

#include "effects/overlay_image.h"
#include "job_effects.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include <algorithm>
#include <exception>

namespace zelvo {
namespace {

// A subtitle file to burn, read as the probe reads it.
std::optional<QList<TTrackInfo>> readSubtitleFile(const QString& path)
{
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return std::nullopt;
    return probe.SubtitleTracks();
}

} // namespace

TJobSetup::TJobSetup(IniFile& settings, const TProfileFile& profile, const QString& code)
    : settings_(settings), profile_(profile), code_(code),
      section_(QStringLiteral("formatInfo") + code), fileExt_(profile.FileExt(code))
{
    seedProfileSettings(settings_, profile_, code_);
}

QImage TJobSetup::overlay(const QString& path, int x, int y, QSize frame, QString& error)
{
    const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                            .arg(path)
                            .arg(x)
                            .arg(y)
                            .arg(frame.width())
                            .arg(frame.height());
    const auto it = overlays_.constFind(key);
    if (it != overlays_.constEnd())
        return *it;
    try {
        const QImage image = LoadOverlayPart(path, x, y, frame);
        overlays_.insert(key, image);
        return image;
    } catch (const std::exception& e) {
        error = QStringLiteral("the watermark image cannot be used: ") + QString::fromUtf8(e.what());
        return {};
    }
}

int TJobSetup::queue(TTranscoder& t, TlvFilesRecord& job, QString& error, QString* outputFile,
                     TBatchEffects* effects, TOutputReservations* outputs)
{
    const QString source = job.SourceFile;
    TAVProbe* probe = t.AVProbe();
    if (!probe->LoadFile(source)) {
        error = probe->LastErrMsg();
        // The probe's texts start with the path, which every report puts first already.
        if (error.startsWith(source + QStringLiteral(": ")))
            error = error.mid(source.size() + 2);
        return -1;
    }
    TInputOptions input;
    input.FileName = source;
    input.FileFormat = probe->ForcedFormat();
    if (job.TrimStart >= 0)
        input.StartTime = job.TrimStart;
    // Asked once per batch: an unusable folder is reported and replaced only once.
    if (folder_.isEmpty())
        folder_ = planOnly_ ? plannedOutputFolder(settings_) : usableOutputFolder(settings_);
    if (outputs && !leftoversChecked_) {
        // What killed runs left behind in this folder, as long as nobody holds it.
        TOutputReservations::removeLeftovers(folder_);
        leftoversChecked_ = true;
    }
    const QString named = probe->FileName();
    const QString output = freeOutputName(folder_, named, conversionSuffix(fileExt_), taken_);
    job.ZoomMode = zoomMode_.isEmpty()
                       ? settings_.readString(section_, QStringLiteral("parazoom"),
                                              QStringLiteral("lbox"))
                       : zoomMode_;
    TOutputOptions out;
    out.FileName = output;
    const TSourceVideo video = sourceVideoOf(*probe);
    try {
        BuildOptions(profile_, settings_, code_, job, video, input, out);
        ApplyQuality(settings_, code_, out);
    } catch (const std::exception& e) {
        probe->CloseFile();
        error = QString::fromUtf8(e.what());
        return -1;
    }
    if (job.TrimLength > 0)
        out.Duration = job.TrimLength;
    TTrackSource tracks;
    tracks.FileName = source;
    tracks.VideoStream =
        probe->MainVideoStream() >= 0 ? probe->MainVideoStream() : probe->FirstVideoStream();
    tracks.Audio = probe->AudioTracks();
    tracks.Subtitles = probe->SubtitleTracks();
    TTrackPlan trackPlan;
    TSizeFitSource fitSource;
    {
        TFileStreamInfo file;
        probe->GetFileStreamInfo(file);
        tracks.StartTime = std::max<std::int64_t>(0, file.StartTime);
        fitSource.durationUs = file.Duration;
        fitSource.hasAudio = probe->AudioStreamCount() > 0;
        fitSource.width = video.Width;
        fitSource.height = video.Height;
        if (video.Info.FrameRateNum > 0 && video.Info.FrameRateDen > 0)
            fitSource.frameRate = double(video.Info.FrameRateNum) / video.Info.FrameRateDen;
    }
    probe->CloseFile();

    error = ProfileEncoderProblem(profile_, settings_, code_, out);
    if (!error.isEmpty())
        return -1;
    const TTrackChoice choice{job.AudioTrack, job.KeepSubtitles, job.BurnSubtitles};
    const TTrackOutput made{fileExt_.toLower(), !out.DisableVideo && video.VideoStreamCount > 0,
                            !out.DisableAudio};
    if (auto why = PlanTracks(tracks, choice, made, trackPlan, readSubtitleFile)) {
        error = *why;
        return -1;
    }
    ApplyTrackPlan(trackPlan, out);
    fitSource.audioTracks = trackPlan.AudioTracks;
    const bool picture = !out.DisableVideo && video.VideoStreamCount > 0;
    if (picture && video.Width > 0 && video.Height > 0 &&
        // Below two pixels the filters round the picture away to nothing.
        (video.Width - job.CropLeft - job.CropRight < 2 ||
         video.Height - job.CropTop - job.CropBottom < 2)) {
        error = QStringLiteral("the crop leaves nothing of the %1x%2 picture (left %3, right %4, "
                               "top %5, bottom %6)")
                    .arg(video.Width)
                    .arg(video.Height)
                    .arg(job.CropLeft)
                    .arg(job.CropRight)
                    .arg(job.CropTop)
                    .arg(job.CropBottom);
        return -1;
    }
    // Effects are drawn on the source's pictures; an audio-only output has none.
    const bool hooked = picture && JobNeedsHook(job);
    TEffectSettings drawn = JobEffectSettings(job);
    if (hooked && !drawn.WatermarkImage.isEmpty()) {
        // Read once per job, and only the part that can land on the picture: a huge
        // overlay costs no more than a frame.
        drawn.WatermarkPicture = overlay(drawn.WatermarkImage, drawn.ImageX, drawn.ImageY,
                                         QSize(video.Width, video.Height), error);
        if (drawn.WatermarkPicture.isNull())
            return -1;
    }
    // A size target wins over bit rate and quality: the job is planned for it here.
    std::shared_ptr<TSizeFitJob> fit;
    std::int64_t target = 0;
    try {
        target = StoredTargetSize(settings_, code_);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return -1;
    }
    if (target > 0) {
        if (!sizeFit_ && !planOnly_) {
            error = QStringLiteral("a size target needs the size fitting of a batch");
            return -1;
        }
        out.CustomHook = hooked;
        fit = PlanJobSizeFit(target, StoredVideoEncoder(settings_, code_, out), fileExt_,
                             fitSource, input, out, error);
        if (!fit)
            return -1;
    }
    const int task = t.AddTask(source, &input);
    if (task < 0) {
        error = t.LastErrMsg();
        return -1;
    }
    out.CustomHook = hooked;
    if (!t.SetOutputFile(task, output, &out)) {
        error = t.LastErrMsg();
        t.RemoveTask(task);
        return -1;
    }
    if (fit && sizeFit_)
        sizeFit_->add(task, std::move(fit));
    for (const QString& note : trackPlan.Notes)
        FFLogger().Log(&t, llWarning, note);
    if (effects && hooked)
        effects->add(task, std::move(drawn));
    if (outputs)
        outputs->plan(task, folder_, named, conversionSuffix(fileExt_));
    taken_.insert(output);
    if (outputFile)
        *outputFile = output;
    return task;
}

} // namespace zelvo
