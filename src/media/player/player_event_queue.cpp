/*
 * Two hand-off queues. The event ring, under a mutex, merges a record into the newest one when
 * their kinds match, and keeps a manual event set while records wait. The command FIFO drops
 * duplicate commands and wakes a waiting Take through a condition variable.
 */
#include "player_event_queue.h"

#include <algorithm>

namespace zelvo {

void TPlayerEventQueue::Post(const TPlayerEventRecord& record)
{
    {
        std::lock_guard lock(mutex_);
        // write_ names the newest record; read_ the slot before the oldest.
        if (write_ == read_ || ring_[write_].Kind != record.Kind) {
            write_ = (write_ + 1) % kSlots;
            if (write_ == read_)
                read_ = (read_ + 1) % kSlots;
        }
        ring_[write_] = record;
    }
    signal_.Set();
}

bool TPlayerEventQueue::Take(TPlayerEventRecord& record)
{
    std::lock_guard lock(mutex_);
    if (write_ == read_)
        return false;
    read_ = (read_ + 1) % kSlots;
    record = ring_[read_];
    // Resetting the signal only once the ring is empty keeps WaitFor returning at once while
    // records remain.
    if (write_ == read_)
        signal_.Reset();
    return true;
}

void TPlayerEventQueue::Clear()
{
    std::lock_guard lock(mutex_);
    read_ = write_;
    signal_.Reset();
}

bool TPlayCommandQueue::Post(TPlayCommand command)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        // A match anywhere in the pending commands counts as delivered, so the caller still gets
        // true.
        if (std::find(pending_.begin(), pending_.end(), command) != pending_.end())
            return true;
        pending_.push_back(command);
    }
    posted_.notify_one();
    return true;
}

bool TPlayCommandQueue::Take(TPlayCommand& command, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return !pending_.empty(); }))
        return false;
    command = pending_.front();
    pending_.pop_front();
    return true;
}

void TPlayCommandQueue::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
}

} // namespace zelvo
