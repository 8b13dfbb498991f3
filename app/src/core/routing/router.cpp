/*
 * Keeps a stack of matched locations and shows the top entry's page in one view. go(), push() and
 * pop() make a new list of entries and hand it to apply(), the one place that replaces the stack:
 * it carries over pages that can stay, builds the others and drops the rest. Until view() is
 * called, navigation records entries without building pages. Shell routes share one frame with a
 * page stack of its own; root routes and the not-found page sit beside that frame in the view's
 * layout. pop() does not run the redirect.
 */
#include "core/routing/router.h"

#include "core/routing/release_memory.h"

#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace veldra::routing {

namespace {

QString pathOf(const QString &location)
{
    // A location that is only a query still has a path: "?tab=1" gives "/".
    const int q = location.indexOf(QLatin1Char('?'));
    QString p = q < 0 ? location : location.left(q);
    return p.isEmpty() ? QStringLiteral("/") : p;
}

QWidget *notFoundPage(const QString &location)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("Page Not Found"), page);
    auto *detail = new QLabel(location, page);
    detail->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("notFoundTitle"));
    QFont f = title->font();
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(detail, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace

Router::Router(Config config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

Router::~Router()
{
    // A view no window took in is still the router's own; its pages go with it.
    if (m_view && !m_view->parentWidget())
        delete m_view.data();
    // Pages are held by QPointer: those destroyed with the view above read as null here, and
    // deleting null does nothing.
    for (Entry &e : m_stack)
        delete e.page.data();
    delete m_shell.data();
}

// Compares segment by segment, ignoring empty ones, so "/tasks/" equals "/tasks". The split comes
// before decoding: "/tasks/:id" against "/tasks/a%2Fb?tab=1" gives id "a/b" and the query tab=1.
// Literal segments are compared undecoded and case-sensitively.
std::optional<RouteMatch> Router::match(const QString &pattern, const QString &location)
{
    const QString path = pathOf(location);
    const QStringList want = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList got = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (want.size() != got.size())
        return std::nullopt;
    RouteMatch m;
    for (int i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char(':')))
            m.params.insert(want[i].mid(1), QUrl::fromPercentEncoding(got[i].toUtf8()));
        else if (want[i] != got[i])
            return std::nullopt;
    }
    m.location = location;
    m.path = path;
    m.pattern = pattern;
    const int q = location.indexOf(QLatin1Char('?'));
    if (q >= 0)
        m.query = QUrlQuery(location.mid(q + 1));
    return m;
}

std::optional<QString> Router::redirected(QString location) const
{
    if (!m_config.redirect)
        return location;
    // A guard that keeps sending elsewhere would loop; give up after a few hops.
    for (int hops = 0; hops < 8; ++hops) {
        const auto next = m_config.redirect(location, pathOf(location));
        if (!next || *next == location)
            return location;
        location = *next;
    }
    // go() and push() take this as a cancelled navigation: the stack and its pages stay as they
    // were.
    return std::nullopt;
}

Router::Entry Router::entryFor(const QString &location) const
{
    // The first matching route wins, so a literal pattern must be listed before a parameter
    // pattern that also fits. The entry points into m_config.routes, and apply() compares those
    // pointers, so the list must not change while entries exist.
    for (const Route &r : m_config.routes) {
        if (auto m = match(r.pattern, location))
            return Entry{*m, &r, nullptr};
    }
    RouteMatch m;
    m.location = location;
    m.path = pathOf(location);
    return Entry{m, nullptr, nullptr};
}

void Router::go(const QString &location)
{
    const auto target = redirected(location);
    if (!target)
        return;
    QList<Entry> stack;
    Entry top = entryFor(*target);
    if (top.route && top.route->navigator == Navigator::root && !top.route->below.isEmpty())
        stack << entryFor(top.route->below);
    stack << top;
    apply(std::move(stack));
}

void Router::push(const QString &location)
{
    const auto target = redirected(location);
    if (!target)
        return;
    // The copied entries bring their page pointers along; apply() pairs them with the old ones, so
    // the pages underneath survive.
    QList<Entry> stack = m_stack;
    stack << entryFor(*target);
    apply(std::move(stack));
}

void Router::pop()
{
    if (!canPop())
        return;
    QList<Entry> stack = m_stack;
    stack.removeLast();
    apply(std::move(stack));
}

bool Router::canPop() const { return m_stack.size() > 1; }

void Router::refresh()
{
    if (m_stack.isEmpty())
        return;
    const QString here = location();
    const auto target = redirected(here);
    // Only a changed target navigates, and then through go(), which replaces pushed entries too.
    if (target && *target != here)
        go(*target);
}

QString Router::location() const { return m_stack.isEmpty() ? QString() : m_stack.last().match.location; }

