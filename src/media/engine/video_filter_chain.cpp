/*
 * Builds an FFmpeg filter graph that runs frames through a buffer source, an optional crop, an
 * optional scale, the user's filter text and a buffersink, then lets callers push and pull frames
 * through it. The constructor loads libavfilter and creates the source and the sink. It chains
 * crop and scale from the source, then gives the last fixed filter and the sink to the parser
 * under the labels "in" and "out", so the user text sits between them. Any failure during
 * construction throws FFmpegException through fail. The Output getters read what the sink
 * negotiated once the graph is configured.
 */
#include "video_filter_chain.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/loader/ffmpeg_loader.h"

#include <cstdio>

namespace zelvo {
namespace {

using namespace ff;

// Uses the library's text only for a negative code whose lookup succeeds and yields a non-empty
// string; any other code gets the generic message.
[[noreturn]] void fail(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    if (code < 0 && avutil.av_strerror(code, text, sizeof text) == 0 && text[0])
        throw FFmpegException(std::string("Error opening filters: ") + text);
    throw FFmpegException("Error opening filters!");
}

// FFmpeg calls return zero or a positive value on success, so only negative results are treated as
// errors.
void check(int code)
{
    if (code < 0)
        fail(code);
}

// The library's free call takes a pointer to the pointer, so the deleter passes the address of its
// own copy.
struct InOutDeleter {
    void operator()(AVFilterInOut* p) const { avfilter.avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// A missing filter raises the not-found error here rather than passing a null filter on to the
// create call.
AVFilterContext* addFilter(AVFilterGraph* graph, const char* filter, const char* name,
                           const char* args)
{
    const AVFilter* f = avfilter.avfilter_get_by_name(filter);
    if (!f)
        fail(AVERROR_FILTER_NOT_FOUND);
    AVFilterContext* context = nullptr;
    check(avfilter.avfilter_graph_create_filter(&context, f, name, args, nullptr, graph));
    return context;
}

} // namespace

TVideoFilterChain::TVideoFilterChain(const TVideoFilterSettings& settings)
{
    // The library is loaded on demand, so none of the graph functions may be called before this
    // succeeds.
    if (!FFLoader().LoadLib(libAVFilter))
        throw FFmpegException("Error opening filters: " + FFLoader().LastErrMsg().toStdString());
    graph_.reset(avfilter.avfilter_graph_alloc());
    if (!graph_)
        fail(AVERROR(ENOMEM));
    // One thread per chain unless asked: the encoder and decoder already use the cores.
    graph_->nb_threads = settings.threads;

    char args[256];
    // A non-positive numerator becomes 0/1, which the buffer source treats as an unknown aspect.
    const AVRational sar = settings.inAspect.num > 0 ? settings.inAspect : AVRational{0, 1};
    // For example, a 1920x1080 input with time base 1/25 and square pixels gives
    // video_size=1920x1080:pix_fmt=<n>:time_base=1/25:pixel_aspect=1/1.
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  settings.inWidth, settings.inHeight, settings.inFormat, settings.timeBase.num,
                  settings.timeBase.den, sar.num, sar.den);
    source_ = addFilter(graph_.get(), "buffer", "src", args);

    const AVFilter* sinkFilter = avfilter.avfilter_get_by_name("buffersink");
    if (!sinkFilter)
        fail(AVERROR_FILTER_NOT_FOUND);
    // The sink is only allocated here, not initialised, so that its pix_fmts option can be set
    // before init_str finalises it.
    sink_ = avfilter.avfilter_graph_alloc_filter(graph_.get(), sinkFilter, "out");
    if (!sink_)
        fail(AVERROR(ENOMEM));
    // A non-negative outFormat limits the sink to that single format, so format negotiation must
    // convert to it before the sink.
    if (settings.outFormat >= 0) {
        const AVPixelFormat formats[] = {AVPixelFormat(settings.outFormat)};
        check(avutil.av_opt_set_bin(sink_, "pix_fmts",
                                    reinterpret_cast<const std::uint8_t*>(formats), sizeof formats,
                                    AV_OPT_SEARCH_CHILDREN));
    }
    check(avfilter.avfilter_init_str(sink_, nullptr));

