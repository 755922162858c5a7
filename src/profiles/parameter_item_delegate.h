#pragma once

#include <QStyledItemDelegate>

namespace zelvo {

// Paints the rows of a parameter box's list: the highlighted row filled and outlined
// in blue with black text, every other row white; one line of text, vertically
// centred, 3 pixels in from both sides, cut with an ellipsis when too long.
class TParameterItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace zelvo
