#pragma once

#include "media/engine/av_holders.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zelvo {

// One entry of a packet queue: a packet, or the flush marker that tells the decoder to
// drop its state after a seek.
struct TQueuedPacket {
    PacketPtr packet;
    bool flush = false;
    int serial = 0; // of the seek that put the flush marker
};

// A blocking FIFO of demuxed packets between the read thread and one decoder.
class TPacketQueue {
public:
    static constexpr int kNodeOverhead = 72; // counted per node in Size()

    // Clears the abort flag and queues the flush marker.
    void Start();
    // Takes the packet (its data is made reference-counted, so it outlives the demuxer's
    // buffer). An empty packet (no data) is the end-of-input marker.
    void Put(PacketPtr packet);
    void PutFlush(int serial = 0);
    // -1 when aborted, 0 when nothing is queued and block is false, 1 with an entry.
    int Get(TQueuedPacket& out, bool block);
    void Flush();
    void Abort();

    int Count() const;
    int Size() const;
    bool Aborted() const;

private:
    void append(TQueuedPacket entry);

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable cond_;
    std::deque<TQueuedPacket> entries_;
    int count_ = 0;
    int size_ = 0;
    bool aborted_ = false;
};

} // namespace zelvo
