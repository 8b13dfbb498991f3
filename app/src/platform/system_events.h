#pragma once

#include <QObject>

namespace veldra::platform {

class NetworkEvents;
class PowerEvents;

// The process's one listener to the system's power and network news, started on first use (the
// backends cost D-Bus round trips and megabytes, which a run that never goes live does without).
class SystemEvents : public QObject {
    Q_OBJECT
public:
    // Owned by the application object; none without one.
    static SystemEvents *instance();

    // Entry points of the system forms; tests use them to stand in for the system.
    void reportResume() { emit resumed(); }
    void reportNetworkChange(bool online) { emit networkChanged(online); }

signals:
    void resumed();
    void networkChanged(bool online);

private:
    explicit SystemEvents(QObject *parent);
};

} // namespace veldra::platform
