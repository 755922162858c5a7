/*
 * Carries packets and flush markers from the read thread to one decoder through a mutex-guarded
 * deque. append counts each entry's bytes plus a fixed per-node overhead, so Size tracks memory
 * held. Get blocks on the condition variable until an entry arrives or Abort wakes it. After Abort
 * only Start clears the flag, so Get keeps returning -1 until then, even with entries queued.
 */
#include "packet_queue.h"

namespace zelvo {

void TPacketQueue::Start()
{
    {
        std::lock_guard lock(mutex_);
        aborted_ = false;
    }
    // The flush marker goes in after the lock is released, because append takes the mutex itself;
    // it carries serial 0.
    PutFlush();
}

void TPacketQueue::Put(PacketPtr packet)
{
    // A null pointer is ignored and is not counted.
    if (!packet)
        return;
    if (packet->data && !packet->buf && ff::avcodec.av_packet_make_refcounted(packet.get()) < 0)
        return; // out of memory: the packet is dropped rather than pointing at freed data
    append(TQueuedPacket{std::move(packet), false, 0});
}

void TPacketQueue::PutFlush(int serial)
{
    append(TQueuedPacket{nullptr, true, serial});
}

void TPacketQueue::append(TQueuedPacket entry)
{
    {
        std::lock_guard lock(mutex_);
        // A flush marker counts only the node overhead, 72 bytes; a 1000-byte packet counts 1072.
        size_ += (entry.packet ? entry.packet->size : 0) + kNodeOverhead;
        ++count_;
        entries_.push_back(std::move(entry));
    }
    cond_.notify_all();
}

int TPacketQueue::Get(TQueuedPacket& out, bool block)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Abort is checked before the entries, so an aborted queue hands out nothing even while it
        // holds packets.
        if (aborted_)
            return -1;
        if (!entries_.empty()) {
            out = std::move(entries_.front());
            entries_.pop_front();
            --count_;
            size_ -= (out.packet ? out.packet->size : 0) + kNodeOverhead;
            return 1;
        }
        if (!block)
            return 0;
        cond_.wait(lock);
    }
}

void TPacketQueue::Flush()
{
    // The entries are swapped into a local deque so their packets are freed at function exit,
    // after the lock is released.
    std::deque<TQueuedPacket> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
        count_ = 0;
        size_ = 0;
    }
}

void TPacketQueue::Abort()
{
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    // The notify wakes any Get blocked in wait so it sees the flag and returns -1.
    cond_.notify_all();
}

int TPacketQueue::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

int TPacketQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

bool TPacketQueue::Aborted() const
{
    std::lock_guard lock(mutex_);
    return aborted_;
}

} // namespace zelvo
