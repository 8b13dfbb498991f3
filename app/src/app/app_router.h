#pragma once

#include "core/graph/provider_container.h"
#include "features/auth/auth_controller.h"

#include <QString>

#include <optional>

namespace veldra {

// Where the guard sends a navigation to `path` in session `state`, or none to let it through.
std::optional<QString> routeGuard(const AuthState &state, const QString &path);

// Gives routerProvider the app's route table, guard and refresh trigger. Called once, before
// anything reads the router.
void installAppRouter(graph::ProviderContainer &graph);

} // namespace veldra
