/*
 * Serves the conversation list, message history, sending and read marks of the signed-in user. The
 * three handlers that name a conversation start in conversationOf, which checks participation
 * before anything is read or written there. Sending turns a multipart body into uploads, validates
 * words and files, and then writes the message row, the attachment rows and the conversation's
 * last activity. Notifications and the realtime event follow once those writes have succeeded.
 * Replies are built by the shared Records object from row ids, so the queries for lists here fetch
 * little more than ids and their order.
 */
#include "chat_service.h"

#include "database.h"
#include "file_service.h"
#include "json_helpers.h"
#include "notification_service.h"
#include "realtime_server.h"
#include "media.h"
#include "multipart.h"
#include "records.h"

#include <QMimeDatabase>
#include <QRegularExpression>

#include <algorithm>

namespace veldra::devserver {

namespace {

// One file of a message on its way from the form to storage. The seconds stay empty unless the
// file is audio and its length could be settled.
struct Upload {
    QString fileName;
    QByteArray mime;
    QByteArray data;
    std::optional<int> seconds;
};

// The name as the client gave it, kept only as data: no folders, no control characters.
QString cleanFileName(const QByteArray &raw)
{
    // Both separators are cut, since the client may run on either kind of system: "C:\docs\a.pdf"
    // and "../a.pdf" both become "a.pdf".
    QString name = QString::fromUtf8(raw).section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    // Format characters go as well as control characters, because marks such as a right-to-left
    // override are invisible yet change how a name reads.
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    name = name.trimmed().left(255);
    // A name such as "folder/" has nothing after its last separator and ends up here.
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

// The declared type when it is a plain media type, else what the name and bytes look like.
QByteArray mediaType(const QByteArray &declared, const QString &fileName, const QByteArray &data)
{
    // Lower case is enough in the pattern because the type is lowered before the match.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*$"));
    // Parameters are dropped first: "Audio/WebM; codecs=opus" is matched and stored as
    // "audio/webm".
    const QString type = QString::fromLatin1(declared).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (plain.match(type).hasMatch() && type != QLatin1String("application/octet-stream"))
        return type.toLatin1();
    // An octet-stream declaration says nothing about the content, so it is looked up here just
    // like a missing or malformed one.
    return QMimeDatabase().mimeTypeForFileNameAndData(fileName, data).name().toLatin1();
}

// The files of a message: one part named "attachments[]" per file, or a single "attachment".
QList<Upload> uploadsOf(const Request &request, std::optional<qint64> declaredSeconds)
{
    const QByteArray contentType = request.header("content-type");
    // A JSON request has no files, and the empty list makes send() require a body text.
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return {};
    QList<Upload> out;
    for (MultipartPart &part : parseMultipart(contentType, request.body)) {
        if (part.name != "attachments[]" && part.name != "attachment" && part.name != "attachments")
            continue;
        Upload u;
        u.fileName = cleanFileName(part.fileName);
        // The bytes are needed for detection, so this must come before the part's data is moved
        // into the upload.
        u.mime = mediaType(part.contentType, u.fileName, part.data);
        u.data = std::move(part.data);
        out.append(std::move(u));
    }
    if (out.size() > ChatService::kMaxFiles)
        throw ApiError::invalid(QStringLiteral("attachments"), QStringLiteral("A message may carry at most %1 files.").arg(ChatService::kMaxFiles));
    // A declared length belongs to the message's one recording.
    const auto recordings = std::count_if(out.cbegin(), out.cend(), [](const Upload &u) { return u.mime.startsWith("audio/"); });
    // A second pass, because whether a declared length applies depends on the number of recordings
    // in the whole message.
    for (Upload &u : out) {
        if (u.data.size() > ChatService::kMaxFileBytes)
            throw ApiError(413, QStringLiteral("%1 is larger than 20 MB.").arg(u.fileName),
                           {{QStringLiteral("attachments"), {QStringLiteral("Each file may be at most 20 MB.")}}});
        if (u.mime.startsWith("audio/")) {
            // A length read from the WAV data wins over the declared one. With two non-WAV
            // recordings and 12 declared seconds, neither gets a length, as it is unclear which
            // one was meant.
            u.seconds = media::wavSeconds(u.data);
            // Lengths of other audio formats come from the client, which recorded them.
            if (!u.seconds && declaredSeconds && recordings == 1)
                u.seconds = int(*declaredSeconds);
        }
    }
    return out;
}

// The first file decides for the whole message: an image followed by a PDF is an "image", the
// reverse order a "file".
QString messageType(const QList<Upload> &uploads)
{
    if (uploads.isEmpty())
        return QStringLiteral("text");
    if (uploads.first().mime.startsWith("image/"))
        return QStringLiteral("image");
    if (uploads.first().mime.startsWith("audio/"))
        return QStringLiteral("voice");
    return QStringLiteral("file");
}

} // namespace

// The handlers capture this, so the service has to outlive the router's use of them. The "{id}" in
// the paths is the name conversationOf reads.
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
    // Counts beyond the current page, so the client can tell how many pages there are.
    const qint64 total = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM conversation_participants WHERE user_id = ?"), {me}).toLongLong();
    QJsonArray items;
    const Records::OneReply reply(m_records);
    // A conversation without messages sorts by its creation time. The id breaks ties, so that
    // equal times keep one order from page to page. Page 3 at 20 per page skips 40 rows.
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
    // The values must follow the order of the placeholders: conversation, then the optional
    // before_id, then the limit.
    QVariantList binds{id};
    QString before;
    if (request.queryText(QStringLiteral("before_id"))) {
        // Just this fixed fragment is spliced into the SQL; the client's number is still bound.
        before = QStringLiteral(" AND id < ?");
        binds << request.queryInt(QStringLiteral("before_id"), 0, 1, std::numeric_limits<qint64>::max());
    }
    binds << limit;
    // The newest ones, then turned to read oldest first.
    const auto rows = m_db.rows(QStringLiteral("SELECT id FROM messages WHERE conversation_id = ?%1 ORDER BY created_at DESC, id DESC LIMIT ?").arg(before), binds);
    QJsonArray items;
    const Records::OneReply reply(m_records);
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        items.append(m_records.message(it->value(QStringLiteral("id")).toLongLong()));
    return Response::data(items);
}

Response ChatService::send(Request &request)
{
    const qint64 id = conversationOf(request);
    Validator v(request.input());
    // A form carries numbers as text.
    std::optional<qint64> seconds;
    // Absent and null both mean no declared length. Text is accepted beside numbers, so "12" and
    // 12 give the same result, while "abc" is a field error. The upper limit is one day, 86400
    // seconds, which also fits the int it is later stored in.
    if (const QJsonValue d = v.body().value(QStringLiteral("duration_seconds")); !d.isUndefined() && !d.isNull()) {
        bool ok = false;
        const qint64 n = d.isString() ? d.toString().trimmed().toLongLong(&ok) : (ok = d.isDouble(), qint64(d.toDouble()));
        if (ok && n >= 0 && n <= 24 * 3600)
            seconds = n;
        else
            v.fail(QStringLiteral("duration_seconds"), QStringLiteral("The duration seconds field must be a whole number of seconds."));
    }
    // Stops on a bad duration before the files are parsed. The body is checked in a second round
    // because whether it is required depends on the uploads.
    v.throwIfFailed();
    const QList<Upload> uploads = uploadsOf(request, seconds);
    // A message with files may go without words.
    const QString body = uploads.isEmpty() ? v.requiredText(QStringLiteral("body"), 5000)
                                           : v.optText(QStringLiteral("body"), 5000).value_or(QString());
    v.throwIfFailed();
    const qint64 me = request.user().id;
    // One timestamp serves the message, the conversation's last activity and the notifications, so
    // they agree.
    const qint64 now = json::now();
    // Nothing has been written up to here, so a validation error leaves no trace. An empty body is
    // stored as NULL, not as an empty string.
    const qint64 messageId = m_db.insert(
        QStringLiteral("INSERT INTO messages(conversation_id, sender_id, body, type, created_at) VALUES (?, ?, ?, ?, ?)"),
        {id, me, body.isEmpty() ? QVariant() : QVariant(body), messageType(uploads), now});
    QStringList stored;
    try {
        for (const Upload &u : uploads) {
            // The file is stored first because stored_name references the files table. Its name
            // joins the list once store() has returned, so the cleanup below covers exactly the
            // files that were stored.
            stored << FileService::store(m_db, u.mime, u.data);
            m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size, duration_seconds) "
                                       "VALUES (?, ?, ?, ?, ?, ?)"),
                        {messageId, u.fileName, stored.last(), QString::fromLatin1(u.mime), u.data.size(), orNull(u.seconds)});
        }
    } catch (...) {
        // Files stored before the failure would otherwise be left behind; the error itself is
        // passed on unchanged.
        for (const QString &name : stored)
            FileService::discard(m_db, name);
        throw;
    }
    // This is the value conversations() sorts by, so the conversation moves to the top of its
    // participants' lists.
    m_db.exec(QStringLiteral("UPDATE conversations SET last_message_at = ? WHERE id = ?"), {now, id});
    // The row can be used unchecked below: conversationOf found a participant row, and its foreign
    // key requires the conversation to exist.
    const auto conversation = m_db.row(QStringLiteral("SELECT type, name FROM conversations WHERE id = ?"), {id});
    const QString sender = m_db.scalar(QStringLiteral("SELECT name FROM users WHERE id = ?"), {me}).toString();
    const QString title = conversation->value(QStringLiteral("type")).toString() == QLatin1String("channel")
                              ? QStringLiteral("New message in #%1").arg(conversation->value(QStringLiteral("name")).toString())
                              : QStringLiteral("New message from %1").arg(sender);
    // Cut to 117 characters plus three dots, a body of 121 or more gives a preview of 120; one of
    // exactly 120 stays whole.
    QString preview = body.size() > 120 ? body.left(117) + QStringLiteral("...") : body;
    if (preview.isEmpty() && !uploads.isEmpty())
        preview = uploads.first().fileName;
    // rows() has copied its result before the loop starts, so notify() is free to run statements
    // on the same database meanwhile.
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
    // The primary key on message and user makes repeats harmless: a message already read keeps its
    // first read_at. The NULL test is needed because a comparison with a NULL sender is never true
    // in SQL, and such messages would stay unread.
    m_db.exec(QStringLiteral("INSERT OR IGNORE INTO message_reads(message_id, user_id, read_at) "
                             "SELECT m.id, ?, ? FROM messages m WHERE m.conversation_id = ? AND (m.sender_id IS NULL OR m.sender_id <> ?)"),
              {me, json::now(), id, me});
    return Response::message(QStringLiteral("Conversation marked as read."));
}

} // namespace veldra::devserver
