/*
 * Translates between the service's words and the enums for roles, task statuses, priorities and
 * actions, and picks the label and colour shown for a value. Each reader ends in a fallback value,
 * so an unknown word is absorbed rather than reported. In each switch one enumerator breaks out to
 * the return below it, which also serves a value outside the enum. The functions keep no state and
 * can be called in any order.
 */
#include "models/enums.h"

namespace veldra {

namespace {
constexpr Argb kMuted = 0xFF64748B;
constexpr Argb kBrand = 0xFF1E40AF;
// Shared by completed tasks and high priority, so a change here recolours both.
constexpr Argb kWarning = 0xFFF59E0B;
constexpr Argb kSuccess = 0xFF10B981;
constexpr Argb kDanger = 0xFFEF4444;
constexpr Argb kUrgent = 0xFFEA580C;
} // namespace

UserRole roleFromWire(const json::Value &value)
{
    // A number, null or absent value skips the comparisons and ends as staff, the one role
    // leadsTeams refuses.
    if (value.isString()) {
        const QString word = value.toString();
        if (word == QLatin1String("admin"))
            return UserRole::admin;
        if (word == QLatin1String("manager"))
            return UserRole::manager;
    }
    return UserRole::staff;
}

QString roleWire(UserRole role)
{
    // Without a default label, compilers that check enum switches can point out a new enumerator
    // not handled here.
    switch (role) {
    case UserRole::admin: return QStringLiteral("admin");
    case UserRole::manager: return QStringLiteral("manager");
    case UserRole::staff: break;
    }
    return QStringLiteral("staff");
}

QString roleLabel(UserRole role)
{
    switch (role) {
    case UserRole::admin: return QStringLiteral("Admin");
    case UserRole::manager: return QStringLiteral("Manager");
    case UserRole::staff: break;
    }
    return QStringLiteral("Staff");
}

// Reading loses an unknown word: "archived" becomes assigned, and taskStatusWire then writes
// "assigned", not the word received.
TaskStatus taskStatusFromWire(const std::optional<QString> &wire)
{
    // Must come before the comparisons, since dereferencing an empty optional is undefined.
    if (!wire)
        return TaskStatus::assigned;
    if (*wire == QLatin1String("in_progress"))
        return TaskStatus::inProgress;
    if (*wire == QLatin1String("completed"))
        return TaskStatus::completed;
    if (*wire == QLatin1String("approved"))
        return TaskStatus::approved;
    if (*wire == QLatin1String("revision"))
        return TaskStatus::revision;
    return TaskStatus::assigned;
}

QString taskStatusWire(TaskStatus status)
{
    switch (status) {
    case TaskStatus::assigned: break;
    case TaskStatus::inProgress: return QStringLiteral("in_progress");
    case TaskStatus::completed: return QStringLiteral("completed");
    case TaskStatus::approved: return QStringLiteral("approved");
    case TaskStatus::revision: return QStringLiteral("revision");
    }
    return QStringLiteral("assigned");
}

QString taskStatusLabel(TaskStatus status)
{
    switch (status) {
    case TaskStatus::assigned: break;
    case TaskStatus::inProgress: return QStringLiteral("In Progress");
    case TaskStatus::completed: return QStringLiteral("Completed");
    case TaskStatus::approved: return QStringLiteral("Approved");
    case TaskStatus::revision: return QStringLiteral("Needs Revision");
    }
    return QStringLiteral("Assigned");
}

// Completed work is not yet kSuccess; that colour is kept for approved.
Argb taskStatusColor(TaskStatus status)
{
    switch (status) {
    case TaskStatus::assigned: break;
    case TaskStatus::inProgress: return kBrand;
    case TaskStatus::completed: return kWarning;
    case TaskStatus::approved: return kSuccess;
    case TaskStatus::revision: return kDanger;
    }
    return kMuted;
}

// The fallback is the second enumerator, not the lowest: "critical" reads as medium and shows as
// "Medium" in kBrand.
TaskPriority taskPriorityFromWire(const std::optional<QString> &wire)
{
    if (!wire)
        return TaskPriority::medium;
    if (*wire == QLatin1String("low"))
        return TaskPriority::low;
    if (*wire == QLatin1String("high"))
        return TaskPriority::high;
    if (*wire == QLatin1String("urgent"))
        return TaskPriority::urgent;
    return TaskPriority::medium;
}

QString taskPriorityWire(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::low: return QStringLiteral("low");
    case TaskPriority::medium: break;
    case TaskPriority::high: return QStringLiteral("high");
    case TaskPriority::urgent: return QStringLiteral("urgent");
    }
    return QStringLiteral("medium");
}

QString taskPriorityLabel(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::low: return QStringLiteral("Low");
    case TaskPriority::medium: break;
    case TaskPriority::high: return QStringLiteral("High");
    case TaskPriority::urgent: return QStringLiteral("Urgent");
    }
    return QStringLiteral("Medium");
}

Argb taskPriorityColor(TaskPriority priority)
{
    switch (priority) {
    case TaskPriority::low: return kMuted;
    case TaskPriority::medium: break;
    case TaskPriority::high: return kWarning;
    case TaskPriority::urgent: return kUrgent;
    }
    return kBrand;
}

QString taskActionWire(TaskAction action)
{
    switch (action) {
    case TaskAction::start: return QStringLiteral("start");
    case TaskAction::complete: return QStringLiteral("complete");
    case TaskAction::approve: return QStringLiteral("approve");
    // The word is "return", which matches neither the enumerator nor "revision", the word of the
    // status it leads to.
    case TaskAction::returnForRevision: break;
    }
    return QStringLiteral("return");
}

// Gives the target without checking the task's current status. For approve, taskStatusWire turns
// the result into "approved", the word to look for in the allowed transitions, while
// taskActionWire gives "approve", the word to send.
TaskStatus taskActionTarget(TaskAction action)
{
    switch (action) {
    case TaskAction::start: return TaskStatus::inProgress;
    case TaskAction::complete: return TaskStatus::completed;
    case TaskAction::approve: return TaskStatus::approved;
    case TaskAction::returnForRevision: break;
    }
    return TaskStatus::revision;
}

} // namespace veldra
