#pragma once

// The scaler of one encoded video stream without a filter chain: crops the source picture
// and scales it to the encoder's size and format. Pictures larger than 1920x1080 that are
// resized are scaled on slice threads: at 2160p the scaling is the output stage's heaviest
// work and holds up the whole pipeline. The slices give the same pictures as one thread.

#include "media/engine/av_holders.h"

namespace zelvo {

struct TScalerSize {
    int width = 0;
    int height = 0;
    int format = -1;
};

class TPictureScaler {
public:
    // `in` is the cropped picture; `threads` 0 takes ThreadsFor. Raises FFmpegException
    // "Cannot get resampling context" when the libraries cannot make the scaler.
    TPictureScaler(const TScalerSize& in, const TScalerSize& out, int flags, int threads = 0);
    TPictureScaler(const TPictureScaler&) = delete;
    TPictureScaler& operator=(const TPictureScaler&) = delete;

    // Scales the part of `picture` right and below the crop offsets, of the input size,
    // into `out`, a writable picture of the output size.
    void Scale(const AVFrame* picture, int cropLeft, int cropTop, AVFrame* out);
    int Threads() const { return threads_; }

    // The slice threads a scaler of these sizes gets on this machine.
    static int ThreadsFor(const TScalerSize& in, const TScalerSize& out);

private:
    ScalerContextPtr context_;
    FramePtr view_; // the cropped picture as the threaded scaler takes it, between calls empty
    TScalerSize in_;
    int threads_ = 1;
};

} // namespace zelvo
