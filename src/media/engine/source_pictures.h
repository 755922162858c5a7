#pragma once

// The pictures of one decoded video stream as every later stage sees them (hooks,
// effects, crop, scale, encoder): through the job's source filters (deinterlacing,
// turning the picture upright, tone mapping), and, when the stream changes its size in
// mid-stream, fitted into the size it started with so that they keep their shape.
// Without filters and without a size change the decoded pictures pass untouched.
// Used from one thread at a time.

#include "media/engine/av_holders.h"

#include <QString>

#include <cstdint>

namespace zelvo {

struct TPictureGeometry {
    int width = 0;
    int height = 0;
    int format = -1;
    AVRational sar{0, 1};
};

class TSourcePictures {
public:
    explicit TSourcePictures(QString filters);
    ~TSourcePictures();
    TSourcePictures(const TSourcePictures&) = delete;
    TSourcePictures& operator=(const TSourcePictures&) = delete;

    // What the filters make of decoded pictures of this geometry; the later pictures are
    // fitted to it. Raises FFmpegException "Error opening filters: ..." when the filters
    // cannot be built for it.
    TPictureGeometry Configure(const TPictureGeometry& decoded);
    const TPictureGeometry& Geometry() const { return out_; }

    // Feeds a decoded picture with its time in microseconds; nullptr ends the stream
    // (what the filters still hold comes out). Raises FFmpegException on a filter error.
    void Push(AVFrame* picture, std::int64_t ptsUs);
    // The next picture and its time, or nullptr; the picture is valid until the next call.
    AVFrame* Pull(std::int64_t* ptsUs);

private:
    struct TGraph;
    std::unique_ptr<TGraph> build(const TPictureGeometry& in, bool fit) const;
    void drain();

    QString filters_;
    TPictureGeometry out_;   // what every picture leaving here looks like
    TPictureGeometry in_;    // what the current graph takes
    std::unique_ptr<TGraph> graph_; // none: pictures of the configured size pass untouched
    bool configured_ = false;
    bool ended_ = false;
    AVFrame* passed_ = nullptr; // a picture that passes untouched, until pulled
    std::int64_t passedPts_ = 0;
    FramePtr pulled_;
};

} // namespace zelvo
