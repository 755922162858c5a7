#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace zelvo {

// Draws the rows of the file list entirely: alternating skin tints, the current row's
// highlight and frame, a hand-drawn check box, and one-line texts with an ellipsis: a
// source path loses its folders before its file name, a destination name its middle,
// other texts their end.
// A shortened cell shows its whole text as a tooltip. After the source's file name comes
// the job's track choice (TrackChoiceSummary) in a muted colour, also in the tooltip.
class TJobListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // skinIndex gives the built-in skin in force (0..6), anything else for none.
    TJobListDelegate(std::function<int()> skinIndex, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The tint of odd rows for a skin index.
    static QColor oddRowTint(int skinIndex);
    // The check box of a row whose first cell is cell (what a click toggles).
    static QRect checkBoxRect(const QRect& cell);
    // The rectangle a cell's text is drawn in.
    static QRect textRect(const QRect& cell, const QModelIndex& index);
    // The text of the cell as drawn in a rectangle of that width.
    static QString shownText(const QFontMetrics& metrics, const QModelIndex& index, int width);
    // The track choice of the row's job shown in its source cell; empty for the defaults
    // and in other cells.
    static QString trackSummary(const QAbstractItemView* view, const QModelIndex& index);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    std::function<int()> skinIndex_;
};

} // namespace zelvo
