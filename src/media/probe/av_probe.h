#pragma once

#include "media/probe/custom_av_probe.h"

namespace zelvo {

// The probe every user instantiates. It adds nothing observable to TCustomAVProbe;
// decoding helpers that need their own state would hook AfterLoad and CloseFile here.
class TAVProbe : public TCustomAVProbe {
public:
    using TCustomAVProbe::TCustomAVProbe;
};

} // namespace zelvo
