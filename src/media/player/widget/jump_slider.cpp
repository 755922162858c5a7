/*
 * Makes a click on a slider's groove jump to the value under the pointer and then drag from there,
 * and ties a seek callback to a slider's steps that are not drags. A press outside the handle
 * moves the slider first, so QSlider's own press handling then finds the handle under the pointer.
 */
#include "jump_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace zelvo {

TJumpSlider::TJumpSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
}

int TJumpSlider::valueAt(const QPoint& pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The handle's centre travels from half a handle inside one end to the other.
    int offset = 0, span = 0;
    if (orientation() == Qt::Horizontal) {
        // Example: a groove at x 0 that is 200 wide and a handle 20 wide give a span of 180. A
        // click at x 110 gives offset 100, which is value 50 for a range of 0 to 90.
        offset = pos.x() - groove.x() - handle.width() / 2;
        span = groove.width() - handle.width();
    } else {
        offset = pos.y() - groove.y() - handle.height() / 2;
        span = groove.height() - handle.height();
    }
    // A handle as large as the groove leaves a span of 0; the floor of 1 keeps the mapping
    // defined.
    return QStyle::sliderValueFromPosition(minimum(), maximum(), offset, std::max(span, 1),
                                           opt.upsideDown);
}

void TJumpSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        const QPoint pos = event->position().toPoint();
        if (!handle.contains(pos)) {
            setSliderPosition(valueAt(pos));
        }
    }
    // The handle now lies under the pointer: the press takes it and a drag follows.
    QSlider::mousePressEvent(event);
}

void SeekOnSteps(QAbstractSlider* bar, QObject* context, std::function<void()> seek)
{
    QObject::connect(bar, &QAbstractSlider::actionTriggered, context,
                     [bar, context, seek = std::move(seek)](int action) {
                         // A drag is filtered out here; other steps are queued so the seek sees
                         // the new value.
                         if (action == QAbstractSlider::SliderNoAction || bar->isSliderDown())
                             return;
                         QMetaObject::invokeMethod(context, seek, Qt::QueuedConnection);
                     });
}

} // namespace zelvo
