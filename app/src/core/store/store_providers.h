#pragma once

#include "core/providers.h"
#include "core/store/local_copy.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace veldra {

// Whose copy is kept for this run's service: the key beside the token, in the same secure store.
inline const graph::Provider<std::shared_ptr<store::LocalCopy>> localCopyProvider{
    [](graph::Ref &ref) {
        const auto tokens = ref.watch(tokenStoreProvider);
        // A token kept in memory only (a refused address) has nothing on disk beside it either.
        const QString origin = tokens->keepsToken() ? ref.watch(serviceConfigProvider).origin : QString();
        return std::make_shared<store::LocalCopy>(tokens->secureStore(), origin);
    },
    {"localCopyProvider"}};

// When what a section shows from the local copy was kept, while the service's answer is missing;
// none while everything shown is the service's own answer.
inline const graph::StateProvider<std::optional<QDateTime>> shownFromCopySinceProvider{
    [](graph::Ref &) { return std::optional<QDateTime>{}; }, {.name = "shownFromCopySinceProvider", .perSession = true}};

} // namespace veldra
