#pragma once

#include <QObject>

class QLineEdit;

namespace zelvo {

// Typing rules of the editable parameter boxes. Only character keys are judged;
// Backspace and digits always pass. The frame size also takes one "x"; the number
// boxes answer any other character with "Please enter numerical.". A refused key
// beeps and is dropped.
class TParameterKeyFilter : public QObject {
public:
    enum class Rule { FrameSize, Digits };

    // Installs itself on the edit, which becomes its parent.
    TParameterKeyFilter(Rule rule, QLineEdit* edit);

    static bool accepts(Rule rule, const QString& currentText, QChar key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Rule rule_;
    QLineEdit* edit_;
};

} // namespace zelvo
