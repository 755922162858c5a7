#pragma once

#include <QSlider>

namespace zelvo {

// A slider whose groove answers a click with the value under the pointer (and then drags
// from there), as seek and volume bars are expected to; a plain slider only steps by a
// page towards the click.
class TJumpSlider : public QSlider {
    Q_OBJECT
public:
    explicit TJumpSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The value the groove stands for at pos (widget coordinates).
    int valueAt(const QPoint& pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace zelvo
