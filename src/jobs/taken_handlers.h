#pragma once

#include "media/transcoder/transcoder.h"

namespace zelvo {

// The batch's handlers that a runner takes over while it drives some of the batch's jobs:
// kept to pass on what is not its own, and put back by giveBack.
struct TTakenHandlers {
    TTranscoder* batch = nullptr;
    TProgressEvent progress;
    TTerminateEvent terminate;
    TOutputOpenEvent outputOpen;
    TCustomHookEvent hook;

    // The batch's progress, end and output-open events go to the runner's onProgress,
    // onTerminate and onOutputOpen from now on.
    template <typename Runner> void take(TTranscoder& t, Runner* runner)
    {
        batch = &t;
        progress = t.OnProgress;
        terminate = t.OnTerminate;
        outputOpen = t.OnOutputOpen;
        hook = t.OnCustomHook;
        t.OnProgress = [runner](void* sender, PProgressInfo info) {
            runner->onProgress(sender, info);
        };
        t.OnTerminate = [runner](void* sender, const TTerminateInfo& info) {
            runner->onTerminate(sender, info);
        };
        t.OnOutputOpen = [runner](void* sender, TOutputOpenInfo& info) {
            runner->onOutputOpen(sender, info);
        };
    }

    void giveBack()
    {
        if (!batch)
            return;
        batch->OnProgress = progress;
        batch->OnTerminate = terminate;
        batch->OnOutputOpen = outputOpen;
        batch = nullptr;
    }
};

} // namespace zelvo
