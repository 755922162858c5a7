/*
 * Turns one job record into a transcoder task. queue probes the source, picks the output folder
 * and a free name, and builds output options from the profile and settings. It then plans the
 * tracks, checks the crop, prepares the watermark overlay, plans a size fit when a target size is
 * stored, and decides whether the job runs in resumable pieces. Between calls TJobSetup keeps
 * batch-wide state: the output folder, whether leftovers were removed, the output names already
 * taken, and a cache of cut overlay images. In pieces-only mode queue only plans; otherwise it
 * adds the task and hands it to the size-fit, segment, effects and reservation helpers.
 */
#include "job_setup.h"

#include "batch_effects.h"
#include "option_builder.h"
#include "output_naming.h"
#include "output_reservations.h"
#include "profile_encoders.h"
#include "rate_control.h"
#include "segment_job.h"
#include "segment_runner.h"
#include "size_fit_runner.h"
#include "track_plan.h"

#include "effects/overlay_image.h"
#include "media/engine/picture_timing.h"
#include "job_effects.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace zelvo {
namespace {

// What the effects draw, for the settings of a job in pieces (the picture file by its
// size and time as well).
QString effectsText(const TEffectSettings& e, bool hooked)
{
    // Unhooked jobs give an empty text, so their effect fields do not enter the piece settings.
    // The image's size and modification time are included so that replacing the file under the
    // same path changes the text. Fields are joined with the 0x1f unit separator.
    if (!hooked)
        return QString();
    const QFileInfo image(e.WatermarkImage);
    QStringList t;
    t << e.WatermarkText << e.WatermarkFont.Name << QString::number(e.WatermarkFont.Size)
      << e.WatermarkFont.Color.name(QColor::HexArgb) << QString::number(e.WatermarkFont.Bold)
      << QString::number(e.WatermarkFont.Italic) << QString::number(e.WatermarkFont.Underline)
      << QString::number(e.WatermarkFont.StrikeOut) << QString::number(e.TextX)
      << QString::number(e.TextY) << e.WatermarkImage
      << (e.WatermarkImage.isEmpty()
              ? QString()
              : QString::number(image.size()) + QLatin1Char('@') +
                    QString::number(image.lastModified().toMSecsSinceEpoch()))
      << QString::number(e.ImageX) << QString::number(e.ImageY) << QString::number(e.ImageAlpha)
      << QString::number(e.TransparentStyle) << QString::number(e.Brightness)
      << QString::number(e.Contrast) << QString::number(e.Saturation)
      << QString::number(e.Exposure) << QString::number(e.ProcessText)
      << QString::number(e.ProcessImage);
    return t.join(QLatin1Char('\x1f'));
}

} // namespace

// Returns the first matching reason in this order; an empty result means the job may go in pieces.
// queue passes sizeFit as false, so a size target never stops pieces there.
QString TJobSetup::wholeReason(bool picture, bool sizeFit, const TOutputOptions& out)
{
    if (!picture)
        return QStringLiteral("a job without pictures is converted whole");
    if (sizeFit)
        return QStringLiteral("a job with a size target is converted whole");
    if (out.TargetType != 0)
        return QStringLiteral("a disc (VCD, SVCD, DVD) job is converted whole");
    if (out.ExtOptions.contains(QLatin1String("burnsubtitle=")))
        return QStringLiteral("a job that burns a picture subtitle track is converted whole");
    if (out.Join)
        return QStringLiteral("a joined job is converted whole");
    return QString();
}

// Seeds the profile's settings before any job reads them.
TJobSetup::TJobSetup(IniFile& settings, const TProfileFile& profile, const QString& code)
    : settings_(settings), profile_(profile), code_(code),
      section_(QStringLiteral("formatInfo") + code), fileExt_(profile.FileExt(code))
{
    seedProfileSettings(settings_, profile_, code_);
}

