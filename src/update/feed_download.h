#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;


namespace zelvo {

// One GET of the feed into memory, never blocking the caller: the answer comes back
// through finished(). The request gives up after the time-out, and as soon as the body
// grows past the size limit.
class TFeedDownload : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 15000;

    explicit TFeedDownload(QObject* parent = nullptr);
    ~TFeedDownload() override;

    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }

    // Starts a request; one that is still running is dropped without a report.
    void start(const QUrl& url);
    bool isRunning() const { return reply_ != nullptr; }
    // Why the last request failed (empty after a success).
    QString errorText() const { return error_; }

signals:
    // ok: a 2xx answer arrived complete and within the limit; body is empty otherwise.
    void finished(bool ok, const QByteArray& body);

private:
    void giveUp(const QString& reason);
    void replyFinished();

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    int timeoutMs_ = kDefaultTimeoutMs;
    qint64 maxBytes_;
    QString error_;
    QByteArray body_; // what has arrived so far
};

} // namespace zelvo
