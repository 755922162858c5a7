/*
 * A list delegate that leaves all drawing of a row to the catalog object and gives every row the
 * same height.
 */
#include "catalog_item_delegate.h"

#include "format_catalog_list.h"

namespace zelvo {

TCatalogItemDelegate::TCatalogItemDelegate(const TFormatCatalogList* catalog, QObject* parent)
    : QStyledItemDelegate(parent), catalog_(catalog)
{
}

void TCatalogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    // The catalog is not owned and must outlive the delegate. Only the row number is passed on.
    catalog_->lst1DrawItem(painter, option, index.row());
}

QSize TCatalogItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    // The width comes from the base class; the height is always kRowHeight.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                 TFormatCatalogList::kRowHeight);
}

} // namespace zelvo
