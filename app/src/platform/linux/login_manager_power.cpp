/*
 * Turns logind's sleep signal into resumed(): the constructor subscribes over D-Bus, and the slot
 * passes on only the waking half.
 */
#include "platform/linux/login_manager_power.h"

namespace veldra::platform {

LoginManagerPower::LoginManagerPower(QDBusConnection bus, QObject *parent) : PowerEvents(parent)
{
    if (!bus.isConnected())
        return;
    // SLOT() binds by text at run time, so the slot's name and bool argument must stay as written
    // here.
    m_watching = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
}

void LoginManagerPower::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit resumed();
}

PowerEvents *createPowerEvents(QObject *parent)
{
    return new LoginManagerPower(QDBusConnection::systemBus(), parent);
}

} // namespace veldra::platform
