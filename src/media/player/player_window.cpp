#include "player_window.h"

#include <QPainter>
#include <QResizeEvent>

namespace zelvo {

TPlayerWindow::TPlayerWindow()
{
    setTitle(QStringLiteral("FFPlayer"));
    resize(640, 480);
    size_ = QSize(640, 480);
}

QSize TPlayerWindow::DrawSize() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

void TPlayerWindow::Present(const QImage& image, const QRect& rect)
{
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        rect_ = rect;
    }
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void TPlayerWindow::SetVideoSize(const QSize& size)
{
    {
        std::lock_guard lock(mutex_);
        if (size_ == size)
            return;
        size_ = size;
    }
    QMetaObject::invokeMethod(this, [this, size] { resize(size); }, Qt::QueuedConnection);
}

void TPlayerWindow::SetEventSink(TEventSink sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

QImage TPlayerWindow::LastImage() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

QRect TPlayerWindow::LastRect() const
{
    std::lock_guard lock(mutex_);
    return rect_;
}

void TPlayerWindow::paintEvent(QPaintEvent*)
{
    QImage image;
    QRect rect;
    {
        std::lock_guard lock(mutex_);
        image = image_;
        rect = rect_;
    }
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(), size()), Qt::black);
    if (!image.isNull())
        painter.drawImage(rect, image);
}

void TPlayerWindow::resizeEvent(QResizeEvent* event)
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

void TPlayerWindow::exposeEvent(QExposeEvent* event)
{
    QRasterWindow::exposeEvent(event);
    TEventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink && isExposed())
        sink(teExposed);
}

bool TPlayerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        TEventSink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink)
            sink(teClosed);
    }
    return QRasterWindow::event(event);
}

} // namespace zelvo
