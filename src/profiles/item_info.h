#pragma once

#include <QString>

#include <cstdint>

namespace zelvo {

// One row of a catalog list: a category header or a format entry.
struct TItemInfo {
    bool IsEntry = false;
    bool IsCategory = false;
    QString CategoryName;
    bool Collapsed = false;
    int32_t Code = 0; // category rows: the category number; entry rows: the format code
};

} // namespace zelvo
