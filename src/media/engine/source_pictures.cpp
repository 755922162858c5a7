/*
 * Runs decoded pictures through an optional filter chain. The chain is rebuilt when the picture
 * size or format changes mid-stream or after an end of stream, and scale, pad and format filters
 * are then appended so the output keeps the geometry Configure first reported. Push feeds one
 * picture and Pull is called until it returns null. Before a rebuild, drain flushes the old chain
 * into a queue that Pull empties first. With no filters and an unchanged geometry there is no
 * chain, and Push just keeps the picture pointer for the next Pull.
 */
#include "source_pictures.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/video_filter_chain.h"
#include "media/loader/ffmpeg_loader.h"

#include <deque>

namespace zelvo {

using namespace ff;

namespace {
// The unit in which Push takes times and Pull returns them; the filters themselves count in
// timeBase_.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

bool sameSize(const TPictureGeometry& a, const TPictureGeometry& b)
{
    // The aspect ratio is left out; Push copies in_.sar into a new picture's geometry before
    // comparing anyway.
    return a.width == b.width && a.height == b.height && a.format == b.format;
}
} // namespace

struct TSourcePictures::TGraph {
    std::unique_ptr<TVideoFilterChain> chain;
    std::deque<FramePtr> drained; // what an earlier graph still held at a size change
};

TSourcePictures::TSourcePictures(QString filters, AVRational timeBase)
    : filters_(std::move(filters)),
      timeBase_(timeBase.num > 0 && timeBase.den > 0 ? timeBase : AVRational{1, AV_TIME_BASE})
{
}

TSourcePictures::~TSourcePictures() = default;

std::unique_ptr<TSourcePictures::TGraph> TSourcePictures::build(const TPictureGeometry& in,
                                                                bool fit) const
{
    // The null filter passes pictures through unchanged, which gives a chain to append the fitting
    // filters to when the job has none.
    QString text = filters_.isEmpty() ? QStringLiteral("null") : filters_;
    if (fit) {
        // A new size keeps its shape inside the size the stream started with.
        const char* format = avutil.av_get_pix_fmt_name(AVPixelFormat(out_.format));
        // Example: a stream that started at 1920x1080 and turns 1280x1024 is scaled to 1350x1080,
        // then padded by 285 columns on each side back to 1920x1080. A missing output aspect ratio
        // is written as 1/1.
        text += QStringLiteral(",scale=w=%1:h=%2:force_original_aspect_ratio=decrease:"
                               "force_divisible_by=2,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=%3/%4")
                    .arg(out_.width)
                    .arg(out_.height)
                    .arg(out_.sar.num > 0 ? out_.sar.num : 1)
                    .arg(out_.sar.num > 0 ? out_.sar.den : 1);
        if (format)
            text += QStringLiteral(",format=") + QLatin1String(format);
    }
    TVideoFilterSettings settings;
    settings.inWidth = in.width;
    settings.inHeight = in.height;
    settings.inFormat = in.format;
    settings.inAspect = in.sar;
    settings.timeBase = timeBase_;
    settings.userText = text;
    // Tone mapping and deinterlacing are the heaviest per-picture work of such a job.
    settings.threads = 0;
    auto graph = std::make_unique<TGraph>();
    graph->chain = std::make_unique<TVideoFilterChain>(settings);
    return graph;
}

TPictureGeometry TSourcePictures::Configure(const TPictureGeometry& decoded)
{
    in_ = decoded;
    out_ = decoded;
    // Dropping the old graph discards whatever it still held. Configure starts afresh, unlike a
    // size change in Push, which drains first.
    graph_.reset();
    if (!filters_.isEmpty()) {
        // No fitting here: the job's filters decide the output geometry, and every later picture
        // is fitted to it.
        graph_ = build(decoded, false);
        out_.width = graph_->chain->OutputWidth();
        out_.height = graph_->chain->OutputHeight();
        out_.format = graph_->chain->OutputFormat();
        out_.sar = graph_->chain->OutputAspect();
    }
    configured_ = true;
    ended_ = false;
    return out_;
}

void TSourcePictures::drain()
{
    if (!graph_)
        return;
    if (!ended_) {
        // The chain is flushed with a null picture unless the stream already ended, since that
        // flush was then sent already.
        const int pushed = graph_->chain->Push(nullptr);
        if (pushed < 0 && pushed != AVERROR_EOF)
            throw FFmpegException("Error while feeding the filter chain");
    }
    // Pictures held back from an even earlier graph come before this graph's, so output order
    // stays input order.
    std::deque<FramePtr> held = std::move(graph_->drained);
    for (;;) {
        FramePtr f(avutil.av_frame_alloc());
        if (!f || graph_->chain->Pull(f.get()) < 0)
            break;
        // Times are turned into microseconds now because the chain whose time base they are in is
        // about to go. Pull hands out a drained picture's pts as it stands.
        f->pts = f->pts == AV_NOPTS_VALUE
                     ? AV_NOPTS_VALUE
                     : avutil.av_rescale_q(f->pts, graph_->chain->OutputTimeBase(), kMicroseconds);
        held.push_back(std::move(f));
    }
    // Afterwards graph_ is either a chainless TGraph holding only the drained pictures, or
    // nothing. Push later puts a new chain in front of them.
    graph_.reset();
    if (!held.empty()) {
        graph_ = std::make_unique<TGraph>();
        graph_->drained = std::move(held);
    }
}

void TSourcePictures::Push(AVFrame* picture, std::int64_t ptsUs)
{
    if (!picture) {
        // A null picture flushes the chain once. ended_ then makes the next real picture drain and
        // rebuild, as at the end of a loop.
        if (graph_ && graph_->chain && !ended_) {
            const int pushed = graph_->chain->Push(nullptr);
            if (pushed < 0 && pushed != AVERROR_EOF)
                throw FFmpegException("Error while feeding the filter chain");
        }
        ended_ = true;
        return;
    }
    TPictureGeometry g{picture->width, picture->height, picture->format,
                       picture->sample_aspect_ratio};
    if (!configured_) {
        // Only the first picture has a missing aspect ratio set to square. Later pictures take
        // in_.sar on the next line, so a change of aspect ratio alone never rebuilds.
        if (!g.sar.num)
            g.sar = AVRational{1, 1};
        Configure(g);
    }
    g.sar = in_.sar;
    if (ended_ || !sameSize(g, in_)) {
        // The end of a loop, or a new size: what the old graph holds comes out first.
        drain();
        ended_ = false;
        in_ = g;
        std::unique_ptr<TGraph> next;
        // A chain is needed when there are filters or the new size differs from the output. A
        // known size without filters goes back to passing pictures untouched. The plain chain is
        // built first and rebuilt with fitting only when its output differs from out_.
        if (!filters_.isEmpty() || !sameSize(g, out_)) {
            next = build(g, false);
            const TPictureGeometry made{next->chain->OutputWidth(), next->chain->OutputHeight(),
                                        next->chain->OutputFormat(), out_.sar};
            if (!sameSize(made, out_))
                next = build(g, true);
        }
        // The drained pictures move to the new graph so Pull still hands them out before its
        // output. Without a new chain, the old chainless graph stays only to hand them out.
        if (graph_ && next)
            next->drained = std::move(graph_->drained);
        else if (graph_)
            next = std::move(graph_); // drained pictures only
        graph_ = std::move(next);
    }
    if (!graph_ || !graph_->chain) {
        // Only the pointer is kept, so the picture has to stay valid until Pull hands it back.
        passed_ = picture;
        passedPts_ = ptsUs;
        return;
    }
    // The chain gets ptsUs in timeBase_, and the picture's own pts is restored afterwards so the
    // caller sees it unchanged.
    const std::int64_t keep = picture->pts;
    picture->pts =
        ptsUs == AV_NOPTS_VALUE ? ptsUs : avutil.av_rescale_q(ptsUs, kMicroseconds, timeBase_);
    const int pushed = graph_->chain->Push(picture);
    picture->pts = keep;
    if (pushed < 0)
        throw FFmpegException("Error while feeding the filter chain");
}

AVFrame* TSourcePictures::Pull(std::int64_t* ptsUs)
{
    // Output comes in this order: pictures drained from older graphs, then a picture passed
    // untouched, then the current chain's output.
    if (graph_ && !graph_->drained.empty()) {
        pulled_ = std::move(graph_->drained.front());
        graph_->drained.pop_front();
        *ptsUs = pulled_->pts;
        return pulled_.get();
    }
    if (passed_) {
        AVFrame* p = passed_;
        passed_ = nullptr;
        *ptsUs = passedPts_;
        return p;
    }
    if (!graph_ || !graph_->chain)
        return nullptr;
    if (!pulled_)
        pulled_.reset(avutil.av_frame_alloc());
    // pulled_ is reused, so the picture returned last time is released here; that is why a
    // returned picture lasts only until the next call.
    avutil.av_frame_unref(pulled_.get());
    const int got = graph_->chain->Pull(pulled_.get());
    if (got < 0) {
        // EAGAIN (the chain needs more input) and EOF both mean only that no picture is ready now.
        if (got != AVERROR(EAGAIN) && got != AVERROR_EOF)
            throw FFmpegException("Error while filtering the source pictures");
        return nullptr;
    }
    *ptsUs = pulled_->pts == AV_NOPTS_VALUE
                 ? AV_NOPTS_VALUE
                 : avutil.av_rescale_q(pulled_->pts, graph_->chain->OutputTimeBase(),
                                       kMicroseconds);
    return pulled_.get();
}

} // namespace zelvo
