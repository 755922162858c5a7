/*
 * Splits free-form extra option text into name/value pairs. Line endings and literal "<CRLF>"
 * markers become newlines and blank lines drop out.
 */
#include "ext_options.h"

#include <QStringList>

namespace zelvo {

QList<TOptionLine> SplitOptionLines(const QString& text)
{
    QString t = text.trimmed();
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QStringLiteral("<CRLF>"), QStringLiteral("\n"));
    QList<TOptionLine> lines;
    for (const QString& line : t.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        TOptionLine l;
        // Names are trimmed and lower-cased while values keep their spaces, so " B = 2M" gives
        // name "b" and value " 2M".
        l.name = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
        l.value = eq < 0 ? QString() : line.mid(eq + 1);
        lines.append(l);
    }
    return lines;
}

} // namespace zelvo
