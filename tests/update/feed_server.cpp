#include "feed_server.h"

#include <QTcpSocket>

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
                     "Content-Type: text/xml\r\nConnection: close\r\n";
    if (answer.mode == Mode::Truncate)
        out += "Content-Length: " + QByteArray::number(answer.body.size() * 2) + "\r\n";
    else if (answer.contentLength && answer.mode == Mode::Reply)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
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
