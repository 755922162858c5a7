#pragma once

// One task of the task component: the engine plus its frame-hook stage, the probes of
// its inputs and private copies of the records it was built from.

#include "media/engine/custom_ffmpeg.h"
#include "media/engine/frame_hooks.h"
#include "media/transcoder/transcoder_records.h"

#include <array>
#include <memory>
#include <optional>

namespace zelvo {

class TAVProbe;

class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg();
    ~TFFmpeg() override;

    TFrameHooks& Hooks() { return hooks_; }
    // bit 0 preview window, bit 1 preview bitmap
    void SetPreviewFlags(int flags) { hooks_.SetPreviewFlags(flags); }

    TAVProbe* Probe(int input) const;
    void AttachProbe(int input);

    std::array<std::optional<TInputOptions>, MAX_FILES> InputRecords;
    std::array<std::optional<TOutputOptions>, MAX_FILES> OutputRecords;

protected:
    AVFrame* PreProcessPicture(AVFrame* picture, std::int64_t positionUs) override;
    void PreviewPicture(const AVFrame* picture, std::int64_t positionUs) override;
    void ReleaseHooks() override { hooks_.Release(); }
    void InputsClosing() override;
    bool HasCustomHook() const override { return hooks_.HasCustomHook(); }
    bool HasVideoHookModules() const override { return hooks_.HasModules(); }
    int PreviewFlags() const override { return hooks_.PreviewFlags(); }
    bool AddVideoHook(const QString& value) override;

private:
    TFrameHooks hooks_;
    std::array<std::unique_ptr<TAVProbe>, MAX_FILES> probes_;
};

} // namespace zelvo