// The cut part depends on path, position and frame size, so all of them go into the cache key.
// Failures are not cached: each job tries again, gets error set and receives a null image.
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
    // A negative TrimStart means no start is set, and the input keeps its default start.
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
    // taken_ holds the names given to earlier tasks of this batch, so two jobs that would get the
    // same name get different ones. Names are added only when a task is made.
    const QString output = freeOutputName(folder_, named, conversionSuffix(fileExt_), taken_);
    // A zoom mode set on this setup overrides the setting, whose default is "lbox".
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
    // Prefers the main video stream and falls back to the first one.
    tracks.VideoStream =
        probe->MainVideoStream() >= 0 ? probe->MainVideoStream() : probe->FirstVideoStream();
    tracks.Audio = probe->AudioTracks();
    tracks.Subtitles = probe->SubtitleTracks();
    TTrackPlan trackPlan;
    TSizeFitSource fitSource;
    {
        TFileStreamInfo file;
        probe->GetFileStreamInfo(file);
        // A negative container start time is clamped to 0.
        tracks.StartTime = std::max<std::int64_t>(0, file.StartTime);
        fitSource.durationUs = file.Duration;
        fitSource.hasAudio = probe->AudioStreamCount() > 0;
        fitSource.width = video.Width;
        fitSource.height = video.Height;
        if (video.Info.FrameRateNum > 0 && video.Info.FrameRateDen > 0)
            fitSource.frameRate = double(video.Info.FrameRateNum) / video.Info.FrameRateDen;
    }
    // Closed here, so none of the failures below have to close it.
    probe->CloseFile();

    error = ProfileEncoderProblem(profile_, settings_, code_, out);
    if (!error.isEmpty())
        return -1;
    const TTrackChoice choice{job.AudioTrack, job.KeepSubtitles, job.BurnSubtitles};
    const TTrackOutput made{fileExt_.toLower(), !out.DisableVideo && video.VideoStreamCount > 0,
                            !out.DisableAudio};
    if (auto why = PlanTracks(tracks, choice, made, trackPlan, ReadSubtitleFile)) {
        error = *why;
        return -1;
    }
    ApplyTrackPlan(trackPlan, out);
    fitSource.audioTracks = trackPlan.AudioTracks;
    const bool picture = !out.DisableVideo && video.VideoStreamCount > 0;
    // Checked only when the size is known. For example, 1920 wide with left 960 and right 959
    // leaves 1 pixel and is rejected.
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
        // overlay has already set error.
        if (drawn.WatermarkPicture.isNull())
            return -1;
    }
    // A size target wins over bit rate and quality: the job is planned for it here.
    std::shared_ptr<TSizeFitJob> fit;
    TOutputOptions beforeFit; // the options before the size plan made them its first pass
    std::int64_t target = 0;
    // Reading the stored target can throw on a bad setting.
    try {
        target = StoredTargetSize(settings_, code_);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return -1;
    }
    if (target > 0) {
        // A target needs sizeFit_ unless this is only a plan.
        if (!sizeFit_ && !planOnly_) {
            error = QStringLiteral("a size target needs the size fitting of a batch");
            return -1;
        }
        // Set before the copy and the plan so that both see the hook; it is set again below for
        // jobs without a target.
        out.CustomHook = hooked;
        beforeFit = out;
        fit = PlanJobSizeFit(target, StoredVideoEncoder(settings_, code_, out), fileExt_,
                             fitSource, input, out, error);
        if (!fit)
            return -1;
    }
    out.CustomHook = hooked;
    // Long jobs (every job, when asked) go in pieces that a later run can resume.
    const std::int64_t outputUs =
        job.TrimLength > 0 ? job.TrimLength
        : fitSource.durationUs > 0
            ? fitSource.durationUs - std::max<std::int64_t>(0, job.TrimStart)
            : -1;
    std::shared_ptr<TSegmentJob> pieces;
    // Pieces-only always enters. Otherwise a segmenter must exist, this must not be a plan, and
    // either every job goes in pieces or the output reaches segmentMinutes_: 30 minutes means
    // 1.8e9 µs.
    if (piecesOnly_ ||
        (segmenter_ && !planOnly_ &&
         (segmentAlways_ || (segmentMinutes_ > 0 && outputUs >= segmentMinutes_ * 60e6)))) {
        QString why = wholeReason(picture, false, out);
        if (why.isEmpty() && outputUs <= 0)
            why = QStringLiteral("the length of the job is unknown");
        // A subtitle that never ends can make a file claim years; its pieces would never
        // end either, where a whole conversion stops with the pictures and sound.
        constexpr std::int64_t kLongestInPieces = 48LL * 3600 * 1000000;
        if (why.isEmpty() && outputUs > kLongestInPieces)
            why = QStringLiteral("the file claims %1 hours, more than pieces are made for")
                      .arg(outputUs / 3600000000LL);
        if (why.isEmpty()) {
            pieces = std::make_shared<TSegmentJob>();
            pieces->input = input;
            pieces->output = out;
            if (fit) {
                // Pieces encode at the plan's bit rate in passes of their own.
                pieces->fit = fit;
                // With a size plan, pieces start from the plan's final pass but keep the extension
                // options from before the plan.
                pieces->output = fit->finalPass;
                pieces->output.ExtOptions = beforeFit.ExtOptions;
                pieces->videoEncoder = StoredVideoEncoder(settings_, code_, out);
            }
            // Cleared because each piece gets its own file name later from pieceOptions.
            pieces->output.FileName.clear();
            pieces->videoStream = tracks.VideoStream;
            pieces->source = source;
            pieces->suffix = conversionSuffix(fileExt_);
            pieces->durationUs = outputUs;
            // An unset input start is measured from 0.
            if (!MeasurePictureTiming(source, input.FileFormat, tracks.VideoStream,
                                      input.StartTime == kNoTimestamp ? 0 : input.StartTime,
                                      out.FrameRate, out.VideoCodec, pieces->timing, error))
                return -1;
            // Tells PlanSegments whether sound or subtitles must be carried along beside the
            // pictures.
            const bool rest = (!pieces->output.DisableAudio && fitSource.hasAudio) ||
                              (!pieces->output.DisableSubtitle && !tracks.Subtitles.isEmpty());
            pieces->pieces = PlanSegments(outputUs, pieces->timing.outputRateNum,
                                          pieces->timing.outputRateDen, rest);
            pieces->settingsText = TSegmentJob::SettingsText(source, input, pieces->output,
                                                             effectsText(drawn, hooked));
            pieces->workFolder = folder_;
            pieces->workBase = outputBaseName(named);
            pieces->rehash();
        } else if (piecesOnly_) {
            error = why;
            return -1;
        } else {
            FFLogger().Log(&t, llInfo, QStringLiteral("Converted whole: ") + why);
        }
    }
    // Any reason to convert whole has already returned -1 in this mode, so pieces is set here. No
    // task is made; the effects are filed under task 0 and the plan is kept in planned_.
    if (piecesOnly_) {
        planned_ = pieces;
        if (effects && hooked)
            effects->add(0, std::move(drawn));
        if (outputFile)
            *outputFile = output;
        return 0;
    }
    TInputOptions taskInput = input;
    TOutputOptions taskOutput = out;
    int firstPiece = 0;
    // When the journal lists every piece as finished, firstPiece stays the first piece's number.
    if (pieces) {
        // The batch's task makes the first piece no earlier run finished.
        const QSet<int> done = TSegmentJournal(pieces->workDir, pieces->settingsHash).finished();
        firstPiece = pieces->pieces.first().number;
        for (const TSegmentPiece& p : pieces->pieces)
            if (!done.contains(p.number)) {
                firstPiece = p.number;
                break;
            }
        pieces->pieceOptions(*pieces->piece(firstPiece), output, taskInput, taskOutput);
    }
    const int task = t.AddTask(source, &taskInput);
    if (task < 0) {
        error = t.LastErrMsg();
        return -1;
    }
    if (!t.SetOutputFile(task, output, &taskOutput)) {
        error = t.LastErrMsg();
        // The task is removed when its output cannot be set, so no half-made task stays in the
        // transcoder.
        t.RemoveTask(task);
        return -1;
    }
    // A job in pieces carries its size plan inside the pieces, so only a whole job gives it to
    // sizeFit_.
    if (fit && sizeFit_ && !pieces)
        sizeFit_->add(task, std::move(fit));
    if (pieces)
        segmenter_->add(task, pieces, firstPiece);
    for (const QString& note : trackPlan.Notes)
        FFLogger().Log(&t, llWarning, note);
    if (effects && hooked)
        effects->add(task, std::move(drawn));
    if (outputs)
        outputs->plan(task, folder_, named, conversionSuffix(fileExt_));
    // Recorded only after the task exists, so a job that fails does not keep its name from later
    // jobs.
    taken_.insert(output);
    if (outputFile)
        *outputFile = output;
    return task;
}

} // namespace zelvo
