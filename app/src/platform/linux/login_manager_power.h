#pragma once

#include "platform/power_events.h"

#include <QDBusConnection>

namespace veldra::platform {

// systemd-logind's PrepareForSleep signal: true before the machine sleeps, false once it is back.
class LoginManagerPower : public PowerEvents {
    Q_OBJECT
public:
    // On the system bus in a real run; tests hand in a bus of their own.
    explicit LoginManagerPower(QDBusConnection bus, QObject *parent = nullptr);
    // Whether the bus accepted the match: false without a bus or without logind's name on it.
    bool isWatching() const { return m_watching; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace veldra::platform
