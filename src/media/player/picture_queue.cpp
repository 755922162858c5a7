/*
 * Keeps a two-slot ring of pictures. The writer waits for space, fills WriteSlot, and Push records
 * its due time and advances the write index. The reader uses ReadSlot, and Pop advances the read
 * index. Both notify the one condition variable that every waiter shares. size_, kept under the
 * mutex, is the count of filled slots.
 */
#include "picture_queue.h"

namespace zelvo {

bool TPictureQueue::WaitForSpace(const std::atomic<bool>& aborted, bool* wasFull)
{
    std::unique_lock lock(mutex_);
    if (wasFull)
        *wasFull = size_ >= kSlots;
    // The predicate is rechecked on each wake, so setting aborted returns false only once
    // something notifies, such as Wake.
    cond_.wait(lock, [&] { return size_ < kSlots || aborted; });
    return !aborted;
}

bool TPictureQueue::WaitEmpty(const std::atomic<bool>& aborted)
{
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return size_ == 0 || aborted; });
    return !aborted;
}

bool TPictureQueue::PrepareWriteSlot(int width, int height)
{
    TQueuedPicture& slot = WriteSlot();
    std::lock_guard overlayLock(slot.OverlayLock);
    // A new frame is allocated only when there is none or the size changed. A switch from 640x360
    // to 1280x720 allocates a new one; the same size reuses the old one.
    if (!slot.Overlay || slot.Width != width || slot.Height != height) {
        FramePtr frame(ff::avutil.av_frame_alloc());
        if (!frame)
            return false;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        // Alignment 0 lets the library choose. On failure the new frame is freed and the slot
        // keeps its previous overlay.
        if (ff::avutil.av_frame_get_buffer(frame.get(), 0) < 0)
            return false;
        slot.Overlay = std::move(frame);
        slot.Width = width;
        slot.Height = height;
        return true;
    }
    // The display may still hold a reference to the last shown picture.
    return ff::avutil.av_frame_make_writable(slot.Overlay.get()) >= 0;
}

void TPictureQueue::Push(double target)
{
    {
        std::lock_guard lock(mutex_);
        slots_[windex_].Target = target;
        // With two slots the index alternates 0, 1, 0; the size_ increment is what tells the
        // reader a slot is filled.
        windex_ = (windex_ + 1) % kSlots;
        ++size_;
    }
    cond_.notify_all();
}

void TPictureQueue::Pop()
{
    {
        std::lock_guard lock(mutex_);
        rindex_ = (rindex_ + 1) % kSlots;
        --size_;
    }
    cond_.notify_all();
}

void TPictureQueue::Wake()
{
    { std::lock_guard lock(mutex_); }
    cond_.notify_all();
}

void TPictureQueue::ClearTargets()
{
    // Every slot is cleared, filled or not; a due time of 0 lies before any wall-clock time.
    std::lock_guard lock(mutex_);
    for (auto& s : slots_)
        s.Target = 0;
}

int TPictureQueue::Count() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

} // namespace zelvo
