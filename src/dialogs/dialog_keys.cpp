/*
 * Swallows Return and Enter presses in read-only line edits. The dialog owns one filter, which
 * goes on every line edit under the dialog, including the spin boxes' inner edits.
 */
#include "dialog_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

namespace zelvo {
namespace {

class TReadOnlyEnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        const auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit || !edit->isReadOnly())
            return false;
        // Returning true consumes the key, so it never reaches the dialog's default button. The
        // read-only check runs on each press, so boxes made read-only later are covered too.
        return true;
    }
};

} // namespace

void KeepEnterInReadOnlyBoxes(QWidget* dialog)
{
    auto* filter = new TReadOnlyEnterFilter(dialog);
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        edit->installEventFilter(filter);
}

} // namespace zelvo
