/*
 * The delegate paints each cell itself: a fill (white, the skin's odd-row tint, or the current-row
 * colour), a hand-drawn check box and tick in a checkable first cell, then the text. The source
 * cell is shared by splitSourceCell between the path, shortened by shownText, and the track
 * summary. helpEvent repeats that split and shortening to decide whether the tooltip needs the
 * whole path. editorEvent toggles the check mark only inside checkBoxRect, the same rectangle
 * paint draws, so what is seen and what is clickable stay in step.
 */
#include "job_list_delegate.h"

#include "job_item.h"
#include "track_plan.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>

namespace zelvo {
namespace {

// Fill of the current row, stronger while the list has focus.
const QColor kCurrentFocused(185, 204, 236);
const QColor kCurrentUnfocused(229, 236, 248);
// Outline of the current row, likewise chosen by focus.
const QColor kFrameFocused(122, 160, 218);
const QColor kFrameUnfocused(152, 181, 226);
// At 17 px a cell's check box is 13 by 13 (checkBoxRect keeps 2 px clear at the top and bottom),
// matching the tick's fixed points.
constexpr int kMinimumRowHeight = 17;
const QColor kSummaryText(112, 112, 112);
// Counted into every width sum below, so the summary never touches the path.
const QString kSummaryGap = QStringLiteral("  ");

// How a source cell of that width shares itself between the path and the track summary:
// the file name keeps its place, the summary takes what is left after it (shortened, at
// least to an ellipsis that points to the tooltip), the folders what remains.
struct TSourceCell {
    int pathWidth = 0;
    QString summary; // as drawn, with its leading gap
};

// Example: width 200, path needs 260, file name 80. They don't fit together, so the summary gets
// room 200 - min(260, 80) = 120, is elided to at most 120 px, and the path gets 200 minus what the
// summary takes. When both fit, the path gets exactly its own width.
TSourceCell splitSourceCell(const QFontMetrics& metrics, const QString& path,
                            const QString& summary, int width)
{
    if (summary.isEmpty())
        return {width, QString()};
    const QString whole = kSummaryGap + summary;
    const int pathNeeds = metrics.horizontalAdvance(path);
    if (pathNeeds + metrics.horizontalAdvance(whole) <= width)
        return {pathNeeds, whole};
    // With no slash, lastIndexOf gives -1, so the name is the whole path.
    const int nameNeeds =
        metrics.horizontalAdvance(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    const int room = std::max(width - std::min(pathNeeds, nameNeeds),
                              metrics.horizontalAdvance(kSummaryGap + QChar(0x2026)));
    const QString shown = metrics.elidedText(whole, Qt::ElideRight, room);
    return {width - metrics.horizontalAdvance(shown), shown};
}

} // namespace

TJobListDelegate::TJobListDelegate(std::function<int()> skinIndex, QObject* parent)
    : QStyledItemDelegate(parent), skinIndex_(std::move(skinIndex))
{
}

// Seven tints for skin indexes 0 to 6; any other index, the -1 included, gets a neutral grey.
QColor TJobListDelegate::oddRowTint(int skinIndex)
{
    static const QColor tints[] = {{226, 230, 246}, {236, 236, 236}, {248, 242, 224},
                                   {246, 230, 241}, {247, 225, 225}, {226, 247, 225},
                                   {225, 240, 247}};
    if (skinIndex < 0 || skinIndex >= int(std::size(tints)))
        return QColor(235, 235, 235);
    return tints[skinIndex];
}

QRect TJobListDelegate::checkBoxRect(const QRect& cell)
{
    // QRect built from two corner points includes both, so the box spans left+2 to left+14, 13 px
    // wide.
    return QRect(QPoint(cell.left() + 2, cell.top() + 2),
                 QPoint(cell.left() + 14, cell.bottom() - 2));
}

QRect TJobListDelegate::textRect(const QRect& cell, const QModelIndex& index)
{
    QRect r = cell.adjusted(3, 0, -3, 0);
    // A checkable first cell starts its text past the 16 px box area plus the same 3 px padding.
    if (index.column() == 0 && (index.flags() & Qt::ItemIsUserCheckable))
        r.setLeft(cell.left() + 16 + 3);
    return r;
}

QString TJobListDelegate::shownText(const QFontMetrics& metrics, const QModelIndex& index,
                                    int width)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    if (index.column() == 0) {
        // A source path gives up its folders before its file name: as much of the start as
        // fits, an ellipsis, then the name.
        const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
        const QString tail = QChar(0x2026) + text.mid(slash);
        if (slash > 0 && metrics.horizontalAdvance(tail) <= width) {
            qsizetype keep = slash;
            // Drops folder characters one at a time; keep may reach 0, leaving just the ellipsis,
            // slash and name.
            while (keep > 0 && metrics.horizontalAdvance(text.left(keep) + tail) > width)
                --keep;
            return text.left(keep) + tail;
        }
        // Even the ellipsis and name don't fit: only the name is kept, shortened in its middle.
        return metrics.elidedText(text.mid(slash + 1), Qt::ElideMiddle, width);
    }
    // The destination name keeps its end (the number and extension tell files apart).
    const Qt::TextElideMode mode = index.column() == 3 ? Qt::ElideMiddle : Qt::ElideRight;
    return metrics.elidedText(text, mode, width);
}

QString TJobListDelegate::trackSummary(const QAbstractItemView* view, const QModelIndex& index)
{
    // Only a QTreeWidget can map the index to its item and so to the job record.
    const auto* tree = qobject_cast<const QTreeWidget*>(view);
    if (!tree || index.column() != 0)
        return {};
    const TlvFilesRecord* job = jobRecord(tree->itemFromIndex(index));
    if (!job)
        return {};
    return TrackChoiceSummary({job->AudioTrack, job->KeepSubtitles, job->BurnSubtitles});
}

bool TJobListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // A tooltip the model sets itself wins; this one is built only when none is set.
    if (event->type() == QEvent::ToolTip && index.isValid() &&
        index.data(Qt::ToolTipRole).toString().isEmpty()) {
        const QString text = index.data(Qt::DisplayRole).toString();
        const QString summary = trackSummary(view, index);
        const QRect r = textRect(option.rect, index);
        // Uses the same split as paint, so the tooltip reports shortening exactly when the drawn
        // path is shortened.
        const int width = splitSourceCell(option.fontMetrics, text, summary, r.width()).pathWidth;
        QStringList tip;
        if (shownText(option.fontMetrics, index, width) != text)
            tip << text;
        if (!summary.isEmpty())
            tip << summary;
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip.join(QLatin1Char('\n')), view, option.rect);
            // Returning true stops the base delegate from showing a tooltip of its own.
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void TJobListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int row = index.row();
    // Needed to inset the last cell's fill and draw the frame's right edge.
    const int lastColumn = index.model()->columnCount(index.parent()) - 1;
    // Compares rows, not cells, so every cell of the current row is highlighted.
    const bool current =
        view && view->currentIndex().isValid() && view->currentIndex().row() == row;
    const bool focused = view && view->hasFocus();
    const QRect cell = option.rect;

