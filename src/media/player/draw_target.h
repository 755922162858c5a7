#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>

namespace zelvo {

// Where the player draws: the preview panel of a window, or the player's own window.
// Every function may be called from any thread; present must not block on the main
// thread (the play thread calls it while the main thread may wait for that thread).
class TPlayerDrawTarget {
public:
    enum TTargetEvent { teResized, teExposed, teClosed };
    using TEventSink = std::function<void(TTargetEvent)>;

    virtual ~TPlayerDrawTarget() = default;
    // The drawing area in pixels.
    virtual QSize DrawSize() const = 0;
    // Shows image at rect; the area outside rect keeps what it showed.
    virtual void Present(const QImage& image, const QRect& rect) = 0;
    // Asks for a drawing area of this size (only the player's own window follows it).
    virtual void SetVideoSize(const QSize&) {}
    // Resize, paint and close notices go to sink (empty: none); called from the main thread.
    virtual void SetEventSink(TEventSink sink) = 0;
};

} // namespace zelvo
