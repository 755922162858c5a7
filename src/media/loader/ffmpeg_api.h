/*
 * Declares one table of function pointers per media library, built with the X-macro pattern: each
 * list macro applies whatever macro it is given to every name in it, and the table macro turns
 * each name into a field typed from the library's own prototype. The loader fills one global table
 * per library, and call sites go through these globals, as in avutil.av_frame_alloc(). The list
 * macros stay defined after this header, so other code can expand the same names in the same
 * order, while the two helper macros are undefined once the tables exist. A table holds only null
 * pointers until its library is loaded, so no call may go through it before then.
 */
#pragma once

// Function tables of the media libraries. Nothing else in the program calls FFmpeg or
// SDL directly: every call goes through these tables, which the loader fills at run
// time. Each pointer is declared from the real prototype, so a wrong signature cannot
// compile. Add a function to its library's list when the code starts using it; every
// listed function is required when the library loads.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavcodec/dv_profile.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL.h>

// libavcodec entry points: codec contexts and the copies between them and stream parameters, the
// send/receive pairs for decoding (avcodec_send_packet, avcodec_receive_frame) and encoding
// (avcodec_send_frame, avcodec_receive_packet), where AVERROR(EAGAIN) asks for the other half of
// the pair, subtitle decoding and encoding, codec lookup and naming, packets and bitstream
// filters. A name goes in the list of the library that exports it, not the one its prefix
// suggests: av_packet_* and av_bsf_* are libavcodec exports. Every line but the last ends in a
// backslash, so a name appended at the end needs one added to the line before it.
#define ZELVO_AVCODEC_FUNCTIONS(X)                                                                 \
    X(avcodec_version)                                                                             \
    X(avcodec_alloc_context3)                                                                      \
    X(avcodec_free_context)                                                                        \
    X(avcodec_parameters_to_context)                                                               \
    X(avcodec_parameters_from_context)                                                             \
    X(avcodec_parameters_alloc)                                                                    \
    X(avcodec_parameters_free)                                                                     \
    X(avcodec_parameters_copy)                                                                     \
    X(avcodec_open2)                                                                               \
    X(avcodec_send_packet)                                                                         \
    X(avcodec_receive_frame)                                                                       \
    X(avcodec_send_frame)                                                                          \
    X(avcodec_receive_packet)                                                                      \
    X(avcodec_decode_subtitle2)                                                                    \
    X(avcodec_encode_subtitle)                                                                     \
    X(avsubtitle_free)                                                                             \
    X(avcodec_flush_buffers)                                                                       \
    X(avcodec_find_decoder)                                                                        \
    X(avcodec_find_decoder_by_name)                                                                \
    X(avcodec_find_encoder)                                                                        \
    X(avcodec_find_encoder_by_name)                                                                \
    X(avcodec_descriptor_get)                                                                      \
    X(avcodec_get_name)                                                                            \
    X(avcodec_get_class)                                                                           \
    X(avcodec_string)                                                                              \
    X(av_codec_iterate)                                                                            \
    X(av_codec_is_encoder)                                                                         \
    X(av_codec_is_decoder)                                                                         \
    X(av_get_profile_name)                                                                         \
    X(av_dv_codec_profile2)                                                                        \
    X(av_get_bits_per_sample)                                                                      \
    X(av_get_exact_bits_per_sample)                                                                \
    X(av_packet_alloc)                                                                             \
    X(av_packet_free)                                                                              \
    X(av_packet_unref)                                                                             \
    X(av_packet_ref)                                                                               \
    X(av_packet_clone)                                                                             \
    X(av_packet_rescale_ts)                                                                        \
    X(av_packet_get_side_data)                                                                     \
    X(av_new_packet)                                                                               \
    X(av_packet_make_refcounted)                                                                   \
    X(av_packet_move_ref)                                                                          \
    X(av_bsf_get_by_name)                                                                          \
    X(av_bsf_alloc)                                                                                \
    X(av_bsf_init)                                                                                 \
    X(av_bsf_send_packet)                                                                          \
    X(av_bsf_receive_packet)                                                                       \
    X(av_bsf_free)                                                                                 \
    X(av_bsf_list_parse_str)

