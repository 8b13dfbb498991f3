/*
 * Fetches the dashboard summary and the recent activity and turns the JSON replies into models.
 * The calls keep nothing between runs, so each one sends a new request.
 */
#include "features/dashboard/dashboard_repository.h"

#include "models/json_read.h"

namespace veldra {

Query DashboardRepository::summaryQuery(std::optional<qint64> departmentId)
{
    Query q;
    if (departmentId)
        q.append({QStringLiteral("department_id"), QString::number(*departmentId)});
    return q;
}

QCoro::Task<DashboardSummary> DashboardRepository::summary(std::optional<qint64> departmentId)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/dashboard/summary"), summaryQuery(departmentId));
    co_return DashboardSummary::fromJson(json::object(body, "body"));
}

QCoro::Task<QList<ActivityEvent>> DashboardRepository::activity()
{
    Query query;
    query.append({QStringLiteral("limit"), QString::number(kActivityLimit)});
    const json::Value body = co_await m_api->get(QStringLiteral("/dashboard/activity"), query);
    QList<ActivityEvent> events;
    // The entries sit under "data" in the reply. Their order is kept, and the feed shows the first
    // ones.
    for (const json::Value &item : json::objectList(json::Object(json::object(body, "body")), "data"))
        events.append(ActivityEvent::fromJson(item));
    co_return events;
}

} // namespace veldra
