/*
 * Carries out writes to user accounts and keeps the user lists in step with them. Each write marks
 * its account id in the shared state, awaits the repository, then clears the mark on success and
 * failure alike. A failed call is rethrown to the awaiting caller.
 */
#include "features/directory/directory_controller.h"

namespace veldra {

DirectoryController::DirectoryController(std::shared_ptr<DirectoryRepository> repository, graph::ProviderContainer *graph)
    : graph::Controller<DirectoryAdminState>({}), m_repository(std::move(repository)), m_graph(graph)
{
}

void DirectoryController::refreshLists()
{
    // The QPointer turns null once the container is destroyed, so a write that finishes late does
    // not touch it.
    if (m_retired || !m_graph)
        return;
    m_graph->invalidate(usersProvider);
    m_graph->invalidate(assignableUsersProvider);
}

QCoro::Task<User> DirectoryController::save(std::optional<qint64> id, UserDraft draft)
{
    auto self = shared_from_this(); // the session may end while the call runs
    // Invitations have no id yet and share key 0, the same fallback isSaving uses to look them up.
    const qint64 key = id.value_or(0);
    const auto done = [self, key] {
        // Reads the state afresh instead of reusing the copy made before the call, so marks that
        // other writes set or cleared meanwhile are kept.
        DirectoryAdminState s = self->state();
        s.saving.remove(key);
        self->setState(std::move(s));
    };
    DirectoryAdminState s = state();
    s.saving.insert(key);
    setState(std::move(s));
    try {
        User saved;
        if (id)
            saved = co_await m_repository->updateUser(*id, draft.toBody(UserFormMode::edit));
        else
            saved = co_await m_repository->createUser(draft.toBody(UserFormMode::invite));
        done();
        refreshLists();
        co_return saved;
    } catch (...) {
        done();
        throw;
    }
}

QCoro::Task<User> DirectoryController::toggleActive(User user)
{
    auto self = shared_from_this();
    const qint64 id = user.id;
    DirectoryAdminState s = state();
    s.toggling.insert(id);
    setState(std::move(s));
    const auto done = [self, id] {
        DirectoryAdminState next = self->state();
        next.toggling.remove(id);
        self->setState(std::move(next));
        // Also after a failure: a call that timed out may still have changed the account, and
        // the row should show what the service holds.
        self->refreshLists();
    };
    try {
        const User changed = co_await m_repository->updateUser(id, statusToggleBody(user));
        done();
        co_return changed;
    } catch (...) {
        done();
        throw;
    }
}

} // namespace veldra