// Only the version query and avdevice_register_all, which makes the capture and playback devices
// visible to the libavformat lookups once it has been called.
#define ZELVO_AVDEVICE_FUNCTIONS(X)                                                                \
    X(avdevice_version)                                                                            \
    X(avdevice_register_all)

// Filter graphs: a graph is allocated, filled either from a text description with
// avfilter_graph_parse_ptr or filter by filter with alloc, init and link, and checked with
// avfilter_graph_config before use. Frames go in through a buffer source and come out through a
// buffer sink, and the av_buffersink_get_* getters report what the configured graph produces
// (width, height, format, time base, aspect ratio), which can differ from what went in.
#define ZELVO_AVFILTER_FUNCTIONS(X)                                                                \
    X(avfilter_version)                                                                            \
    X(avfilter_get_by_name)                                                                        \
    X(avfilter_graph_alloc)                                                                        \
    X(avfilter_graph_free)                                                                         \
    X(avfilter_graph_create_filter)                                                                \
    X(avfilter_graph_alloc_filter)                                                                 \
    X(avfilter_init_str)                                                                           \
    X(avfilter_graph_parse_ptr)                                                                    \
    X(avfilter_graph_config)                                                                       \
    X(avfilter_link)                                                                               \
    X(avfilter_inout_alloc)                                                                        \
    X(avfilter_inout_free)                                                                         \
    X(av_buffersrc_add_frame_flags)                                                                \
    X(av_buffersink_get_frame)                                                                     \
    X(av_buffersink_get_w)                                                                         \
    X(av_buffersink_get_h)                                                                         \
    X(av_buffersink_get_format)                                                                    \
    X(av_buffersink_get_time_base)                                                                 \
    X(av_buffersink_get_sample_aspect_ratio)

// Demuxing, muxing and byte I/O: opening inputs and probing their streams, reading packets and
// seeking, creating outputs and their streams, writing the header, packets and trailer, guessing
// formats, codecs and frame rates, and avio for file or custom I/O. av_codec_get_id,
// av_codec_get_tag and avformat_get_riff_video_tags belong to libavformat even though they deal
// with codecs. avformat_network_init has to run before network protocols are opened.
#define ZELVO_AVFORMAT_FUNCTIONS(X)                                                                \
    X(avformat_version)                                                                            \
    X(avformat_network_init)                                                                       \
    X(avformat_alloc_context)                                                                      \
    X(avformat_free_context)                                                                       \
    X(avformat_open_input)                                                                         \
    X(avformat_close_input)                                                                        \
    X(avformat_find_stream_info)                                                                   \
    X(avformat_alloc_output_context2)                                                              \
    X(avformat_new_stream)                                                                         \
    X(avformat_write_header)                                                                       \
    X(avformat_query_codec)                                                                        \
    X(avformat_seek_file)                                                                          \
    X(avformat_get_riff_video_tags)                                                                \
    X(av_find_input_format)                                                                        \
    X(av_guess_format)                                                                             \
    X(av_guess_codec)                                                                              \
    X(av_guess_frame_rate)                                                                         \
    X(av_guess_sample_aspect_ratio)                                                            \
    X(av_demuxer_iterate)                                                                          \
    X(av_muxer_iterate)                                                                            \
    X(av_read_frame)                                                                               \
    X(av_find_best_stream)                                                                         \
    X(av_stream_get_codec_timebase)                                                                \
    X(av_stream_get_side_data)                                                                     \
    X(av_stream_new_side_data)                                                                     \
    X(av_read_pause)                                                                               \
    X(av_read_play)                                                                                \
    X(av_seek_frame)                                                                               \
    X(av_interleaved_write_frame)                                                                  \
    X(av_write_frame)                                                                              \
    X(av_write_trailer)                                                                            \
    X(av_dump_format)                                                                              \
    X(av_pkt_dump_log2)                                                                            \
    X(av_codec_get_id)                                                                             \
    X(av_codec_get_tag)                                                                            \
    X(av_filename_number_test)                                                                     \
    X(av_sdp_create)                                                                               \
    X(avio_open)                                                                                   \
    X(avio_open2)                                                                                  \
    X(avio_alloc_context)                                                                          \
    X(avio_context_free)                                                                           \
    X(avio_closep)                                                                                 \
    X(avio_size)                                                                                   \
    X(avio_seek)                                                                                   \
    X(avio_feof)                                                                                   \
    X(avio_flush)                                                                                  \
    X(avio_write)                                                                                  \
    X(avio_check)

