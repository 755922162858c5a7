#pragma once

#include <QStringList>

class QWidget;

namespace zelvo::test {

// Every text under root that does not fit where it is drawn, one line each ("name: 'text'
// needs W x H, has W x H"): labels, buttons, check and radio boxes, group titles, tab
// captions, header sections, combo box items, line edits, spin boxes and menu bar items,
// measured with each widget's font against its contents rectangle. Widgets that shorten
// their text on purpose (property "elidedOnPurpose") are checked only for a tooltip that
// holds the whole text when they do. Hidden widgets are left out.
QStringList cutTexts(QWidget* root);

} // namespace zelvo::test
