/*
 * Shows the last picture the player presented and passes size changes on to the player. Present
 * stores the picture in picture_ and queues a repaint. paintEvent draws only from picture_, and
 * resizeEvent stores the new size before notifying the sink.
 */
#include "player_widget.h"

#include <QPainter>
#include <QResizeEvent>

namespace zelvo {

TPlayerWidget::TPlayerWidget(QWidget* parent) : QWidget(parent), picture_(size())
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TPlayerWidget::DrawSize() const
{
    return picture_.Size();
}

void TPlayerWidget::Present(const QImage& image, const QRect& rect)
{
    picture_.Store(image, rect);
    // Queued, so the repaint is posted to the widget's thread whichever thread presents.
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void TPlayerWidget::SetEventSink(TEventSink sink)
{
    picture_.SetSink(std::move(sink));
}

void TPlayerWidget::Clear()
{
    picture_.Clear();
    update();
}

QImage TPlayerWidget::LastImage() const
{
    return picture_.Image();
}

QRect TPlayerWidget::LastRect() const
{
    return picture_.Rect();
}

void TPlayerWidget::paintEvent(QPaintEvent*)
{
    // The last picture is kept here, so a repaint (also while paused) needs no player.
    const QImage image = picture_.Image();
    QPainter painter(this);
    if (image.isNull()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    // The widget is marked opaque, so every paint covers the whole rect, with black around the
    // picture.
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(picture_.Rect(), image);
}

void TPlayerWidget::resizeEvent(QResizeEvent* event)
{
    picture_.SetSize(event->size());
    picture_.Notify(teResized);
}

void TPlayerWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

} // namespace zelvo
