#pragma once

#include "effects/effect_settings.h"

#include <QImage>

namespace zelvo {

// Runs the adjustments (A), the text (T) and the image (I) on the frame in the order
// the two process flags choose: T,A,I / I,A,T / T,I,A / A,T,I. Without a picture read
// beforehand the overlay file is read anew for every frame, so a file changed between
// frames shows at once; a file that cannot be read throws std::runtime_error.
void ApplyEffects(QImage& frame, const TEffectSettings& settings);

} // namespace zelvo
