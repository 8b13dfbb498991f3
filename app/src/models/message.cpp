/*
 * Turns the JSON of chat messages, their attachments and conversations into plain value records,
 * and answers a few display questions about them. Each reader opens a Record before it touches a
 * key, so an error carries that record's name, and then gathers the members once in an Object.
 * Conversations pull in users and their latest message through those types' own readers, so a
 * wrong kind deep inside one participant throws out of the whole conversation.
 */
#include "models/message.h"

#include "core/clock.h"
#include "models/json_read.h"

#include <QStringList>

namespace veldra {

namespace {

std::optional<QDateTime> dateAt(const json::Object &json, std::string_view key)
{
    return json::date(json.value(key));
}

// Every element a number, truncated like any other id; an element of another kind is reported
// under the list's key.
QList<qint64> idList(const json::Object &json, std::string_view key)
{
    const QList<json::Value> items = json::optArray(json, key);
    QList<qint64> out;
    out.reserve(items.size());
    // One bad element discards the list: [4, 7.9] gives 4 and 7, while [4, "x"] throws.
    for (const json::Value &item : items)
        out.append(json::integer(item, key));
    return out;
}

} // namespace

ConversationType conversationTypeFromWire(const std::optional<QString> &wire)
{
    // An empty optional equals neither word, so a missing type reaches the last return. The
    // comparison is case-sensitive: "Direct" is a group too.
    if (wire == QLatin1String("direct"))
        return ConversationType::direct;
    if (wire == QLatin1String("channel"))
        return ConversationType::channel;
    return ConversationType::group;
}

bool MessageAttachment::isImage() const
{
    // A missing type becomes empty text, which has no such prefix, so the attachment counts as
    // neither image nor voice.
    return fileType.value_or(QString()).startsWith(QLatin1String("image/"));
}

bool MessageAttachment::isVoice() const
{
    return fileType.value_or(QString()).startsWith(QLatin1String("audio/"));
}

MessageAttachment MessageAttachment::fromJson(const json::Value &value)
{
    const json::Record record("message attachment");
    const json::Object json(value);
    MessageAttachment a;
    a.id = json::requiredInt(json, "id");
    a.url = json::optString(json, "url").value_or(QString());
    a.fileName = json::optString(json, "file_name");
    a.fileType = json::optString(json, "file_type");
    a.fileSize = json::optInt(json, "file_size");
    a.durationSeconds = json::optInt(json, "duration_seconds");
    return a;
}

Message Message::fromJson(const json::Value &value)
{
    const json::Record record("message");
    const json::Object json(value);
    Message m;
    m.id = json::requiredInt(json, "id");
    // The result is dropped; the call stays for its kind check.
    json::requiredInt(json, "conversation_id");
    m.senderId = json::optInt(json, "sender_id");
    // A sender that is not an object counts as none, but an object with a bad field still throws.
    if (const auto sender = json::objectOrNone(json, "sender"))
        m.sender = User::fromJson(*sender);
    m.body = json::optString(json, "body");
    json::optString(json, "type");
    m.readBy = idList(json, "read_by");
    for (const json::Value &a : json::objectList(json, "attachments"))
        m.attachments.append(MessageAttachment::fromJson(a));
    const auto created = dateAt(json, "created_at");
    // This fallback makes the record depend on the clock, so this reader does not meet the
    // condition for json::readOnce.
    m.createdAt = created ? *created : Clock::now();
    return m;
}

Conversation Conversation::fromJson(const json::Value &value)
{
    const json::Record record("conversation");
    const json::Object json(value);
    Conversation c;
    c.id = json::requiredInt(json, "id");
    c.type = conversationTypeFromWire(json::optString(json, "type"));
    c.name = json::optString(json, "name");
    json::optInt(json, "department_id");
    json::optInt(json, "created_by");
    c.lastMessageAt = dateAt(json, "last_message_at");
    c.unreadCount = json::optInt(json, "unread_count").value_or(0);
    for (const json::Value &p : json::objectList(json, "participants"))
        c.participants.append(User::fromJson(p));
    if (const auto latest = json::objectOrNone(json, "latest_message"))
        c.latestMessage = Message::fromJson(*latest);
    return c;
}

QString Conversation::titleFor(qint64 meId) const
{
    if (name && !name->isEmpty())
        return *name;
    // With Ana (1), Bo (2) and Cy (3), meId 2 gives "Ana, Cy".
    QStringList others;
    for (const User &u : participants) {
        if (u.id != meId)
            others << u.name;
    }
    if (!others.isEmpty())
        return others.join(QStringLiteral(", "));
    return QStringLiteral("Direct message");
}

// In a group this is just the first other person in list order, returned as a copy; none when the
// viewer is alone.
std::optional<User> Conversation::otherParticipant(qint64 meId) const
{
    for (const User &u : participants) {
        if (u.id != meId)
            return u;
    }
    return std::nullopt;
}

} // namespace veldra
