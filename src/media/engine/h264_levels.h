#pragma once

// The lowest H.264 level whose limits take a stream: frame size and macroblock rate
// (the decoder's buffers and speed) and the peak bit rate. A device that reads the
// level refuses a stream labelled lower than its pictures need.

namespace zelvo {

// level_idc as written in the stream (30 for 3.0, 9 for 1b); 0 when no level takes it.
// maxKbits <= 0 leaves the bit rate out.
int H264LevelFor(int width, int height, double framesPerSecond, double maxKbits);

// The order of two level_idc values (1b sorts between 1.0 and 1.1); unknown values
// sort first.
int H264LevelRank(int levelIdc);

} // namespace zelvo
