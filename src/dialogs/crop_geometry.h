#pragma once

#include "platform/layout_rules.h"

#include <QRect>
#include <QSize>

namespace zelvo {

// Margins cut away from a picture, in the order the crop dialog's boxes show them.
struct TCropMargins {
    int up = 0;
    int down = 0;
    int left = 0;
    int right = 0;
    bool operator==(const TCropMargins&) const = default;
};

// Preview-pixel margins measured on an area of areaSize, as even source pixels.
// Without an area or a source there is nothing to crop: all zeros.
TCropMargins scaleToSource(const TCropMargins& preview, QSize areaSize, QSize source);

// The tracker rectangle for margins on the area.
inline QRect trackerRect(const QRect& area, const TCropMargins& m)
{
    return QRect(area.left() + m.left, area.top() + m.up, area.width() - m.right - m.left,
                 area.height() - m.down - m.up);
}

// The margins a tracker rectangle leaves on the area; none is negative.
TCropMargins marginsOf(const QRect& tracker, const QRect& area);

// Keeps a dragged tracker on the area. pressed: the tracker as it was at the mouse press
// (it tells a drag by an edge from a move); saved: where an overshooting drag puts the
// top and left back; leftMargin: the left margin from before this move.
//  - past the left edge: back to the previous left margin;
//  - past the top edge: stops at the edge;
//  - inner rectangle past the right or bottom edge: that edge is pinned to the area's and
//    the left or top goes back to where the press started.
QRect keepTrackerOnArea(QRect tracker, const QRect& area, const QRect& pressed, QPoint saved,
                        int leftMargin);

// Margins of stored preview pixels that fit the area leaving at least minSize pixels in
// each direction (margins measured on another area can be larger than this one).
TCropMargins fitMargins(TCropMargins m, QSize area, int minSize);

} // namespace zelvo
