#pragma once

#include <QRect>
#include <QWidget>

namespace zelvo {

// A rectangle the user moves by dragging inside it and resizes by its eight handles
// (corners and edge midpoints). It draws a dotted outline inset 2 pixels from its bounds
// and black 5 x 5 handles, never gets smaller than 10 x 10, and reports a press and every
// move or resize it has made of itself. It paints nothing else, so the picture under it
// shows through.
class TRectTracker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinSize = 10;
    static constexpr int kInset = 2;
    static constexpr int kHandle = 5;

    explicit TRectTracker(QWidget* parent = nullptr);

    // Bounds inset by 2 on every side, in the parent's coordinates.
    QRect innerRect() const { return geometry().adjusted(kInset, kInset, -kInset, -kInset); }

    // Which part of the tracker a point (in its own coordinates) grabs.
    enum Grip { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
    Grip gripAt(const QPoint& p) const;

signals:
    void mousePressed();
    void mouseMoved(); // after the tracker moved or resized itself

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QRect handleRect(Grip g) const;

    Grip grip_ = None;
    QPoint pressGlobal_;
    QRect pressGeometry_;
};

} // namespace zelvo
