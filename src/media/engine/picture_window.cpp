/*
 * Parses the "vwindow" setting into a picture window and replays the frame-rate sync, so that a
 * piece starts at the output position the whole job would have reached. ParsePictureWindow gives
 * either an enabled window or an exception. WindowSyncStart walks each source picture before the
 * piece's first one through VideoSyncStep, carrying the next free position forward.
 */
#include "picture_window.h"

#include "media/engine/ffmpeg_exception.h"

#include <QStringList>

#include <cmath>

namespace zelvo {

TPictureWindow ParsePictureWindow(const QString& value)
{
    TPictureWindow w;
    if (value.trimmed().isEmpty())
        return w;
    const QStringList parts = value.trimmed().split(QLatin1Char(':'));
    bool ok[3] = {false, false, false};
    if (parts.size() == 3) {
        w.first = parts[0].toLongLong(&ok[0]);
        w.count = parts[1].toLongLong(&ok[1]);
        w.phaseUs = parts[2].toLongLong(&ok[2]);
    }
    // The ok flags stay false unless there are exactly three parts, so "1:2" throws just like a
    // non-number does.
    if (!ok[0] || !ok[1] || !ok[2] || w.first < 0 || w.count < -1)
        throw FFmpegException(QStringLiteral("vwindow: expected FIRST:COUNT:PHASE_US, got \"%1\"")
                                  .arg(value)
                                  .toStdString());
    w.on = true;
    return w;
}

TVideoSyncStep VideoSyncStep(double ideal, std::int64_t syncOpts, int videoSync, bool variableRate)
{
    TVideoSyncStep step;
    step.syncOpts = syncOpts;
    // With no sync method, the picture goes once to its rounded ideal position.
    if (videoSync == 0) {
        step.syncOpts = std::lround(ideal);
        return step;
    }
    const double delta = ideal - double(syncOpts);
    // A picture more than 1.1 positions behind is dropped: ideal 3.0 against syncOpts 5 gives
    // delta -2 and frames 0.
    if (delta < -1.1) {
        step.frames = 0;
    } else if (variableRate) {
        if (delta <= -0.6)
            step.frames = 0;
        else if (delta > 0.6)
            step.syncOpts = std::lround(ideal);
    } else if (delta > 1.1) {
        // At a fixed rate, a gap is filled with duplicates: ideal 7.4 against syncOpts 5 gives
        // delta 2.4, so 2 copies.
        step.frames = int(std::lround(delta));
    }
    return step;
}

std::int64_t WindowSyncStart(std::int64_t firstPtsUs, const TPictureWindow& window,
                             AVRational sourceRate, AVRational encoderTimeBase,
                             std::int64_t outputStartUs, int videoSync, bool variableRate)
{
    // Without usable rates there is nothing to replay, so the piece starts at position 0.
    if (sourceRate.num <= 0 || sourceRate.den <= 0 || encoderTimeBase.num <= 0 ||
        encoderTimeBase.den <= 0)
        return 0;
    const double frameUs = 1e6 * sourceRate.den / sourceRate.num;
    const double slotSeconds = double(encoderTimeBase.num) / encoderTimeBase.den;
    // Pictures of the whole job before this one, at the source's rate.
    const std::int64_t before = std::llround(double(firstPtsUs - window.phaseUs) / frameUs);
    std::int64_t next = 0;
    // The cost grows with the piece's offset: at 25 fps, 2 s after the phase means 50 steps.
    for (std::int64_t p = 0; p < before; ++p) {
        const std::int64_t pts = window.phaseUs + std::llround(double(p) * frameUs);
        const double ideal = double(pts - outputStartUs) / 1e6 / slotSeconds;
        const TVideoSyncStep step = VideoSyncStep(ideal, next, videoSync, variableRate);
        next = step.syncOpts + step.frames;
    }
    return next;
}

} // namespace zelvo
