#pragma once

#include "core/graph/providers.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace veldra {

// What a user had typed into a form when their session ended under it (an expired token), kept in
// memory only, never on disk, until that same user opens the form again. It holds one user's
// drafts at a time: another user asking for a draft gets none, and the held ones go.
class DraftStore {
public:
    void keep(qint64 userId, const QString &form, QVariantMap fields);
    // Keeps text as the form's "text", after what that user's form already keeps there, on a line
    // of its own: a failed send's text and what was typed after it both survive, in that order.
    void keepText(qint64 userId, const QString &form, const QString &text);
    // The draft of that user's form, handed over once.
    std::optional<QVariantMap> take(qint64 userId, const QString &form);

private:
    qint64 m_userId = 0;
    QHash<QString, QVariantMap> m_drafts;
};

// One for the whole run: drafts outlive the session that ended under them.
inline const graph::Provider<std::shared_ptr<DraftStore>> draftStoreProvider{
    [](graph::Ref &) { return std::make_shared<DraftStore>(); }, {"draftStoreProvider"}};

} // namespace veldra
