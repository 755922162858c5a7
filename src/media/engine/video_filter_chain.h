#pragma once

// The video filter chain of one output stream: a buffer source, the crop and scale the
// stream's settings ask for, the user's filter text, and a sink that delivers only the
// encoder's pixel format.

#include "media/engine/av_holders.h"

#include <QString>

namespace zelvo {

struct TVideoFilterSettings {
    int inWidth = 0;
    int inHeight = 0;
    int inFormat = -1;
    AVRational inAspect{0, 1};
    AVRational timeBase{1, AV_TIME_BASE};
    int cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    int outWidth = 0;  // 0: no scaling
    int outHeight = 0;
    int outFormat = -1; // -1: whatever the filters deliver
    int threads = 1;
    int scalerFlags = SWS_BICUBIC;
    QString userText;
};

class TVideoFilterChain {
public:
    // Builds and configures the graph; raises FFmpegException "Error opening filters: ..."
    // (or "Error opening filters!" when the libraries give no reason).
    explicit TVideoFilterChain(const TVideoFilterSettings& settings);

    // Feeds a picture (nullptr: the end of the stream).
    int Push(AVFrame* picture);
    // The next filtered picture into `out`: 0, AVERROR(EAGAIN) or AVERROR_EOF.
    int Pull(AVFrame* out);
    AVRational OutputTimeBase() const;
    int OutputWidth() const;
    int OutputHeight() const;
    int OutputFormat() const;
    AVRational OutputAspect() const;

private:
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr; // owned by graph_
    AVFilterContext* sink_ = nullptr;   // owned by graph_
};

} // namespace zelvo
