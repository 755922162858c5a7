#pragma once

#include <QLineEdit>

namespace zelvo {

// A read-only box that shows a folder or file path. A path wider than the box is drawn
// with its middle elided, so both the start and the name stay visible, and the whole
// path is the tooltip; a click gives it the focus, and then it scrolls as any edit does
// (Tab passes it by). text() is always the whole path.
class TPathBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TPathBox(QWidget* parent = nullptr);

    // The text as drawn while the box has no focus.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textArea() const;
};

} // namespace zelvo
