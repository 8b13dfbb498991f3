#pragma once

#include <QObject>

namespace veldra::platform {

// The system's word that the machine has woken from sleep: connections made before it may be dead
// without having been closed. One form per system (linux/, windows/).
class PowerEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void resumed();
};

// This system's form, or none where the system offers no such word.
PowerEvents *createPowerEvents(QObject *parent);

} // namespace veldra::platform
