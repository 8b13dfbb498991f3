#pragma once

#include "core/graph/providers.h"
#include "core/store/outbox.h"

#include <memory>

namespace veldra {

// What a task comment is in the outbox.
inline const QString kTaskCommentItem = QStringLiteral("task-comment");

// The signed-in user's waiting writes, kept in the local copy, with the way task comments are
// sent and recognised. What an earlier run left is sent once the copy is read, and everything
// waiting goes as soon as the service answers again.
extern const graph::Provider<std::shared_ptr<store::Outbox>> outboxProvider;

} // namespace veldra
