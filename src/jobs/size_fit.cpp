/*
 * Works out the video bit rate that should bring an encode to a target file size, and explains
 * what would fit when none can. PlanSizeFit takes a first-try margin, an estimated container
 * overhead and the audio's bytes off the target, spreads what is left over the clip's seconds, and
 * checks the result against a per-encoder floor of bits per pixel. After an encode comes out too
 * large, LoweredBitrate cuts the rate and FitAdvice suggests a smaller frame or a shorter clip.
 * WithPassOptions adds two-pass settings to newline-separated encoder options.
 */
#include "size_fit.h"

#include "profiles/rate_values.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

// The comparison ignores case, so "LIBX264" matches "libx264".
bool oneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Share of the target held back on the first try: a two-pass encode lands within a few
// percent, a single pass strays further.
double firstTryMargin(int passes)
{
    // Two passes plan on 97% of the target, one pass on 92%.
    return passes == 2 ? 0.03 : 0.08;
}

// Rough byte costs per container, chosen by file extension.
struct TContainerCost {
    std::int64_t fixed;  // headers and index
    double perVideoFrame; // sample tables, chunk headers
    double perAudioSecond;
    double share; // of the streams' bytes (packetised formats)
};

// An extension not listed gets the last, general row.
TContainerCost containerCost(const QString& ext)
{
    const QString e = ext.toLower();
    if (oneOf(e, {"mp4", "m4v", "mov", "3gp", "3g2", "psp"}))
        return {4000, 16, 400, 0.002};
    if (oneOf(e, {"mkv", "webm"}))
        return {4000, 12, 300, 0.002};
    if (oneOf(e, {"avi", "divx"}))
        return {12000, 26, 1200, 0.0};
    if (oneOf(e, {"flv"}))
        return {2000, 16, 700, 0.0};
    if (oneOf(e, {"ts", "m2ts", "mts"}))
        return {4000, 40, 800, 0.05};
    if (oneOf(e, {"mpg", "mpeg", "vob", "m2v", "dat"}))
        return {4000, 30, 600, 0.02};
    return {8000, 30, 800, 0.03};
}

// Rounds to the nearest kbit: 127,600 gives (127,600 + 500) / 1000 = 128.
QString kbits(std::int64_t bitsPerSecond)
{
    return QString::number((bitsPerSecond + 500) / 1000) + QStringLiteral(" kbit/s");
}

// One decimal below 10 s: 9.46 gives "9.5 s" and 12.4 gives "12 s".
QString secondsText(double s)
{
    return QString::number(s, 'f', s < 10 ? 1 : 0) + QStringLiteral(" s");
}

// Bytes of the streams and the container for a video rate over the input's length.
std::int64_t totalBytes(const TSizeFitInput& in, std::int64_t videoBitrate, double seconds)
{
    // The copy has the shorter length, so frame and audio overhead scale with it, while the share
    // term still uses the target's bytes.
    TSizeFitInput shorter = in;
    shorter.seconds = seconds;
    const double payload = double(videoBitrate + in.audioBitrate) * seconds / 8;
    return std::int64_t(payload) + ContainerOverheadBytes(shorter);
}

} // namespace

// Encoders not listed get the highest floor, 0.08 bits per pixel.
double MinBitsPerPixel(const QString& videoEncoder)
{
    // A picture at these rates is soft but still watchable; below them blocks take over.
    if (oneOf(videoEncoder, {"libx265", "libsvtav1", "libaom-av1"}))
        return 0.02;
    if (oneOf(videoEncoder, {"libx264", "libvpx-vp9"}))
        return 0.03;
    if (oneOf(videoEncoder, {"mpeg4", "libxvid", "mpeg2video", "mpeg1video", "msmpeg4",
                             "msmpeg4v2"}))
        return 0.06;
    return 0.08;
}

bool HasTwoPass(const QString& videoEncoder)
{
    // SVT-AV1 has no two-pass through these libraries' wrapper: it encodes in one pass.
    return oneOf(videoEncoder,
                 {"libx264", "libx265", "libvpx-vp9", "mpeg4", "mpeg2video", "mpeg1video"});
}

