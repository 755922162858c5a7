#pragma once

#include <QList>
#include <QString>

namespace zelvo {

struct TOptionLine {
    QString name; // lower-case
    QString value;
};

// Extra option lines: the text trimmed, line breaks normalised, every literal "<CRLF>" a
// line break; each line cut at its first "=" (no "=": empty value). Empty lines are left out.
QList<TOptionLine> SplitOptionLines(const QString& text);

} // namespace zelvo
