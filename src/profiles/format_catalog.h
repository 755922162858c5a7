#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace zelvo {

// One category of the catalog as shipped: its number, header text and entry texts
// (entry index = position in the list).
struct TCatalogCategory {
    int block = 0; // 0 = first block, 1 = second block, 2 = the current devices' block
    int number = 0;
    QString header;
    QStringList entries;
};

// The fixed catalog: the first block's 28 categories, then the second block's 6,
// which reuse the numbers 0 to 5, then the third block's, numbered from 30 up.
const QList<TCatalogCategory>& catalogCategories();

// Entry texts by category number and entry index; an empty text is a free slot.
class TFormatTable {
public:
    static constexpr int kSize = 51;

    void clear();
    // Writes every category of the catalog in order, so the second block replaces
    // the first block's entries of the numbers it reuses.
    void fill();
    void set(int category, int slot, const QString& text);
    QString text(int category, int slot) const;

    // The code that a chosen entry text stands for: the first slot, in category and
    // slot order, holding that text; -1 when none does.
    int codeOf(const QString& text) const;
    // Every code with a text, in category and slot order.
    QList<int> codes() const;

private:
    std::array<std::array<QString, kSize>, kSize> texts_;
};

} // namespace zelvo
