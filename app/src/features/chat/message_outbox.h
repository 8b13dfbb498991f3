#pragma once

#include "core/graph/providers.h"
#include "core/store/outbox.h"
#include "models/message.h"
#include "models/user.h"

#include <memory>

namespace veldra {

// What a chat message and a conversation's read mark are in the outbox.
inline const QString kChatMessageItem = QStringLiteral("chat-message");
inline const QString kChatReadItem = QStringLiteral("chat-read");

// Teaches the outbox to send chat messages (with their files, read from their paths then) and
// read marks, and to recognise a message whose answer was lost among the conversation's latest.
// A refused message goes back to its conversation's composer.
void addChatSenders(store::Outbox &outbox, graph::Ref &ref);

// The stand-in a waiting message shows as in its thread, from the user `me`.
Message waitingMessage(const store::OutboxItem &item, const std::shared_ptr<const User> &me);

} // namespace veldra
