/*
 * Paints parameter list rows itself instead of leaving them to the style. The painter state is
 * saved and restored around the pen, brush and font changes.
 */
#include "parameter_item_delegate.h"

#include <QPainter>

namespace zelvo {

void TParameterItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QRect r = option.rect;
    painter->save();
    painter->fillRect(r, Qt::white);
    // Focus alone also counts as highlighted, so a focused but unselected row is painted the same
    // as the selected one.
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        painter->fillRect(r.adjusted(2, 2, -2, -2), QColor(185, 205, 236));
        painter->setPen(QColor(122, 159, 218));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r.adjusted(1, 1, -2, -2));
    }
    painter->setPen(Qt::black);
    painter->setFont(option.font);
    // The 3-pixel inset is also the width passed to elidedText, so the ellipsis always falls
    // inside the drawn area.
    const QRect textRect = r.adjusted(3, 0, -3, 0);
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

} // namespace zelvo