std::int64_t ContainerOverheadBytes(const TSizeFitInput& in)
{
    const TContainerCost c = containerCost(in.container);
    // Frames count only with a picture (width above 0), and audio seconds only with an audio rate.
    const double frames = in.width > 0 ? in.seconds * in.frameRate : 0;
    const double audio = in.audioBitrate > 0 ? in.seconds : 0;
    // mp4, 60 s at 30 fps with audio and a 10,000,000-byte target: 4000 + 1800 × 16 + 60 × 400 +
    // 20,000 = 76,800 bytes.
    return c.fixed + std::int64_t(frames * c.perVideoFrame + audio * c.perAudioSecond +
                                  double(in.targetBytes) * c.share);
}

TSizeFitPlan PlanSizeFit(const TSizeFitInput& in)
{
    TSizeFitPlan plan;
    plan.passes = HasTwoPass(in.videoEncoder) ? 2 : 1;
    // With no known length, only passes and the reason are set.
    if (in.seconds <= 0) {
        plan.reason = QStringLiteral("the length of the source is not known, so no bit rate "
                                     "can be worked out for a size");
        return plan;
    }
    const double pixelsPerSecond = double(in.width) * in.height * in.frameRate;
    // 1280x720 at 30 fps is 27,648,000 pixels a second; libx264's 0.03 gives a floor of 829,440
    // bit/s.
    plan.floorBitrate = std::int64_t(std::ceil(MinBitsPerPixel(in.videoEncoder) * pixelsPerSecond));
    plan.overheadBytes = ContainerOverheadBytes(in);
    const double usable = double(in.targetBytes) * (1 - firstTryMargin(plan.passes)) -
                          double(plan.overheadBytes);
    const double audioBytes = double(in.audioBitrate) * in.seconds / 8;
    // Continuing: 10,000,000 × 0.97 − 76,800 = 9,623,200 usable, minus 960,000 of 128 kbit/s audio
    // over 60 s, times 8 / 60 gives about 1,155,093 bit/s, above the floor.
    const std::int64_t video = std::int64_t((usable - audioBytes) * 8 / in.seconds);
    const QString target = formatBytes(in.targetBytes);

    if (usable <= audioBytes) {
        const double perSecond = double(in.audioBitrate) / 8;
        // The clip that would fit is the usable bytes over the audio's bytes per second.
        const double seconds = perSecond > 0 ? std::max(0.0, usable) / perSecond : 0;
        plan.reason =
            QStringLiteral("%1 cannot hold the audio alone (%2 for %3 is %4); it would fit a "
                           "clip of at most %5 or a lower audio bit rate")
                .arg(target, kbits(in.audioBitrate), secondsText(in.seconds),
                     formatBytes(std::int64_t(audioBytes)), secondsText(seconds));
        return plan;
    }
    if (in.width <= 0) { // audio only: nothing to plan beyond the check above
        plan.fits = true;
        plan.passes = 1;
        return plan;
    }
    if (video < plan.floorBitrate) {
        // What would fit: the picture shrunk to the rate left, or the clip cut to what the
        // target holds at the lowest rate.
        const double scale = std::sqrt(std::max(0.0, double(video)) / double(plan.floorBitrate));
        const int w = int(in.width * scale) & ~1;
        const int h = int(in.height * scale) & ~1;
        // Forty halvings of [0, seconds] find the longest clip whose bytes at the floor, grown by
        // the margin, still fit the target.
        double lo = 0, hi = in.seconds;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            const double needed = double(totalBytes(in, plan.floorBitrate, mid)) /
                                  (1 - firstTryMargin(plan.passes));
            (needed <= double(in.targetBytes) ? lo : hi) = mid;
        }
        const std::int64_t needed = std::int64_t(
            double(totalBytes(in, plan.floorBitrate, in.seconds)) / (1 - firstTryMargin(plan.passes)));
        QString fits;
        // A frame size is offered only from 32x32 up, and a clip only from half a second.
        if (w >= 32 && h >= 32)
            fits = QStringLiteral("a frame size of %1x%2").arg(w).arg(h);
        if (lo >= 0.5)
            fits += (fits.isEmpty() ? QString() : QStringLiteral(" or ")) +
                    QStringLiteral("a clip of at most %1").arg(secondsText(lo));
        if (fits.isEmpty())
            fits = QStringLiteral("nothing of this clip; a larger target");
        plan.reason = QStringLiteral("%1 is too small for %2 of %3x%4 at %5 fps: the picture needs "
                                     "at least %6 (%7 in all); it would fit %8")
                          .arg(target, secondsText(in.seconds))
                          .arg(in.width)
                          .arg(in.height)
                          .arg(in.frameRate, 0, 'g', 4)
                          .arg(kbits(plan.floorBitrate), formatBytes(needed), fits);
        return plan;
    }
    plan.fits = true;
    plan.videoBitrate = video;
    return plan;
}

