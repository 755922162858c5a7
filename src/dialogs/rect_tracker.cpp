/*
 * Draws and drives a rectangle widget that moves and resizes itself inside its parent. A press
 * records the grip under the cursor, the global cursor position and the current geometry. Each
 * move then rebuilds the geometry from those saved values plus the total cursor offset, so small
 * steps do not add up errors. Release ends the drag. handleRect sets where the handles go, and
 * both painting and hit testing use it.
 */
#include "rect_tracker.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace zelvo {

namespace {
// Order matters: gripAt returns the first handle that contains the point. At the minimum width of
// 10, Top spans x 2..6 and overlaps TopLeft at 0..4, where TopLeft wins.
constexpr TRectTracker::Grip kHandles[] = {
    TRectTracker::TopLeft,     TRectTracker::Top,    TRectTracker::TopRight,   TRectTracker::Right,
    TRectTracker::BottomRight, TRectTracker::Bottom, TRectTracker::BottomLeft, TRectTracker::Left};
}

TRectTracker::TRectTracker(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RectTracker"));
    setMinimumSize(kMinSize, kMinSize);
    setMouseTracking(true); // the cursor follows the grip under it
}

QRect TRectTracker::handleRect(Grip g) const
{
    // Centred on the outline, which runs 2 pixels inside the bounds.
    const int l = 0, t = 0, r = width() - kHandle, b = height() - kHandle;
    // Centre handles for a width of 100: cx = (100 - 5) / 2 = 47, so the handle covers x 47..51.
    const int cx = (width() - kHandle) / 2, cy = (height() - kHandle) / 2;
    QPoint at;
    switch (g) {
    case TopLeft: at = {l, t}; break;
    case Top: at = {cx, t}; break;
    case TopRight: at = {r, t}; break;
    case Right: at = {r, cy}; break;
    case BottomRight: at = {r, b}; break;
    case Bottom: at = {cx, b}; break;
    case BottomLeft: at = {l, b}; break;
    case Left: at = {l, cy}; break;
    // None and Move get an empty rect, which contains no point, so they can never be hit as
    // handles.
    default: return {};
    }
    return {at, QSize(kHandle, kHandle)};
}

TRectTracker::Grip TRectTracker::gripAt(const QPoint& p) const
{
    for (Grip g : kHandles)
        if (handleRect(g).contains(p))
            return g;
    // A point inside the bounds but on no handle moves the whole rectangle.
    return rect().contains(p) ? Move : None;
}

void TRectTracker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QPen pen(Qt::black, 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The extra -1 on the right and bottom is needed because a 1-pixel pen draws one pixel past
    // right() and bottom(). With it, every side of the outline sits 2 pixels in.
    p.drawRect(rect().adjusted(kInset, kInset, -kInset - 1, -kInset - 1));
    for (Grip g : kHandles)
        p.fillRect(handleRect(g), Qt::black);
}

void TRectTracker::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    grip_ = gripAt(e->position().toPoint());
    // The drag uses global positions because the widget moves under the cursor, which would shift
    // its local coordinates.
    pressGlobal_ = e->globalPosition().toPoint();
    pressGeometry_ = geometry();
    emit mousePressed();
}

void TRectTracker::mouseMoveEvent(QMouseEvent* e)
{
    // With no drag in progress, a move only sets the cursor that matches the grip under it.
    if (grip_ == None || !(e->buttons() & Qt::LeftButton)) {
        switch (gripAt(e->position().toPoint())) {
        case Left:
        case Right: setCursor(Qt::SizeHorCursor); break;
        case Top:
        case Bottom: setCursor(Qt::SizeVerCursor); break;
        case TopLeft:
        case BottomRight: setCursor(Qt::SizeFDiagCursor); break;
        case TopRight:
        case BottomLeft: setCursor(Qt::SizeBDiagCursor); break;
        default: setCursor(Qt::SizeAllCursor); break;
        }
        return;
    }
    const QPoint d = e->globalPosition().toPoint() - pressGlobal_;
    const QRect g0 = pressGeometry_;
    int left = g0.left(), top = g0.top(), right = g0.right(), bottom = g0.bottom();
    const bool moveLeft = grip_ == Left || grip_ == TopLeft || grip_ == BottomLeft;
    const bool moveRight = grip_ == Right || grip_ == TopRight || grip_ == BottomRight;
    const bool moveTop = grip_ == Top || grip_ == TopLeft || grip_ == TopRight;
    const bool moveBottom = grip_ == Bottom || grip_ == BottomLeft || grip_ == BottomRight;
    // A move shifts all four edges; nothing keeps the rectangle inside its parent.
    if (grip_ == Move) {
        left += d.x();
        right += d.x();
        top += d.y();
        bottom += d.y();
    }
    // A dragged edge stops where the rectangle would get smaller than the minimum; the
    // opposite edge stays put.
    if (moveLeft)
        left = std::min(left + d.x(), right - kMinSize + 1);
    if (moveRight)
        right = std::max(right + d.x(), left + kMinSize - 1);
    if (moveTop)
        top = std::min(top + d.y(), bottom - kMinSize + 1);
    if (moveBottom)
        bottom = std::max(bottom + d.y(), top + kMinSize - 1);
    const QRect next(QPoint(left, top), QPoint(right, bottom));
    // mouseMoved fires only when the geometry actually changed.
    if (next == geometry())
        return;
    setGeometry(next);
    emit mouseMoved();
}

void TRectTracker::mouseReleaseEvent(QMouseEvent* e)
{
    // Clearing the grip makes later moves act as hovering again.
    if (e->button() == Qt::LeftButton)
        grip_ = None;
}

} // namespace zelvo
