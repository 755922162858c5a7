#pragma once

// The per-task frame-hook stage: every decoded video picture passes PreProcess before
// any output sees it (the application's custom hook on a 24-bit bitmap, frame-hook
// modules), and every encoded picture passes PreviewStep (throttled copies for
// the application or the engine's own preview window).

#include "media/engine/av_holders.h"
#include "media/engine/rgb_converter.h"
#include "media/engine/video_hook_modules.h"
#include "media/transcoder/transcoder_records.h"
#include "platform/bitmap.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {

class TPreviewer;

// Taken to change or read the preview flags of any task.
std::mutex& PreviewLock();

inline constexpr int kPreviewWindowFlag = 1;
inline constexpr int kPreviewBitmapFlag = 2;
inline constexpr std::int64_t kPreviewInterval = 100000; // microseconds

class TFrameHooks {
public:
    using THookDispatch = std::function<void(THookInfo& info)>;
    using TPreviewDispatch = std::function<void(TPreviewInfo& info)>;

    explicit TFrameHooks(const void* logSender = nullptr);
    ~TFrameHooks();
    TFrameHooks(const TFrameHooks&) = delete;
    TFrameHooks& operator=(const TFrameHooks&) = delete;

    void SetCustomHook(THookDispatch dispatch) { customHook_ = std::move(dispatch); }
    bool HasCustomHook() const { return bool(customHook_); }
    // "vhook" option value; false when the module cannot be added.
    bool AddModule(const QString& value);
    bool HasModules() const { return modulesOn_; }
    bool Active() const { return customHook_ || modulesOn_; }

    // Returns the picture the outputs use: the decoded one, or one of this stage's own
    // buffers, valid until the next call.
    AVFrame* PreProcess(AVFrame* decoded, std::int64_t ptsMicroseconds);
    int FrameNumber() const { return frameNumber_; }

    void SetPreviewFlags(int flags);
    int PreviewFlags() const;
    void SetPreviewDispatch(TPreviewDispatch dispatch) { previewDispatch_ = std::move(dispatch); }
    // Called for every picture handed to an encoder (or written raw).
    void PreviewStep(const AVFrame* encoded, std::int64_t outputPtsMicroseconds);

    // Releases the modules and the preview window (end of the task).
    void Release();

    // Clock for the preview throttle (tests replace it).
    std::function<std::int64_t()> Clock;

private:
    AVFrame* writableBuffer(const AVFrame* like);
    void runCustomHook(AVFrame*& picture, std::int64_t pts);
    void log(const char* text);

    const void* sender_;
    // Counted where pictures are pre-processed, read where they are previewed: two
    // threads when the loop is pipelined.
    std::atomic<int> frameNumber_{0};
    bool modulesOn_ = false;
    THookDispatch customHook_;
    TVideoHookList modules_;

    TRGBConverter hookConverter_;
    TBitmap hookBitmap_;
    // The pre-processing buffers, reused while size and format stay and nothing downstream
    // still holds them; more than one while earlier pictures wait for the encoder.
    static constexpr std::size_t kMaxBuffers = 8;
    std::vector<FramePtr> buffers_;
    std::size_t nextReplaced_ = 0;

    int previewFlags_ = 0; // guarded by PreviewLock()
    std::int64_t lastPreview_ = INT64_MIN;
    TPreviewDispatch previewDispatch_;
    TRGBConverter previewConverter_;
    TBitmap previewBitmap_;
    std::unique_ptr<TPreviewer> previewer_;
};

} // namespace zelvo
