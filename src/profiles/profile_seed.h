#pragma once

#include "parameter_values.h"

#include <QString>

namespace zelvo {

class IniFile;
class TProfileFile;

// What a never-edited profile stands for in the settings file: for each list of the
// profile, the default item (the profile's "i..." index) turned into the stored value
// through the same tables as the parameter panel, with its index; the extra encoder
// keys when the default video encoder is H.264; zoom "full"; and the unchanged
// volume "256" when the profile names no volume of its own. Empty for a code the
// profile file has no section for.
TKeyValues profileSeedValues(const TProfileFile& profile, const QString& code);

// Writes into the settings file's "formatInfo" + code section every seed value whose
// key is missing or empty there, so a profile converts with its own defaults (and a
// video profile never as audio-only for lack of "paraVideoEncoder") while the user's
// own choices stay. The extra encoder keys come only together with the encoder.
// Every caller that is about to use a profile (the parameter panel, choosing it in the
// catalog, a conversion start, the command line) calls this first. Returns false when
// a write failed.
bool seedProfileSettings(IniFile& settings, const TProfileFile& profile, const QString& code);

} // namespace zelvo
