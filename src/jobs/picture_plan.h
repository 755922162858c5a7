#pragma once

// What a source picture needs before anything else sees it, so that conversions,
// previews and snapshots all show it the way a player does: interlaced pictures
// deinterlaced, a stored rotation or mirroring undone, and HDR (PQ or HLG) mapped to
// BT.709 SDR. One plan, one filter description; the engine runs it on every decoded
// picture before the effects, the player before the picture is shown.

#include "media/probe/probe_records.h"

#include <QString>

namespace zelvo {

enum class TDeinterlaceMode { Off, On, Auto };

// "paraDeinterlace" as stored: "off", "on" or "auto" in any letter case; anything else,
// and a missing value, reads as Auto.
TDeinterlaceMode DeinterlaceModeOf(const QString& text);
QString DeinterlaceModeText(TDeinterlaceMode mode); // "off", "on", "auto"

struct TPicturePlan {
    // Filter description (libavfilter syntax) for every decoded picture; empty: none.
    QString Filters;
    // The picture the filters deliver, in stored pixels: upright, and its pixel shape.
    int Width = -1;
    int Height = -1;
    int SarNum = 1;
    int SarDen = 1;
    int Rotation = 0;       // degrees the filters turn the picture clockwise
    bool Mirrored = false;  // the filters mirror it left to right
    bool Deinterlaced = false;
    bool ToneMapped = false; // HDR mapped to BT.709 SDR; the output is tagged BT.709

    bool SquarePixels() const { return SarNum == SarDen; }
    // Width on the screen, in pixels of the picture's height (Width when square).
    double DisplayWidth() const;
};

// The plan for a source's video stream. Sizes of 0 or less leave Width/Height unknown.
TPicturePlan PlanPicture(const TVideoStreamInfo& video, TDeinterlaceMode deinterlace);

} // namespace zelvo
