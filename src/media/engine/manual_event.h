#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvo {

// A manual-reset event: stays signalled until reset, wakes every waiter.
class TManualEvent {
public:
    explicit TManualEvent(bool signalled) : signalled_(signalled) {}

    void Set()
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    bool IsSet() const
    {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    // True when signalled within the timeout.
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_; // guards signalled_
    std::condition_variable cv_;
    bool signalled_;
};

} // namespace zelvo
