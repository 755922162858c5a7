#pragma once

#include "ad_info.h"

#include <QObject>
#include <QString>
#include <QUrl>

namespace zelvo {

class TFeedDownload;
struct TFeed;

// The check run when the main window is first shown: fetch the feed, offer the upgrade
// when the feed names a newer version, and fill the news rows. Nothing here blocks: the
// answer arrives through the event loop, then finished() is emitted. Without the feed
// the last good copy on disk is read, and without that the built-in rows are used.
class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    enum class Source { None, Network, DiskCopy, BuiltIn };

    static constexpr const char* kFeedUrl = "https://zelvo.app/zelvo/zelvonet.xml";
    static constexpr const char* kDownloadCopy = "zelvonet.xml"; // the latest download
    static constexpr const char* kFeedCopy = "zelvo.xml";        // the latest feed that read well

    // programName and versionText as the window shows them (versionText " 3.300 " for
    // 3.3.0.0); updateUrl is opened when the user accepts the upgrade.
    TUpdateCheck(const QString& programName, const QString& versionText, const QString& updateUrl,
                 QObject* parent = nullptr);
    ~TUpdateCheck() override;

    // The address new checks start with; none until the program sets one, so a window
    // made by a test never reaches the network. With no address the check goes straight
    // to the copy on disk or the built-in rows.
    static void setDefaultFeedUrl(const QUrl& url);
    static QUrl defaultFeedUrl();

    void setFeedUrl(const QUrl& url) { feedUrl_ = url; }
    // Folder of the two local copies; cacheFolder() unless set.
    void setFolder(const QString& folder) { folder_ = folder; }
    void setTimeoutMs(int ms);

    // Clears ClosingForUpgrade and the rows, and starts the download.
    void start();
    bool isFinished() const { return finished_; }

    const TAdRows& AdRows() const { return rows_; }
    const QString& FeedVersion() const { return feedVersion_; }
    bool ClosingForUpgrade() const { return closingForUpgrade_; }
    Source source() const { return source_; }

signals:
    // The user accepted the upgrade and its address has been opened: close the main
    // window without asking whether to exit.
    void closeForUpgrade();
    // AdRows, FeedVersion and source() are final.
    void finished();

private:
    void downloaded(bool ok, const QByteArray& body);
    void use(const TFeed& feed, Source source);
    void offerUpgrade();
    QString copyPath(const char* name) const;

    QString programName_;
    QString versionText_;
    QString updateUrl_;
    QUrl feedUrl_;
    QString folder_;
    TFeedDownload* download_;

    TAdRows rows_;
    QString feedVersion_;
    bool closingForUpgrade_ = false;
    bool finished_ = false;
    Source source_ = Source::None;
};

} // namespace zelvo
