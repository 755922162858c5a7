#pragma once

// What a running task reports to whoever drives it (the task component): plain values,
// handed to std::function call-backs installed on the engine. Hooked and preview
// pictures go through the frame-hook stage instead (TCustomFFmpeg's seam). The call-backs run on
// the task's worker thread (or the caller's thread when the task runs inline); moving them to the
// main thread is the driver's business.

#include <QString>

#include <cstdint>
#include <functional>

namespace zelvo {

// One progress report. FileIndex is -1 in the final report of a task.
struct TEngineProgress {
    std::int32_t FileIndex = 0;
    std::int32_t FrameNumber = -1; // frames encoded on the first video output; -1 without video
    std::int32_t FPS = -1;
    float Quality = -1.0f;            // quantizer of the last video frame; -1 when unknown
    float BitRate = 0.0f;             // kbit/s
    std::int64_t CurrentSize = 0;     // bytes written to the first output
    std::int64_t CurrentDuration = 0; // microseconds, at least 10 ms
    std::int64_t TotalDuration = -1;  // microseconds; -1 when unknown
};

// The end of a task, reported exactly once.
struct TEngineTermination {
    bool Finished = false;  // ran to its end without a stop request
    bool Exception = false; // ended because of an error
    QString ExceptionMsg;
};

using TEngineProgressEvent = std::function<void(const TEngineProgress&)>;
using TEngineTerminateEvent = std::function<void(const TEngineTermination&)>;
// Asked on the worker just before an output file is created: given the output slot and
// its planned name, returns the name to write into (the planned one when empty); throws
// std::exception to refuse the start.
using TEngineOutputOpening = std::function<QString(int slot, const QString& planned)>;

// Worker thread priorities, mapped to nice values (idle: SCHED_IDLE).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

} // namespace zelvo
