#pragma once

// Ctrl+C and termination requests of the command-line converter.

#include <QByteArray>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvo {

// The exit status of a run ended by a request.
inline constexpr int kInterruptedStatus = 130;

// Counted by the signal handler, which wakes the watcher through the pipe.
extern std::atomic<int> signalCount;
extern int signalPipe[2];
extern "C" void onSignal(int);

// Ctrl+C and termination requests, from the start of the run to the process's end.
// The handler only counts and wakes a watcher thread; the run asks requested() between
// files and hears of the first request in the main thread (setOnRequest) while it
// converts. Should the run not have ended a short while after the first request (a
// probe, a worker or a report's write that does not come back), the watcher removes
// the outputs of the files the run has not dealt with, reports those files and ends
// the process itself.
class TInterruption {
public:
    // Past this the watcher ends the process (a run that is not stuck ends far sooner);
    // all it does then stays within the 2 s an exit may take.
    static constexpr auto kGrace = std::chrono::milliseconds(800);
    // How long the watcher then lets a queueing step finish, so its new output is known,
    // and the run end a report it is writing.
    static constexpr auto kLastWait = std::chrono::milliseconds(400);
    // How long its own reports may wait for a reader that has stopped reading.
    static constexpr auto kReportWait = std::chrono::milliseconds(200);

    TInterruption()
    {
        static_assert(std::atomic<int>::is_always_lock_free);
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        watcher_ = std::thread([this] { watch(); });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Blocking calls in the engine carry on instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~TInterruption()
    {
        if (!watcher_.joinable())
            return;
        quit_ = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
        watcher_.join();
        // What is left to do is tearing down; a late request changes nothing then.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
    }
    TInterruption(const TInterruption&) = delete;
    TInterruption& operator=(const TInterruption&) = delete;

    static bool requested() { return signalCount.load(std::memory_order_relaxed) > 0; }
    // Called in the main thread at the first request (at once when it came already).
    void setOnRequest(std::function<void()> onRequest)
    {
        onRequest_ = std::move(onRequest);
        if (onRequest_ && requested())
            onRequest_();
    }

    // A file of the run, with the line that reports it as interrupted; its number.
    int add(const QString& report)
    {
        std::lock_guard lock(files_);
        pending_.push_back({{}, report.toLocal8Bit() + '\n', false});
        return int(pending_.size()) - 1;
    }
    // Held while a job is queued: queueing may create its output before it is known.
    std::timed_mutex& queueing() { return queueing_; }
    // A file the job writes (from any thread): until the job is settled it is no result.
    void addOutput(int file, const QString& output)
    {
        std::lock_guard lock(files_);
        pending_[size_t(file)].outputs.push_back(QFile::encodeName(output));
    }
    // The run deals with the file (keeps its result, or removes its output and reports
    // it) in done, which the watcher does not break off halfway.
    void settle(int file, const std::function<void()>& done)
    {
        std::lock_guard lock(files_);
        pending_[size_t(file)].settled = true;
        if (done)
            done();
    }

private:
    struct File {
        std::vector<QByteArray> outputs;
        QByteArray report;
        bool settled;
    };

    void watch()
    {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> first;
        for (;;) {
            int timeout = -1;
            if (first) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*first + kGrace - Clock::now());
                timeout = int(std::max<std::int64_t>(0, left.count()));
            }
            pollfd wake = {signalPipe[0], POLLIN, 0};
            const int ready = ::poll(&wake, 1, timeout);
            char bytes[64];
            while (ready > 0 && ::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (quit_)
                return;
            if (!first && requested()) {
                first = Clock::now();
                QMetaObject::invokeMethod(
                    &receiver_,
                    [this] {
                        if (onRequest_)
                            onRequest_();
                    },
                    Qt::QueuedConnection);
            }
            if (first && Clock::now() >= *first + kGrace)
                endNow();
        }
    }

    [[noreturn]] void endNow()
    {
        const auto until = std::chrono::steady_clock::now() + kLastWait;
        // A queueing step in progress may be creating an output: let it finish briefly.
        static_cast<void>(queueing_.try_lock_until(until));
        // Whoever holds the list past that is stuck writing a report (a full pipe) and
        // changes no entry meanwhile: go on without it.
        static_cast<void>(files_.try_lock_until(until));
        // Outputs first: a stalled stderr must not keep them.
        for (const File& f : pending_)
            if (!f.settled)
                for (const QByteArray& output : f.outputs)
                    ::unlink(output.constData());
        const auto reportsUntil = std::chrono::steady_clock::now() + kReportWait;
        for (const File& f : pending_) {
            if (f.settled)
                continue;
            // Room for a line shorter than PIPE_BUF means its write does not block.
            pollfd room = {STDERR_FILENO, POLLOUT, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                reportsUntil - std::chrono::steady_clock::now());
            if (::poll(&room, 1, int(std::max<std::int64_t>(0, left.count()))) <= 0)
                break;
            [[maybe_unused]] const ssize_t n =
                ::write(STDERR_FILENO, f.report.constData(), size_t(f.report.size()));
        }
        ::_exit(kInterruptedStatus);
    }

    std::thread watcher_;
    std::atomic<bool> quit_{false};
    std::function<void()> onRequest_; // main thread only
    QObject receiver_;                // in the main thread: runs onRequest_ there
    std::timed_mutex queueing_;
    std::timed_mutex files_;
    std::vector<File> pending_;
};


} // namespace zelvo
