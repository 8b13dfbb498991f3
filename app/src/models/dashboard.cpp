#include "models/dashboard.h"

#include "models/json_read.h"

namespace veldra {

namespace {

qint64 count(const QJsonObject &json, const char *key) { return json::optInt(json, key).value_or(0); }

} // namespace

DashboardCounts DashboardCounts::fromJson(const QJsonObject &json)
{
    const json::Record record("summary.counts");
    DashboardCounts c;
    c.assigned = count(json, "assigned");
    c.inProgress = count(json, "in_progress");
    c.completed = count(json, "completed");
    c.approved = count(json, "approved");
    c.revision = count(json, "revision");
    c.open = count(json, "open");
    c.overdue = count(json, "overdue");
    return c;
}

AssigneeStat AssigneeStat::fromJson(const QJsonObject &json)
{
    const json::Record record("summary.per_assignee");
    json::optInt(json, "assignee_id"); // checked, not kept
    AssigneeStat s;
    s.assignee = json::optString(json, "assignee");
    s.total = count(json, "total");
    s.approved = count(json, "approved");
    s.overdue = count(json, "overdue");
    return s;
}

DashboardSummary DashboardSummary::fromJson(const QJsonObject &json)
{
    const json::Record record("summary");
    DashboardSummary s;
    const QJsonValue counts = json.value(QLatin1String("counts"));
    if (!counts.isUndefined() && !counts.isNull())
        s.counts = DashboardCounts::fromJson(json::object(counts, "counts"));
    s.completionRate = json::optDouble(json, "completion_rate");
    json::optInt(json, "created_in_period"); // checked, not kept
    s.approvedInPeriod = count(json, "approved_in_period");
    const QList<QJsonObject> rows = json::objectList(json, "per_assignee");
    s.perAssignee.reserve(rows.size());
    for (const QJsonObject &row : rows)
        s.perAssignee.append(AssigneeStat::fromJson(row));
    return s;
}

ActivityEvent ActivityEvent::fromJson(const QJsonObject &json)
{
    const json::Record record("activity");
    ActivityEvent e;
    e.id = json::requiredInt(json, "id");
    e.taskId = json::optInt(json, "task_id");
    e.taskTitle = json::optString(json, "task_title");
    json::optString(json, "old_status"); // checked, not kept
    e.newStatus = json::optString(json, "new_status").value_or(QString());
    e.note = json::optString(json, "note");
    e.actor = json::optString(json, "actor");
    e.at = json::date(json.value(QLatin1String("at")));
    return e;
}

} // namespace veldra
