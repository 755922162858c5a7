#include "quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zelvo {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: the main thread reads the pipe.
extern "C" void caught(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TQuitSignals::TQuitSignals()
{
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep ending the program as before
    struct sigaction action = {};
    action.sa_handler = &caught;
    sigemptyset(&action.sa_mask);
    // Once caught, a signal finds its default again: a second one ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    installed_ = true;
}

TQuitSignals::~TQuitSignals()
{
    if (!installed_)
        return;
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    notifier_.reset();
    {
        std::lock_guard lock(endMutex_);
        ended_ = true;
    }
    endCond_.notify_all();
    if (deadline_.joinable())
        deadline_.join();
    for (int& fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
}

void TQuitSignals::listen(std::function<void(int)> onSignal)
{
    onSignal_ = std::move(onSignal);
    if (!installed_ || notifier_)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (heard_ || !onSignal_)
                continue;
            heard_ = true;
            startDeadline(128 + byte);
            onSignal_(byte);
        }
    });
}

void TQuitSignals::startDeadline(int exitCode)
{
    // A conversion or playback that does not stop in time must not keep the program.
    deadline_ = std::thread([this, exitCode] {
        std::unique_lock lock(endMutex_);
        if (!endCond_.wait_for(lock, kGrace, [this] { return ended_; }))
            ::_exit(exitCode);
    });
}

} // namespace zelvo
