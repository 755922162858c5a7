/*
 * Judges each printable key typed into a parameter edit. The constructor hooks the filter onto the
 * edit, and eventFilter screens each key press. The static accepts holds the rule itself, so it
 * can be checked without a widget.
 */
#include "parameter_key_filter.h"

#include "platform/paths.h"
#include "platform/prompt_service.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace zelvo {

TParameterKeyFilter::TParameterKeyFilter(Rule rule, QLineEdit* edit)
    : QObject(edit), rule_(rule), edit_(edit)
{
    edit->installEventFilter(this);
}

bool TParameterKeyFilter::accepts(Rule rule, const QString& currentText, QChar key)
{
    if (key >= QLatin1Char('0') && key <= QLatin1Char('9'))
        return true;
    // The x is refused once the text already holds one; for example, typing x into "640x" is
    // rejected. Cursor position and selection are not considered.
    return rule == Rule::FrameSize && key == QLatin1Char('x') &&
           !currentText.contains(QLatin1Char('x'));
}

bool TParameterKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backspace)
        return false;
    const QString text = key->text();
    // Navigation, Delete, Enter and shortcuts carry no printable character.
    if (text.size() != 1 || text[0] < QLatin1Char(' ') || text[0] == QChar(0x7f) ||
        (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    // Returning false lets the key reach the edit; the true returned below swallows it.
    if (accepts(rule_, edit_->text(), text[0]))
        return false;
    // Refusals in the frame-size box only beep; the number boxes show the message first.
    if (rule_ == Rule::Digits)
        prompts().ask({QStringLiteral("Please enter numerical."), applicationTitle(),
                       PromptIcon::None, PromptButton::Ok});
    QApplication::beep();
    return true;
}

} // namespace zelvo
