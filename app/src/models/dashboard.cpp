/*
 * Builds the dashboard's figures and activity entries from JSON. The summary parser hands its
 * nested counts and each assignee row to their own parsers, so a wrong kind anywhere inside fails
 * the whole summary. Missing counts become 0, while values whose absence matters to the reader
 * stay unset.
 */
#include "models/dashboard.h"

#include "models/json_read.h"

namespace veldra {

namespace {

// A missing count and a real 0 look the same to callers; use an optional where the difference
// matters.
qint64 count(const json::Object &json, std::string_view key) { return json::optInt(json, key).value_or(0); }

} // namespace

DashboardCounts DashboardCounts::fromJson(const json::Value &value)
{
    const json::Record record("summary.counts");
    const json::Object json(value);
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

AssigneeStat AssigneeStat::fromJson(const json::Value &value)
{
    const json::Record record("summary.per_assignee");
    const json::Object json(value);
    // Called only for its check: an id of the wrong kind still throws although the value is
    // dropped.
    json::optInt(json, "assignee_id"); // checked, not kept
    AssigneeStat s;
    s.assignee = json::optString(json, "assignee");
    s.total = count(json, "total");
    s.approved = count(json, "approved");
    s.overdue = count(json, "overdue");
    return s;
}

DashboardSummary DashboardSummary::fromJson(const json::Value &value)
{
    const json::Record record("summary");
    const json::Object json(value);
    DashboardSummary s;
    // Without this entry the counts keep their zeros.
    const json::Value counts = json.value("counts");
    if (!counts.isAbsent())
        s.counts = DashboardCounts::fromJson(json::object(counts, "counts"));
    // Kept optional, so an unknown rate is not taken for 0 percent.
    s.completionRate = json::optDouble(json, "completion_rate");
    json::optInt(json, "created_in_period"); // checked, not kept
    s.approvedInPeriod = count(json, "approved_in_period");
    const QList<json::Value> rows = json::objectList(json, "per_assignee");
    s.perAssignee.reserve(rows.size());
    for (const json::Value &row : rows)
        s.perAssignee.append(AssigneeStat::fromJson(row));
    return s;
}

ActivityEvent ActivityEvent::fromJson(const json::Value &value)
{
    const json::Record record("activity");
    const json::Object json(value);
    ActivityEvent e;
    // The one entry an event cannot do without.
    e.id = json::requiredInt(json, "id");
    e.taskId = json::optInt(json, "task_id");
    e.taskTitle = json::optString(json, "task_title");
    json::optString(json, "old_status"); // checked, not kept
    e.newStatus = json::optString(json, "new_status").value_or(QString());
    e.note = json::optString(json, "note");
    e.actor = json::optString(json, "actor");
    // A missing time stays unset; the parse time is not put in its place.
    e.at = json::date(json.value("at"));
    return e;
}

} // namespace veldra
