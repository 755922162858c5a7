#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

// A tiny HTTP server on 127.0.0.1 that answers every request the same configured way.
class FeedServer : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Reply,    // status line, headers, the whole body, then close
        Truncate, // announces twice the body's length, sends the body, then closes
        Stall,    // reads the request and never answers
        Endless,  // the body's bytes again and again, no length, never closing (up to 16 MiB)
    };
    struct Answer {
        Mode mode = Mode::Reply;
        int status = 200;
        QByteArray body;
        bool contentLength = true; // without it, the end of the body is the close
    };

    FeedServer();
    // The feed's address on this server.
    QUrl url() const;
    // Stops listening, so a request to url() is refused.
    void shutDown() { server_.close(); }

    Answer answer;
    QList<QByteArray> requests; // each request's head as received

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    quint16 port_ = 0;
};
