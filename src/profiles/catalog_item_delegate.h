#pragma once

#include <QStyledItemDelegate>

namespace zelvo {

class TFormatCatalogList;

// Hands the painting of each catalog row to the catalog's lst1DrawItem; rows are
// 20 pixels high.
class TCatalogItemDelegate : public QStyledItemDelegate {
public:
    TCatalogItemDelegate(const TFormatCatalogList* catalog, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const TFormatCatalogList* catalog_;
};

} // namespace zelvo
