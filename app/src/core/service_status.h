#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "core/realtime.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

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

// A failure that got no answer from the service (unreachable, timed out): worth asking again once
// the service is back, unlike a refusal or a missing record.
inline bool isUnansweredFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return !e.statusCode().has_value();
    } catch (...) {
        return false;
    }
}

// Calls `again` each time the service answers after it could not be reached, until the returned
// function is called. Every load that failed for want of the service asks again from here: cells
// through the status below, any other owner of a load through a hook of its own.
[[nodiscard]] inline std::function<void()> whenServiceBack(ApiClient &api, std::function<void()> again)
{
    const QMetaObject::Connection connection =
        QObject::connect(&api, &ApiClient::reachableChanged, &api, [again = std::move(again)](bool reachable) {
            if (reachable)
                again();
        });
    return [connection] { QObject::disconnect(connection); };
}

// Follows the API client's reachability and the session's realtime link; it only listens, so
// neither the client nor the link knows who shows it. When the service is back, every load that
// failed for want of it meanwhile runs again, so no section waits for "Try again".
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
        QPointer<graph::ProviderContainer> container = &ref.container();
        const QMetaObject::Connection connection =
            QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), [push](bool) { push(); });
        ref.onDispose(whenServiceBack(*api, [container] {
            if (container)
                container->retryFailed(isUnansweredFailure);
        }));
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
