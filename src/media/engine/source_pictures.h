#pragma once

// The pictures of one decoded video stream as every later stage sees them (hooks,
// effects, crop, scale, encoder): through the job's source filters (deinterlacing,
// turning the picture upright, tone mapping), and, when the stream changes its size in
// mid-stream, fitted into the size it started with so that they keep their shape.
// Without filters and without a size change the decoded pictures pass untouched.
// The filters see the stream's own times (TSourceClock), as the preview player feeds them:
// a filter that reads the file's subtitles shows each line at its time also after a seek.
// Used from one thread at a time.

#include "media/engine/av_holders.h"

#include <QString>

#include <cmath>
#include <cstdint>

namespace zelvo {

// How a stream's own times (microseconds, as its packets carry them) lie on the engine's
// time line: engine = (own + offset) * scale. The offset is the input's (start time, seek,
// "itsoffset", discontinuities), the scale its "itsscale".
struct TSourceClock {
    std::int64_t offset = 0;
    double scale = 1.0;

    std::int64_t ToOwn(std::int64_t engineUs) const
    {
        if (engineUs == AV_NOPTS_VALUE)
            return engineUs;
        const std::int64_t unscaled =
            scale != 1.0 && scale > 0 ? std::int64_t(std::llround(double(engineUs) / scale))
                                      : engineUs;
        return unscaled - offset;
    }
    std::int64_t ToEngine(std::int64_t ownUs) const
    {
        if (ownUs == AV_NOPTS_VALUE)
            return ownUs;
        const std::int64_t shifted = ownUs + offset;
        return scale != 1.0 && scale > 0 ? std::int64_t(std::llround(double(shifted) * scale))
                                         : shifted;
    }
};

struct TPictureGeometry {
    int width = 0;
    int height = 0;
    int format = -1;
    AVRational sar{0, 1};
};

class TSourcePictures {
public:
    // The filters count time in timeBase (the stream's, as the preview player feeds them,
    // so a filter rounds its times as it does there).
    explicit TSourcePictures(QString filters, AVRational timeBase = {1, AV_TIME_BASE});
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
    AVRational timeBase_;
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