// The shared helpers the other libraries build on: logging with its level and the callback that
// receives every library's messages, allocation, reference-counted frames, dictionaries,
// AVOptions, pixel and sample formats, AVChannelLayout calls, audio FIFOs, image buffers, parsing
// of sizes, rates, times and ratios, rational and timestamp arithmetic, clocks and names.
// video_output.cpp takes av_frame_alloc, av_frame_ref, av_frame_get_buffer,
// av_frame_make_writable, av_rescale_q, av_get_pix_fmt_name and av_get_picture_type_char from
// here.
#define ZELVO_AVUTIL_FUNCTIONS(X)                                                                  \
    X(avutil_version)                                                                              \
    X(av_log)                                                                                      \
    X(av_vlog)                                                                                     \
    X(av_log_get_level)                                                                            \
    X(av_log_set_level)                                                                            \
    X(av_log_set_callback)                                                                         \
    X(av_log_default_callback)                                                                     \
    X(av_default_item_name)                                                                        \
    X(av_strerror)                                                                                 \
    X(av_malloc)                                                                                   \
    X(av_mallocz)                                                                                  \
    X(av_realloc)                                                                                  \
    X(av_free)                                                                                     \
    X(av_freep)                                                                                    \
    X(av_strdup)                                                                                   \
    X(av_dynarray_add)                                                                             \
    X(av_frame_alloc)                                                                              \
    X(av_frame_free)                                                                               \
    X(av_frame_unref)                                                                              \
    X(av_frame_ref)                                                                                \
    X(av_frame_get_buffer)                                                                         \
    X(av_frame_make_writable)                                                                      \
    X(av_frame_is_writable)                                                                        \
    X(av_frame_copy_props)                                                                         \
    X(av_frame_remove_side_data)                                                                   \
    X(av_frame_new_side_data)                                                                      \
    X(av_frame_copy)                                                                               \
    X(av_frame_move_ref)                                                                           \
    X(av_frame_clone)                                                                              \
    X(av_dict_get)                                                                                 \
    X(av_dict_set)                                                                                 \
    X(av_dict_copy)                                                                                \
    X(av_dict_count)                                                                               \
    X(av_dict_free)                                                                                \
    X(av_opt_find)                                                                                 \
    X(av_opt_find2)                                                                                \
    X(av_opt_next)                                                                                 \
    X(av_opt_set)                                                                                  \
    X(av_opt_set_int)                                                                              \
    X(av_opt_set_double)                                                                           \
    X(av_opt_set_q)                                                                                \
    X(av_opt_set_dict)                                                                             \
    X(av_opt_set_bin)                                                                              \
    X(av_set_options_string)                                                                       \
    X(av_opt_get)                                                                                  \
    X(av_opt_get_int)                                                                              \
    X(av_opt_set_defaults)                                                                         \
    X(av_opt_child_class_iterate)                                                                  \
    X(av_get_pix_fmt)                                                                              \
    X(av_get_pix_fmt_name)                                                                         \
    X(av_pix_fmt_desc_get)                                                                         \
    X(av_pix_fmt_desc_next)                                                                        \
    X(av_get_bits_per_pixel)                                                                       \
    X(av_get_sample_fmt)                                                                           \
    X(av_get_sample_fmt_name)                                                                      \
    X(av_get_sample_fmt_string)                                                                    \
    X(av_get_bytes_per_sample)                                                                     \
    X(av_sample_fmt_is_planar)                                                                     \
    X(av_samples_get_buffer_size)                                                                  \
    X(av_samples_alloc)                                                                            \
    X(av_samples_set_silence)                                                                      \
    X(av_channel_layout_default)                                                                   \
    X(av_channel_layout_uninit)                                                                    \
    X(av_channel_layout_copy)                                                                      \
    X(av_channel_layout_describe)                                                                  \
    X(av_channel_layout_compare)                                                                   \
    X(av_audio_fifo_alloc)                                                                         \
    X(av_audio_fifo_free)                                                                          \
    X(av_audio_fifo_write)                                                                         \
    X(av_audio_fifo_read)                                                                          \
    X(av_audio_fifo_size)                                                                          \
    X(av_image_alloc)                                                                              \
    X(av_image_copy)                                                                               \
    X(av_image_fill_arrays)                                                                        \
    X(av_image_get_buffer_size)                                                                    \
    X(av_parse_video_size)                                                                         \
    X(av_parse_video_rate)                                                                         \
    X(av_parse_time)                                                                               \
    X(av_parse_ratio)                                                                              \
    X(av_rescale)                                                                                  \
    X(av_rescale_q)                                                                                \
    X(av_rescale_q_rnd)                                                                            \
    X(av_rescale_rnd)                                                                              \
    X(av_compare_ts)                                                                               \
    X(av_reduce)                                                                                   \
    X(av_gcd)                                                                                      \
    X(av_d2q)                                                                                      \
    X(av_find_nearest_q_idx)                                                                       \
    X(av_gettime)                                                                                  \
    X(av_gettime_relative)                                                                         \
    X(av_get_media_type_string)                                                                    \
    X(av_get_picture_type_char)

