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
