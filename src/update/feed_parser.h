#pragma once

#include "ad_info.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvo {

// The feed is a few hundred bytes; anything far larger is not our feed.
inline constexpr qint64 kMaxFeedBytes = 256 * 1024;

// What one feed document says.
struct TFeed {
    int Count = 0;          // the rows the feed announces
    QString Version;        // the "videoversion" text, trimmed
    double VersionNumber = 0;
    TAdRows Rows;           // row0 .. row(Count-1) that exist and carry a text, in index order
};

// Reads a feed: root "XMLPackage" whose child elements carry their data in attributes
// ("count"/"number", "videoversion"/"number", "row<i>"/"info" and "url"). Only the
// first child of a name counts. Returns nothing for a document that is too large,
// not well-formed, has a DTD, another root, or a missing or non-numeric count or version.
// Rows missing from the document or without a text are left out; an address that is
// not http or https is dropped, so it can never be opened.
std::optional<TFeed> parseFeed(const QByteArray& document);

// The feed's version is newer than the program's version text (" 3.300 " for 3.3.0.0):
// both read as decimal numbers. False when either is not a number.
bool isNewerVersion(const QString& feedVersion, const QString& programVersionText);

} // namespace zelvo
