/*
 * Serves the related-products menu from a fixed table of display names and page names, looked up
 * by index. An index outside the table gives an empty string from both lookups. Addresses are
 * built on one site root, with the calling program's name added as a query item.
 */
#include "related_software.h"

#include <QUrl>
#include <QUrlQuery>

#include <iterator>

namespace zelvo {
namespace {

struct Product {
    const char* name;
    const char* page;
};

constexpr Product kProducts[] = {
    {"Zelvo DVD Ripper", "dvd-ripper"},
    {"Zelvo DVD Creator", "dvd-creator"},
    {"Zelvo Audio Converter", "audio-converter"},
    {"Zelvo iPod Video Converter", "ipod-video-converter"},
    {"Zelvo iPhone Video Converter", "iphone-video-converter"},
    {"Zelvo PSP Video Converter", "psp-video-converter"},
    {"Zelvo 3GP Video Converter", "3gp-video-converter"},
    {"Zelvo FLV Converter", "flv-converter"},
    {"Zelvo Video Joiner", "video-joiner"},
    {"Zelvo Video Splitter", "video-splitter"},
};

const QString kSite = QStringLiteral("https://zelvo.app/");

} // namespace

int RelatedSoftwareCount()
{
    return int(std::size(kProducts));
}

QString RelatedSoftwareName(int index)
{
    if (index < 0 || index >= RelatedSoftwareCount())
        return QString();
    return QString::fromLatin1(kProducts[index].name);
}

QString RelatedSoftwareAddress(int index, const QString& programName)
{
    if (index < 0 || index >= RelatedSoftwareCount())
        return QString();
    // For program name "A B" this is the root, the page name, ".htm" and "?from=A%20B", with the
    // name percent-encoded by FullyEncoded.
    QUrl url(kSite + QString::fromLatin1(kProducts[index].page) + QStringLiteral(".htm"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), programName);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString SupportAddress()
{
    // The bare site root, trailing slash included, which the product addresses also start with.
    return kSite;
}

} // namespace zelvo
