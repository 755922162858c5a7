#pragma once

struct AVFrame;

namespace zelvo {

// Scales every sample of a writable decoded frame by volume / 256 (256: unchanged),
// rounding and clamping to the sample format's range: a 16-bit sample becomes
// (sample * volume + 128) >> 8, held within -32768..32767.
void ApplyVolume(AVFrame* frame, int volume);

} // namespace zelvo
