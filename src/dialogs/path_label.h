#pragma once

#include "platform/layout_rules.h"

#include <QLabel>

namespace zelvo {

// Shows a source path in a label: the dialogs' shortened form (first 44 characters, ".."
// and the extension) when the path is long, and when even that is wider than the label,
// the whole path with its middle elided so the file name stays in sight. The tooltip
// always holds the whole path.
inline void ShowPathInLabel(QLabel* label, const QString& path)
{
    const QString shown = shortenedPath(path);
    QString text = shown == path ? path : shown + QStringLiteral("  ");
    const int room = label->contentsRect().width();
    if (label->fontMetrics().horizontalAdvance(text.trimmed()) > room)
        text = label->fontMetrics().elidedText(path, Qt::ElideMiddle, room);
    label->setProperty("elidedOnPurpose", true);
    label->setText(text);
    label->setToolTip(path);
}

} // namespace zelvo
