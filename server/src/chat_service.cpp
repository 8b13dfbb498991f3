#include "chat_service.h"

#include "database.h"
#include "json_helpers.h"
#include "notification_service.h"
#include "realtime_server.h"
#include "records.h"

namespace veldra::devserver {

void ChatService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/api/v1/conversations"), Access::SignedIn, [this](Request &r) { return conversations(r); });
    router.add("GET", QStringLiteral("/api/v1/conversations/{id}/messages"), Access::SignedIn, [this](Request &r) { return messages(r); });
    router.add("POST", QStringLiteral("/api/v1/conversations/{id}/messages"), Access::SignedIn, [this](Request &r) { return send(r); });
    router.add("POST", QStringLiteral("/api/v1/conversations/{id}/read"), Access::SignedIn, [this](Request &r) { return markRead(r); });
}

qint64 ChatService::conversationOf(const Request &request)
{
    const qint64 id = request.id(QStringLiteral("id"), QStringLiteral("Conversation"));
    // Someone who does not take part is answered as if it did not exist.
    if (!m_db.row(QStringLiteral("SELECT 1 FROM conversation_participants WHERE conversation_id = ? AND user_id = ?"), {id, request.user().id}))
        throw ApiError::notFound(QStringLiteral("Conversation"));
    return id;
}

Response ChatService::conversations(Request &request)
{
    const auto [page, perPage] = request.paging(20);
    const qint64 me = request.user().id;
    const qint64 total = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM conversation_participants WHERE user_id = ?"), {me}).toLongLong();
    QJsonArray items;
    for (const QVariantMap &row : m_db.rows(QStringLiteral(
             "SELECT c.id FROM conversations c JOIN conversation_participants cp ON cp.conversation_id = c.id "
             "WHERE cp.user_id = ? ORDER BY COALESCE(c.last_message_at, c.created_at) DESC, c.id DESC LIMIT ? OFFSET ?"),
             {me, perPage, (page - 1) * perPage}))
        items.append(m_records.conversation(row.value(QStringLiteral("id")).toLongLong(), request.user()));
    return Response::json({{QStringLiteral("data"), items}, {QStringLiteral("meta"), json::meta(page, perPage, total)}});
}

Response ChatService::messages(Request &request)
{
    const qint64 id = conversationOf(request);
    const qint64 limit = request.queryInt(QStringLiteral("limit"), 30, 1, 100);
    QVariantList binds{id};
    QString before;
    if (request.queryText(QStringLiteral("before_id"))) {
        before = QStringLiteral(" AND id < ?");
        binds << request.queryInt(QStringLiteral("before_id"), 0, 1, std::numeric_limits<qint64>::max());
    }
    binds << limit;
    // The newest ones, then turned to read oldest first.
    const auto rows = m_db.rows(QStringLiteral("SELECT id FROM messages WHERE conversation_id = ?%1 ORDER BY created_at DESC, id DESC LIMIT ?").arg(before), binds);
    QJsonArray items;
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        items.append(m_records.message(it->value(QStringLiteral("id")).toLongLong()));
    return Response::data(items);
}

Response ChatService::send(Request &request)
{
    const qint64 id = conversationOf(request);
    Validator v(request.input());
    const QString body = v.requiredText(QStringLiteral("body"), 5000);
    v.throwIfFailed();
    const qint64 me = request.user().id;
    const qint64 now = json::now();
    const qint64 messageId = m_db.insert(
        QStringLiteral("INSERT INTO messages(conversation_id, sender_id, body, type, created_at) VALUES (?, ?, ?, 'text', ?)"), {id, me, body, now});
    m_db.exec(QStringLiteral("UPDATE conversations SET last_message_at = ? WHERE id = ?"), {now, id});
    const auto conversation = m_db.row(QStringLiteral("SELECT type, name FROM conversations WHERE id = ?"), {id});
    const QString sender = m_db.scalar(QStringLiteral("SELECT name FROM users WHERE id = ?"), {me}).toString();
    const QString title = conversation->value(QStringLiteral("type")).toString() == QLatin1String("channel")
                              ? QStringLiteral("New message in #%1").arg(conversation->value(QStringLiteral("name")).toString())
                              : QStringLiteral("New message from %1").arg(sender);
    const QString preview = body.size() > 120 ? body.left(117) + QStringLiteral("...") : body;
    for (const QVariantMap &p : m_db.rows(QStringLiteral("SELECT user_id FROM conversation_participants WHERE conversation_id = ? AND user_id <> ?"), {id, me}))
        NotificationService::notify(m_db, p.value(QStringLiteral("user_id")).toLongLong(), QStringLiteral("new_message"), title,
                                    QStringLiteral("%1: %2").arg(sender, preview), QStringLiteral("conversation"), id, now);
    // Not echoed to the sender's own realtime connection, which has the reply.
    RealtimeServer::messageSent(id, messageId, me, request.header("x-socket-id"));
    return Response::data(m_records.message(messageId), 201);
}

Response ChatService::markRead(Request &request)
{
    const qint64 id = conversationOf(request);
    const qint64 me = request.user().id;
    m_db.exec(QStringLiteral("INSERT OR IGNORE INTO message_reads(message_id, user_id, read_at) "
                             "SELECT m.id, ?, ? FROM messages m WHERE m.conversation_id = ? AND (m.sender_id IS NULL OR m.sender_id <> ?)"),
              {me, json::now(), id, me});
    return Response::message(QStringLiteral("Conversation marked as read."));
}

} // namespace veldra::devserver