    // Without a skin callback, -1 gives the neutral grey.
    QColor fill = row % 2 == 0 ? QColor(Qt::white) : oddRowTint(skinIndex_ ? skinIndex_() : -1);
    if (current)
        fill = focused ? kCurrentFocused : kCurrentUnfocused;
    QRect fillRect = cell;
    // The outer edges are inset one pixel, and the frame is drawn on fillRect, so it stays inside
    // the row.
    if (index.column() == 0)
        fillRect.setLeft(fillRect.left() + 1);
    if (index.column() == lastColumn)
        fillRect.setRight(fillRect.right() - 1);

    // Pen, brush and font changes below are undone by restore, so later painting is not affected.
    painter->save();
    painter->fillRect(fillRect, fill);

    const QRect textArea = textRect(cell, index);
    if (index.column() == 0 && (index.flags() & Qt::ItemIsUserCheckable)) {
        painter->setPen(QPen(Qt::black, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(checkBoxRect(cell));
        // Only Qt::Checked draws the tick; any other state leaves an empty box.
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
            const int l = cell.left(), t = cell.top();
            const QPoint tick[] = {{l + 4, t + 6}, {l + 6, t + 11}, {l + 11, t + 5}};
            painter->drawPolyline(tick, 3);
        }
    }

    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() && textArea.width() > 0) {
        // Alignment comes from the column header; without one, text is left-aligned.
        const QVariant align =
            index.model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
        const Qt::Alignment horizontal =
            align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask
                            : Qt::Alignment(Qt::AlignLeft);
        painter->setFont(option.font);
        painter->setPen(Qt::black);
        const TSourceCell split =
            splitSourceCell(option.fontMetrics, text, trackSummary(view, index), textArea.width());
        QRect pathArea = textArea;
        pathArea.setWidth(split.pathWidth);
        const QString path = shownText(option.fontMetrics, index, split.pathWidth);
        painter->drawText(pathArea, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), path);
        if (!split.summary.isEmpty()) {
            QRect summaryArea = textArea;
            // The summary starts after the width of the shortened path as drawn, not after
            // pathWidth.
            summaryArea.setLeft(textArea.left() + option.fontMetrics.horizontalAdvance(path));
            painter->setPen(kSummaryText);
            painter->drawText(summaryArea,
                              int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                              split.summary);
        }
    }

    // Top and bottom lines on every cell, the side lines only at the row's ends, so the row reads
    // as one outlined bar.
    if (current) {
        painter->setPen(QPen(focused ? kFrameFocused : kFrameUnfocused, 1));
        painter->drawLine(fillRect.topLeft(), fillRect.topRight());
        painter->drawLine(fillRect.bottomLeft(), fillRect.bottomRight());
        if (index.column() == 0)
            painter->drawLine(fillRect.topLeft(), fillRect.bottomLeft());
        if (index.column() == lastColumn)
            painter->drawLine(fillRect.topRight(), fillRect.bottomRight());
    }
    painter->restore();
}

QSize TJobListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Keeps rows tall enough for the check box and tick.
    size.setHeight(std::max(size.height(), kMinimumRowHeight));
    return size;
}

bool TJobListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left-button event inside the box of a checkable first cell is handled here; all
        // others go on to the view.
        const bool inBox = index.column() == 0 && (index.flags() & Qt::ItemIsUserCheckable) &&
                           mouse->button() == Qt::LeftButton &&
                           checkBoxRect(option.rect).contains(mouse->position().toPoint());
        if (!inBox)
            return false;
        // Returning false lets the view handle the press as a normal row click.
        if (event->type() == QEvent::MouseButtonPress)
            return false; // the press still selects the row
        if (event->type() == QEvent::MouseButtonRelease) {
            const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            // The toggle happens on release only, once per click.
            model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        // Consuming the release and the double click keeps them from reaching the view's row
        // handling.
        return true; // a double click on the box is not a double click on the row
    }
    default: return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

} // namespace zelvo
