/*
 * A bounded queue with one consumer. The feeding thread's Push and Drain and the worker's run loop
 * share one mutex and one condition variable, and every change to the queue, busy_, failure_ or
 * closing_ is notified on it. The first failure is stored, the queue is cleared, and Push and
 * Drain throw it from then on.
 */
#include "media/engine/stage_worker.h"

#include <utility>

namespace zelvo {

TStageWorker::TStageWorker(std::size_t capacity)
    : capacity_(capacity > 0 ? capacity : 1), thread_([this] { run(); })
{
}

TStageWorker::~TStageWorker()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void TStageWorker::rethrowLocked()
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void TStageWorker::Push(Op op)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || queue_.size() < capacity_; });
    rethrowLocked();
    queue_.push_back(std::move(op));
    lock.unlock();
    changed_.notify_all();
}

void TStageWorker::Drain()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !busy_); });
    rethrowLocked();
}

void TStageWorker::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // Closing wins over queued work, so the destructor waits for at most the operation already
        // running.
        if (closing_)
            return;
        Op op = std::move(queue_.front());
        queue_.pop_front();
        // busy_ keeps Drain waiting while the popped operation runs outside the lock.
        busy_ = true;
        lock.unlock();
        changed_.notify_all(); // room in the queue
        std::exception_ptr failure;
        try {
            op();
        } catch (...) {
            failure = std::current_exception();
        }
        op = nullptr; // what the operation captured goes now, not with the next one
        lock.lock();
        busy_ = false;
        // Only the first failure is kept. Clearing the queue makes the rest of the work never run.
        if (failure && !failure_) {
            failure_ = failure;
            queue_.clear();
        }
        changed_.notify_all();
    }
}

} // namespace zelvo
