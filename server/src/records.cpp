/*
 * Turns database rows into the JSON records that replies and realtime events carry. Some functions
 * take an id and read the row themselves, others take a row the caller already holds. Larger
 * records are put together from smaller ones: a conversation contains its latest message, which
 * contains its sender and attachments. Two pieces of shared state affect the result: the origin
 * that file addresses start with, and a store of users already looked up, used only while
 * m_replies is above zero.
 */
#include "records.h"

#include "database.h"
#include "json_helpers.h"
#include "task_rules.h"

#include <QJsonDocument>

namespace veldra::devserver {

using json::integer;
using json::text;
using json::time;

// Ends without a WHERE so that callers can append their own joins and conditions, which rely on
// the aliases u and d. The left join keeps users who have no department. The department columns
// are renamed because both tables have a name, and userFromRow() reads them under these names.
QString Records::userSelect()
{
    return QStringLiteral(
        "SELECT u.id, u.name, u.email, u.phone, u.role, u.status, u.department_id, u.last_seen_at, "
        "d.name AS department_name, d.description AS department_description "
        "FROM users u LEFT JOIN departments d ON d.id = u.department_id");
}

QString Records::fileUrl(const QString &storedName) const
{
    // The origin wins when one is set; otherwise the configured base is used. Neither may end in a
    // slash, or the address would contain two in a row. The stored name is appended unchanged.
    return (m_origin.isEmpty() ? m_base : m_origin) + QStringLiteral("/api/v1/files/") + storedName;
}

// Serves both task and message attachments, so both tables must keep these column names. The
// stored name shows up only inside the address, while file_name is sent as its own field.
// taskFromRow() adds the uploader and the time, which message attachments go without.
QJsonObject Records::attachment(const QVariantMap &a) const
{
    return {{QStringLiteral("id"), integer(a.value(QStringLiteral("id")))},
            {QStringLiteral("url"), fileUrl(a.value(QStringLiteral("stored_name")).toString())},
            {QStringLiteral("file_name"), text(a.value(QStringLiteral("file_name")))},
            {QStringLiteral("file_type"), text(a.value(QStringLiteral("file_type")))},
            {QStringLiteral("file_size"), integer(a.value(QStringLiteral("file_size")))},
            {QStringLiteral("duration_seconds"), integer(a.value(QStringLiteral("duration_seconds")))}};
}

// Expects a row selected through userSelect(); a plain users row would lack the department's name
// and description.
QJsonObject Records::userFromRow(const QVariantMap &row)
{
    QJsonValue department = QJsonValue::Null;
    // Decided by the user's own department_id. Without this test, a user outside any department
    // would get a department object with nothing in it instead of null.
    if (!row.value(QStringLiteral("department_id")).isNull()) {
        department = QJsonObject{{QStringLiteral("id"), integer(row.value(QStringLiteral("department_id")))},
                                 {QStringLiteral("name"), text(row.value(QStringLiteral("department_name")))},
                                 {QStringLiteral("description"), text(row.value(QStringLiteral("department_description")))}};
    }
    return {{QStringLiteral("id"), integer(row.value(QStringLiteral("id")))},
            {QStringLiteral("name"), text(row.value(QStringLiteral("name")))},
            {QStringLiteral("email"), text(row.value(QStringLiteral("email")))},
            {QStringLiteral("phone"), text(row.value(QStringLiteral("phone")))},
            {QStringLiteral("role"), text(row.value(QStringLiteral("role")))},
            {QStringLiteral("status"), text(row.value(QStringLiteral("status")))},
            {QStringLiteral("department_id"), integer(row.value(QStringLiteral("department_id")))},
            {QStringLiteral("department"), department},
            {QStringLiteral("last_seen_at"), time(row.value(QStringLiteral("last_seen_at")))}};
}

// Unlike the other lookups by id, this gives null and does not throw, so a record whose user is
// unset or gone can still be built.
QJsonValue Records::user(const QVariant &id)
{
    if (id.isNull() || !id.isValid())
        return QJsonValue::Null;
    const qint64 key = id.toLongLong();
    // While m_replies is above zero, a user found once is reused, so twenty comments by one person
    // cost one user query. A change made to that user after the first lookup does not show in
    // later ones that use the stored copy.
    if (m_replies > 0) {
        if (const auto kept = m_users.constFind(key); kept != m_users.cend())
            return *kept;
    }
    const auto row = m_db.row(userSelect() + QStringLiteral(" WHERE u.id = ?"), {id});
    const QJsonValue user = row ? QJsonValue(userFromRow(*row)) : QJsonValue(QJsonValue::Null);
    // A user that was not found is kept as null too, which saves asking for the same missing id
    // again.
    if (m_replies > 0)
        m_users.insert(key, user);
    return user;
}

// The row has to supply users_count as well. The smaller department inside a user record has no
// such count and is built separately in userFromRow().
QJsonObject Records::department(const QVariantMap &row)
{
    return {{QStringLiteral("id"), integer(row.value(QStringLiteral("id")))},
            {QStringLiteral("name"), text(row.value(QStringLiteral("name")))},
            {QStringLiteral("description"), text(row.value(QStringLiteral("description")))},
            {QStringLiteral("users_count"), integer(row.value(QStringLiteral("users_count")))}};
}

// Only reads the row and reports a missing one; a caller that already holds the row can go
// straight to taskFromRow() and save this query.
QJsonObject Records::task(qint64 id, const Actor &actor)
{
    const auto row = m_db.row(QStringLiteral("SELECT * FROM tasks WHERE id = ?"), {id});
    if (!row)
        throw ApiError::notFound(QStringLiteral("Task"));
    return taskFromRow(*row, actor);
}

// Needs the complete tasks row, because the rules for overdue tasks and allowed transitions
// receive it whole. The actor influences only allowed_transitions; the rest is the same for
// everyone. Each task costs three list queries, one more for each comment, and the user lookups,
// so long lists of tasks are expensive.
QJsonObject Records::taskFromRow(const QVariantMap &row, const Actor &actor)
{
    const QVariant id = row.value(QStringLiteral("id"));

    QJsonArray attachments;
    for (const QVariantMap &a : m_db.rows(QStringLiteral("SELECT * FROM task_attachments WHERE task_id = ? ORDER BY id"), {id})) {
        QJsonObject o = attachment(a);
        o.insert(QStringLiteral("uploader"), user(a.value(QStringLiteral("uploader_id"))));
        o.insert(QStringLiteral("created_at"), time(a.value(QStringLiteral("created_at"))));
        attachments.append(o);
    }
    QJsonArray comments;
    // Fetches only ids and lets comment() read each row again, so a comment looks the same here as
    // when it is requested alone. The id settles the order of comments written at the same time.
    for (const QVariantMap &c : m_db.rows(QStringLiteral("SELECT id FROM task_comments WHERE task_id = ? ORDER BY created_at, id"), {id}))
        comments.append(comment(c.value(QStringLiteral("id")).toLongLong()));
    QJsonArray history;
    // Oldest change first, so the list reads as the course the task took. The id again breaks ties
    // between equal times.
    for (const QVariantMap &h : m_db.rows(QStringLiteral("SELECT * FROM task_status_history WHERE task_id = ? ORDER BY changed_at, id"), {id})) {
        history.append(QJsonObject{
            {QStringLiteral("id"), integer(h.value(QStringLiteral("id")))},
            {QStringLiteral("old_status"), text(h.value(QStringLiteral("old_status")))},
            {QStringLiteral("new_status"), text(h.value(QStringLiteral("new_status")))},
            {QStringLiteral("note"), text(h.value(QStringLiteral("note")))},
            {QStringLiteral("changed_by"), user(h.value(QStringLiteral("changed_by")))},
            {QStringLiteral("changed_at"), time(h.value(QStringLiteral("changed_at")))}});
    }

    // Both counts are taken from the arrays built above, so they cannot disagree with the lists in
    // the same reply. is_overdue is worked out against the current time and may therefore change
    // without the task being edited.
    return {{QStringLiteral("id"), integer(id)},
            {QStringLiteral("title"), text(row.value(QStringLiteral("title")))},
            {QStringLiteral("description"), text(row.value(QStringLiteral("description")))},
            {QStringLiteral("status"), text(row.value(QStringLiteral("status")))},
            {QStringLiteral("priority"), text(row.value(QStringLiteral("priority")))},
            {QStringLiteral("is_overdue"), task_rules::isOverdue(row, json::now())},
            {QStringLiteral("deadline"), time(row.value(QStringLiteral("deadline")))},
            {QStringLiteral("department_id"), integer(row.value(QStringLiteral("department_id")))},
            {QStringLiteral("creator"), user(row.value(QStringLiteral("creator_id")))},
            {QStringLiteral("assignee"), user(row.value(QStringLiteral("assignee_id")))},
            {QStringLiteral("created_at"), time(row.value(QStringLiteral("created_at")))},
            {QStringLiteral("updated_at"), time(row.value(QStringLiteral("updated_at")))},
            {QStringLiteral("started_at"), time(row.value(QStringLiteral("started_at")))},
            {QStringLiteral("completed_at"), time(row.value(QStringLiteral("completed_at")))},
            {QStringLiteral("approved_at"), time(row.value(QStringLiteral("approved_at")))},
            {QStringLiteral("comments_count"), comments.size()},
            {QStringLiteral("attachments_count"), attachments.size()},
            {QStringLiteral("allowed_transitions"), QJsonArray::fromStringList(task_rules::allowedTransitions(row, actor))},
            {QStringLiteral("attachments"), attachments},
            {QStringLiteral("comments"), comments},
            {QStringLiteral("status_history"), history}};
}

QJsonObject Records::comment(qint64 id)
{
    const auto c = m_db.row(QStringLiteral("SELECT * FROM task_comments WHERE id = ?"), {id});
    if (!c)
        throw ApiError::notFound(QStringLiteral("Comment"));
    // The stored number becomes a JSON boolean: zero or an unset value gives false, anything else
    // true.
    return {{QStringLiteral("id"), integer(c->value(QStringLiteral("id")))},
            {QStringLiteral("task_id"), integer(c->value(QStringLiteral("task_id")))},
            {QStringLiteral("comment"), text(c->value(QStringLiteral("comment")))},
            {QStringLiteral("is_revision_note"), c->value(QStringLiteral("is_revision_note")).toLongLong() != 0},
            {QStringLiteral("created_at"), time(c->value(QStringLiteral("created_at")))},
            {QStringLiteral("user"), user(c->value(QStringLiteral("user_id")))}};
}

// Also used for realtime events, where the error thrown for a missing row is what stops an undone
// message from being announced.
QJsonObject Records::message(qint64 id)
{
    const auto m = m_db.row(QStringLiteral("SELECT * FROM messages WHERE id = ?"), {id});
    if (!m)
        throw ApiError::notFound(QStringLiteral("Message"));
    QJsonArray readBy;
    // Lists bare user ids, earliest reader first, with the id deciding between equal times.
    for (const QVariantMap &r : m_db.rows(QStringLiteral("SELECT user_id FROM message_reads WHERE message_id = ? ORDER BY read_at, user_id"), {id}))
        readBy.append(r.value(QStringLiteral("user_id")).toLongLong());
    QJsonArray attachments;
    for (const QVariantMap &a : m_db.rows(QStringLiteral("SELECT * FROM message_attachments WHERE message_id = ? ORDER BY id"), {id})) {
        attachments.append(attachment(a));
    }
    // If sender_id is unset or names no existing user, sender is null while the rest of the
    // message is still returned.
    return {{QStringLiteral("id"), integer(m->value(QStringLiteral("id")))},
            {QStringLiteral("conversation_id"), integer(m->value(QStringLiteral("conversation_id")))},
            {QStringLiteral("sender_id"), integer(m->value(QStringLiteral("sender_id")))},
            {QStringLiteral("sender"), user(m->value(QStringLiteral("sender_id")))},
            {QStringLiteral("body"), text(m->value(QStringLiteral("body")))},
            {QStringLiteral("type"), text(m->value(QStringLiteral("type")))},
            {QStringLiteral("read_by"), readBy},
            {QStringLiteral("attachments"), attachments},
            {QStringLiteral("created_at"), time(m->value(QStringLiteral("created_at")))}};
}

// The actor matters only for unread_count. Whether the actor may see the conversation is for the
// caller to settle beforehand.
QJsonObject Records::conversation(qint64 id, const Actor &actor)
{
    const auto c = m_db.row(QStringLiteral("SELECT * FROM conversations WHERE id = ?"), {id});
    if (!c)
        throw ApiError::notFound(QStringLiteral("Conversation"));
    QJsonArray participants;
    // One joined query fetches all participants with their departments, instead of a user() call
    // for each. It neither reads nor fills the store of looked-up users.
    for (const QVariantMap &p : m_db.rows(Records::userSelect() +
             QStringLiteral(" JOIN conversation_participants cp ON cp.user_id = u.id WHERE cp.conversation_id = ? ORDER BY u.name, u.id"), {id}))
        participants.append(userFromRow(p));
    // Counts messages from others that have no read entry for the actor: of five messages, two the
    // actor's own and one already read, two remain. The IS NULL test is needed because comparing a
    // null sender with <> gives null in SQL, which would drop such messages from the count.
    const qint64 unread = m_db.scalar(QStringLiteral(
        "SELECT COUNT(*) FROM messages m WHERE m.conversation_id = ? AND (m.sender_id IS NULL OR m.sender_id <> ?) "
        "AND NOT EXISTS (SELECT 1 FROM message_reads r WHERE r.message_id = m.id AND r.user_id = ?)"),
        {id, actor.id, actor.id}).toLongLong();
    // Newest by time, then by highest id, so two messages from the same moment still give a
    // definite latest one. With no messages the id is null and latest_message becomes null;
    // otherwise message() builds the full record.
    const QVariant latestId = m_db.scalar(QStringLiteral("SELECT id FROM messages WHERE conversation_id = ? ORDER BY created_at DESC, id DESC LIMIT 1"), {id});
    return {{QStringLiteral("id"), integer(c->value(QStringLiteral("id")))},
            {QStringLiteral("type"), text(c->value(QStringLiteral("type")))},
            {QStringLiteral("name"), text(c->value(QStringLiteral("name")))},
            {QStringLiteral("department_id"), integer(c->value(QStringLiteral("department_id")))},
            {QStringLiteral("created_by"), integer(c->value(QStringLiteral("created_by")))},
            {QStringLiteral("created_at"), time(c->value(QStringLiteral("created_at")))},
            {QStringLiteral("last_message_at"), time(c->value(QStringLiteral("last_message_at")))},
            {QStringLiteral("unread_count"), unread},
            {QStringLiteral("participants"), participants},
            {QStringLiteral("latest_message"), latestId.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(message(latestId.toLongLong()))}};
}

// Works from the row alone and runs no query, so the caller must select all of these columns.
QJsonObject Records::notification(const QVariantMap &row)
{
    // The column holds JSON text. If it is empty, unreadable or not an object, the result is an
    // empty object, so clients always find an object under data.
    const QJsonObject data = QJsonDocument::fromJson(row.value(QStringLiteral("data")).toByteArray()).object();
    return {{QStringLiteral("id"), integer(row.value(QStringLiteral("id")))},
            {QStringLiteral("type"), text(row.value(QStringLiteral("type")))},
            {QStringLiteral("title"), text(row.value(QStringLiteral("title")))},
            {QStringLiteral("body"), text(row.value(QStringLiteral("body")))},
            {QStringLiteral("reference_type"), text(row.value(QStringLiteral("reference_type")))},
            {QStringLiteral("reference_id"), integer(row.value(QStringLiteral("reference_id")))},
            {QStringLiteral("data"), data},
            {QStringLiteral("is_read"), row.value(QStringLiteral("is_read")).toLongLong() != 0},
            {QStringLiteral("created_at"), time(row.value(QStringLiteral("created_at")))}};
}

} // namespace veldra::devserver
