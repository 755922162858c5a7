#pragma once

#include "effects/effect_settings.h"
#include "effects/text_stamp.h"
#include "media/transcoder/transcoder_records.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace zelvo {

class TPreparedEffects;

// The effects of one batch's tasks as the conversion hook draws them, prepared on the
// main thread before the batch starts (the overlay picture read once per job, the tables
// built once), so the workers read settings that nothing changes while they run. An
// effect that still fails on a frame stops its task and is kept as that task's failure: a
// conversion never goes on without the effects its job asks for.
class TBatchEffects {
public:
    void clear();
    void add(int taskIndex, TEffectSettings settings,
             TTextStamp::Use text = TTextStamp::Use::WhenCostly);

    // The task component's OnCustomHook (sender is the component); runs on the workers.
    void hook(void* sender, PHookInfo info);

    // Why the task's effects could not be drawn, or an empty text.
    QString failure(int taskIndex) const;

private:
    mutable std::mutex lock_; // guards both maps
    std::map<int, std::shared_ptr<TPreparedEffects>> tasks_;
    std::map<int, QString> failures_;
};

} // namespace zelvo
