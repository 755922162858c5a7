#pragma once

#include "media/engine/manual_event.h"
#include "media/player/player_types.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace zelvo {

enum TPlayerEventKind : std::int32_t { pekPosition = 1, pekState = 2, pekStop = 3 };

struct TPlayerEventRecord {
    std::int32_t Kind = 0;
    std::int32_t State = psPlay;
    std::int64_t Position = 0;
};

// The ring between the playback threads and the event thread. A burst of records of one
// kind collapses into the latest; when full, the oldest record is dropped.
class TPlayerEventQueue {
public:
    static constexpr int kSlots = 10;

    void Post(const TPlayerEventRecord& record);
    // False when nothing is queued.
    bool Take(TPlayerEventRecord& record);
    void Clear();
    bool WaitFor(std::chrono::milliseconds timeout) { return signal_.WaitFor(timeout); }
    void Wake() { signal_.Set(); }

private:
    std::mutex mutex_; // guards ring_, write_, read_
    std::array<TPlayerEventRecord, kSlots> ring_{};
    int write_ = 0;
    int read_ = 0;
    TManualEvent signal_{false}; // set while records wait
};

} // namespace zelvo
