#include "feed_download.h"

#include "feed_parser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zelvo {

TFeedDownload::TFeedDownload(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), maxBytes_(kMaxFeedBytes)
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { giveUp(QStringLiteral("no answer within %1 ms").arg(timeoutMs_)); });
}

TFeedDownload::~TFeedDownload()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void TFeedDownload::start(const QUrl& url)
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    error_.clear();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    request.setRawHeader("Accept", "text/html, */*");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    reply_ = network_->get(request);
    // The body is taken out of the reply as it arrives and the request is dropped as soon
    // as it passes the limit, so a huge or endless answer costs no memory. The network
    // thread must also stop receiving at the limit: left unbounded, it queues an endless
    // answer (chunked, no length) faster than this thread is told about it.
    reply_->setReadBufferSize(maxBytes_ + 1);
    body_.clear();
    const auto take = [this] {
        if (!reply_)
            return;
        const bool announcedTooLarge =
            reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes_;
        if (!announcedTooLarge)
            body_ += reply_->readAll();
        if (announcedTooLarge || body_.size() > maxBytes_)
            giveUp(QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes_));
    };
    connect(reply_, &QNetworkReply::metaDataChanged, this, take);
    connect(reply_, &QNetworkReply::readyRead, this, take);
    connect(reply_, &QNetworkReply::finished, this, &TFeedDownload::replyFinished);
    deadline_.start(timeoutMs_);
}

void TFeedDownload::giveUp(const QString& reason)
{
    if (!reply_ || !error_.isEmpty())
        return;
    error_ = reason;
    reply_->abort(); // reports through replyFinished
}

void TFeedDownload::replyFinished()
{
    QNetworkReply* reply = reply_;
    if (!reply || sender() != reply)
        return;
    reply_ = nullptr;
    deadline_.stop();
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error_.isEmpty() && reply->error() != QNetworkReply::NoError)
        error_ = reply->errorString();
    if (error_.isEmpty() && (status < 200 || status > 299))
        error_ = QStringLiteral("HTTP status %1").arg(status);
    QByteArray body;
    if (error_.isEmpty()) {
        body = body_ + reply->readAll();
        if (body.size() > maxBytes_) {
            error_ = QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes_);
            body.clear();
        }
    }
    body_.clear();
    emit finished(error_.isEmpty(), body);
}

} // namespace zelvo
