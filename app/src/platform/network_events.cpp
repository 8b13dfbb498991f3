/*
 * Relays Qt's network information as changed(bool), reading reachability afresh at each signal;
 * without a backend the object stays silent.
 */
#include "platform/network_events.h"

#include <QNetworkInformation>

namespace veldra::platform {

NetworkEvents::NetworkEvents(QObject *parent) : QObject(parent)
{
    // Loaded once per process; later objects reuse the outcome, a failure included.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation *info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return;
    auto online = [info] {
        const auto r = info->reachability();
        return r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Site
               || r == QNetworkInformation::Reachability::Local;
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this, online] { emit changed(online()); });
    // A move from Wi-Fi to cable can leave reachability as it was, so changed() may repeat the
    // same value.
    if (info->supports(QNetworkInformation::Feature::TransportMedium))
        connect(info, &QNetworkInformation::transportMediumChanged, this, [this, online] { emit changed(online()); });
}

} // namespace veldra::platform
