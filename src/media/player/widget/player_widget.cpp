#include "player_widget.h"

#include <QPainter>
#include <QResizeEvent>

namespace zelvo {

TPlayerWidget::TPlayerWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    size_ = size();
}

QSize TPlayerWidget::DrawSize() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

void TPlayerWidget::Present(const QImage& image, const QRect& rect)
{
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        rect_ = rect;
    }
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void TPlayerWidget::SetEventSink(TEventSink sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void TPlayerWidget::Clear()
{
    {
        std::lock_guard lock(mutex_);
        image_ = QImage();
        rect_ = QRect();
    }
    update();
}

QImage TPlayerWidget::LastImage() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

QRect TPlayerWidget::LastRect() const
{
    std::lock_guard lock(mutex_);
    return rect_;
}

void TPlayerWidget::paintEvent(QPaintEvent*)
{
    // The last picture is kept here, so a repaint (also while paused) needs no player.
    QImage image;
    QRect rect;
    {
        std::lock_guard lock(mutex_);
        image = image_;
        rect = rect_;
    }
    QPainter painter(this);
    if (image.isNull()) {
        painter.fillRect(this->rect(), palette().window());
        return;
    }
    painter.fillRect(this->rect(), Qt::black);
    painter.drawImage(rect, image);
}

void TPlayerWidget::resizeEvent(QResizeEvent* event)
{
    TEventSink sink;
    {
        std::lock_guard lock(mutex_);
        size_ = event->size();
        sink = sink_;
    }
    if (sink)
        sink(teResized);
}

void TPlayerWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

} // namespace zelvo
