#pragma once

#include <QApplication>

#include <exception>

namespace zelvo {

// Appends "." when the message is not empty and its last character sorts after ".".
QString withFullStop(const QString& message);

// Shows an exception that reached the event loop: engine errors with a warning icon,
// access violations not at all, everything else with an error icon.
void showApplicationException(std::exception_ptr error);

// Catches what event handlers throw so the program goes on running.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void installExceptionHandler() { handlerInstalled_ = true; }
    bool exceptionHandlerInstalled() const { return handlerInstalled_; }

private:
    bool handlerInstalled_ = false;
};

} // namespace zelvo
