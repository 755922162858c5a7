#pragma once

class QWidget;

namespace zelvo {

// Enter in a read-only box (a number beside a slider, a path, a spin edit that takes
// only its arrows) does nothing there; without this it would press the dialog's default
// button and close the dialog. Covers the boxes under dialog when it is called, and
// boxes made read-only later.
void KeepEnterInReadOnlyBoxes(QWidget* dialog);

} // namespace zelvo
