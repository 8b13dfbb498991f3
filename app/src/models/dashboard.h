#pragma once

#include <QDateTime>
#include "models/json_read.h"
#include <QList>
#include <QString>

#include <optional>

namespace veldra {

// Task counts by status, and the open and overdue totals as the service counts them.
struct DashboardCounts {
    qint64 assigned = 0;
    qint64 inProgress = 0;
    qint64 completed = 0; // awaiting approval
    qint64 approved = 0;
    qint64 revision = 0;
    qint64 open = 0;
    qint64 overdue = 0;

    static DashboardCounts fromJson(const json::Value &json);
};

// One person's totals; no name means tasks without an assignee.
struct AssigneeStat {
    std::optional<QString> assignee;
    qint64 total = 0;
    qint64 approved = 0;
    qint64 overdue = 0;

    static AssigneeStat fromJson(const json::Value &json);
};

// The figures of the summary endpoint, for one department or all.
struct DashboardSummary {
    DashboardCounts counts;
    std::optional<double> completionRate; // percent approved, 0..100; none hides what depends on it
    qint64 approvedInPeriod = 0;
    QList<AssigneeStat> perAssignee; // in the service's order

    // Throws JsonTypeError when a present value has the wrong kind; missing keys take defaults.
    static DashboardSummary fromJson(const json::Value &json);
};

// One status change of a task, as the activity feed lists it (newest first).
struct ActivityEvent {
    qint64 id = 0;
    std::optional<qint64> taskId;
    std::optional<QString> taskTitle;
    QString newStatus; // a status wire word, "" when absent
    std::optional<QString> note;
    std::optional<QString> actor; // none: the system made the change
    std::optional<QDateTime> at;  // local time

    // Throws JsonTypeError without a numeric "id" or when a present value has the wrong kind.
    static ActivityEvent fromJson(const json::Value &json);
};

} // namespace veldra
