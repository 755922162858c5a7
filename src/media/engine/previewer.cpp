/*
 * Shows encoded pictures in a small window for a worker thread, keeping all window work in the
 * main thread. Show copies the picture under its lock; in the main thread it creates the window on
 * first use, updates the title and picture, and reports whether the window is open. Closing only
 * hides the window, after which Show returns false for good.
 */
#include "previewer.h"

#include "media/log/ff_logger.h"
#include "platform/bitmap.h"
#include "platform/main_thread.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

namespace zelvo {

class PreviewWindow : public QRasterWindow {
public:
    PreviewWindow()
    {
        setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }

    QImage picture;
    bool closedByUser = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, picture);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // The whole window acts as its title bar.
        if (e->button() == Qt::LeftButton)
            startSystemMove();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Close) {
            // A close hides the window instead of destroying it, so the pointer that TPreviewer
            // holds stays valid.
            closedByUser = true;
            hide();
            return true;
        }
        return QRasterWindow::event(e);
    }
};

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer()
{
    PreviewWindow* w = window_;
    window_ = nullptr;
    if (w)
        runInMainThread([w] { delete w; });
}

bool TPreviewer::Show(const TBitmap& bitmap, int, std::int64_t pts)
{
    if (closed_)
        return false;
    // Without a GUI application no window can be made, so previewing stops for good.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        closed_ = true;
        return false;
    }
    QImage copy;
    {
        std::lock_guard lock(bitmap.canvasLock);
        // Copied under the lock so the worker may redraw the bitmap once Show has its own picture.
        copy = bitmap.image.copy();
    }
    const QString caption = FormatDuration(pts);
    bool open = false;
    // Locals are captured by reference and open is read afterwards, so this relies on
    // runInMainThread finishing the call before it returns.
    runInMainThread([this, &copy, &caption, &open] {
        if (!window_) {
            window_ = new PreviewWindow;
            // Sized and centred for the first picture only.
            window_->resize(copy.size());
            if (QScreen* s = QGuiApplication::primaryScreen())
                window_->setPosition(s->availableGeometry().center() -
                                     QPoint(copy.width() / 2, copy.height() / 2));
            window_->show();
        }
        if (window_->closedByUser) {
            open = false;
            return;
        }
        window_->setTitle(caption);
        window_->picture = std::move(copy);
        window_->update();
        open = true;
    });
    closed_ = !open;
    return open;
}

void TPreviewer::CloseByUser()
{
    runInMainThread([this] {
        if (window_)
            window_->close();
    });
}

bool TPreviewer::IsVisible() const
{
    bool visible = false;
    runInMainThread([this, &visible] { visible = window_ && window_->isVisible(); });
    return visible;
}

} // namespace zelvo
