#pragma once

#include <QString>

namespace zelvo {

class IniFile;

// How many files the window converts at once: key "ConvertAtOnce" of section "settings",
// 1 (one after another) when missing, and never more than the machine's cores.
QString convertAtOnceKey();
// The largest choice: the number of cores, at least 1.
int maxConvertAtOnce();
// Any stored number, hand-edited ones included, as a usable choice.
int clampConvertAtOnce(int count);
int readConvertAtOnce(const IniFile& settings);

} // namespace zelvo
