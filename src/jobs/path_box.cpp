#include "path_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace zelvo {
namespace {
constexpr int kTextMargin = 2; // what a line edit leaves on each side of its text
}

TPathBox::TPathBox(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setProperty("elidedOnPurpose", true);
    // Tab passes by: landing here would scroll the path to its end and hide its start.
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        setToolTip(text);
        update();
    });
}

QRect TPathBox::textArea() const
{
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QMargins m = textMargins();
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &opt, this)
        .adjusted(m.left() + kTextMargin, m.top(), -m.right() - kTextMargin, -m.bottom());
}

QString TPathBox::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

void TPathBox::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    if (hasFocus() || shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The frame and ground as the edit draws them, then the shortened text.
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const Qt::Alignment align = alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(textArea(), int(align | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

} // namespace zelvo