QString Router::path() const { return m_stack.isEmpty() ? QString() : m_stack.last().match.path; }

QString Router::shellPath() const
{
    // Searched from the top down, so a root page over the shell does not hide it: with "/board" in
    // the shell under a root "/tasks/5", path() is "/tasks/5" and this is "/board".
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it) {
        if (it->route && it->route->navigator == Navigator::shell)
            return it->match.path;
    }
    return {};
}

QWidget *Router::view()
{
    if (!m_view) {
        m_view = new QWidget;
        m_layout = new QStackedLayout(m_view);
        m_layout->setContentsMargins(0, 0, 0, 0);
        // Entries recorded before the view existed have no pages yet; applying the same stack
        // again builds them.
        if (m_stack.isEmpty())
            go(m_config.initialLocation);
        else
            apply(m_stack);
    }
    return m_view;
}

QWidget *Router::shellWidget()
{
    if (!m_shell) {
        // Without a configured frame the page stack itself serves as the shell. The raw pointer is
        // good only as long as m_shell, so apply() clears both together.
        m_shellContent = new QStackedWidget;
        m_shell = m_config.shell ? m_config.shell(m_shellContent) : m_shellContent;
        // In the view before any page goes in: moved there with its pages, all of them would have
        // the app's style sheet resolved again.
        if (m_layout)
            m_layout->addWidget(m_shell);
    }
    return m_shell;
}

void Router::drop(QWidget *w)
{
    if (!w)
        return;
    // Hidden and out of its stack now, deleted once the event that led here has unwound. It stays
    // a child until then: a page taken out of its parent has the app's style sheet resolved again
    // for everything in it (some 50 ms for a full board), only to be deleted.
    w->hide();
    if (QWidget *holder = w->parentWidget(); holder && holder->layout())
        holder->layout()->removeWidget(w);
    w->deleteLater();
    releaseFreedMemorySoon();
}

QWidget *Router::pageFor(Entry &entry)
{
    if (!entry.page)
        entry.page = entry.route ? entry.route->build(entry.match) : notFoundPage(entry.match.location);
    return entry.page;
}

void Router::apply(QList<Entry> stack)
{
    // Keep the pages of entries that stay; a page-per-location route is kept only for its location.
    auto same = [](const Entry &a, const Entry &b) {
        // Decides whether a page can be reused. A shell route without pagePerLocation keeps its
        // page from "/board?x=1" to "/board?x=2"; a root route gets a new one for a changed
        // location.
        if (a.route != b.route)
            return false;
        if (!a.route)
            return a.match.location == b.match.location;
        if (a.route->pagePerLocation || a.route->navigator == Navigator::root)
            return a.match.location == b.match.location;
        return true;
    };
    QList<Entry> old = std::move(m_stack);
    for (Entry &e : stack) {
        // A page taken over is cleared in the old entry, so no two entries claim it and the pages
        // still set afterwards are exactly those to drop.
        for (Entry &o : old) {
            if (o.page && same(e, o)) {
                e.page = o.page;
                o.page = nullptr;
                break;
            }
        }
    }
    const bool shellWanted = std::any_of(stack.begin(), stack.end(), [](const Entry &e) {
        return e.route && e.route->navigator == Navigator::shell;
    });
    // Set before pages are built, so a build function that asks the router for its location gets
    // the new one.
    m_stack = std::move(stack);

    if (m_view) {
        for (Entry &e : m_stack) {
            QWidget *w = nullptr;
            if (e.route && e.route->navigator == Navigator::shell) {
                w = shellWidget();
                QWidget *page = pageFor(e);
                if (m_shellContent->indexOf(page) < 0)
                    m_shellContent->addWidget(page);
                // Entries run from bottom to top, so with several shell entries the topmost one's
                // page ends up current.
                m_shellContent->setCurrentWidget(page);
            } else {
                w = pageFor(e);
            }
            if (m_layout->indexOf(w) < 0)
                m_layout->addWidget(w);
        }
        // The stack is never empty here: go() and push() add an entry, pop() needs two, and view()
        // applies only a filled stack.
        const Entry &top = m_stack.last();
        QWidget *topWidget = top.route && top.route->navigator == Navigator::shell ? m_shell.data() : top.page.data();
        m_layout->setCurrentWidget(topWidget);
    }
    // After the switch to the new top: removing the current widget first would make the layout
    // show some other page in between.
    for (Entry &o : old)
        drop(o.page);
    if (!shellWanted && m_shell) {
        drop(m_shell);
        m_shell = nullptr;
        m_shellContent = nullptr;
    }
    // Emitted on every apply, even when the location is the same as before.
    emit locationChanged(location());
}

} // namespace veldra::routing
