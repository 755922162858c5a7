#pragma once

#include "media/transcoder/transcoder_records.h"

#include <QString>

namespace zelvo {

class IniFile;
class TProfileFile;

// The profile as the catalog names it: its code and entry text.
QString ProfileDisplayName(const QString& code);

// Why a job built for the profile would not get the streams the profile stands for, or
// an empty text: a profile offering video encoders whose stored video encoder is empty,
// unknown or missing from the loaded libraries, and likewise for audio. `output` is the
// option builder's result for the job. One line naming the profile and the encoder.
QString ProfileEncoderProblem(const TProfileFile& profile, const IniFile& settings,
                              const QString& code, const TOutputOptions& output);

} // namespace zelvo