// Both the calls on plane arrays (sws_getContext, sws_scale) and the frame-based sws_scale_frame
// with a context set up by sws_alloc_context and sws_init_context. sws_getCachedContext returns
// the given context while its parameters match and frees and replaces it when they do not.
#define ZELVO_SWSCALE_FUNCTIONS(X)                                                                 \
    X(swscale_version)                                                                             \
    X(sws_getContext)                                                                              \
    X(sws_getCachedContext)                                                                        \
    X(sws_scale)                                                                                   \
    X(sws_alloc_context)                                                                           \
    X(sws_init_context)                                                                            \
    X(sws_scale_frame)                                                                             \
    X(sws_freeContext)

// The program uses the C library it is linked with; the entry stays in the table so the
// library sets keep their shape.
#define ZELVO_CRT_FUNCTIONS(X)

// SDL calls for initialising and shutting down subsystems, error text and version, audio devices
// (open, pause, lock to keep the audio callback out while shared state changes, mix, close), the
// event queue with event types of the program's own, timers, ticks and delays. SDL.h declares
// these at global scope like the FFmpeg headers, which is what decltype(&::name) needs.
#define ZELVO_SDL_FUNCTIONS(X)                                                                     \
    X(SDL_Init)                                                                                    \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_QuitSubSystem)                                                                           \
    X(SDL_Quit)                                                                                    \
    X(SDL_GetError)                                                                                \
    X(SDL_GetVersion)                                                                              \
    X(SDL_OpenAudioDevice)                                                                         \
    X(SDL_PauseAudioDevice)                                                                        \
    X(SDL_CloseAudioDevice)                                                                        \
    X(SDL_MixAudioFormat)                                                                          \
    X(SDL_GetCurrentAudioDriver)                                                                   \
    X(SDL_WaitEventTimeout)                                                                        \
    X(SDL_PushEvent)                                                                               \
    X(SDL_PeepEvents)                                                                              \
    X(SDL_FlushEvent)                                                                              \
    X(SDL_EventState)                                                                              \
    X(SDL_RegisterEvents)                                                                          \
    X(SDL_AddTimer)                                                                                \
    X(SDL_RemoveTimer)                                                                             \
    X(SDL_GetTicks)                                                                                \
    X(SDL_LockAudioDevice)                                                                         \
    X(SDL_UnlockAudioDevice)                                                                       \
    X(SDL_WasInit)                                                                                 \
    X(SDL_Delay)

