/*
 * Works out when each picture is due by adding the gap between successive time stamps to a running
 * wall-clock target, falling back to the last good gap. When audio is the master, that step is
 * dropped or doubled depending on how far video is from audio. Reset restarts the chain at a given
 * instant.
 */
#include "frame_timer.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

void TFrameTimer::Reset(double now)
{
    frameTimer_ = now;
    resetAt_ = now;
    lastPtsSet_ = false;
    lastDelay_ = 0;
}

double TFrameTimer::Target(double pts, bool syncToAudio, double diff)
{
    // A gap that is not positive, or is 10 s or more (the first picture, a jump), is replaced by
    // the last good gap. For example, pts 1.00 after 0.96 gives 0.04, and that gap is stored.
    double delay = lastPtsSet_ ? pts - lastPts_ : 0;
    if (!lastPtsSet_ || delay <= 0 || delay >= 10.0)
        delay = lastDelay_;
    else
        lastDelay_ = delay;
    lastPts_ = pts;
    lastPtsSet_ = true;

    if (syncToAudio) {
        // The tolerance is at least 10 ms. With a 40 ms gap, video 50 ms behind audio (diff -0.05)
        // makes the picture due at once, while video 50 ms ahead doubles the step to 80 ms.
        const double threshold = std::max(0.01, delay);
        if (std::fabs(diff) < 10.0) {
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    // The target accumulates rather than being taken from now, so lateness in one call does not
    // shift later pictures.
    frameTimer_ += delay;
    return frameTimer_;
}

double AudioClockAt(double decodedEnd, int unplayedBytes, int sampleRate, int channels)
{
    // Two bytes per sample: 44100 Hz stereo is 176400 bytes/s, so 17640 unplayed bytes put the
    // clock 0.1 s before the decoded end.
    const int bytesPerSecond = sampleRate * 2 * channels;
    // A zero rate or channel count returns the decoded end instead of dividing by zero.
    if (bytesPerSecond == 0)
        return decodedEnd;
    return decodedEnd - double(unplayedBytes) / bytesPerSecond;
}

} // namespace zelvo
