#pragma once

#include <QObject>

namespace veldra::platform {

// The system's word that the network changed: reachability or transport (Wi-Fi to cable, a VPN).
// Qt's network information backends cover every system, so there is one form.
class NetworkEvents : public QObject {
    Q_OBJECT
public:
    explicit NetworkEvents(QObject *parent = nullptr);

signals:
    // `online`: whether the system now reports the internet or a local network reachable.
    void changed(bool online);
};

} // namespace veldra::platform
