#pragma once

// Names that the libraries would read as protocols, and files that are not regular, for
// every component that opens a file the user named. Each name must open the local file
// of exactly that name, or fail because no such file exists; the other files must be
// refused at once with their reason.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace zelvo::test {

struct TLocalNameCase {
    QString name; // as given; relative names are relative to the folder
    bool opens;   // true: the video copy of exactly this name opens; false: no such file
};

struct TSpecialFileCase {
    QString name;
    QString reason; // after "<name>: "
};

// Builds the files in a folder and makes it the current folder while it lives. Every
// file of a protocol-looking name is a copy of the video fixture; whatever the protocol
// would have reached instead is a copy of the audio fixture, so that reading the wrong
// file shows as a missing video stream.
class TLocalNames {
public:
    TLocalNames(const QString& folder, const QString& video, const QString& audio)
        : folder_(folder), previous_(QDir::currentPath())
    {
        if (!server_.listen(QHostAddress::LocalHost))
            problem_ = "no server: " + server_.errorString();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections_;
                // A quick answer, so that a name that does reach the server fails
                // instead of waiting for the response.
                s->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                s->disconnectFromHost();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        QDir::setCurrent(folder_);
        const QString port = QString::number(server_.serverPort());
        const QString wav = folder_ + QStringLiteral("/tone.wav");
        need(QFile::copy(audio, wav) && QFile::copy(audio, folder_ + "/clip.mp4"), "audio copies");
        need(QDir(folder_).mkpath("http:/127.0.0.1:" + port), "the http: folders");
        const std::pair<QString, bool> names[] = {
            {"concat:tone.wav|tone.wav", true},
            {"concat:" + wav + "|" + wav, false},
            {"subfile,,start,0,end,0,,:tone.wav", true},
            {"subfile,,start,0,end,0,,:" + wav, false},
            {"http://127.0.0.1:" + port + "/x.mp4", true}, // the folders "http:" and "127.0.0.1:N"
            {"http://127.0.0.1:" + port + "/y.mp4", false},
            {"file:clip.mp4", true},
            {"file:" + wav, false},
            {"Re:Zero.mp4", true},
            {"a|b.mp4", true},
            {folder_ + "/c|d:e.mp4", true},
        };
        for (const auto& [name, opens] : names) {
            if (opens)
                need(QFile::copy(video, name), name);
            cases_.push_back({name, opens});
        }

        const QString fifo = folder_ + QStringLiteral("/pipe.mp4");
        const QString socket = folder_ + QStringLiteral("/socket.mp4");
        const QString dir = folder_ + QStringLiteral("/folder.mp4");
        need(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0, fifo);
        need(local_.listen(socket), socket);
        need(QDir().mkdir(dir), dir);
        fifo_ = fifo;
        specials_ = {{fifo, "not a regular file"},
                     {"/dev/zero", "not a regular file"},
                     {socket, "not a regular file"},
                     {dir, "Is a directory"}};
    }
    ~TLocalNames() { QDir::setCurrent(previous_); }

    // Empty when every file was made, else what could not be.
    QString problem() const { return problem_; }
    const std::vector<TLocalNameCase>& cases() const { return cases_; }
    const std::vector<TSpecialFileCase>& specials() const { return specials_; }

    // Connections the test's server saw, including any still waiting to be taken.
    int connections()
    {
        server_.waitForNewConnection(0);
        QCoreApplication::processEvents();
        return connections_;
    }

    // Runs `work` in another thread while this one serves the server and the log, and
    // returns its result with the milliseconds it took. Past `limit` a reader stuck on
    // the FIFO is given a writer that leaves at once, so a fault cannot hang the test.
    template <typename Work>
    auto run(Work work, std::chrono::milliseconds limit = std::chrono::seconds(10))
        -> std::pair<decltype(work()), qint64>
    {
        auto done = std::async(std::launch::async, std::move(work));
        QElapsedTimer clock;
        clock.start();
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            QCoreApplication::processEvents();
            if (clock.elapsed() > limit.count()) {
                const int fd = ::open(QFile::encodeName(fifo_).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        const qint64 took = clock.elapsed();
        return {done.get(), took};
    }

private:
    void need(bool done, const QString& what)
    {
        if (!done && problem_.isEmpty())
            problem_ = "cannot make " + what;
    }

    QString folder_;
    QString previous_;
    QString fifo_;
    QTcpServer server_;
    QLocalServer local_;
    QString problem_;
    int connections_ = 0;
    std::vector<TLocalNameCase> cases_;
    std::vector<TSpecialFileCase> specials_;
};

} // namespace zelvo::test
