/*
 * Joins the power and network listeners into one object, made on the first instance() call and
 * parented to the application.
 */
#include "platform/system_events.h"

#include "platform/network_events.h"
#include "platform/power_events.h"

#include <QCoreApplication>
#include <QPointer>

namespace veldra::platform {

SystemEvents::SystemEvents(QObject *parent) : QObject(parent)
{
    if (PowerEvents *power = createPowerEvents(this))
        connect(power, &PowerEvents::resumed, this, &SystemEvents::reportResume);
    auto *network = new NetworkEvents(this);
    connect(network, &NetworkEvents::changed, this, &SystemEvents::reportNetworkChange);
}

SystemEvents *SystemEvents::instance()
{
    // Clears itself when the application deletes its child, so a later application gets a new
    // listener.
    static QPointer<SystemEvents> events;
    if (!events && QCoreApplication::instance())
        events = new SystemEvents(QCoreApplication::instance());
    return events;
}

} // namespace veldra::platform
