#pragma once

#include "media/player/draw_target.h"
#include "media/player/presented_picture.h"

#include <QRasterWindow>

#include <atomic>

namespace zelvo {

// The player's own top-level window, used when no drawing target is given. Lives in
// the main thread; Present only stores the picture and schedules a repaint.
class TPlayerWindow : public QRasterWindow, public TPlayerDrawTarget {
    Q_OBJECT
public:
    TPlayerWindow();

    QSize DrawSize() const override;
    void Present(const QImage& image, const QRect& rect) override;
    void SetVideoSize(const QSize& size) override;
    void SetEventSink(TEventSink sink) override;

    // What was presented last (for tests and repaints).
    QImage LastImage() const;
    QRect LastRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    TPresentedPicture picture_;
    std::atomic<bool> videoSized_{false}; // set from the video thread
};

} // namespace zelvo
