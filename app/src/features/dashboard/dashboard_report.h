#pragma once

#include "models/dashboard.h"
#include "models/user.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The dashboard's figures as the screen words them, and the exported report. Pure functions.
namespace veldra::dashboard {

inline constexpr double kTargetRate = 85.0;

// To the nearest whole number, halves away from zero (84.5 gives 85, -0.5 gives -1).
qint64 roundHalfAway(double value);
// approved ÷ total: a share in 0..1 (0 when the total is 0) and the rounded percentage.
double shareOf(qint64 part, qint64 total);
qint64 percentOf(qint64 part, qint64 total);
// The distance to the target with one decimal and a "+" at or above it: "+5.0%", "-0.0%".
QString targetDistance(double rate);
bool meetsTarget(double rate);
// "—" for a missing or blank name; one word gives its first letter, more the first and last.
QString nameInitials(const std::optional<QString> &name);
// The tasks in the five workflow statuses (open and overdue are views of these, not added).
qint64 totalTasks(const DashboardCounts &counts);

// An activity event's line: "<Status> #TASK-n — <title>", the task part set as a link.
struct ActivityLine {
    QString text;
    qsizetype linkStart = 0;
    qsizetype linkLength = 0;
};
ActivityLine activityLine(const ActivityEvent &event);

// The department a report is for: "All Departments" for none, its name when the list holds it,
// else "Department <id>".
QString departmentLabel(const std::optional<qint64> &id, const QList<Department> &departments);

// What "Export Report" writes.
struct Report {
    QString department;            // "All Departments" or the department's name
    QDateTime generatedAt;
    DashboardSummary summary;
    QList<ActivityEvent> activity;
    QString activityUnavailable;   // why the activity list is missing ("" when it is there)
};

// UTF-8 CSV (with a byte-order mark for spreadsheets, CRLF line ends, RFC 4180 quoting); every
// assignee and event the dashboard holds, not only the six the screen has room for.
QByteArray reportCsv(const Report &report);
// "veldra-dashboard-engineering-2026-12-15.csv".
QString suggestedFileName(const QString &department, const QDate &day);
// Writes the whole file or nothing (an existing file is replaced only on success); gives the
// error text on failure.
std::optional<QString> writeReport(const QString &path, const QByteArray &bytes);

} // namespace veldra::dashboard
