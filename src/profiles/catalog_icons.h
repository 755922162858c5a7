#pragma once

#include <QList>
#include <QPixmap>

namespace zelvo {

// The catalog's pictures, drawn in code: category icons of 20 x 20 pixels in three sets
// (one per category of the first block, six for the second block's categories and one
// per third-block category, from number 30 on) and the open/closed glyphs of 16 x 16
// pixels (0 = collapsed, 1 = expanded).
class TCatalogIcons {
public:
    static const QList<QPixmap>& imglistVideoConverter(); // 28 icons
    static const QList<QPixmap>& imglistipodConverter();  // 6 icons
    static const QList<QPixmap>& imglistModern();         // categories 30 and up
    static const QList<QPixmap>& ImageList2();            // 2 glyphs
};

} // namespace zelvo
