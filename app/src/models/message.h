#pragma once

#include "models/user.h"

#include <QDateTime>
#include "models/json_read.h"
#include <QList>
#include <QString>

#include <optional>

namespace veldra {

// Only direct conversations look different; every other kind is shown as a channel.
enum class ConversationType { direct, channel, group };

// "direct" and "channel" exactly; any other word, or none, is a group.
ConversationType conversationTypeFromWire(const std::optional<QString> &wire);

// A file sent with a message; nothing downloads it, screens only describe it.
struct MessageAttachment {
    qint64 id = 0;
    QString url; // "" when the service sent none
    std::optional<QString> fileName;
    std::optional<QString> fileType; // a media type such as "image/png"
    std::optional<qint64> fileSize;  // bytes
    std::optional<qint64> durationSeconds;

    bool isImage() const;
    bool isVoice() const;

    // Throws JsonTypeError when an entry has the wrong kind.
    static MessageAttachment fromJson(const json::Value &json);
};

struct Message {
    qint64 id = 0; // negative for a message sent a moment ago and not yet stored
    std::optional<qint64> senderId;
    std::optional<User> sender;
    std::optional<QString> body;
    QList<qint64> readBy;
    QList<MessageAttachment> attachments;
    QDateTime createdAt; // local time; the parse time when the service sent none
    bool pending = false; // only the local stand-in of a send in flight
    // Waits in the outbox for the service to answer again, under this place in its order; only
    // local stand-ins have one.
    qint64 outboxSeq = 0;

    // Throws JsonTypeError when an entry, or an element of a nested list, has the wrong kind.
    static Message fromJson(const json::Value &json);
};

struct Conversation {
    qint64 id = 0;
    ConversationType type = ConversationType::group;
    std::optional<QString> name;
    std::optional<QDateTime> lastMessageAt;
    qint64 unreadCount = 0;
    QList<User> participants;
    std::optional<Message> latestMessage;

    // Throws JsonTypeError when an entry, or an element of a nested list, has the wrong kind.
    static Conversation fromJson(const json::Value &json);

    // Its name, else the other participants' names, else "Direct message".
    QString titleFor(qint64 meId) const;
    // The first participant who is not the viewer.
    std::optional<User> otherParticipant(qint64 meId) const;
    bool isDirect() const { return type == ConversationType::direct; }
};

} // namespace veldra
