/*
 * Scales decoded audio in place by volume / 256, one plane at a time: a planar frame has one plane
 * per channel holding nb_samples values, a packed frame one plane holding nb_samples × channels
 * interleaved values. Integer formats use rounded fixed point in a wider type, and floating
 * formats multiply and clamp to -1..1. Sample formats the switch does not list are left unchanged.
 */
#include "audio_volume.h"

#include "media/loader/ffmpeg_api.h"

#include <algorithm>
#include <cstdint>

namespace zelvo {
namespace {

// Wide is the type the product is computed in, wide enough for sample × volume. Unsigned 8-bit
// samples are centred with bias 128: sample 200 at volume 512 gives ((72 × 512 + 128) >> 8) = 144,
// clamped to 127, plus 128 = 255.
template <typename T, typename Wide>
void scaleIntegers(T* samples, std::int64_t count, int volume, Wide low, Wide high, Wide bias)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const Wide v = ((Wide(samples[i]) - bias) * volume + 128) >> 8;
        samples[i] = T(std::clamp<Wide>(v, low, high) + bias);
    }
}

// Scaled values are clamped to -1..1: 0.6 at volume 512 becomes 1.2 and is stored as 1.0.
template <typename T> void scaleReals(T* samples, std::int64_t count, int volume)
{
    const T factor = T(volume) / 256;
    for (std::int64_t i = 0; i < count; ++i)
        samples[i] = std::clamp<T>(samples[i] * factor, -1, 1);
}

} // namespace

void ApplyVolume(AVFrame* frame, int volume)
{
    // 256 is the identity factor, so the frame is not touched.
    if (volume == 256 || !frame)
        return;
    const auto format = AVSampleFormat(frame->format);
    const bool planar = ff::avutil.av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    // Example: packed stereo with 1024 samples gives one plane of 2048 values, and planar stereo
    // gives two planes of 1024.
    const std::int64_t perPlane = std::int64_t(frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        std::uint8_t* data = frame->extended_data[p];
        switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            scaleIntegers<std::uint8_t, std::int32_t>(data, perPlane, volume, -128, 127, 128);
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            scaleIntegers<std::int16_t, std::int32_t>(reinterpret_cast<std::int16_t*>(data),
                                                      perPlane, volume, INT16_MIN, INT16_MAX, 0);
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            scaleIntegers<std::int32_t, std::int64_t>(reinterpret_cast<std::int32_t*>(data),
                                                      perPlane, volume, INT32_MIN, INT32_MAX, 0);
            break;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            for (std::int64_t i = 0; i < perPlane; ++i) {
                auto* s = reinterpret_cast<std::int64_t*>(data) + i;
                // 64-bit samples are widened to 128 bits so the product cannot overflow before the
                // clamp.
                const __int128 v = (__int128(*s) * volume + 128) >> 8;
                *s = std::int64_t(std::clamp<__int128>(v, INT64_MIN, INT64_MAX));
            }
            break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            scaleReals(reinterpret_cast<float*>(data), perPlane, volume);
            break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            scaleReals(reinterpret_cast<double*>(data), perPlane, volume);
            break;
        default: break;
        }
    }
}

} // namespace zelvo
