/*
 * Runs one update check. start() resets the results and asks TFeedDownload for the feed, and
 * downloaded() receives the outcome. A download that parses is saved both raw and as the last good
 * copy, and its rows are used; otherwise the last good copy on disk is read, and failing that the
 * built-in rows. Only a feed from the network can lead to the upgrade question, and finished() is
 * emitted afterwards only if the object still exists. The default feed address is one static
 * shared by every instance.
 */
#include "update_check.h"

#include "feed_download.h"
#include "feed_parser.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace zelvo {
namespace {

// Replaces the file whole or not at all, so a reader never sees half a copy.
void writeCopy(const QString& path, const QByteArray& data)
{
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return; // a copy for runs without a network; nothing to tell the user
    QSaveFile file(path);
    // A short write leaves the QSaveFile uncommitted, so its destructor discards the temporary
    // file and the old copy stays in place.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
        file.commit();
}

std::optional<TFeed> readCopy(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the limit lets parseFeed see that the file is oversize and refuse it,
    // rather than parse a truncated prefix.
    return parseFeed(file.read(kMaxFeedBytes + 1));
}

QUrl& defaultFeed()
{
    // Empty until setDefaultFeedUrl is called. Each TUpdateCheck copies it in its constructor, so
    // a later change only reaches checks made afterwards.
    static QUrl url;
    return url;
}

} // namespace

void TUpdateCheck::setDefaultFeedUrl(const QUrl& url)
{
    defaultFeed() = url;
}

QUrl TUpdateCheck::defaultFeedUrl()
{
    return defaultFeed();
}

TUpdateCheck::TUpdateCheck(const QString& programName, const QString& versionText,
                           const QString& updateUrl, QObject* parent)
    : QObject(parent), programName_(programName), versionText_(versionText), updateUrl_(updateUrl),
      feedUrl_(defaultFeedUrl()), download_(new TFeedDownload(this))
{
    connect(download_, &TFeedDownload::finished, this, &TUpdateCheck::downloaded);
}

TUpdateCheck::~TUpdateCheck() = default;

void TUpdateCheck::setTimeoutMs(int ms)
{
    download_->setTimeoutMs(ms);
}

QString TUpdateCheck::copyPath(const char* name) const
{
    QString folder = folder_.isEmpty() ? cacheFolder() : folder_;
    // With folder_ "/tmp/c" and kFeedCopy the path is "/tmp/c/zelvo.xml"; a folder that already
    // ends in a slash does not get a second one.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(name);
}

void TUpdateCheck::start()
{
    closingForUpgrade_ = false;
    finished_ = false;
    rows_.clear();
    feedVersion_.clear();
    source_ = Source::None;
    if (feedUrl_.isEmpty()) {
        // Answered later all the same, as a download would be.
        QMetaObject::invokeMethod(
            this, [this] { downloaded(false, {}); }, Qt::QueuedConnection);
        return;
    }
    // Any request still running in download_ is dropped by TFeedDownload::start without a report.
    download_->start(feedUrl_);
}

void TUpdateCheck::downloaded(bool ok, const QByteArray& body)
{
    std::optional<TFeed> feed;
    if (ok) {
        // The raw download is kept even when it does not parse.
        writeCopy(copyPath(kDownloadCopy), body);
        feed = parseFeed(body);
    }
    if (feed) {
        // Only a feed that reads well replaces the fallback copy.
        writeCopy(copyPath(kFeedCopy), body);
        use(*feed, Source::Network);
    } else if (const auto copy = readCopy(copyPath(kFeedCopy))) {
        use(*copy, Source::DiskCopy);
    } else {
        rows_ = builtInAdRows();
        source_ = Source::BuiltIn;
    }

    // QPointer becomes null if the object is deleted during the prompt's event loop, and then no
    // member may be touched.
    const QPointer<TUpdateCheck> self(this);
    if (source_ == Source::Network && isNewerVersion(feedVersion_, versionText_))
        offerUpgrade(); // a modal question: this object may be gone afterwards
    if (!self)
        return;
    finished_ = true;
    emit finished();
}

void TUpdateCheck::use(const TFeed& feed, Source source)
{
    feedVersion_ = feed.Version;
    rows_ = feed.Rows;
    source_ = source;
}

void TUpdateCheck::offerUpgrade()
{
    PromptRequest question;
    question.text = QStringLiteral("Do you want to upgrade to ") + programName_ +
                    QStringLiteral(" ") + feedVersion_ + QStringLiteral(" now?");
    question.caption = QStringLiteral("Warning - New Version Available for Download.");
    question.icon = PromptIcon::Question;
    question.buttons = PromptButton::Yes | PromptButton::No;
    const QPointer<TUpdateCheck> self(this);
    const int answer = prompts().ask(question);
    // The answer is looked at only after confirming that the object outlived the prompt.
    if (!self || answer != PromptButton::Yes)
        return;
    shell().openAddress(updateUrl_);
    // Set before the signal, so a slot reacting to closeForUpgrade already sees
    // ClosingForUpgrade() as true.
    closingForUpgrade_ = true;
    emit closeForUpgrade();
}

} // namespace zelvo
