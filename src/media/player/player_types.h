#pragma once

#include <cstdint>
#include <functional>

namespace zelvo {

class TBitmap;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
using TAudioVolume = int; // 0..128

using TFileOpenEvent = std::function<void(void* sender, std::int64_t duration, int frameWidth,
                                          int frameHeight, int& screenWidth, int& screenHeight)>;
using TPositionEvent = std::function<void(void* sender, std::int64_t pts)>;
using TPlayStateEvent = std::function<void(void* sender, TPlayState state)>;
// The bitmap's canvas lock is held during the call; the handler must not keep the bitmap.
using THookEvent = std::function<void(void* sender, TBitmap* bitmap, std::int64_t pts)>;

} // namespace zelvo