    AVFilterContext* last = source_;
    // The cropped size is also used in the scale decision below. For example, width 1920 with
    // cropLeft 8 and cropRight 8 gives 1904.
    const int croppedWidth = settings.inWidth - settings.cropLeft - settings.cropRight;
    const int croppedHeight = settings.inHeight - settings.cropTop - settings.cropBottom;
    if (settings.cropLeft || settings.cropTop || settings.cropRight || settings.cropBottom) {
        std::snprintf(args, sizeof args, "x=%d:y=%d:w=%d:h=%d", settings.cropLeft, settings.cropTop,
                      croppedWidth, croppedHeight);
        AVFilterContext* crop = addFilter(graph_.get(), "crop", "cropper", args);
        check(avfilter.avfilter_link(last, 0, crop, 0));
        last = crop;
    }
    // Compares against the cropped size: a 1920x1080 crop with an output of 1280x720 adds a
    // scaler, while an output of 1920x1080 adds none.
    if (settings.outWidth > 0 &&
        (croppedWidth != settings.outWidth || croppedHeight != settings.outHeight)) {
        std::snprintf(args, sizeof args, "w=%d:h=%d:flags=0x%X", settings.outWidth,
                      settings.outHeight, unsigned(settings.scalerFlags));
        AVFilterContext* scale = addFilter(graph_.get(), "scale", "scaler", args);
        check(avfilter.avfilter_link(last, 0, scale, 0));
        last = scale;
    }
    // Scalers that the graph inserts by itself during negotiation get the same flags through
    // scale_sws_opts.
    std::snprintf(args, sizeof args, "flags=0x%X", unsigned(settings.scalerFlags));
    graph_->scale_sws_opts = avutil.av_strdup(args);

    // The "in" entry exposes the last fixed filter's output to the user text, and the "out" entry
    // exposes the sink's input.
    InOutPtr outputs(avfilter.avfilter_inout_alloc());
    InOutPtr inputs(avfilter.avfilter_inout_alloc());
    if (!outputs || !inputs)
        fail(AVERROR(ENOMEM));
    outputs->name = avutil.av_strdup("in");
    outputs->filter_ctx = last;
    outputs->pad_idx = 0;
    inputs->name = avutil.av_strdup("out");
    inputs->filter_ctx = sink_;
    inputs->pad_idx = 0;

    const QByteArray text = settings.userText.toUtf8();
    // The parser may rewrite these pointers, so they are released into raw pointers; whatever is
    // left is freed before the parse result is checked, whether parsing succeeded or not.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int parsed =
        avfilter.avfilter_graph_parse_ptr(graph_.get(), text.constData(), &in, &out, nullptr);
    avfilter.avfilter_inout_free(&in);
    avfilter.avfilter_inout_free(&out);
    check(parsed);
    // Configuring negotiates formats and sizes across the whole graph; only after this do the sink
    // getters return final values.
    check(avfilter.avfilter_graph_config(graph_.get(), nullptr));
}

// With KEEP_REF the source takes its own reference, so the caller still owns picture and must
// unref it.
int TVideoFilterChain::Push(AVFrame* picture)
{
    return avfilter.av_buffersrc_add_frame_flags(source_, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int TVideoFilterChain::Pull(AVFrame* out)
{
    return avfilter.av_buffersink_get_frame(sink_, out);
}

// The getters below reflect the configured graph, including any scaling or format conversion done
// before the sink.
AVRational TVideoFilterChain::OutputTimeBase() const
{
    return avfilter.av_buffersink_get_time_base(sink_);
}

int TVideoFilterChain::OutputWidth() const
{
    return avfilter.av_buffersink_get_w(sink_);
}

int TVideoFilterChain::OutputHeight() const
{
    return avfilter.av_buffersink_get_h(sink_);
}

int TVideoFilterChain::OutputFormat() const
{
    return avfilter.av_buffersink_get_format(sink_);
}

AVRational TVideoFilterChain::OutputAspect() const
{
    return avfilter.av_buffersink_get_sample_aspect_ratio(sink_);
}

} // namespace zelvo
