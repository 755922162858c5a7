#pragma once

#include "media/player/draw_target.h"
#include "media/player/presented_picture.h"

#include <QWidget>

namespace zelvo {

// A preview panel the player draws into: it shows the last presented picture at its
// place and reports resizes and repaints to the player. Clicking gives it the focus.
class TPlayerWidget : public QWidget, public TPlayerDrawTarget {
    Q_OBJECT
public:
    explicit TPlayerWidget(QWidget* parent = nullptr);

    QSize DrawSize() const override;
    void Present(const QImage& image, const QRect& rect) override;
    void SetEventSink(TEventSink sink) override;

    // Forgets the last picture: the panel shows its own background again.
    void Clear();
    QImage LastImage() const;
    QRect LastRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TPresentedPicture picture_;
};

} // namespace zelvo