// Audio resampling and format conversion. swr_alloc_set_opts2 takes AVChannelLayout values,
// matching the av_channel_layout_* calls in the avutil list; swr_get_delay and swr_get_out_samples
// give the sizes needed for buffers, and swr_set_compensation stretches or shortens the output by
// a number of samples over a distance to follow a clock.
#define ZELVO_SWRESAMPLE_FUNCTIONS(X)                                                              \
    X(swresample_version)                                                                          \
    X(swr_alloc)                                                                                   \
    X(swr_alloc_set_opts2)                                                                         \
    X(swr_init)                                                                                    \
    X(swr_free)                                                                                    \
    X(swr_convert)                                                                                 \
    X(swr_get_delay)                                                                               \
    X(swr_set_compensation)                                                                        \
    X(swr_get_out_samples)

namespace zelvo::ff {

// The field has the type of a pointer to the global function of the same name, so every call
// through it is checked against the real prototype. decltype(&::name) needs exactly one function
// with that name at global scope: a name defined only as a macro, or an overloaded one, stops the
// build. The field also shares the function's name, which is why calls read as the table followed
// by the usual function name.
#define ZELVO_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
// Expands a list with ZELVO_DECLARE_POINTER inside a struct, so the struct has one field per
// listed name, in list order, each starting as nullptr; a table that nothing has filled is
// therefore all null. An empty list, as for ZELVO_CRT_FUNCTIONS, gives an empty struct, which is
// still a complete type that can be declared and defined.
#define ZELVO_DECLARE_TABLE(Type, LIST)                                                            \
    struct Type {                                                                                  \
        LIST(ZELVO_DECLARE_POINTER)                                                                \
    };

// One table type per library, nine in all, matching the nine globals below one for one. A new
// library needs its list, a line here, an extern below and a definition of that global in one
// source file before it links.
ZELVO_DECLARE_TABLE(AvCodecApi, ZELVO_AVCODEC_FUNCTIONS)
ZELVO_DECLARE_TABLE(AvDeviceApi, ZELVO_AVDEVICE_FUNCTIONS)
ZELVO_DECLARE_TABLE(AvFilterApi, ZELVO_AVFILTER_FUNCTIONS)
ZELVO_DECLARE_TABLE(AvFormatApi, ZELVO_AVFORMAT_FUNCTIONS)
ZELVO_DECLARE_TABLE(AvUtilApi, ZELVO_AVUTIL_FUNCTIONS)
ZELVO_DECLARE_TABLE(SwScaleApi, ZELVO_SWSCALE_FUNCTIONS)
ZELVO_DECLARE_TABLE(CrtApi, ZELVO_CRT_FUNCTIONS)
ZELVO_DECLARE_TABLE(SdlApi, ZELVO_SDL_FUNCTIONS)
ZELVO_DECLARE_TABLE(SwResampleApi, ZELVO_SWRESAMPLE_FUNCTIONS)

#undef ZELVO_DECLARE_TABLE
#undef ZELVO_DECLARE_POINTER

// Filled by the loader; a library's table is all null while it is not loaded.
extern AvCodecApi avcodec;
// Each call such as avformat.av_read_frame(...) reads the pointer when it runs, so it uses
// whatever the loader stored in the table by then.
extern AvDeviceApi avdevice;
extern AvFilterApi avfilter;
extern AvFormatApi avformat;
extern AvUtilApi avutil;
extern SwScaleApi swscale;
// CrtApi has no fields, so this table has nothing to fill or call.
extern CrtApi crt;
extern SdlApi sdl;
extern SwResampleApi swresample;

} // namespace zelvo::ff
