#pragma once

#include <QString>

namespace zelvo {

// Names a control (its object name is what the handlers and tests find it by) and places
// it at a fixed position, as the dialogs lay out their controls.
template <typename W> W* named(W* w, const char* name, int x, int y, int width, int height)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(x, y, width, height);
    return w;
}

} // namespace zelvo
