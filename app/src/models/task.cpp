/*
 * Builds a task and its nested attachments, comments and status history from one JSON object.
 * Task::fromJson drives the rest: lists go through listAt, which calls the element type's own
 * fromJson, and people go through userOrNone. A nested reader opens its own Record, so a bad
 * comment is reported as "comment" and not as "task", yet the exception still abandons the whole
 * task.
 */
#include "models/task.h"

#include "core/clock.h"
#include "models/json_read.h"

namespace veldra {

namespace {

// Only a value that is not an object gives none. An object that fails to read as a user throws, so
// a broken person is not mistaken for an absent one.
std::optional<User> userOrNone(const json::Object &json, std::string_view key)
{
    if (const auto o = json::objectOrNone(json, key))
        return User::fromJson(*o);
    return std::nullopt;
}

std::optional<QDateTime> dateAt(const json::Object &json, std::string_view key)
{
    return json::date(json.value(key));
}

// T needs a static fromJson taking a json::Value. Order is kept, and one failing element throws
// away the list.
template <class T>
QList<T> listAt(const json::Object &json, std::string_view key)
{
    const QList<json::Value> items = json::objectList(json, key);
    QList<T> out;
    out.reserve(items.size());
    for (const json::Value &item : items)
        out.append(T::fromJson(item));
    return out;
}

} // namespace

TaskAttachment TaskAttachment::fromJson(const json::Value &value)
{
    const json::Record record("attachment");
    const json::Object json(value);
    // Checked but not kept: TaskAttachment has no id field.
    json::requiredInt(json, "id");
    TaskAttachment a;
    a.url = json::optString(json, "url").value_or(QString());
    a.fileName = json::optString(json, "file_name");
    a.fileType = json::optString(json, "file_type");
    a.fileSize = json::optInt(json, "file_size");
    a.durationSeconds = json::optInt(json, "duration_seconds");
    a.uploader = userOrNone(json, "uploader");
    return a;
}

TaskComment TaskComment::fromJson(const json::Value &value)
{
    const json::Record record("comment");
    const json::Object json(value);
    json::requiredInt(json, "id");
    TaskComment c;
    c.comment = json::optString(json, "comment").value_or(QString());
    c.isRevisionNote = json::optBool(json, "is_revision_note").value_or(false);
    const auto created = dateAt(json, "created_at");
    // A comment must have a time, so a missing or unreadable one becomes the parse time; a status
    // event leaves its time empty instead.
    c.createdAt = created ? *created : Clock::now();
    c.user = userOrNone(json, "user");
    return c;
}

TaskStatusEvent TaskStatusEvent::fromJson(const json::Value &value)
{
    const json::Record record("history");
    const json::Object json(value);
    json::requiredInt(json, "id");
    TaskStatusEvent e;
    e.oldStatus = json::optString(json, "old_status");
    e.newStatus = json::optString(json, "new_status").value_or(QString());
    e.note = json::optString(json, "note");
    e.changedBy = userOrNone(json, "changed_by");
    e.changedAt = dateAt(json, "changed_at");
    return e;
}

Task Task::fromJson(const json::Value &value)
{
    const json::Record record("task");
    const json::Object json(value);
    Task t;
    t.id = json::requiredInt(json, "id");
    t.title = json::optString(json, "title").value_or(QString());
    t.description = json::optString(json, "description");
    t.status = taskStatusFromWire(json::optString(json, "status"));
    t.priority = taskPriorityFromWire(json::optString(json, "priority"));
    t.isOverdue = json::optBool(json, "is_overdue").value_or(false);
    t.deadline = dateAt(json, "deadline");
    t.departmentId = json::optInt(json, "department_id");
    // When creator and assignee have the same text in one reply, User::fromJson reads it once and
    // copies the record.
    t.creator = userOrNone(json, "creator");
    t.assignee = userOrNone(json, "assignee");
    t.createdAt = dateAt(json, "created_at");
    t.startedAt = dateAt(json, "started_at");
    t.completedAt = dateAt(json, "completed_at");
    t.approvedAt = dateAt(json, "approved_at");
    // The counts come from their own keys, not from the lists below: comments_count 12 with no
    // comments key gives 12 and an empty list.
    t.commentsCount = json::optInt(json, "comments_count");
    t.attachmentsCount = json::optInt(json, "attachments_count");
    t.allowedTransitions = json::textList(json, "allowed_transitions");
    t.attachments = listAt<TaskAttachment>(json, "attachments");
    t.comments = listAt<TaskComment>(json, "comments");
    t.statusHistory = listAt<TaskStatusEvent>(json, "status_history");
    return t;
}

} // namespace veldra
