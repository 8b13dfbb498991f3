/*
 * Loads the dashboard's summary and activity through store::keptGet and turns the JSON bodies into
 * model objects. The two public functions take what they need out of the graph, then pass it to
 * coroutines that never see the ref. Each coroutine supplies a reload callback that invalidates
 * its own provider, which makes the figures load again.
 */
#include "features/dashboard/kept_dashboard.h"

#include "core/store/kept_answer.h"
#include "core/store/store_providers.h"

namespace veldra {

namespace {

// Parameters are taken by value so that the coroutine's frame owns them across the co_await, after
// the caller's own variables are gone.
QCoro::Task<DashboardSummary> summary(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                      QPointer<graph::ProviderContainer> graph, std::optional<qint64> departmentId)
{
    // The guarded pointer turns a reload into a no-op once the container has been destroyed.
    auto reload = [graph] {
        if (graph)
            graph->invalidate(dashboardSummaryProvider);
    };
    // The name "summary" carries no department, which is why a filtered request comes with a null
    // copy.
    const json::Value body = co_await store::keptGet(api, copy, graph, QStringLiteral("/dashboard/summary"),
                                                     DashboardRepository::summaryQuery(departmentId),
                                                     QStringLiteral("dashboard"), QStringLiteral("summary"), reload);
    co_return DashboardSummary::fromJson(json::object(body, "body"));
}

QCoro::Task<QList<ActivityEvent>> activity(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                           QPointer<graph::ProviderContainer> graph)
{
    auto reload = [graph] {
        if (graph)
            graph->invalidate(dashboardActivityProvider);
    };
    Query query;
    // Sends limit=30, from kActivityLimit.
    query.append({QStringLiteral("limit"), QString::number(DashboardRepository::kActivityLimit)});
    const json::Value body = co_await store::keptGet(api, copy, graph, QStringLiteral("/dashboard/activity"), query,
                                                     QStringLiteral("dashboard"), QStringLiteral("activity"), reload);
    QList<ActivityEvent> events;
    // The events sit in a list under "data" and keep the order in which the service sent them.
    for (const json::Value &item : json::objectList(json::Object(json::object(body, "body")), "data"))
        events.append(ActivityEvent::fromJson(item));
    co_return events;
}

} // namespace

QCoro::Task<DashboardSummary> keptDashboardSummary(graph::Ref &ref, std::optional<qint64> departmentId)
{
    // Only the summary of all departments is kept: the one the dashboard opens on.
    std::shared_ptr<store::LocalCopy> copy = departmentId ? nullptr : ref.read(localCopyProvider);
    return summary(ref.read(apiClientProvider), std::move(copy), QPointer<graph::ProviderContainer>(&ref.container()), departmentId);
}

QCoro::Task<QList<ActivityEvent>> keptDashboardActivity(graph::Ref &ref)
{
    return activity(ref.read(apiClientProvider), ref.read(localCopyProvider), QPointer<graph::ProviderContainer>(&ref.container()));
}

} // namespace veldra
