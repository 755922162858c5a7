#pragma once

#include "media/engine/manual_event.h"
#include "media/player/player_types.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// What a playback's play thread is asked to do.
enum TPlayCommand : std::uint8_t { pcRefresh, pcQuit, pcReopenVideo, pcResize, pcExpose };

// The commands to one playback's play thread. Each playback has its own: SDL's event queue
// is one per process, where another player's play thread could take this one's stop.
class TPlayCommandQueue {
public:
    // False once closed. A command already waiting is not queued again.
    bool Post(TPlayCommand command);
    // The oldest command, waiting up to timeout for one; false when none came.
    bool Take(TPlayCommand& command, std::chrono::milliseconds timeout);
    // The play thread left: later commands are refused.
    void Close();

private:
    std::mutex mutex_; // guards pending_, closed_
    std::condition_variable posted_;
    std::deque<TPlayCommand> pending_;
    bool closed_ = false;
};

} // namespace zelvo
