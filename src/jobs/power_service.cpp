#include "power_service.h"

#include <QProcess>
#include <QStringList>

namespace zelvo {

namespace {

// logind decides whether this user may power off; systemctl asks it for us.
class SystemPowerService : public PowerService {
public:
    bool powerOff() override
    {
        return QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
    }
};

SystemPowerService systemPower;
PowerService* current = nullptr;

} // namespace

PowerService& power()
{
    return current ? *current : systemPower;
}

void setPowerService(PowerService* service)
{
    current = service;
}

} // namespace zelvo
