#include "feed_server.h"

#include <QTcpSocket>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

FeedServer::FeedServer()
{
    server_.listen(QHostAddress::LocalHost);
    port_ = server_.serverPort();
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

FeedServer::~FeedServer()
{
    closing_ = true;
    for (int fd : pourFds_)
        ::shutdown(fd, SHUT_RDWR); // wakes a thread blocked in send
    for (std::thread& t : pourers_)
        t.join();
    for (int fd : pourFds_)
        ::close(fd);
}

QUrl FeedServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/zelvo/zelvonet.xml").arg(port_));
}

void FeedServer::serve(QTcpSocket* socket)
{
    // Collect the request head; the client sends no body with a GET.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    requests.append(head);
    if (answer.mode == Mode::Stall)
        return;

    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n" +
                     "Content-Type: text/xml\r\n";
    // A chunked answer keeps the connection as servers normally do.
    if (answer.mode != Mode::EndlessChunked)
        out += "Connection: close\r\n";
    if (answer.mode == Mode::Truncate)
        out += "Content-Length: " + QByteArray::number(answer.body.size() * 2) + "\r\n";
    else if (answer.contentLength && answer.mode == Mode::Reply)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (answer.mode == Mode::EndlessChunked) {
        pour(socket, out + "Transfer-Encoding: chunked\r\n\r\n");
        emit answering();
        return;
    }
    if (answer.mode == Mode::Endless) {
        socket->write(out + "\r\n");
        const QByteArray chunk =
            answer.body.repeated(qMax<qsizetype>(1, 65536 / answer.body.size()));
        auto sent = std::make_shared<qint64>(0);
        const auto more = [socket, chunk, sent] {
            if (socket->state() == QAbstractSocket::ConnectedState &&
                socket->bytesToWrite() < chunk.size() && *sent < 16 * 1024 * 1024)
                *sent += socket->write(chunk);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    out += "\r\n" + answer.body;
    socket->write(out);
    socket->disconnectFromHost(); // after the pending bytes are written
}

// A real server is not held back by the client's event loop: a thread of its own writes
// the answer through its own copy of the socket, blocking only on the connection itself.
void FeedServer::pour(QTcpSocket* socket, const QByteArray& head)
{
    const int fd = ::dup(int(socket->socketDescriptor()));
    if (fd < 0)
        return;
    const QByteArray body = answer.body.repeated(qMax<qsizetype>(1, 65536 / answer.body.size()));
    const QByteArray chunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    pourFds_.push_back(fd);
    pourers_.emplace_back([this, fd, head, chunk] {
        auto send = [this, fd](const QByteArray& bytes) {
            for (qsizetype at = 0; at < bytes.size() && !closing_;) {
                const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at),
                                         MSG_NOSIGNAL);
                if (n > 0) {
                    at += n;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    // The descriptor is non-blocking (shared with the Qt socket): wait until
                    // the client takes more.
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                } else {
                    return false;
                }
            }
            return !closing_;
        };
        if (!send(head))
            return;
        for (qint64 sent = 0; sent < (qint64(1) << 30); sent += chunk.size()) {
            if (!send(chunk))
                return; // the client has gone
        }
    });
}
