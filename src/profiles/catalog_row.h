#pragma once

#include "item_info.h"

#include <QListWidgetItem>

namespace zelvo {

// A catalog list row; the row owns its TItemInfo, so the two live and die together.
class TCatalogRow : public QListWidgetItem {
public:
    static constexpr int RowType = QListWidgetItem::UserType + 1;

    TCatalogRow(const QString& text, const TItemInfo& info)
        : QListWidgetItem(text, nullptr, RowType), Info(info)
    {
    }

    TItemInfo Info;
};

} // namespace zelvo
