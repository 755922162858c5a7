#pragma once

// The task component through which the application converts files: each task has
// one or more inputs (TInputOptions) and outputs (TOutputOptions); tasks run on worker
// threads and report progress, preview frames, hooked frames and their end.

#include "media/engine/engine_events.h"
#include "media/transcoder/transcoder_records.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {

class TAVProbe;
class TFFmpeg;

using TCustomHookEvent = std::function<void(void* sender, PHookInfo info)>;
using TPreviewBitmapEvent = std::function<void(void* sender, const TPreviewInfo& info)>;
using TProgressEvent = std::function<void(void* sender, PProgressInfo info)>;
using TTerminateEvent = std::function<void(void* sender, const TTerminateInfo& info)>;
using TOutputOpenEvent = std::function<void(void* sender, TOutputOpenInfo& info)>;

class TCustomTranscoder {
public:
    TCustomTranscoder();
    virtual ~TCustomTranscoder();
    TCustomTranscoder(const TCustomTranscoder&) = delete;
    TCustomTranscoder& operator=(const TCustomTranscoder&) = delete;

    // Loads the converter's libraries from libPath (or the normal search).
    bool LoadAVLib(const QString& libPath);
    void ClearTasks();
    // Creates a task with one input; its position, or -1 with LastErrMsg set.
    int AddTask(const QString& fileName, const TInputOptions* options = nullptr);
    // Adds one output to a task (at most MAX_FILES per task).
    bool SetOutputFile(int taskIndex, const QString& fileName, const TOutputOptions* options = nullptr);
    // Starts the batch: ThreadCount workers at once, or inline when 0 or less.
    void StartTask(int threadCount);
    // Holds the batch's workers at their next frame; false when nothing runs on a worker
    // (an inline batch runs on the caller's thread and could never be resumed).
    bool Pause();
    void Resume();
    void Stop(bool waitForStop);
    void RemoveTask(int taskIndex);

    int TasksCount() const;
    // The engine of a task, for inspection (its opened files and option state).
    TFFmpeg& Task(int taskIndex) const;
    TAVProbe* AVProbes(int taskIndex, int inputIndex) const;
    TAVProbe* AVProbe() const { return probe_.get(); }
    QString LastErrMsg() const { return lastErrMsg_; }

    QString About;
    QString Version() const { return QStringLiteral("3.3"); }

    bool Preview() const { return preview_; }
    void SetPreview(bool on);
    bool PreviewBitmap() const { return previewBitmap_; }
    void SetPreviewBitmap(bool on);
    int ProgressInterval() const { return progressInterval_; }
    void SetProgressInterval(int ms) { progressInterval_ = ms <= 100 ? 100 : ms; }
    TThreadPriority ThreadPriority = tpNormal;
    bool TriggerEventInMainThread = true;

    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    // Runs on the task's worker just before one of its outputs is created; the handler
    // may give another name to write into (FileName), or throw to refuse the start.
    TOutputOpenEvent OnOutputOpen;

protected:
    // Stops every task and silences the handlers; the destructor of the most derived
    // class calls it first, since the tasks call the virtual handlers below.
    void ShutDown();
    virtual void DoCustomHook(TFFmpeg* task, THookInfo& info);
    virtual void DoPreviewBitmap(TFFmpeg* task, TPreviewInfo& info);
    virtual void DoProgress(TFFmpeg* task, TProgressInfo& info);
    virtual void DoTerminate(TFFmpeg* task, TTerminateInfo info);

private:
    void applyRecordFields(TFFmpeg& task, const TOutputOptions& options);
    bool startNext();
    void finishBatch();
    void deliverTerminate(const TTerminateInfo& info);
    void updatePreviewFlags();
    // Runs a progress or preview handler in the main thread when so configured.
    void fireEvent(const std::function<void()>& fire);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<TAVProbe> probe_;
    QString lastErrMsg_;
    bool preview_ = false;
    bool previewBitmap_ = false;
    int progressInterval_ = 500;
};

class TTranscoder : public TCustomTranscoder {
public:
    using TCustomTranscoder::TCustomTranscoder;
    ~TTranscoder() override { ShutDown(); }
};

} // namespace zelvo
