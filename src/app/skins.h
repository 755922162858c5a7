#pragma once

#include <QString>

namespace zelvo {

inline constexpr int kSkinCount = 7;

// Style sheet of built-in theme index 0..6; anything else gives theme 0.
QString skinStyleSheet(int index);
// Applies the theme to the whole application and returns the index in force
// (an index outside 0..6 keeps the first theme).
int applySkin(int index);
int currentSkin();

// Registers the program's built-in pictures and style sheets.
void ensureAppResources();

} // namespace zelvo
