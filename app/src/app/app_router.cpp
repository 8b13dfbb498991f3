#include "app/app_router.h"

#include "app/app_shell.h"
#include "app/session_gate.h"
#include "core/navigation.h"
#include "features/auth/login_screen.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/tasks_screen.h"
#include "theme/palette.h"
#include "widgets/page_header.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace veldra {

namespace {

bool startsWith(const QString &path, const char *prefix) { return path.startsWith(QLatin1String(prefix)); }

// A section whose screen is not built yet shows its page header alone.
QWidget *sectionHeader(const QString &eyebrow, const QString &title, const QString &subtitle)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->addWidget(new PageHeader(eyebrow, title, subtitle));
    layout->addStretch();
    return page;
}

} // namespace

std::optional<QString> routeGuard(const AuthState &state, const QString &path)
{
    switch (state.kind) {
    case AuthState::Kind::unknown:
    case AuthState::Kind::loading:
        return std::nullopt;
    case AuthState::Kind::unauthenticated:
        if (path == QLatin1String("/login"))
            return std::nullopt;
        return QStringLiteral("/login");
    case AuthState::Kind::authenticated:
        break;
    }
    const UserRole role = state.user ? state.user->role : UserRole::staff;
    if (path == QLatin1String("/login"))
        return QStringLiteral("/tasks");
    if (startsWith(path, "/dashboard") && !leadsTeams(role))
        return QStringLiteral("/tasks");
    if (startsWith(path, "/settings") && role != UserRole::admin)
        return QStringLiteral("/tasks");
    return std::nullopt;
}

void installAppRouter(graph::ProviderContainer &graph)
{
    graph::overrideProvider<std::shared_ptr<routing::Router>>(graph, routerProvider, [](graph::Ref &ref) {
        graph::ProviderContainer *g = &ref.container();
        using routing::Navigator;
        using routing::Route;
        using routing::RouteMatch;

        auto gated = [g](std::function<QWidget *()> build) { return new SessionGate(*g, std::move(build)); };

        routing::Router::Config config;
        config.initialLocation = QStringLiteral("/tasks");
        config.routes = {
            Route{.pattern = "/login", .navigator = Navigator::root, .build = [g](const RouteMatch &) { return new LoginScreen(*g); }},
            Route{.pattern = "/dashboard", .navigator = Navigator::shell,
                  .build = [gated](const RouteMatch &) {
                      return gated([] {
                          return sectionHeader(QStringLiteral("Orvanta • Operations"),
                                               QStringLiteral("Manager Dashboard — Performance & Delivery"),
                                               QStringLiteral("An overview of task status, team throughput, and "
                                                              "activity across the Veldra workspace."));
                      });
                  }},
            Route{.pattern = "/tasks", .navigator = Navigator::shell,
                  .build = [gated, g](const RouteMatch &) { return gated([g] { return new TasksScreen(*g); }); }},
            Route{.pattern = "/tasks/:id", .navigator = Navigator::root, .animated = true, .below = QStringLiteral("/tasks"),
                  .build = [g](const RouteMatch &m) { return new TaskDetailScreen(*g, m.param(QStringLiteral("id")).toLongLong()); }},
            Route{.pattern = "/chats", .navigator = Navigator::shell, .pagePerLocation = true,
                  .build = [gated](const RouteMatch &) {
                      return gated([] {
                          return sectionHeader(QStringLiteral("Orvanta • Communication"), QStringLiteral("Chats"),
                                               QStringLiteral("Channels and direct conversations."));
                      });
                  }},
            Route{.pattern = "/settings", .navigator = Navigator::shell,
                  .build = [gated](const RouteMatch &) {
                      return gated([] {
                          return sectionHeader(QStringLiteral("Operations • Organization Management"),
                                               QStringLiteral("Admin Settings"),
                                               QStringLiteral("Manage users, departments, and roles across the "
                                                              "Orvanta workspace."));
                      });
                  }},
        };
        config.shell = [g](QWidget *content) { return new AppShell(*g, content); };
        config.redirect = [g](const QString &, const QString &path) {
            return routeGuard(g->read(authControllerProvider), path);
        };

        auto router = std::make_shared<routing::Router>(std::move(config));
        // Every change of session runs the guard again on the current location.
        std::weak_ptr<routing::Router> weak = router;
        ref.listen(authControllerProvider, [weak](const AuthState &) {
            if (auto r = weak.lock())
                r->refresh();
        });
        return router;
    });
}

} // namespace veldra
