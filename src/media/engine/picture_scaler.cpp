/*
 * Builds a libswscale context for one crop and size change and runs it on each picture. The
 * constructor chooses between a single-threaded context made in one call and one configured
 * through AVOptions with slice threads. Scale moves the plane pointers past the crop offsets. It
 * then either scales from those pointers directly or wraps them in the reusable view_ frame,
 * because only the frame-based call runs the threads.
 */
#include "picture_scaler.h"

#include "media/engine/ffmpeg_exception.h"

#include <algorithm>
#include <cstddef>
#include <thread>

namespace zelvo {

using namespace ff;

namespace {

[[noreturn]] void noScaler()
{
    throw FFmpegException("Cannot get resampling context");
}

} // namespace

// A resized 3840x2160 source has 8294400 pixels, more than 2073600, so it gets one thread per
// core, between 1 and 4. A picture that is not resized, or one of at most 1920x1080, stays on one
// thread. The clamp also covers hardware_concurrency reporting 0.
int TPictureScaler::ThreadsFor(const TScalerSize& in, const TScalerSize& out)
{
    const bool resized = in.width != out.width || in.height != out.height;
    if (!resized || std::int64_t(in.width) * in.height <= 1920 * 1080)
        return 1;
    // More slices than four only add their start-up to each picture; the decoder and the
    // encoder want the other cores.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

TPictureScaler::TPictureScaler(const TScalerSize& in, const TScalerSize& out, int flags,
                               int threads)
    : in_(in), threads_(threads > 0 ? threads : ThreadsFor(in, out))
{
    if (threads_ == 1) {
        context_.reset(swscale.sws_getContext(in.width, in.height, AVPixelFormat(in.format),
                                              out.width, out.height, AVPixelFormat(out.format),
                                              flags, nullptr, nullptr, nullptr));
        if (!context_)
            noScaler();
        return;
    }
    // sws_getContext cannot ask for threads: the same settings through the options.
    context_.reset(swscale.sws_alloc_context());
    view_.reset(avutil.av_frame_alloc());
    if (!context_ || !view_)
        noScaler();
    SwsContext* c = context_.get();
    const struct {
        const char* name;
        std::int64_t value;
    } options[] = {{"srcw", in.width},       {"srch", in.height},        {"src_format", in.format},
                   {"dstw", out.width},      {"dsth", out.height},       {"dst_format", out.format},
                   {"sws_flags", unsigned(flags)}, {"threads", threads_}};
    for (const auto& o : options)
        if (avutil.av_opt_set_int(c, o.name, o.value, 0) < 0)
            noScaler();
    if (swscale.sws_init_context(c, nullptr, nullptr) < 0)
        noScaler();
}

void TPictureScaler::Scale(const AVFrame* picture, int cropLeft, int cropTop, AVFrame* out)
{
    const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < 4 && picture->data[p]; ++p) {
        // Chroma planes move by the crop scaled down by the subsampling, so a top crop of 4 on
        // yuv420p moves U and V by 2 rows; palette formats are never treated as subsampled.
        const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_PAL);
        const int top = chroma ? cropTop >> desc->log2_chroma_h : cropTop;
        const int left = chroma ? cropLeft >> desc->log2_chroma_w : cropLeft;
        // The byte step of the plane's component turns the left crop into bytes: RGB24 has a step
        // of 3, so a left crop of 10 moves 30 bytes.
        int step = 1;
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_PAL) && p < desc->nb_components)
            for (int c = 0; c < desc->nb_components; ++c)
                if (desc->comp[c].plane == p) {
                    step = desc->comp[c].step;
                    break;
                }
        planes[p] = picture->data[p] + std::ptrdiff_t(top) * picture->linesize[p] + left * step;
        strides[p] = picture->linesize[p];
    }
    if (threads_ == 1) {
        swscale.sws_scale(context_.get(), planes, strides, 0, in_.height, out->data,
                          out->linesize);
        return;
    }
    // Only the frame call runs the slices: a reference to the picture that starts at the
    // crop offsets and has the cropped size.
    if (avutil.av_frame_ref(view_.get(), picture) < 0)
        throw FFmpegException("Out of memory");
    for (int p = 0; p < 4; ++p)
        view_->data[p] = planes[p];
    // Only the pointers and the size change; the reference keeps the picture's buffers alive for
    // the call.
    view_->width = in_.width;
    view_->height = in_.height;
    const int scaled = swscale.sws_scale_frame(context_.get(), out, view_.get());
    // The view is released before any error is raised, so it is empty between calls either way.
    avutil.av_frame_unref(view_.get());
    if (scaled < 0)
        throw FFmpegException("Error while scaling the picture");
}

} // namespace zelvo
