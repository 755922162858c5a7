#pragma once

// One stage of the pipelined transcode loop: a thread that runs the operations handed to
// it strictly in the order they were handed over. The queue is bounded, so a stage that
// falls behind holds up the one feeding it instead of piling up pictures.
//
// The first operation that throws ends the stage's work: what is still queued is dropped,
// and the exception comes out of the next Push or Drain on the feeding thread, which is
// where the sequential loop would have seen it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace zelvo {

class TStageWorker {
public:
    using Op = std::function<void()>;

    explicit TStageWorker(std::size_t capacity);
    // Drops what is queued, lets a running operation finish and joins the thread.
    ~TStageWorker();
    TStageWorker(const TStageWorker&) = delete;
    TStageWorker& operator=(const TStageWorker&) = delete;

    // Waits while the queue is full. Rethrows the failure of an earlier operation.
    void Push(Op op);
    // Returns once every operation handed over so far has run; rethrows a failure.
    void Drain();
    // True on the stage's own thread (an operation may hand work further on).
    bool OnStageThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    void rethrowLocked();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Op> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace zelvo
