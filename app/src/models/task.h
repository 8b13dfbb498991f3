#pragma once

#include "models/enums.h"
#include "models/user.h"

#include <QDateTime>
#include "models/json_read.h"
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veldra {

// A file attached to a task. Its address is checked but not kept: no screen opens it.
struct TaskAttachment {
    QString url; // where the file is downloaded from; empty when the service sent none
    std::optional<QString> fileName;
    std::optional<QString> fileType; // a media type such as "image/png"
    std::optional<qint64> fileSize;  // bytes
    std::optional<qint64> durationSeconds;
    std::optional<User> uploader;

    static TaskAttachment fromJson(const json::Value &json);
};

// One entry of a task's discussion.
struct TaskComment {
    QString comment;
    bool isRevisionNote = false;
    QDateTime createdAt; // local time; the parse time when the service sent none
    std::optional<User> user;

    static TaskComment fromJson(const json::Value &json);
};

// One step of a task's status history; statuses stay wire words.
struct TaskStatusEvent {
    std::optional<QString> oldStatus; // none: the task's creation
    QString newStatus;
    std::optional<QString> note;
    std::optional<User> changedBy; // none: the system made the change
    std::optional<QDateTime> changedAt;

    static TaskStatusEvent fromJson(const json::Value &json);
};

struct Task {
    qint64 id = 0;
    QString title;
    std::optional<QString> description;
    TaskStatus status = TaskStatus::assigned;
    TaskPriority priority = TaskPriority::medium;
    bool isOverdue = false; // the service's verdict, never computed here
    std::optional<QDateTime> deadline;
    std::optional<qint64> departmentId;
    std::optional<User> creator;
    std::optional<User> assignee;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> completedAt;
    std::optional<QDateTime> approvedAt;
    std::optional<qint64> commentsCount;
    std::optional<qint64> attachmentsCount;
    QStringList allowedTransitions; // status wire words the signed-in user may move to now
    QList<TaskAttachment> attachments;
    QList<TaskComment> comments;
    QList<TaskStatusEvent> statusHistory;

    // Throws JsonTypeError when an entry, or an element of a nested list, has the wrong kind.
    static Task fromJson(const json::Value &json);
};

} // namespace veldra
