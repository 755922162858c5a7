#pragma once

#include "jobs/rate_control.h"

#include <memory>

namespace zelvo {

class TTranscoder;

// Encodes the jobs that have a size target as one task each of a batch: the batch's own
// task makes the first encode (pass 1 of two, or the single pass), then the second pass
// and, while the file is over the target, up to two more encodes at a lowered bit rate
// run here, writing into the same file. Their progress reaches the batch's handlers as the
// task's own (pass 1 the first half, pass 2 the second), and the task's end is reported
// only once its file fits or the job failed; the batch's end waits for them. The batch
// is held meanwhile, so no more jobs run at once than were asked for.
class TSizeFitRunner {
public:
    TSizeFitRunner();
    ~TSizeFitRunner();
    TSizeFitRunner(const TSizeFitRunner&) = delete;
    TSizeFitRunner& operator=(const TSizeFitRunner&) = delete;

    // Takes over the transcoder's progress, terminate, output and hook handlers as they
    // are set now; detach puts them back. Attach before the batch starts.
    void attach(TTranscoder& transcoder);
    void detach();
    // A new batch: forgets the jobs of the last one.
    void clear();
    // The job of this task encodes to a size (its first encode is the task's options).
    void add(int taskIndex, std::shared_ptr<TSizeFitJob> job);
    // The user's stop, pause and resume of the batch reach the encodes run here too.
    void stop();
    void pause();
    void resume();

private:
    struct State;
    std::shared_ptr<State> s_;
};

} // namespace zelvo
