/*
 * Lays out caption/box rows in two passes: the first finds the widest caption's size hint, and the
 * second places each row at y = top + n × step with the given height.
 */
#include "parameter_rows.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>

namespace zelvo {
namespace {
constexpr int kMargin = 8; // between the group's frame and its controls
constexpr int kGap = 6;    // between a caption and its box
} // namespace

void LayOutParameterRows(QGroupBox* group, const QList<TParameterRow>& rows, int top, int step,
                         int height)
{
    int captionWidth = 0;
    for (const TParameterRow& r : rows)
        captionWidth = std::max(captionWidth, r.caption->sizeHint().width());
    const int boxLeft = kMargin + captionWidth + kGap;
    // Example: a 300-wide group with an 80-wide caption column puts every box at x 94 with width
    // 198.
    const int boxWidth = group->width() - kMargin - boxLeft;
    int y = top;
    for (const TParameterRow& r : rows) {
        r.caption->setGeometry(kMargin, y, captionWidth, height);
        r.box->setGeometry(boxLeft, y, boxWidth, height);
        y += step;
    }
}

} // namespace zelvo
