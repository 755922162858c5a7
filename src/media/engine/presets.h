#pragma once

// Preset texts: the built-in table shipped with the program and preset files given by
// path. A preset is a text of "name=value" lines.

#include <QList>
#include <QString>

#include <optional>

namespace zelvo {

struct TBuiltinPreset {
    QString name;
    QString text;
};

// The 40 built-in presets, in table order.
const QList<TBuiltinPreset>& BuiltinPresets();

// The text of a built-in preset, the name compared ignoring case.
std::optional<QString> FindBuiltinPreset(const QString& name);

// The whole text of a preset file; raises "Preset \"%s\" not found" when `path` is not a
// readable file.
QString ReadPresetFile(const QString& path);

struct TPresetLine {
    QString line; // as written, trimmed
    QString name;
    QString value;
};

// Trims the text, splits it into trimmed lines, drops empty ones and cuts each at its
// first "="; an empty name or value raises "%s: Invalid syntax: \"%s\"".
QList<TPresetLine> ParsePresetText(const QString& presetName, const QString& text);

} // namespace zelvo
