/*
 * Holds one int per task, with the reserved values -2, -1 and 101 outside the percent range
 * 0..100, so a single list tells waiting, unknown, running and ended apart.
 */
#include "batch_progress.h"

#include <algorithm>

namespace zelvo {

void TBatchProgress::start(int tasks)
{
    state_ = QList<int>(std::max(tasks, 0), kWaiting);
    started_ = 0;
}

void TBatchProgress::report(int task, int percent)
{
    // An ended task ignores later reports, so its 100 can never drop back to a lower figure.
    if (!valid(task) || state_[task] == kEnded)
        return;
    state_[task] = percent < 0 ? kUnknown : std::min(percent, 100);
    started_ = std::max(started_, task + 1);
}

void TBatchProgress::end(int task)
{
    if (!valid(task))
        return;
    state_[task] = kEnded;
    started_ = std::max(started_, task + 1);
}

bool TBatchProgress::hasEnded(int task) const
{
    return valid(task) && state_[task] == kEnded;
}

int TBatchProgress::overallPercent() const
{
    if (state_.isEmpty())
        return 0;
    qint64 sum = 0;
    for (int s : state_)
        sum += s == kEnded ? 100 : std::max(s, 0);
    // Integer average over all tasks: ended, 50 and waiting give (100 + 50 + 0) / 3 = 50.
    return int(sum / state_.size());
}

int TBatchProgress::followed() const
{
    for (int i = 0; i < state_.size(); ++i)
        if (state_[i] != kWaiting && state_[i] != kEnded)
            return i;
    return -1;
}

} // namespace zelvo
