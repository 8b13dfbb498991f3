/*
 * Gives a text field back the draft kept for the signed-in user, then watches that user and stores
 * what the field holds, at most once, when the user becomes null. With nobody signed in it does
 * nothing.
 */
#include "features/auth/kept_typing.h"

#include "core/drafts.h"
#include "core/graph/bind.h"
#include "features/auth/auth_controller.h"

#include <QPlainTextEdit>
#include <QPointer>

namespace veldra {

void keepTypingAcrossSessions(graph::ProviderContainer &graph, QPlainTextEdit *field, const QString &key)
{
    const auto user = graph.read(currentUserProvider);
    if (!user)
        return;
    // The id is copied now, because the user is already gone when the text is stored.
    const qint64 userId = user->id;
    auto store = graph.read(draftStoreProvider);
    if (const auto kept = store->take(userId, key)) {
        field->setPlainText(kept->value(QStringLiteral("text")).toString());
        field->moveCursor(QTextCursor::End);
    }
    auto owner = std::make_shared<bool>(true); // keeps once per session
    graph::bind(graph, currentUserProvider, field, [field, store, key, userId, owner](const std::shared_ptr<const User> &u) {
        if (u || !*owner)
            return;
        *owner = false;
        if (!field->toPlainText().trimmed().isEmpty())
            store->keepText(userId, key, field->toPlainText());
    });
}

} // namespace veldra
