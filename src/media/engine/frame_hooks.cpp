/*
 * Passes each decoded video picture through the application's hook or the loaded hook modules, and
 * hands throttled copies of encoded pictures to the application or a preview window. PreProcess
 * counts frames and returns either the decoded picture or one of up to eight owned buffers.
 * PreviewStep reads that shared count and the preview flags, which one process-wide mutex guards
 * against changes from other threads. A failing conversion or hook turns its own path off for the
 * rest of the task.
 */
#include "frame_hooks.h"

#include "media/engine/previewer.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <exception>

namespace zelvo {

std::mutex& PreviewLock()
{
    // One mutex serves the flags of every task; the function-local static is created on first use.
    static std::mutex lock;
    return lock;
}

TFrameHooks::TFrameHooks(const void* logSender) : sender_(logSender)
{
    Clock = [] { return ff::avutil.av_gettime_relative(); };
}

TFrameHooks::~TFrameHooks() { Release(); }

void TFrameHooks::log(const char* text) { FFLogger().Log(sender_, llError, QString::fromUtf8(text)); }

bool TFrameHooks::AddModule(const QString& value)
{
    if (!modules_.Add(value))
        return false;
    modulesOn_ = true;
    return true;
}

void TFrameHooks::Release()
{
    modules_.Release();
    modulesOn_ = false;
    previewer_.reset();
}

AVFrame* TFrameHooks::writableBuffer(const AVFrame* like)
{
    // Every caller overwrites the whole picture, so a buffer still referenced downstream
    // (queued for the encoder) is not copied to be made writable: another one is taken.
    FramePtr* slot = nullptr;
    // Reuses the first buffer of matching size and format that nothing else references; the first
    // buffer that does not match is remembered as the slot to refill.
    for (FramePtr& b : buffers_) {
        const bool fits =
            b->width == like->width && b->height == like->height && b->format == like->format;
        if (fits && ff::avutil.av_frame_is_writable(b.get())) {
            CopyFrameProps(b.get(), like);
            return b.get();
        }
        if (!fits && !slot)
            slot = &b; // a size or format no longer seen
    }
    if (!slot && buffers_.size() < kMaxBuffers)
        slot = &buffers_.emplace_back();
    // All eight buffers match but are still held downstream, so they are refilled in turn, 0, 1 …
    // 7, 0.
    if (!slot)
        slot = &buffers_[nextReplaced_++ % kMaxBuffers];
    slot->reset(ff::avutil.av_frame_alloc());
    AVFrame* b = slot->get();
    if (b) {
        b->width = like->width;
        b->height = like->height;
        b->format = like->format;
        if (ff::avutil.av_frame_get_buffer(b, 0) < 0)
            b = nullptr;
    }
    if (!b) {
        // A failed allocation removes the slot so that no empty frame stays in the list.
        buffers_.erase(buffers_.begin() + (slot - buffers_.data()));
        return nullptr;
    }
    CopyFrameProps(b, like);
    return b;
}

void TFrameHooks::runCustomHook(AVFrame*& picture, std::int64_t pts)
{
    // Without an RGB bitmap the hook cannot run, so both the hook and the modules are switched off
    // for the rest of the task.
    if (!hookConverter_.ToRGB(picture, hookBitmap_)) {
        log("Cannot initialize the toRGB conversion context");
        customHook_ = nullptr;
        modulesOn_ = false;
        return;
    }
    THookInfo info;
    info.Bitmap = &hookBitmap_;
    info.FrameNumber = frameNumber_;
    info.PTS = pts;
    info.Update = true;
    info.StopHook = false;
    try {
        customHook_(info);
    } catch (const std::exception& e) {
        FFLogger().Log(sender_, llError,
                       QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(e.what()));
        info.Update = false;
    } catch (...) {
        log("Error occurs OnCustomHook: unknown exception");
        info.Update = false;
    }
    bool stop = info.StopHook;
    if (info.Update) {
        // The decoded picture may be shared with the decoder: write into our own buffer.
        AVFrame* target = writableBuffer(picture);
        if (!target) {
            log("hook buf malloc error.");
        } else if (!hookConverter_.FromRGB(hookBitmap_, target)) {
            log("Cannot initialize the fromRGB conversion context");
            stop = true;
        } else {
            picture = target;
        }
    }
    if (stop) {
        customHook_ = nullptr;
        modulesOn_ = false;
    }
}

AVFrame* TFrameHooks::PreProcess(AVFrame* decoded, std::int64_t pts)
{
    // Counted for every decoded picture, even when nothing is active.
    ++frameNumber_;
    if (!Active())
        return decoded;
    AVFrame* picture = decoded;
    if (customHook_) {
        runCustomHook(picture, pts);
    } else if (modulesOn_) {
        // Modules work in place, so the decoded picture is first copied into an owned buffer; when
        // that fails, it passes on unprocessed.
        AVFrame* target = picture == decoded ? writableBuffer(decoded) : picture;
        if (target && target != picture && ff::avutil.av_frame_copy(target, picture) < 0)
            target = nullptr;
        if (!target) {
            log("hook buf malloc error.");
        } else {
            modules_.Process(target->data, target->linesize, target->format, target->width,
                             target->height, pts);
            picture = target;
        }
    }
    return picture;
}

void TFrameHooks::SetPreviewFlags(int flags)
{
    std::lock_guard lock(PreviewLock());
    // Only switching the window flag off destroys the window; switching it on leaves creation to
    // the next preview.
    const bool windowOff = (previewFlags_ & kPreviewWindowFlag) && !(flags & kPreviewWindowFlag);
    previewFlags_ = flags;
    if (windowOff)
        previewer_.reset();
}

int TFrameHooks::PreviewFlags() const
{
    std::lock_guard lock(PreviewLock());
    return previewFlags_;
}

void TFrameHooks::PreviewStep(const AVFrame* encoded, std::int64_t outputPts)
{
    // The lock covers the flags only: the dispatch may wait for the main thread, which
    // itself may be changing flags.
    int flags;
    {
        std::lock_guard lock(PreviewLock());
        flags = previewFlags_;
    }
    if (!(flags & (kPreviewWindowFlag | kPreviewBitmapFlag)))
        return;
    // The bitmap flag counts only when the application installed a dispatch; without one, the
    // window flag decides.
    const bool toApplication = (flags & kPreviewBitmapFlag) && previewDispatch_;
    if (!toApplication && !(flags & kPreviewWindowFlag))
        return;
    const std::int64_t now = Clock();
    // At most one preview per 100000 µs: after one at 0, a picture at 100000 is skipped and one at
    // 100001 is shown. The first picture always passes, and a failed attempt still resets the
    // timer.
    if (lastPreview_ != INT64_MIN && now - lastPreview_ <= kPreviewInterval)
        return;
    lastPreview_ = now;

    int clear = 0;
    if (!previewConverter_.ToRGB(encoded, previewBitmap_)) {
        log("Cannot initialize the toRGB conversion context");
        // Only the path that failed is turned off, under the lock below, so later pictures skip
        // it.
        clear = toApplication ? kPreviewBitmapFlag : kPreviewWindowFlag;
    } else if (toApplication) {
        TPreviewInfo info;
        info.Bitmap = &previewBitmap_;
        info.FrameNumber = frameNumber_;
        info.PTS = outputPts;
        previewDispatch_(info);
    } else {
        if (!previewer_)
            previewer_ = std::make_unique<TPreviewer>();
        if (!previewer_->Show(previewBitmap_, frameNumber_, outputPts))
            clear = kPreviewWindowFlag;
    }
    if (clear) {
        std::lock_guard lock(PreviewLock());
        previewFlags_ &= ~clear;
    }
}

} // namespace zelvo
