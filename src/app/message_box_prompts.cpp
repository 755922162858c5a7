/*
 * Turns a PromptRequest into a modal QMessageBox over the active window, runs it, and maps the
 * clicked Qt button back to its PromptButton value.
 */
#include "message_box_prompts.h"

#include <QApplication>
#include <QMessageBox>

namespace zelvo {

int MessageBoxPrompts::ask(const PromptRequest& r)
{
    // One table serves both ways: the request's flag bits become Qt buttons, and the clicked Qt
    // button becomes the returned flag.
    static const std::pair<int, QMessageBox::StandardButton> buttons[] = {
        {PromptButton::Ok, QMessageBox::Ok},         {PromptButton::Cancel, QMessageBox::Cancel},
        {PromptButton::Yes, QMessageBox::Yes},       {PromptButton::No, QMessageBox::No},
        {PromptButton::Retry, QMessageBox::Retry},   {PromptButton::Abort, QMessageBox::Abort},
        {PromptButton::Ignore, QMessageBox::Ignore},
    };
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (r.icon) {
    case PromptIcon::Information: icon = QMessageBox::Information; break;
    case PromptIcon::Warning: icon = QMessageBox::Warning; break;
    case PromptIcon::Error: icon = QMessageBox::Critical; break;
    case PromptIcon::Question: icon = QMessageBox::Question; break;
    case PromptIcon::None: break;
    }
    QMessageBox::StandardButtons qb;
    for (const auto& [ours, theirs] : buttons) {
        if (r.buttons & ours)
            qb |= theirs;
    }
    // A request naming no known button still gets an Ok button, so the box can always be answered.
    if (!qb)
        qb = QMessageBox::Ok;
    QMessageBox box(icon, r.caption, r.text, qb, QApplication::activeWindow());
    const int chosen = box.exec();
    for (const auto& [ours, theirs] : buttons) {
        if (chosen == theirs)
            return ours;
    }
    // Closed with Escape or the title bar: the most cautious answer offered.
    for (int b : {PromptButton::Cancel, PromptButton::No, PromptButton::Ok}) {
        if (r.buttons & b)
            return b;
    }
    // Reached only when the box closed without a choice and none of Cancel, No or Ok was offered.
    return PromptButton::Cancel;
}

} // namespace zelvo
