#pragma once

#include <QList>

class QComboBox;
class QGroupBox;
class QLabel;

namespace zelvo {

struct TParameterRow {
    QLabel* caption = nullptr;
    QComboBox* box = nullptr;
};

// Places the rows of a parameter group: the captions in one column as wide as the widest
// caption needs with the font in force, each box from there to the group's inner edge, so
// a longer caption or a wider font never cuts a text.
void LayOutParameterRows(QGroupBox* group, const QList<TParameterRow>& rows, int top = 20,
                         int step = 24, int height = 21);

} // namespace zelvo
