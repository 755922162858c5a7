#pragma once

// The built-in presets were written for an older libx264 wrapper. Many of their option
// names are gone from the libraries this program loads; this table turns each built-in
// line into the options that mean the same thing today. Preset files given by the user
// are not translated.

#include "media/engine/presets.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zelvo {

struct TPresetTranslation {
    QList<TPresetLine> lines; // what to set instead, in order (may be the line itself)
    QStringList skipped;      // parts that have no equivalent, for a warning
};

TPresetTranslation TranslateBuiltinPresetLine(const TPresetLine& line);

// The built-in presets leave options unset whose old defaults differ from what libx264
// does by itself today (B-frames, CABAC, 8x8 transform, reference frames, weighted
// prediction): the lines that restore the old default of each option not in `set`
// (translated names), so a preset still gives the stream, and the profile, it gave.
QList<TPresetLine> BuiltinPresetDefaults(const QStringList& set);

} // namespace zelvo
