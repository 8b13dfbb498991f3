/*
 * Turns each change of auth state into an action on the local copy, and streams the resulting
 * store, or null, to whoever watches the provider. The work runs in a spawned coroutine that holds
 * its own copies of the state and user record, since opening and forgetting are awaited.
 */
#include "features/auth/local_copy_session.h"

#include "core/graph/async.h"
#include "core/providers.h"
#include "features/auth/auth_controller.h"

namespace veldra {

namespace {

QCoro::Task<> follow(std::shared_ptr<store::LocalCopy> copy, AuthState state, QByteArray userJson,
                     graph::StreamSink<std::shared_ptr<store::LocalStore>> sink)
{
    switch (state.kind) {
    case AuthState::Kind::authenticated: {
        auto opened = co_await copy->openFor(state.user->id);
        // The user as the service last gave it, for a start that cannot reach it.
        if (opened && !userJson.isEmpty())
            opened->write(QStringLiteral("user"), QStringLiteral("me"), userJson);
        sink.add(std::move(opened));
        break;
    }
    case AuthState::Kind::unauthenticated:
        // Null goes out before the wait, so watchers are told to let go of the store before its
        // copy is forgotten.
        sink.add(nullptr);
        co_await copy->forget();
        break;
    case AuthState::Kind::unknown:
    case AuthState::Kind::loading:
    case AuthState::Kind::unreachable:
        sink.add(copy->current());
        break;
    }
}

} // namespace

const graph::StreamProvider<std::shared_ptr<store::LocalStore>> localStoreProvider{
    [](graph::Ref &ref, graph::StreamSink<std::shared_ptr<store::LocalStore>> sink) {
        const AuthState state = ref.watch(authControllerProvider);
        spawn(follow(ref.watch(localCopyProvider), state, ref.container().controller(authControllerProvider).userJson(), sink));
    },
    {"localStoreProvider"}};

} // namespace veldra
