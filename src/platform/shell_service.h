#pragma once

#include <QList>
#include <QString>

namespace zelvo {

// Opens folders in the desktop's file manager and web addresses in its browser,
// replaceable so that tests never start either.
class ShellService {
public:
    virtual ~ShellService() = default;
    virtual bool openFolder(const QString& path) = 0;
    // Only http and https addresses are opened.
    virtual bool openAddress(const QString& address) = 0;
};

ShellService& shell();
// Installs a service (nullptr restores the desktop one). The caller keeps ownership.
void setShellService(ShellService* service);

// Hands folders and addresses to a launcher program (the desktop's "xdg-open"). When it
// is missing, cannot start or ends with an error, the user is told once, with the
// reason, through the prompt service; a launcher that keeps running (it waits for the
// program it started) counts as success. Needs a running Qt event loop for the report.
class LauncherShellService : public ShellService {
public:
    // An empty launcher looks "xdg-open" up on the PATH at each use.
    explicit LauncherShellService(const QString& launcher = QString());
    bool openFolder(const QString& path) override;
    bool openAddress(const QString& address) override;

    // "Cannot open <what>: <reason>" as the user is shown it.
    static QString failureText(const QString& what, const QString& reason);

private:
    bool launch(const QString& what, const QString& argument);

    QString launcher_;
};

class RecordingShellService : public ShellService {
public:
    bool openFolder(const QString& path) override
    {
        folders.append(path);
        return true;
    }
    bool openAddress(const QString& address) override
    {
        addresses.append(address);
        return true;
    }
    QList<QString> folders;
    QList<QString> addresses;
};

class ScopedRecordingShell {
public:
    ScopedRecordingShell() { setShellService(&service); }
    ~ScopedRecordingShell() { setShellService(nullptr); }
    ScopedRecordingShell(const ScopedRecordingShell&) = delete;
    ScopedRecordingShell& operator=(const ScopedRecordingShell&) = delete;
    RecordingShellService service;
};

} // namespace zelvo
