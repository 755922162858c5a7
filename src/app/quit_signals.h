#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace zelvo {

// SIGINT and SIGTERM for the window program. The constructor installs the handlers, before
// SDL or a library could claim the signals; a signal caught before listen() waits in a
// pipe until then. One program-wide instance.
class TQuitSignals {
public:
    // Past this after the first signal the program ends itself, whatever still runs.
    static constexpr auto kGrace = std::chrono::milliseconds(2500);

    TQuitSignals();
    ~TQuitSignals(); // the signals end the program unhandled again
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // onSignal runs on the main thread for the first signal caught, with its number; the
    // program is to end with 128 + that number. A second signal of the same kind ends it
    // at once.
    void listen(std::function<void(int)> onSignal);

private:
    void startDeadline(int exitCode);

    bool installed_ = false; // this instance owns the handlers and the pipe
    bool heard_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
    std::thread deadline_; // stops when the destructor sets ended_
    std::mutex endMutex_;  // guards ended_
    std::condition_variable endCond_;
    bool ended_ = false;
};

} // namespace zelvo
