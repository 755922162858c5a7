#pragma once

namespace zelvo {

// Decides when each queued picture is due on the wall clock (seconds): pictures follow
// their time stamps, and when audio is the master they are shown at once or held back
// to close a gap to the audio clock.
class TFrameTimer {
public:
    // After a flush: the next picture is due now.
    void Reset(double now);
    // The wall-clock time at which the picture with this pts is due. diff is the video
    // clock minus the audio clock; it is used only when syncToAudio is set.
    double Target(double pts, bool syncToAudio, double diff);

    double FrameTimer() const { return frameTimer_; }
    // When the last Reset happened (0 before any).
    double ResetAt() const { return resetAt_; }
    void Shift(double seconds) { frameTimer_ += seconds; }
    double LastDelay() const { return lastDelay_; }

private:
    double frameTimer_ = 0;
    double resetAt_ = 0;
    double lastPts_ = 0;
    bool lastPtsSet_ = false;
    double lastDelay_ = 0;
};

// The audio clock: the end of the decoded data less what the device has still to play.
double AudioClockAt(double decodedEnd, int unplayedBytes, int sampleRate, int channels);

} // namespace zelvo
