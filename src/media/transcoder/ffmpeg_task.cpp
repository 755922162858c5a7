#include "ffmpeg_task.h"

#include "media/probe/av_probe.h"

namespace zelvo {

TFFmpeg::TFFmpeg() : hooks_(this) {}

TFFmpeg::~TFFmpeg()
{
    // The worker calls into the hook stage, which goes before the engine's own clean-up.
    if (Running())
        StopConvert(true);
    // Probes only borrow the inputs' containers; drop them before the engine closes those.
    for (auto& p : probes_)
        p.reset();
}

void TFFmpeg::InputsClosing()
{
    for (auto& p : probes_) {
        if (p)
            p->Attach(nullptr);
    }
}

TAVProbe* TFFmpeg::Probe(int input) const
{
    return input >= 0 && input < MAX_FILES ? probes_[input].get() : nullptr;
}

void TFFmpeg::AttachProbe(int input)
{
    auto probe = std::make_unique<TAVProbe>();
    probe->Attach(InputContext(input));
    probes_[input] = std::move(probe);
}

AVFrame* TFFmpeg::PreProcessPicture(AVFrame* picture, std::int64_t positionUs)
{
    return hooks_.PreProcess(picture, positionUs);
}

void TFFmpeg::PreviewPicture(const AVFrame* picture, std::int64_t positionUs)
{
    hooks_.PreviewStep(picture, positionUs);
}

bool TFFmpeg::AddVideoHook(const QString& value) { return hooks_.AddModule(value); }

} // namespace zelvo
