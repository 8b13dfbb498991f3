#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "core/realtime.h"

#include <QObject>

namespace veldra {

// How the workspace service looks from here, for the top bar.
enum class ServiceStatus { operational, reconnecting, offline };

// Unreachable outweighs a live link that is trying again.
constexpr ServiceStatus serviceStatus(bool reachable, bool reconnecting)
{
    if (!reachable)
        return ServiceStatus::offline;
    return reconnecting ? ServiceStatus::reconnecting : ServiceStatus::operational;
}

// Follows the API client's reachability and the session's realtime link; it only listens, so
// neither the client nor the link knows who shows it.
inline const graph::StreamProvider<ServiceStatus> serviceStatusProvider{
    [](graph::Ref &ref, graph::StreamSink<ServiceStatus> sink) {
        const auto api = ref.watch(apiClientProvider);
        const auto client = ref.watch(realtimeClientProvider);
        std::weak_ptr<ApiClient> weakApi = api;
        std::weak_ptr<RealtimeClient> weakClient = client;
        auto push = [weakApi, weakClient, sink] {
            const auto a = weakApi.lock();
            const auto c = weakClient.lock();
            if (a && c)
                sink.add(serviceStatus(a->reachable(), c->reconnecting().value()));
        };
        const QMetaObject::Connection connection = QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), push);
        const quint64 observer = client->reconnecting().addObserver(push);
        ref.onDispose([connection, weakClient, observer] {
            QObject::disconnect(connection);
            if (auto c = weakClient.lock())
                c->reconnecting().removeObserver(observer);
        });
        push();
    },
    {.name = "serviceStatusProvider", .perSession = true}};

} // namespace veldra
