#include "player_event_queue.h"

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

} // namespace zelvo
