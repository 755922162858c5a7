#pragma once

#include <QList>

namespace zelvo {

// Where each task of a running batch stands, so that a window can show the batch as a
// whole while several tasks run at once: the share done, the tasks running and the one
// whose details it follows.
class TBatchProgress {
public:
    void start(int tasks);
    // percent 0..100, or -1 when the task's length is unknown.
    void report(int task, int percent);
    // The task has ended, however: it counts as done.
    void end(int task);

    bool hasEnded(int task) const;
    // Ended tasks count 100, a task of unknown length 0 until it ends.
    int overallPercent() const;
    // One past the highest task seen reporting or ending ("[k/n]").
    int started() const { return started_; }
    // The running task that came first in the batch, -1 when none runs.
    int followed() const;

private:
    enum : int { kWaiting = -2, kUnknown = -1, kEnded = 101 };
    bool valid(int task) const { return task >= 0 && task < state_.size(); }
    QList<int> state_; // per task: kWaiting, kUnknown, 0..100 or kEnded
    int started_ = 0;
};

} // namespace zelvo
