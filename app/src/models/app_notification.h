#pragma once

#include "models/json_read.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veldra {

// One entry of the signed-in user's notification list.
struct AppNotification {
    qint64 id = 0;
    QString type; // the service's word, unchanged ("task_assigned", "new_message", ...)
    QString title;
    std::optional<QString> body;
    std::optional<QString> referenceType;
    std::optional<qint64> referenceId;
    QJsonObject data;
    bool isRead = false;
    QDateTime createdAt; // local time; the parse time when the service sent none

    // Throws JsonTypeError when an entry has the wrong kind.
    static AppNotification fromJson(const json::Value &json);

    // The task or conversation a tap opens: the "task_id" / "conversation_id" entry of data.
    // None when absent or null; a value that is not a number throws JsonTypeError.
    std::optional<qint64> taskId() const;
    std::optional<qint64> conversationId() const;

    AppNotification markedRead() const
    {
        AppNotification n = *this;
        n.isRead = true;
        return n;
    }
};

} // namespace veldra
