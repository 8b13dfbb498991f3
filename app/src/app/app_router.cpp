/*
 * Maps session states and paths to pages: a route table builds the screens, and one guard decides
 * where a navigation may end. The router's redirect and the session listener share that guard; the
 * listener uses it to learn ahead of time where a new session will land. On a session change the
 * listener first prepares fonts and the board, then refreshes the router, so the guard runs again
 * against the new state.
 */
#include "app/app_router.h"

#include "app/app_shell.h"
#include "app/session_gate.h"
#include "core/navigation.h"
#include "core/permissions.h"
#include "features/auth/login_screen.h"
#include "features/auth/unreachable_screen.h"
#include "features/chat/chat_screen.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/settings/settings_screen.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "theme/app_theme.h"

namespace veldra {

namespace {

bool startsWith(const QString &path, const char *prefix) { return path.startsWith(QLatin1String(prefix)); }

} // namespace

// Each redirect target passes the guard in the state that produced it, so one redirect settles: a
// signed-in user at /login is sent to /tasks, and /tasks itself gives none.
std::optional<QString> routeGuard(const AuthState &state, const QString &path)
{
    switch (state.kind) {
    // While the session is undecided the asked location is kept, so a start at /chats is still
    // there when the answer comes.
    case AuthState::Kind::unknown:
    case AuthState::Kind::loading:
        return std::nullopt;
    case AuthState::Kind::unauthenticated:
        if (path == QLatin1String("/login"))
            return std::nullopt;
        return QStringLiteral("/login");
    case AuthState::Kind::unreachable:
        if (path == QLatin1String("/unreachable"))
            return std::nullopt;
        return QStringLiteral("/unreachable");
    case AuthState::Kind::authenticated:
        break;
    }
    if (path == QLatin1String("/login") || path == QLatin1String("/unreachable"))
        return QStringLiteral("/tasks");
    // A signed-in state without a user is judged as a default User, so the null pointer is not
    // read. The checks below go by prefix and so cover deeper paths such as /settings/x too.
    const User user = state.user ? *state.user : User{};
    if (startsWith(path, "/dashboard") && !permissions::maySee(user, permissions::Section::dashboard))
        return QStringLiteral("/tasks");
    if (startsWith(path, "/settings") && !permissions::maySee(user, permissions::Section::settings))
        return QStringLiteral("/tasks");
    return std::nullopt;
}

void installAppRouter(graph::ProviderContainer &graph)
{
    installRouter(graph, [](graph::Ref &ref) -> std::shared_ptr<routing::Router> {
        // The page builders run after this function has returned, so they keep the container's
        // address; the container must outlive the router.
        graph::ProviderContainer *g = &ref.container();
        using routing::Navigator;
        using routing::Route;
        using routing::RouteMatch;

        auto gated = [g](std::function<QWidget *(QWidget *)> build) { return new SessionGate(*g, std::move(build)); };

        routing::Router::Config config;
        config.initialLocation = QStringLiteral("/tasks");
        config.routes = {
            Route{.pattern = "/login", .navigator = Navigator::root, .build = [g](const RouteMatch &) { return new LoginScreen(*g); }},
            Route{.pattern = "/unreachable", .navigator = Navigator::root,
                  .build = [g](const RouteMatch &) { return new UnreachableScreen(*g); }},
            Route{.pattern = "/dashboard", .navigator = Navigator::shell,
                  .build = [gated, g](const RouteMatch &) { return gated([g](QWidget *gate) { return new DashboardScreen(*g, gate); }); }},
            Route{.pattern = "/tasks", .navigator = Navigator::shell,
                  .build = [gated, g](const RouteMatch &) { return gated([g](QWidget *gate) { return new TasksScreen(*g, gate); }); }},
            Route{.pattern = "/tasks/:id", .navigator = Navigator::root, .animated = true, .below = QStringLiteral("/tasks"),
                  .build = [g](const RouteMatch &m) { return new TaskDetailScreen(*g, m.param(QStringLiteral("id")).toLongLong()); }},
            // A new page for every location, but one chat screen across them, handed from page to
            // page: the selection, the search and the list's scroll stay while "c" changes, and
            // go with the screen when the section is left.
            Route{.pattern = "/chats", .navigator = Navigator::shell, .pagePerLocation = true,
                  .build = [gated, g, chat = std::make_shared<QPointer<ChatScreen>>()](const RouteMatch &m) {
                      // Read from this page's own match and kept by value, so the builder handed
                      // to the gate still has the conversation of its own location whenever it
                      // runs.
                      const auto c = ChatScreen::conversationFromQuery(m.queryValue(QStringLiteral("c")));
                      return gated([g, chat, c](QWidget *gate) -> QWidget * {
                          // The QPointer empties itself when the screen is destroyed, so coming
                          // back to the section builds a new one; until then the existing screen
                          // is just told which conversation to show.
                          if (*chat) {
                              (*chat)->setRouteConversation(c);
                              return chat->data();
                          }
                          *chat = new ChatScreen(*g, c, gate);
                          return chat->data();
                      });
                  }},
            Route{.pattern = "/settings", .navigator = Navigator::shell,
                  .build = [gated, g](const RouteMatch &) { return gated([g](QWidget *gate) { return new SettingsScreen(*g, gate); }); }},
        };
        config.shell = [g](QWidget *content) { return new AppShell(*g, content); };
        config.redirect = [g](const QString &, const QString &path) {
            return routeGuard(g->read(authControllerProvider), path);
        };

        auto router = std::make_shared<routing::Router>(std::move(config));
        // Every change of session runs the guard again on the current location.
        std::weak_ptr<routing::Router> weak = router;
        // The weak pointer keeps this listener from holding the router alive; a change that
        // arrives after the router is gone is dropped.
        ref.listen(authControllerProvider, [weak, g](const AuthState &state) {
            auto r = weak.lock();
            if (!r)
                return;
            // Past the spinner that waits for the session, every screen shows text.
            if (state.kind != AuthState::Kind::unknown)
                AppTheme::ensureResources();
            // A session lands on the board, whose reply is the slowest to come: asked for before the
            // shell and the board's page are built, it is on its way while they are.
            if (state.kind == AuthState::Kind::authenticated) {
                const QString here = r->location();
                // The guard's answer stands in for the coming redirect: at /login it gives /tasks
                // and the board is read; at /chats it gives none, value_or keeps /chats and
                // nothing is asked for.
                if (routeGuard(state, here).value_or(here) == QLatin1String("/tasks"))
                    g->read(taskBoardProvider);
            }
            r->refresh();
        });
        return router;
    });
}

} // namespace veldra
