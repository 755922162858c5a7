/*
 * Maps crop margins between the preview area and the source video, and keeps the crop tracker
 * rectangle inside the preview area. scaleToSource scales preview margins up to the source and
 * forces them even. marginsOf reads the margins off a tracker rectangle, keepTrackerOnArea pulls a
 * dragged tracker back inside the area, and fitMargins clamps margins so that a minimum size
 * remains.
 */
#include "crop_geometry.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

int toSource(int margin, int area, int source)
{
    const double scaled = area == source ? double(margin) : double(margin) * source / area;
    // The scaled value goes through roundHalfEven, and integer halving then drops it to an even
    // number: a result of 19 becomes 18, and a negative one becomes 0.
    return std::max(0, roundHalfEven(scaled) / 2 * 2);
}

} // namespace

TCropMargins scaleToSource(const TCropMargins& preview, QSize areaSize, QSize source)
{
    // Any empty size returns a default TCropMargins instead of dividing by zero.
    if (areaSize.width() <= 0 || areaSize.height() <= 0 || source.width() <= 0 ||
        source.height() <= 0)
        return {};
    // The up and down margins scale with the height, and the left and right margins with the
    // width.
    return {toSource(preview.up, areaSize.height(), source.height()),
            toSource(preview.down, areaSize.height(), source.height()),
            toSource(preview.left, areaSize.width(), source.width()),
            toSource(preview.right, areaSize.width(), source.width())};
}

TCropMargins marginsOf(const QRect& t, const QRect& area)
{
    const int areaRight = area.left() + area.width();
    const int areaBottom = area.top() + area.height();
    // Example: area (0,0,100,100) and tracker (10,20,50,30) give up 20, down 100-30-20 = 50, left
    // 10 and right 100-50-10 = 40.
    return {std::max(0, t.top() - area.top()), std::max(0, areaBottom - t.height() - t.top()),
            std::max(0, t.left() - area.left()), std::max(0, areaRight - t.width() - t.left())};
}

QRect keepTrackerOnArea(QRect t, const QRect& area, const QRect& pressed, QPoint saved,
                        int leftMargin)
{
    // A drag by the left or top edge keeps the opposite edge where it is; a move keeps
    // the size.
    if (t.left() <= area.left()) {
        const int left = area.left() + leftMargin;
        if (t.right() == pressed.right() && t.width() != pressed.width())
            t.setLeft(left);
        else
            t.moveLeft(left);
    }
    if (t.top() <= area.top()) {
        if (t.bottom() == pressed.bottom() && t.height() != pressed.height())
            t.setTop(area.top());
        else
            t.moveTop(area.top());
    }
    const int areaRight = area.left() + area.width();
    const int areaBottom = area.top() + area.height();
    // The check is left+width-2 rather than right(), so the tracker may reach one pixel past
    // areaRight before it is pulled back.
    const bool pastRight = t.left() + t.width() - 2 > areaRight;
    const bool pastBottom = t.top() + t.height() - 2 > areaBottom;
    if (pastRight) {
        // The tracker returns to the saved x, and its width is cut so that it ends exactly at
        // areaRight.
        t.moveLeft(saved.x());
        t.setWidth(areaRight - t.left());
    }
    if (pastBottom) {
        t.moveTop(saved.y());
        t.setHeight(areaBottom - t.top());
    }
    return t;
}

TCropMargins fitMargins(TCropMargins m, QSize area, int minSize)
{
    const int roomV = std::max(0, area.height() - minSize);
    const int roomH = std::max(0, area.width() - minSize);
    m.up = std::clamp(m.up, 0, roomV);
    // down is limited by whatever room up leaves, so up+down never exceeds height-minSize. For
    // example, with height 100, minSize 20, up 70 and down 30, down becomes 10. An area smaller
    // than minSize forces every margin to 0.
    m.down = std::clamp(m.down, 0, roomV - m.up);
    m.left = std::clamp(m.left, 0, roomH);
    m.right = std::clamp(m.right, 0, roomH - m.left);
    return m;
}

} // namespace zelvo
