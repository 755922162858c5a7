#include "shell_service.h"

#include <QDesktopServices>
#include <QUrl>

namespace zelvo {
namespace {

class DesktopShell : public ShellService {
public:
    bool openFolder(const QString& path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    bool openAddress(const QString& address) override
    {
        const QUrl url(address);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return false;
        return QDesktopServices::openUrl(url);
    }
};

DesktopShell desktop;
ShellService* current = nullptr;

} // namespace

ShellService& shell()
{
    return current ? *current : desktop;
}

void setShellService(ShellService* service)
{
    current = service;
}

} // namespace zelvo
