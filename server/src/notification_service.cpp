/*
 * Records notifications for users and serves each signed-in user their own list, with ways to mark
 * one or all as read. Other code creates entries through notify, which stores the row and then
 * tells the realtime side its id. The three handlers work on the same table and limit themselves
 * to the requesting user's rows. The read state is one flag per row, which drives both the unread
 * filter and the unread count.
 */
#include "notification_service.h"

#include "database.h"
#include "json_helpers.h"
#include "realtime_server.h"
#include "records.h"

#include <QJsonDocument>

#include <cmath>

namespace veldra::devserver {

// The handlers capture this, so the service must outlive the router's use of them. They read
// request.user(), which dereferences the actor without a check, so the routes need SignedIn
// access.
void NotificationService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/api/v1/notifications"), Access::SignedIn, [this](Request &r) { return list(r); });
    router.add("POST", QStringLiteral("/api/v1/notifications/read-all"), Access::SignedIn, [this](Request &r) { return markAllRead(r); });
    router.add("POST", QStringLiteral("/api/v1/notifications/{id}/read"), Access::SignedIn, [this](Request &r) { return markRead(r); });
}

// Works on the database it is handed, not on the member. An `at` of 0 means the current time.
void NotificationService::notify(Database &db, qint64 userId, const QString &type, const QString &title, const QString &body,
                                 const QString &referenceType, qint64 referenceId, qint64 at)
{
    // Any type other than "task" is filed as a conversation: ("task", 7) gives {"task_id":7},
    // ("message", 7) gives {"conversation_id":7}.
    const QString key = referenceType == QLatin1String("task") ? QStringLiteral("task_id") : QStringLiteral("conversation_id");
    const QByteArray data = QJsonDocument(QJsonObject{{key, referenceId}}).toJson(QJsonDocument::Compact);
    const qint64 id = db.insert(QStringLiteral("INSERT INTO notifications(user_id, type, title, body, reference_type, reference_id, data, is_read, created_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)"),
              {userId, type, title, body, referenceType, referenceId, QString::fromUtf8(data), at ? at : json::now()});
    // Has to follow the insert, which supplies the id.
    RealtimeServer::notificationCreated(userId, id);
}

Response NotificationService::list(Request &request)
{
    const auto [page, perPage] = request.paging(20);
    const qint64 me = request.user().id;
    // unread=1 lists only the unread ones; the figures then count those.
    const QString unreadOnly = request.queryText(QStringLiteral("unread")).value_or(QString());
    // An absent or empty value passes and means no filter.
    if (!unreadOnly.isEmpty() && unreadOnly != QLatin1String("1") && unreadOnly != QLatin1String("0")
        && unreadOnly != QLatin1String("true") && unreadOnly != QLatin1String("false"))
        throw ApiError::invalid(QStringLiteral("unread"), QStringLiteral("The unread field must be true or false."));
    // The filter is one of two fixed texts, so joining it into the SQL brings in no request data.
    const QString filter = unreadOnly == QLatin1String("1") || unreadOnly == QLatin1String("true") ? QStringLiteral(" AND is_read = 0") : QString();
    const qint64 total = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM notifications WHERE user_id = ?") + filter, {me}).toLongLong();
    QJsonArray items;
    // Rows created in the same second are ordered by id, which keeps the order stable from page to
    // page. Page 3 with 20 per page skips 40 rows.
    for (const QVariantMap &row : m_db.rows(QStringLiteral("SELECT * FROM notifications WHERE user_id = ?%1 ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?").arg(filter),
                                            {me, perPage, (page - 1) * perPage}))
        items.append(m_records.notification(row));
    // Counted without the filter, so the figure stays the same whichever list was asked for.
    const qint64 unread = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0"), {me}).toLongLong();
    // last_page rounds up: 41 rows at 20 per page give 60 / 20 = 3. An empty list would give 0 and
    // is raised to 1.
    return Response::json({{QStringLiteral("data"), items},
                           {QStringLiteral("meta"), QJsonObject{{QStringLiteral("current_page"), page},
                                                                {QStringLiteral("last_page"), std::max<qint64>(1, (total + perPage - 1) / perPage)},
                                                                {QStringLiteral("per_page"), perPage},
                                                                {QStringLiteral("total"), total},
                                                                {QStringLiteral("unread_count"), unread}}}});
}

Response NotificationService::markRead(Request &request)
{
    const qint64 id = request.id(QStringLiteral("id"), QStringLiteral("Notification"));
    // Another user's notification gets the same 404 as a missing one. The update below filters by
    // id alone and depends on this check.
    const auto row = m_db.row(QStringLiteral("SELECT id FROM notifications WHERE id = ? AND user_id = ?"), {id, request.user().id});
    if (!row)
        throw ApiError::notFound(QStringLiteral("Notification"));
    // Marking a row that is already read changes nothing and still succeeds.
    m_db.exec(QStringLiteral("UPDATE notifications SET is_read = 1 WHERE id = ?"), {id});
    return Response::message(QStringLiteral("Notification marked as read."));
}

Response NotificationService::markAllRead(Request &request)
{
    m_db.exec(QStringLiteral("UPDATE notifications SET is_read = 1 WHERE user_id = ?"), {request.user().id});
    return Response::message(QStringLiteral("All notifications marked as read."));
}

} // namespace veldra::devserver
