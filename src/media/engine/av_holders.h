#pragma once

// Move-only owners of library objects; each deleter calls through the loaded tables, so a
// holder must not outlive the libraries.

#include "media/loader/ffmpeg_api.h"

#include <memory>

namespace zelvo {

struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { ff::avcodec.avcodec_free_context(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// For contexts that were never opened as inputs (options, output contexts).
struct FormatContextFreer {
    void operator()(AVFormatContext* p) const { ff::avformat.avformat_free_context(p); }
};
using AllocatedFormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFreer>;

struct ScalerContextDeleter {
    void operator()(SwsContext* p) const { ff::swscale.sws_freeContext(p); }
};
using ScalerContextPtr = std::unique_ptr<SwsContext, ScalerContextDeleter>;

struct BsfContextDeleter {
    void operator()(AVBSFContext* p) const { ff::avcodec.av_bsf_free(&p); }
};
using BsfContextPtr = std::unique_ptr<AVBSFContext, BsfContextDeleter>;

struct DictionaryDeleter {
    void operator()(AVDictionary* p) const { ff::avutil.av_dict_free(&p); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* p) const { ff::avutil.av_frame_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* p) const { ff::avfilter.avfilter_graph_free(&p); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

} // namespace zelvo

namespace zelvo {

// Inputs opened with avformat_open_input.
struct InputFormatContextCloser {
    void operator()(AVFormatContext* p) const { ff::avformat.avformat_close_input(&p); }
};
using InputFormatContextPtr = std::unique_ptr<AVFormatContext, InputFormatContextCloser>;

struct PacketDeleter {
    void operator()(AVPacket* p) const { ff::avcodec.av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct ResamplerDeleter {
    void operator()(SwrContext* p) const { ff::swresample.swr_free(&p); }
};
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* p) const { ff::avutil.av_audio_fifo_free(p); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// av_frame_copy_props adds the source's side data and metadata to what the target
// already carries: a frame reused for every picture would gather one more entry per
// picture, and every later reference copies them all. The target starts empty instead.
inline int CopyFrameProps(AVFrame* dst, const AVFrame* src)
{
    while (dst->nb_side_data > 0)
        ff::avutil.av_frame_remove_side_data(dst, dst->side_data[0]->type);
    ff::avutil.av_dict_free(&dst->metadata);
    return ff::avutil.av_frame_copy_props(dst, src);
}

} // namespace zelvo
