/*
 * Parses the update feed with a streaming XML reader, refusing any DTD and any root other than
 * XMLPackage, and keeps the attributes of the first child element of each name. From those it
 * reads the announced row count and the version, then gathers the rowN elements whose index is
 * below the count and which carry an info text, ordered by index. isNewerVersion compares two
 * version texts as decimal numbers through the same numeric reader.
 */
#include "feed_parser.h"

#include <QHash>
#include <QMap>
#include <QUrl>
#include <QXmlStreamReader>

#include <cmath>

namespace zelvo {
namespace {

std::optional<double> toNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok); // C locale: "." is the separator
    // Infinity and NaN are refused as well, so no version can compare as larger than everything or
    // as unordered.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString webAddress(const QString& text)
{
    // StrictMode makes malformed text fail isValid rather than being repaired; the trimmed input
    // is returned, not the URL's re-encoded form.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return text.trimmed();
}

// "row" followed by an index in plain decimal (no sign, no leading zeros).
int rowIndex(const QString& name)
{
    static const QString prefix = QStringLiteral("row");
    if (!name.startsWith(prefix) || name.size() == prefix.size())
        return -1;
    const QString digits = name.mid(prefix.size());
    bool ok = false;
    const int i = digits.toInt(&ok);
    // The round trip through QString::number rejects "row01", "row+1" and "row 1"; only the plain
    // spelling passes, so "row12" gives 12.
    return ok && i >= 0 && QString::number(i) == digits ? i : -1;
}

} // namespace

std::optional<TFeed> parseFeed(const QByteArray& document)
{
    if (document.size() > kMaxFeedBytes)
        return std::nullopt;

    // Attributes of the first child element of each name under the root.
    QHash<QString, QXmlStreamAttributes> children;
    QXmlStreamReader xml(document);
    int depth = 0;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        // Refused as soon as it is seen, before any entity could be declared or expanded.
        case QXmlStreamReader::DTD:
            return std::nullopt; // no entity declarations, no external references
        case QXmlStreamReader::StartElement:
            // Only depths 1 and 2 are read; deeper elements just move the counter so that their
            // end tags balance it.
            if (++depth == 1) {
                if (xml.name() != QLatin1String("XMLPackage"))
                    return std::nullopt;
                rootSeen = true;
            } else if (depth == 2) {
                const QString name = xml.name().toString();
                if (!children.contains(name))
                    children.insert(name, xml.attributes());
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // hasError covers both malformed XML and a document that ends early; an empty document never
    // sets rootSeen.
    if (xml.hasError() || !rootSeen)
        return std::nullopt;

    const auto attribute = [&](const QString& element, const char* name) -> std::optional<QString> {
        const auto it = children.constFind(element);
        if (it == children.constEnd() || !it->hasAttribute(QLatin1String(name)))
            return std::nullopt;
        return it->value(QLatin1String(name)).toString();
    };

    TFeed feed;
    const auto count = attribute(QStringLiteral("count"), "number");
    const auto version = attribute(QStringLiteral("videoversion"), "number");
    if (!count || !version)
        return std::nullopt;
    bool ok = false;
    // A zero or negative count is accepted, and then no row index passes the i < Count test below,
    // leaving Rows empty.
    feed.Count = count->trimmed().toInt(&ok);
    const auto number = toNumber(*version);
    if (!ok || !number)
        return std::nullopt;
    feed.Version = version->trimmed();
    feed.VersionNumber = *number;

    // Walk the rows that exist rather than the announced count, which may be anything.
    QMap<int, TAdInfo> rows;
    // QHash order is arbitrary, so rows pass through a QMap keyed by index; with count 3 and only
    // row2 and row0 present, Rows holds row0 then row2, with no entry for row1.
    for (auto it = children.constBegin(); it != children.constEnd(); ++it) {
        const int i = rowIndex(it.key());
        if (i < 0 || i >= feed.Count || !it->hasAttribute(QLatin1String("info")))
            continue;
        rows.insert(i, {it->value(QLatin1String("info")).toString(),
                        webAddress(it->value(QLatin1String("url")).toString())});
    }
    feed.Rows = rows.values();
    return feed;
}

bool isNewerVersion(const QString& feedVersion, const QString& programVersionText)
{
    const auto feed = toNumber(feedVersion);
    const auto own = toNumber(programVersionText);
    // With feed "3.31" and program " 3.300 ", 3.31 > 3.3 gives true; equal versions give false.
    return feed && own && *feed > *own;
}

} // namespace zelvo
