/*
 * Turns exceptions that escape Qt's event dispatch into a prompt. Once the handler is installed,
 * notify catches them and hands them to showApplicationException, which picks an icon by exception
 * type and adds a full stop to the text.
 */
#include "application.h"

#include "media/engine/ffmpeg_exception.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

namespace zelvo {

QString withFullStop(const QString& message)
{
    // For example, "Disk full" gains a full stop, while "Done!" and "Done." stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showApplicationException(std::exception_ptr error)
{
    auto show = [](const char* what, PromptIcon icon) {
        prompts().ask({withFullStop(QString::fromUtf8(what)), applicationTitle(), icon,
                       PromptButton::Ok});
    };
    try {
        std::rethrow_exception(error);
    } catch (const FFmpegException& e) {
        show(e.what(), PromptIcon::Warning);
    } catch (const AccessViolation&) {
    } catch (const std::exception& e) {
        show(e.what(), PromptIcon::Error);
    } catch (...) {
        show("Unknown error", PromptIcon::Error);
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    if (!handlerInstalled_)
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showApplicationException(std::current_exception());
        // False reports the event as not handled, and the event loop goes on.
        return false;
    }
}

} // namespace zelvo
