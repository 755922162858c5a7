/*
 * Opens folders and web addresses by starting a launcher program through QProcess and returning at
 * once. Any failure reaches the user later, through the prompt service, when the process reports
 * it. launch does the shared work for openFolder and openAddress, and its finished and
 * errorOccurred handlers decide what the user is told. shell() hands out the installed service or,
 * while none is installed, a file-static LauncherShellService that looks the launcher up on the
 * PATH.
 */
#include "shell_service.h"

#include "paths.h"
#include "prompt_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>

namespace zelvo {
namespace {

// What the launcher's exit status means when it wrote nothing itself.
QString exitReason(int code)
{
    // Codes 1 to 4 get fixed wording, and any other code is shown as a number, so 7 gives "the
    // launcher ended with status 7".
    switch (code) {
    case 1: return QStringLiteral("the launcher refused the request");
    case 2: return QStringLiteral("it does not exist");
    case 3: return QStringLiteral("no program is set up to open it");
    case 4: return QStringLiteral("the program that opens it failed");
    default: return QStringLiteral("the launcher ended with status %1").arg(code);
    }
}

void tell(const QString& what, const QString& reason)
{
    // The answer is ignored because the prompt only offers Ok. A folder /data/x with reason "it
    // does not exist" shows "Cannot open the folder /data/x: it does not exist."
    prompts().ask({LauncherShellService::failureText(what, reason), applicationTitle(),
                   PromptIcon::Warning, PromptButton::Ok});
}

QString lastLine(const QByteArray& bytes)
{
    // Empty lines are dropped and the scan runs from the end, so trailing whitespace-only lines
    // are skipped. With no text at all the result is empty, and the caller then falls back to
    // exitReason.
    const QStringList lines =
        QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (!lines[i].trimmed().isEmpty())
            return lines[i].trimmed();
    return QString();
}

LauncherShellService desktop;
ShellService* current = nullptr;

} // namespace

LauncherShellService::LauncherShellService(const QString& launcher) : launcher_(launcher) {}

QString LauncherShellService::failureText(const QString& what, const QString& reason)
{
    return QStringLiteral("Cannot open %1: %2.").arg(what, reason);
}

bool LauncherShellService::openFolder(const QString& path)
{
    return launch(QStringLiteral("the folder ") + path, path);
}

bool LauncherShellService::openAddress(const QString& address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Unparsable addresses and any scheme other than http or https return false without a prompt.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    // The user is shown the address as given, while the launcher gets the fully percent-encoded
    // form.
    return launch(QStringLiteral("the web page ") + address, url.toString(QUrl::FullyEncoded));
}

bool LauncherShellService::launch(const QString& what, const QString& argument)
{
    const QString program = launcher_.isEmpty()
                                ? QStandardPaths::findExecutable(QStringLiteral("xdg-open"))
                                : launcher_;
    // A configured launcher path that does not exist is reported the same way as a launcher
    // missing from the PATH.
    if (program.isEmpty() || !QFile::exists(program)) {
        tell(what, QStringLiteral("no program to open it was found (the desktop's launcher "
                                  "xdg-open is missing; the package xdg-utils has it)"));
        return false;
    }
    // The launcher's messages go to a file, not a pipe: a program it starts keeps them
    // open and must not be hurt when this one has ended before it.
    auto errors = std::make_shared<QTemporaryFile>();
    if (!errors->open()) {
        tell(what, QStringLiteral("cannot create a temporary file: ") + errors->errorString());
        return false;
    }
    // The process is parented to the application object so it outlives this call; the handlers
    // below delete it with deleteLater once it has finished or failed to start.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({argument});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(errors->fileName());
    // The two handlers share this flag, so the user is told at most once.
    auto reported = std::make_shared<bool>(false);
    const auto report = [what, reported](const QString& reason) {
        if (*reported)
            return;
        *reported = true;
        tell(what, reason);
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, report](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         report(process->errorString());
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, errors, report](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             report(QStringLiteral("the launcher stopped unexpectedly"));
                         else if (code != 0) {
                             // The errors file stays open because the handler captures it. Status
                             // 2 with nothing written gives "...: it does not exist.", and any
                             // line the launcher wrote wins over the fixed wording.
                             errors->seek(0);
                             const QString said = lastLine(errors->readAll());
                             report(said.isEmpty() ? exitReason(code) : said);
                         }
                         process->deleteLater();
                     });
    process->start();
    // True only means the launcher was started; its outcome arrives later through the handlers.
    return true;
}

ShellService& shell()
{
    // While nothing is installed, the file-static desktop service is used.
    return current ? *current : desktop;
}

void setShellService(ShellService* service)
{
    current = service;
}

} // namespace zelvo
