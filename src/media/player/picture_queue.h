#pragma once

#include "media/engine/av_holders.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo {

// One slot of the picture queue: a planar YUV 4:2:0 copy of a decoded picture (the
// "overlay") at even width and height, with its time stamps.
struct TQueuedPicture {
    double Pts = 0;           // seconds
    double Target = 0;        // wall clock seconds at which it is due
    std::int64_t Pos = -1;    // byte position of the source packet
    FramePtr Overlay;         // guarded by OverlayLock while written or read across threads
    int Width = 0;            // even
    int Height = 0;           // even
    double PixelAspect = 1;   // of the decoded picture
    int Serial = 0;           // of the seek the picture was decoded after
    std::mutex OverlayLock;
};

// The two-slot queue between the video thread (writer) and the display (reader).
class TPictureQueue {
public:
    static constexpr int kSlots = 2;

    // Waits until a slot is free; false when aborted meanwhile. wasFull tells whether
    // the queue was found full on entry.
    bool WaitForSpace(const std::atomic<bool>& aborted, bool* wasFull = nullptr);
    // Waits until the display took every picture; false when aborted.
    bool WaitEmpty(const std::atomic<bool>& aborted);
    // Makes sure the write slot holds a writable overlay of the given (even) size.
    bool PrepareWriteSlot(int width, int height);
    // The write slot is filled: hand it to the reader.
    void Push(double target);
    // The reader is done with the read slot.
    void Pop();
    // Wakes every waiter (abort).
    void Wake();
    void ClearTargets();

    int Count() const;
    TQueuedPicture& ReadSlot() { return slots_[rindex_]; }
    TQueuedPicture& NextReadSlot() { return slots_[(rindex_ + 1) % kSlots]; }
    TQueuedPicture& WriteSlot() { return slots_[windex_]; }
    TQueuedPicture& Slot(int i) { return slots_[i]; }
    std::mutex& Mutex() { return mutex_; }

private:
    std::array<TQueuedPicture, kSlots> slots_;
    mutable std::mutex mutex_; // guards size_, the Target fields, slot allocation
    std::condition_variable cond_;
    int size_ = 0;
    std::atomic<int> rindex_{0}; // moved by the reader only
    std::atomic<int> windex_{0}; // moved by the writer only
};

} // namespace zelvo
