/*
 * A Qt raster window that shows the picture the play thread hands over. Present and SetVideoSize
 * store into the shared picture and queue their repaint or resize onto the window's thread. Paint,
 * resize, expose and close events read that picture or report to its event sink.
 */
#include "player_window.h"

#include <QPainter>
#include <QResizeEvent>

namespace zelvo {

TPlayerWindow::TPlayerWindow() : picture_(QSize(640, 480))
{
    setTitle(QStringLiteral("FFPlayer"));
    resize(640, 480);
}

QSize TPlayerWindow::DrawSize() const
{
    return picture_.Size();
}

void TPlayerWindow::Present(const QImage& image, const QRect& rect)
{
    picture_.Store(image, rect);
    // Present is called from the play thread, so the queued invocation runs update on the window's
    // own thread.
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void TPlayerWindow::SetVideoSize(const QSize& size)
{
    videoSized_ = true;
    // SetSize returns false for an unchanged size, so repeating a size queues no resize.
    if (picture_.SetSize(size))
        QMetaObject::invokeMethod(
            this, [this, size] { resize(size); }, Qt::QueuedConnection);
}

void TPlayerWindow::SetEventSink(TEventSink sink)
{
    picture_.SetSink(std::move(sink));
}

QImage TPlayerWindow::LastImage() const
{
    return picture_.Image();
}

QRect TPlayerWindow::LastRect() const
{
    return picture_.Rect();
}

void TPlayerWindow::paintEvent(QPaintEvent*)
{
    const QImage image = picture_.Image();
    QPainter painter(this);
    // Filling black first leaves the parts of the window outside the picture's rectangle black.
    painter.fillRect(QRect(QPoint(), size()), Qt::black);
    if (!image.isNull())
        painter.drawImage(picture_.Rect(), image);
}

void TPlayerWindow::resizeEvent(QResizeEvent* event)
{
    picture_.SetSize(event->size());
    // Until the player has asked for the picture's size, a resize is only the window
    // appearing at its first size: reported, the player would keep that size instead.
    if (videoSized_)
        picture_.Notify(teResized);
}

void TPlayerWindow::exposeEvent(QExposeEvent* event)
{
    QRasterWindow::exposeEvent(event);
    if (isExposed())
        picture_.Notify(teExposed);
}

bool TPlayerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close)
        picture_.Notify(teClosed);
    return QRasterWindow::event(event);
}

} // namespace zelvo
