/*
 * Picks the lowest H.264 level whose frame-size, macroblock-rate and bit-rate limits a stream
 * fits. It also ranks level_idc values by their position in the ordered limits table.
 */
#include "h264_levels.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zelvo {
namespace {

struct TLevel {
    int idc;
    double maxMbPerSecond;
    int maxFrameMbs;
    double maxKbits; // Baseline and Main
};

// Limits of the H.264 levels, lowest first.
const TLevel kLevels[] = {
    {10, 1485, 99, 64},          {9, 1485, 99, 128},           {11, 3000, 396, 192},
    {12, 6000, 396, 384},        {13, 11880, 396, 768},        {20, 11880, 396, 2000},
    {21, 19800, 792, 4000},      {22, 20250, 1620, 4000},      {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},   {32, 216000, 5120, 20000},    {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},   {42, 522240, 8704, 50000},    {50, 589824, 22080, 135000},
    {51, 983040, 36864, 240000}, {52, 2073600, 36864, 240000},
};

} // namespace

int H264LevelFor(int width, int height, double framesPerSecond, double maxKbits)
{
    const int wide = (width + 15) / 16;
    const int high = (height + 15) / 16;
    const int frameMbs = wide * high;
    // For example, 1280x720 at 30 fps gives 80x45 = 3600 macroblocks and 108000 per second; levels
    // up to 30 fail on frame size, and 31 takes it exactly.
    const double mbPerSecond = frameMbs * std::max(0.0, framesPerSecond);
    for (const TLevel& l : kLevels) {
        // Neither side of the picture may pass sqrt(8 x frame size) macroblocks.
        const double side = std::sqrt(8.0 * l.maxFrameMbs);
        // The 1.0001 factor lets a rate up to 0.01% over a limit pass.
        if (frameMbs <= l.maxFrameMbs && wide <= side && high <= side &&
            mbPerSecond <= l.maxMbPerSecond * 1.0001 && (maxKbits <= 0 || maxKbits <= l.maxKbits))
            return l.idc;
    }
    return 0;
}

int H264LevelRank(int levelIdc)
{
    const auto it = std::find_if(std::begin(kLevels), std::end(kLevels),
                                 [levelIdc](const TLevel& l) { return l.idc == levelIdc; });
    // The rank is the table index, so 1b (idc 9) ranks 1, between 1.0 and 1.1.
    return it == std::end(kLevels) ? -1 : int(it - std::begin(kLevels));
}

} // namespace zelvo
