#pragma once

#include <QSlider>

#include <functional>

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

// Keys, the wheel and a click on the groove move a seek bar without a drag: each calls
// seek once the bar holds its new value (queued on context: the bar announces a step
// before taking it). A drag is the caller's, which seeks when the button is let go.
void SeekOnSteps(QAbstractSlider* bar, QObject* context, std::function<void()> seek);

} // namespace zelvo
