#include "rate_control.h"

#include "option_builder.h"
#include "platform/ini_file.h"
#include "profiles/profile_file.h"
#include "profiles/rate_values.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

namespace zelvo {

namespace {

void addLines(TOutputOptions& out, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    if (!out.ExtOptions.isEmpty())
        out.ExtOptions += QLatin1Char('\n');
    out.ExtOptions += lines.join(QLatin1Char('\n'));
}

std::int32_t clampedRate(std::int64_t bits)
{
    return std::int32_t(std::clamp<std::int64_t>(bits, 1, std::numeric_limits<std::int32_t>::max()));
}

// The output picture: the frame size given, else the size the filters end in, else the
// source's.
std::pair<int, int> outputPicture(const TOutputOptions& out, const TSizeFitSource& source)
{
    static const QRegularExpression size(QStringLiteral("^(\\d+)x(\\d+)$"));
    if (const auto m = size.match(out.FrameSize); m.hasMatch())
        return {m.captured(1).toInt(), m.captured(2).toInt()};
    static const QRegularExpression scale(QStringLiteral("scale=(\\d+):(\\d+)"));
    auto it = scale.globalMatch(out.VideoFilters);
    std::pair<int, int> last{source.width, source.height};
    while (it.hasNext()) {
        const auto m = it.next();
        last = {m.captured(1).toInt(), m.captured(2).toInt()};
    }
    return last;
}

// An audio encoder's rate when none is given: what it takes by default, or what its
// samples need.
std::int64_t audioRate(const TOutputOptions& out)
{
    if (out.AudioBitrate > 0)
        return out.AudioBitrate;
    const std::int64_t pcm = std::int64_t(out.AudioSampleRate > 0 ? out.AudioSampleRate : 44100) *
                             (out.AudioChannels > 0 ? out.AudioChannels : 2) * 16;
    if (out.AudioCodec.startsWith(QLatin1String("pcm_")))
        return pcm;
    if (out.AudioCodec.contains(QLatin1String("flac")))
        return pcm * 6 / 10;
    return 128000;
}

} // namespace

QString StoredVideoEncoder(const IniFile& settings, const QString& code,
                           const TOutputOptions& output)
{
    const QString stored =
        settings.readString(formatSectionName(code), QStringLiteral("paraVideoEncoder"), QString());
    return output.VideoCodec.isEmpty() ? stored.trimmed() : output.VideoCodec;
}

std::int64_t StoredTargetSize(const IniFile& settings, const QString& code)
{
    QString error;
    const auto bytes = parseTargetSize(
        settings.readString(formatSectionName(code), QStringLiteral("paraTargetSize"), QString()),
        &error);
    if (!bytes)
        throw EConvertError(QStringLiteral("target size: %1").arg(error).toStdString());
    return *bytes;
}

void ApplyQuality(const IniFile& settings, const QString& code, TOutputOptions& out)
{
    if (out.DisableVideo || StoredTargetSize(settings, code) > 0)
        return;
    const QString encoder = StoredVideoEncoder(settings, code, out);
    const auto scale = qualityScaleOf(encoder);
    const QString text =
        settings.readString(formatSectionName(code), QStringLiteral("paraQuality"), QString());
    if (!scale)
        return; // the box is off for this encoder: a value left from another one is moot
    QString error;
    const auto quality = storedQuality(text, *scale, &error);
    if (!error.isEmpty())
        throw EConvertError((encoder + QStringLiteral(": ") + error).toStdString());
    if (!quality)
        return;
    out.VideoBitrate = -1;
    QStringList lines{scale->option + QLatin1Char('=') + QString::number(*quality)};
    // VP9 reads a crf with a bit rate as a cap on the rate; without one it is pure quality.
    if (encoder == QLatin1String("libvpx-vp9"))
        lines << QStringLiteral("b=0");
    addLines(out, lines);
}

std::shared_ptr<TSizeFitJob> PlanJobSizeFit(std::int64_t targetBytes, const QString& encoder,
                                            const QString& fileExt, const TSizeFitSource& source,
                                            const TInputOptions& input, TOutputOptions& output,
                                            QString& reason)
{
    auto job = std::make_shared<TSizeFitJob>();
    TSizeFitInput& in = job->input;
    in.targetBytes = targetBytes;
    // The converted length: from the trim's start to the trim's end or the source's.
    const std::int64_t start =
        input.StartTime == kNoTimestamp ? 0 : std::max<std::int64_t>(0, input.StartTime);
    const std::int64_t remaining = source.durationUs > 0 ? source.durationUs - start : -1;
    const bool trimmed = output.Duration != kNoTimestamp && output.Duration > 0;
    const std::int64_t length = !trimmed         ? remaining
                                : remaining > 0 ? std::min(output.Duration, remaining)
                                                : output.Duration;
    in.seconds = length > 0 ? double(length) / 1e6 : 0;
    in.audioBitrate = output.DisableAudio || !source.hasAudio
                          ? 0
                          : audioRate(output) * std::max(1, source.audioTracks);
    if (!output.DisableVideo && source.width > 0) {
        const auto [w, h] = outputPicture(output, source);
        in.width = w;
        in.height = h;
        bool ok = false;
        const double rate = output.FrameRate.toDouble(&ok);
        in.frameRate = ok && rate > 0 ? rate : source.frameRate > 0 ? source.frameRate : 25;
    }
    in.videoEncoder = encoder;
    in.container = fileExt;
    job->plan = PlanSizeFit(in);
    if (!job->plan.fits) {
        reason = job->plan.reason;
        return nullptr;
    }
    job->source = input;
    job->bitrate = job->plan.videoBitrate;
    if (in.width > 0) {
        output.VideoBitrate = clampedRate(job->bitrate);
        // The generic H.264 preset caps the rate at 1.5 Mbit/s, which a larger target must be
        // allowed past; the device presets keep their own caps.
        if (output.VideoPreset == QLatin1String("libx264-mp4") && job->bitrate > 1200000) {
            output.VideoMaxRate = clampedRate(job->bitrate * 3 / 2);
            output.VideoBufSize = clampedRate(job->bitrate * 3);
        }
    } else if (in.audioBitrate > 0) {
        // Audio only: the target was checked against the audio's own rate, nothing to tune.
        job->plan.passes = 1;
    }
    job->finalPass = output;
    if (job->plan.passes == 2) {
        job->logDir = std::make_shared<QTemporaryDir>(QDir::temp().filePath(
            QStringLiteral("zelvo-passes-XXXXXX")));
        if (!job->logDir->isValid()) {
            reason = QStringLiteral("no temporary folder for the encoder's statistics: ") +
                     job->logDir->errorString();
            return nullptr;
        }
        const QString prefix = job->logDir->filePath(QStringLiteral("pass"));
        job->finalPass.ExtOptions = WithPassOptions(output.ExtOptions, encoder, 2, prefix);
        // The first pass only measures the picture: its audio and file are not kept.
        output.ExtOptions = WithPassOptions(output.ExtOptions, encoder, 1, prefix);
        output.DisableAudio = true;
    } else {
        job->tries = 1; // the first encode is already one at a bit rate
    }
    return job;
}

TOutputOptions SizeFitPassOptions(const TSizeFitJob& job, std::int64_t bitrate)
{
    TOutputOptions out = job.finalPass;
    out.VideoBitrate = clampedRate(bitrate);
    if (out.VideoMaxRate > 0 && job.finalPass.VideoPreset == QLatin1String("libx264-mp4")) {
        out.VideoMaxRate = clampedRate(bitrate * 3 / 2);
        out.VideoBufSize = clampedRate(bitrate * 3);
    }
    return out;
}

} // namespace zelvo
