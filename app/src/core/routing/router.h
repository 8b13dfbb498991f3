#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QStackedLayout;
class QStackedWidget;
class QWidget;

namespace veldra::routing {

// A location matched against a route pattern such as "/tasks/:id".
struct RouteMatch {
    QString location; // path and query as navigated to
    QString path;
    QString pattern;
    QMap<QString, QString> params;
    QUrlQuery query;

    QString param(const QString &name) const { return params.value(name); }
    QString queryValue(const QString &name) const { return query.queryItemValue(name, QUrl::FullyDecoded); }
};

enum class Navigator { root, shell };

struct Route {
    QString pattern;
    Navigator navigator = Navigator::root;
    // Pages switch at once unless animated; the desktop app animates nothing.
    bool animated = false;
    // A new page for every location (the query changes what it shows).
    bool pagePerLocation = false;
    // For a root route shown over the shell: the shell location placed beneath it on go().
    QString below;
    std::function<QWidget *(const RouteMatch &)> build;
};

// Paths with patterns, a shell route with its own navigator, routes above the shell, a redirect
// run before every navigation and on refresh. Knows nothing of the app it routes.
class Router : public QObject {
    Q_OBJECT
public:
    struct Config {
        QList<Route> routes;
        // Builds the frame around the shell navigator's page; content is where that page goes.
        std::function<QWidget *(QWidget *content)> shell;
        QString initialLocation = QStringLiteral("/");
        // Given the location and its path: another location to go to instead, or none.
        std::function<std::optional<QString>(const QString &location, const QString &path)> redirect;
    };

    explicit Router(Config config, QObject *parent = nullptr);
    ~Router() override;

    // Replaces the whole stack with the pages for the location.
    void go(const QString &location);
    // Adds the location's page on top.
    void push(const QString &location);
    void pop();
    bool canPop() const;
    // Runs the redirect again on the current location.
    void refresh();

    QString location() const;
    // The path of the top page, without the query.
    QString path() const;
    // The shell navigator's current path, or empty when the shell is not in the stack.
    QString shellPath() const;

    // The widget showing the router's pages; owned by the caller, one per router.
    QWidget *view();

    static std::optional<RouteMatch> match(const QString &pattern, const QString &location);

signals:
    void locationChanged(const QString &location);

private:
    struct Entry {
        RouteMatch match;
        const Route *route = nullptr; // none: the not-found page
        QPointer<QWidget> page;
    };

    std::optional<QString> redirected(QString location) const;
    Entry entryFor(const QString &location) const;
    void apply(QList<Entry> stack);
    QWidget *pageFor(Entry &entry);
    QWidget *shellWidget();
    void drop(QWidget *w);

    Config m_config;
    QList<Entry> m_stack;
    QPointer<QWidget> m_view;
    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_shell;
    QStackedWidget *m_shellContent = nullptr;
};

} // namespace veldra::routing
