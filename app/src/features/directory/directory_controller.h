#pragma once

#include "core/graph/providers.h"
#include "features/directory/directory_repository.h"
#include "features/directory/user_draft.h"

#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace veldra {

// What the administration has under way.
struct DirectoryAdminState {
    QSet<qint64> saving;   // user form saves, by account id (0 for an invitation)
    QSet<qint64> toggling; // accounts whose activation is changing
};

// The one owner of the directory's writes: invitations, edits, activation. After a write it
// reloads the lists the write made stale, whether or not the screen that asked is still there.
// Failures reach the caller as exceptions; what to show for them is the caller's business.
class DirectoryController : public graph::Controller<DirectoryAdminState>,
                            public std::enable_shared_from_this<DirectoryController> {
public:
    DirectoryController(std::shared_ptr<DirectoryRepository> repository, graph::ProviderContainer *graph);

    // Invites (no id) or edits the account.
    QCoro::Task<User> save(std::optional<qint64> id, UserDraft draft);
    // Deactivates an active account, activates any other.
    QCoro::Task<User> toggleActive(User user);

    bool isSaving(std::optional<qint64> id) const { return state().saving.contains(id.value_or(0)); }
    bool isToggling(qint64 id) const { return state().toggling.contains(id); }

    // The session that owns this controller has ended: its answers refresh nothing.
    void retire() { m_retired = true; }

private:
    void refreshLists();

    std::shared_ptr<DirectoryRepository> m_repository;
    QPointer<graph::ProviderContainer> m_graph;
    bool m_retired = false;
};

inline const graph::ControllerProvider<DirectoryController> directoryControllerProvider{
    [](graph::Ref &ref) {
        auto controller = std::make_shared<DirectoryController>(ref.watch(directoryRepositoryProvider), &ref.container());
        std::weak_ptr<DirectoryController> weak = controller;
        ref.onDispose([weak] {
            if (auto c = weak.lock())
                c->retire();
        });
        return controller;
    },
    {.name = "directoryControllerProvider", .perSession = true}};

} // namespace veldra
