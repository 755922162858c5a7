#pragma once

#include <QList>
#include <QString>

namespace zelvo {

// One news row of the update feed: a short text and the page it links to.
struct TAdInfo {
    QString Info;
    QString Url; // empty unless an http or https address

    bool operator==(const TAdInfo&) const = default;
};

using TAdRows = QList<TAdInfo>;

// The rows shown when neither the feed nor an earlier copy of it can be read.
TAdRows builtInAdRows();

} // namespace zelvo
