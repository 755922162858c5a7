#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 that answers every request the same configured way.
class FeedServer : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Reply,    // status line, headers, the whole body, then close
        Truncate, // announces twice the body's length, sends the body, then closes
        Stall,    // reads the request and never answers
        Endless,  // the body's bytes again and again, no length, never closing (up to 16 MiB)
        // Chunks of the body's bytes without a last chunk on a kept-alive connection,
        // written by a thread of their own as fast as the client takes them (up to 1 GiB).
        EndlessChunked,
    };
    struct Answer {
        Mode mode = Mode::Reply;
        int status = 200;
        QByteArray body;
        bool contentLength = true; // without it, the end of the body is the close
    };

    FeedServer();
    ~FeedServer() override;
    // The feed's address on this server.
    QUrl url() const;
    // Stops listening, so a request to url() is refused.
    void shutDown() { server_.close(); }

    Answer answer;
    QList<QByteArray> requests; // each request's head as received

signals:
    // The answer to a request has begun (for an endless chunked one, its thread runs).
    void answering();

private:
    void serve(QTcpSocket* socket);
    void pour(QTcpSocket* socket, const QByteArray& head);

    QTcpServer server_;
    quint16 port_ = 0;
    std::atomic<bool> closing_{false};
    std::vector<int> pourFds_; // own copies of the sockets the threads write to
    std::vector<std::thread> pourers_;
};
