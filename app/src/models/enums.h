#pragma once

#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace veldra {

// A display colour as 0xAARRGGBB, the layout of QRgb (this layer does not link QtGui).
using Argb = quint32;

// The declaration order is each value's index; screens pick labels, colours and icons by it.
enum class UserRole { admin, manager, staff };
inline constexpr std::array<UserRole, 3> kUserRoles{UserRole::admin, UserRole::manager, UserRole::staff};

// "admin" and "manager" exactly; anything else (another word, another kind, null, absent) is staff.
UserRole roleFromWire(const QJsonValue &value);
QString roleWire(UserRole role);
QString roleLabel(UserRole role);
// Admins and managers run teams: the dashboard and creating tasks are theirs.
inline bool leadsTeams(UserRole role) { return role == UserRole::admin || role == UserRole::manager; }

enum class TaskStatus { assigned, inProgress, completed, approved, revision };
inline constexpr std::array<TaskStatus, 5> kTaskStatuses{TaskStatus::assigned, TaskStatus::inProgress,
                                                         TaskStatus::completed, TaskStatus::approved,
                                                         TaskStatus::revision};

// Exact, case-sensitive; an unknown word or none is assigned.
TaskStatus taskStatusFromWire(const std::optional<QString> &wire);
QString taskStatusWire(TaskStatus status);
QString taskStatusLabel(TaskStatus status);
Argb taskStatusColor(TaskStatus status);

enum class TaskPriority { low, medium, high, urgent };
inline constexpr std::array<TaskPriority, 4> kTaskPriorities{TaskPriority::low, TaskPriority::medium,
                                                             TaskPriority::high, TaskPriority::urgent};

// Exact, case-sensitive; an unknown word or none is medium.
TaskPriority taskPriorityFromWire(const std::optional<QString> &wire);
QString taskPriorityWire(TaskPriority priority);
QString taskPriorityLabel(TaskPriority priority);
Argb taskPriorityColor(TaskPriority priority);

} // namespace veldra
