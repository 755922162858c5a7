#pragma once

#include <memory>

namespace zelvo {

class TSegmentJob;
class TTranscoder;

// Converts the jobs of a batch that go in pieces (see TSegmentJob), one task of the batch
// each: the batch's own task encodes the job's first unfinished piece; the other pieces
// then run here, as many at once as the batch runs jobs (setConcurrency), each recorded in
// the job's journal as it finishes, and the finished pieces are joined into the file the
// task reserved. Their progress reaches the batch's handlers as the task's own, and the
// task's end is reported once the join is done or the job failed; the batch's end waits
// for them. The batch is held meanwhile, so no more encodes run at once than were asked
// for. A stopped or failed job keeps its finished pieces for the next run with the same
// settings.
class TSegmentRunner {
public:
    TSegmentRunner();
    ~TSegmentRunner();
    TSegmentRunner(const TSegmentRunner&) = delete;
    TSegmentRunner& operator=(const TSegmentRunner&) = delete;

    // Takes over the transcoder's progress, terminate, output and hook handlers as they
    // are set now; detach puts them back. Attach before the batch starts.
    void attach(TTranscoder& transcoder);
    void detach();
    // A new batch: forgets the jobs of the last one.
    void clear();
    // How many pieces of a job run at once (the batch's job slots; at least 1).
    void setConcurrency(int pieces);
    // The job of this task goes in pieces; the task encodes piece number firstPiece.
    void add(int taskIndex, std::shared_ptr<TSegmentJob> job, int firstPiece);
    // The user's stop, pause and resume of the batch reach the pieces run here too.
    void stop();
    void pause();
    void resume();

private:
    struct State;
    std::shared_ptr<State> s_;
};

} // namespace zelvo
