/*
 * Parses arbitrary bytes as an update feed and, only when the parser accepts them, checks what a
 * parsed feed promises. The document fits the size limit, the version number is finite and the
 * version text carries no surrounding blanks. The rows do not outnumber the announced count, and a
 * negative count allows none. Every non-empty row link must be an http or https address with a
 * host and no blanks or control characters.
 */
#include "fuzz_entries.h"
#include "fuzz_support.h"

#include "update/feed_parser.h"

#include <QUrl>

#include <algorithm>

#include <cmath>

namespace zelvo::fuzz {

int FeedEntry(const std::uint8_t* data, std::size_t size)
{
    const QByteArray document(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TFeed> feed = parseFeed(document);
    if (!feed)
        return 0;
    FUZZ_CHECK(document.size() <= kMaxFeedBytes);
    FUZZ_CHECK(std::isfinite(feed->VersionNumber));
    FUZZ_CHECK(feed->Version == feed->Version.trimmed());
    // Only rows below the announced count, each at most once.
    FUZZ_CHECK(feed->Rows.size() <= std::max(feed->Count, 0));
    for (const TAdInfo& row : feed->Rows) {
        if (row.Url.isEmpty())
            continue;
        // The link filter lets through nothing but a web address with a host.
        const QUrl url(row.Url, QUrl::StrictMode);
        FUZZ_CHECK(url.isValid());
        FUZZ_CHECK(!url.host().isEmpty());
        const QString scheme = url.scheme().toLower();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        // The scheme was lower-cased, so the prefix is matched case-insensitively; this ties the
        // raw link text, not just the parsed QUrl, to that scheme.
        FUZZ_CHECK(row.Url.startsWith(scheme + QLatin1String("://"), Qt::CaseInsensitive));
        for (const QChar c : row.Url)
            FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() != 0x7f);
    }
    // The result is discarded; the call only runs the version comparison on fuzzed version text.
    isNewerVersion(feed->Version, QStringLiteral(" 3.300 "));
    return 0;
}

} // namespace zelvo::fuzz
