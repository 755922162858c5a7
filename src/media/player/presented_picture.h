#pragma once

#include "media/player/draw_target.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <mutex>

namespace zelvo {

// What a drawing target shares between the play thread and the main thread: the last
// picture and where it goes, the drawing size and the event sink, under one lock.
class TPresentedPicture {
public:
    explicit TPresentedPicture(QSize size = QSize()) : size_(size) {}

    void Store(const QImage& image, const QRect& rect)
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        rect_ = rect;
    }
    void Clear() { Store(QImage(), QRect()); }
    QImage Image() const
    {
        std::lock_guard lock(mutex_);
        return image_;
    }
    QRect Rect() const
    {
        std::lock_guard lock(mutex_);
        return rect_;
    }
    QSize Size() const
    {
        std::lock_guard lock(mutex_);
        return size_;
    }
    // False when the size was already this one.
    bool SetSize(const QSize& size)
    {
        std::lock_guard lock(mutex_);
        if (size_ == size)
            return false;
        size_ = size;
        return true;
    }
    void SetSink(TPlayerDrawTarget::TEventSink sink)
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    // Calls the sink outside the lock: it may call back into the target.
    void Notify(TPlayerDrawTarget::TTargetEvent event) const
    {
        TPlayerDrawTarget::TEventSink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink)
            sink(event);
    }

private:
    mutable std::mutex mutex_; // guards everything below
    QImage image_;
    QRect rect_;
    QSize size_;
    TPlayerDrawTarget::TEventSink sink_;
};

} // namespace zelvo