std::optional<std::int64_t> LoweredBitrate(const TSizeFitInput& in, const TSizeFitPlan& plan,
                                           std::int64_t usedBitrate, std::int64_t writtenBytes)
{
    if (in.seconds <= 0)
        return std::nullopt;
    // The whole excess comes off the video, with one percent of the target to spare.
    const double excess = double(writtenBytes - in.targetBytes) + 0.01 * double(in.targetBytes);
    // 10,500,000 bytes written against 10,000,000 over 60 s: (500,000 + 100,000) × 8 / 60 = 80,000
    // bit/s comes off.
    const std::int64_t lowered = usedBitrate - std::int64_t(std::ceil(excess * 8 / in.seconds));
    // One last try at the floor itself before giving up.
    if (lowered < plan.floorBitrate)
        return usedBitrate > plan.floorBitrate ? std::optional(plan.floorBitrate) : std::nullopt;
    return lowered;
}

QString FitAdvice(const TSizeFitInput& in, std::int64_t writtenBytes)
{
    // The 97% allowance matches the two-pass margin; the clip length is scaled by target over
    // written, so 60 s, 10,000,000 and 12,000,000 give 48.5 s.
    const double audio = double(in.audioBitrate) * in.seconds / 8;
    const double overhead = double(ContainerOverheadBytes(in));
    const double videoWritten = double(writtenBytes) - audio - overhead;
    const double videoAllowed = double(in.targetBytes) * 0.97 - audio - overhead;
    QStringList fits;
    if (in.width > 0 && videoWritten > 0 && videoAllowed > 0) {
        const double scale = std::sqrt(videoAllowed / videoWritten);
        const int w = int(in.width * scale) & ~1;
        const int h = int(in.height * scale) & ~1;
        if (w >= 32 && h >= 32)
            fits << QStringLiteral("a frame size of %1x%2").arg(w).arg(h);
    }
    const double seconds = in.seconds * double(in.targetBytes) * 0.97 / double(writtenBytes);
    if (seconds >= 0.5)
        fits << QStringLiteral("a clip of at most %1").arg(secondsText(seconds));
    return fits.isEmpty() ? QStringLiteral("a larger target")
                          : fits.join(QStringLiteral(" or "));
}

QString WithPassOptions(const QString& extOptions, const QString& videoEncoder, int pass,
                        const QString& logPrefix)
{
    // The options are key=value lines; empty lines are dropped.
    QStringList lines = extOptions.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (videoEncoder.compare(QLatin1String("libx265"), Qt::CaseInsensitive) == 0) {
        // The wrapper ignores the pass flags; x265 keeps its own statistics.
        const QString params =
            QStringLiteral("pass=%1:stats=%2-x265.log").arg(pass).arg(logPrefix);
        for (QString& l : lines) {
            if (l.startsWith(QLatin1String("x265-params="))) {
                l += QLatin1Char(':') + params;
                return lines.join(QLatin1Char('\n'));
            }
        }
        lines << QStringLiteral("x265-params=") + params;
        return lines.join(QLatin1Char('\n'));
    }
    // Every other encoder gets pass and passlogfile lines.
    lines << QStringLiteral("pass=%1").arg(pass) << QStringLiteral("passlogfile=") + logPrefix;
    // Left alone, x264 writes its statistics into the working folder.
    if (videoEncoder.compare(QLatin1String("libx264"), Qt::CaseInsensitive) == 0)
        lines << QStringLiteral("stats=%1-x264.log").arg(logPrefix);
    return lines.join(QLatin1Char('\n'));
}

} // namespace zelvo
