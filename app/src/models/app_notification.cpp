/*
 * Turns one JSON notification into an AppNotification and reads the ids a tap needs out of its
 * data entry. Only the id is required; other missing entries take a default or stay unset. The tap
 * ids are looked up when asked for, so a malformed one fails there and not while the notification
 * is parsed.
 */
#include "models/app_notification.h"

#include "core/clock.h"
#include "models/json_read.h"

namespace veldra {

AppNotification AppNotification::fromJson(const json::Value &value)
{
    const json::Record record("notification");
    const json::Object json(value);
    AppNotification n;
    n.id = json::requiredInt(json, "id");
    n.type = json::optString(json, "type").value_or(QString());
    n.title = json::optString(json, "title").value_or(QString());
    n.body = json::optString(json, "body");
    n.referenceType = json::optString(json, "reference_type");
    n.referenceId = json::optInt(json, "reference_id");
    // Without this entry data stays an empty object, in which taskId() and conversationId() find
    // nothing.
    const json::Value data = json.value("data");
    if (!data.isAbsent())
        n.data = json::object(data, "data").toQt().toObject();
    n.isRead = json::optBool(json, "is_read").value_or(false);
    const auto created = json::date(json.value("created_at"));
    n.createdAt = created ? *created : Clock::now();
    return n;
}

std::optional<qint64> AppNotification::taskId() const
{
    const json::Record record("notification.data");
    return json::optInt(json::Object(data), "task_id");
}

std::optional<qint64> AppNotification::conversationId() const
{
    const json::Record record("notification.data");
    return json::optInt(json::Object(data), "conversation_id");
}

} // namespace veldra
