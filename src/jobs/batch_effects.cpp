/*
 * Keeps each task's prepared effects in a map keyed by task index, and draws them from the
 * conversion hook on the worker threads. add builds the prepared effects before taking the lock,
 * stores them and clears any earlier failure of that index. hook copies the shared pointer under
 * the lock and draws without holding it, so a clear or add on the main thread cannot free effects
 * while a frame is being drawn. Anything the drawing throws becomes the task's failure text, which
 * failure reads back.
 */
#include "batch_effects.h"

#include "effects/prepared_effects.h"
#include "job_effects.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/bitmap.h"

#include <exception>

namespace zelvo {

void TBatchEffects::clear()
{
    std::lock_guard lock(lock_);
    tasks_.clear();
    failures_.clear();
}

void TBatchEffects::add(int taskIndex, TEffectSettings settings, TTextStamp::Use text)
{
    // Built before the lock is taken, so a slow preparation never holds up a worker waiting in
    // hook.
    auto shared = std::make_shared<TPreparedEffects>(std::move(settings), text);
    std::lock_guard lock(lock_);
    tasks_[taskIndex] = std::move(shared);
    failures_.erase(taskIndex);
}

QString TBatchEffects::failure(int taskIndex) const
{
    std::lock_guard lock(lock_);
    const auto it = failures_.find(taskIndex);
    return it == failures_.end() ? QString() : it->second;
}

void TBatchEffects::hook(void* sender, PHookInfo info)
{
    if (!info || !info->Bitmap)
        return;
    std::shared_ptr<TPreparedEffects> effects;
    {
        std::lock_guard lock(lock_);
        const auto it = tasks_.find(info->TaskIndex);
        if (it != tasks_.end())
            effects = it->second;
    }
    if (!effects) {
        info->Update = false; // nothing to draw
        return;
    }
    QString why;
    try {
        ApplyEffectSettings(*effects, *info);
        return;
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    } catch (...) {
        why = QStringLiteral("unknown error");
    }
    {
        std::lock_guard lock(lock_);
        // emplace keeps the first failure of a task, so a later frame that fails again does not
        // replace the first reason.
        failures_.emplace(info->TaskIndex, QStringLiteral("the effects cannot be drawn: ") + why);
    }
    info->Update = false;
    info->StopHook = true;
    // Ends only this task; the worker does not wait for itself.
    if (auto* transcoder = static_cast<TCustomTranscoder*>(sender);
        transcoder && info->TaskIndex >= 0 && info->TaskIndex < transcoder->TasksCount())
        transcoder->Task(info->TaskIndex).StopConvert(false);
}

} // namespace zelvo
