/*
 * Checks the router from pattern matching up to the widgets it puts on show. Pattern tests call
 * the static match function alone; the others build a Router from routes whose pages are labels
 * naming their pattern and location, navigate, and read back the text of the visible page. Pages
 * that were left can remain as hidden children of the view until they are deleted, so the checks
 * look for visible ones. The last two tests also count style changes, to hold the order in which
 * widgets are hidden, placed and deleted.
 */
#include "core/routing/router.h"

#include "support/style_changes.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace veldra::routing;

namespace {

// A page that says which route built it and for what location.
QWidget *page(const QString &name, const RouteMatch &m)
{
    // Both halves matter to the checks: "/tasks/:id /tasks/7?tab=1" shows which route was chosen
    // and that it received the location with its query.
    auto *label = new QLabel(name + QLatin1Char(' ') + m.location);
    // The tests find pages by this name, which tells them apart from other labels in the view.
    label->setObjectName(QStringLiteral("page"));
    return label;
}

Route route(const QString &pattern, Navigator navigator = Navigator::root)
{
    // The pattern is captured by value because the builder runs after this function has returned.
    return Route{.pattern = pattern, .navigator = navigator,
                 .build = [pattern](const RouteMatch &m) { return page(pattern, m); }};
}

// The text of the page on top, as the user sees it.
QString shown(Router &router)
{
    QWidget *view = router.view();
    for (auto *label : view->findChildren<QLabel *>()) {
        // Visibility is asked relative to the view, so this works in tests that never show the
        // view on screen, while a page hidden by the router is still passed over.
        if (label->isVisibleTo(view) && (label->objectName() == QLatin1String("page")
                                         || label->objectName() == QLatin1String("notFoundTitle")))
            return label->text();
    }
    // No visible page gives an empty string, which fails a comparison with any expected text.
    return {};
}

} // namespace

class RouterTest : public QObject {
    Q_OBJECT
private slots:
    void patterns_data()
    {
        // Rows that do not match leave path and id empty; they are not looked at, since there is
        // no match to take them from.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("id");
        QTest::newRow("literal") << "/tasks" << "/tasks" << true << "/tasks" << "";
        QTest::newRow("other literal") << "/tasks" << "/chats" << false << "" << "";
        QTest::newRow("prefix only") << "/tasks" << "/tasks/7" << false << "" << "";
        QTest::newRow("longer pattern") << "/tasks/:id" << "/tasks" << false << "" << "";
        QTest::newRow("parameter") << "/tasks/:id" << "/tasks/7" << true << "/tasks/7" << "7";
        // The path keeps its encoding while the parameter is decoded: "a%20b" is read back as "a
        // b".
        QTest::newRow("encoded parameter") << "/users/:id" << "/users/a%20b" << true << "/users/a%20b" << "a b";
        QTest::newRow("query is not path") << "/tasks/:id" << "/tasks/7?tab=2" << true << "/tasks/7" << "7";
        // A trailing slash is accepted for the match but stays in the reported path.
        QTest::newRow("trailing slash") << "/tasks" << "/tasks/" << true << "/tasks/" << "";
        QTest::newRow("root") << "/" << "/" << true << "/" << "";
        // The empty location matches "/" and reports "/" as its path, while its location stays
        // empty.
        QTest::newRow("empty is root") << "/" << "" << true << "/" << "";
        QTest::newRow("case counts") << "/tasks" << "/Tasks" << false << "" << "";
    }
    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, location);
        QFETCH(bool, matches);
        QFETCH(QString, path);
        QFETCH(QString, id);
        const auto m = Router::match(pattern, location);
        QCOMPARE(m.has_value(), matches);
        if (!m)
            return;
        QCOMPARE(m->path, path);
        QCOMPARE(m->location, location);
        // Rows whose pattern has no :id expect an empty string, so asking for an unknown parameter
        // is allowed.
        QCOMPARE(m->param(QStringLiteral("id")), id);
    }

    void queryParameters()
    {
        const auto m = Router::match(QStringLiteral("/chats"), QStringLiteral("/chats?c=4&q=a%20b%26c&empty="));
        QVERIFY(m);
        QCOMPARE(m->queryValue(QStringLiteral("c")), QStringLiteral("4"));
        // The query has to be split before it is decoded: "a%20b%26c" holds an encoded ampersand,
        // which would otherwise end the value at "a b".
        QCOMPARE(m->queryValue(QStringLiteral("q")), QStringLiteral("a b&c"));
        QCOMPARE(m->queryValue(QStringLiteral("empty")), QString());
        QVERIFY(!m->query.hasQueryItem(QStringLiteral("missing")));
        // The value of "empty=" compares equal to an empty string, so only hasQueryItem() tells a
        // present but empty item from a missing one.
        QVERIFY(m->query.hasQueryItem(QStringLiteral("empty")));
    }

    void navigatesThroughTheStack()
    {
        Router router({.routes = {route("/tasks"), route("/tasks/:id")}, .initialLocation = "/tasks"});
        QSignalSpy changes(&router, &Router::locationChanged);
        QCOMPARE(shown(router), QStringLiteral("/tasks /tasks"));
        router.push(QStringLiteral("/tasks/7?tab=1"));
        QCOMPARE(router.location(), QStringLiteral("/tasks/7?tab=1"));
        QCOMPARE(router.path(), QStringLiteral("/tasks/7"));
        QCOMPARE(shown(router), QStringLiteral("/tasks/:id /tasks/7?tab=1"));
        // The pushed page lies on top of "/tasks"; one pop brings that page back and leaves
        // nothing further to pop.
        QVERIFY(router.canPop());
        router.pop();
        QCOMPARE(shown(router), QStringLiteral("/tasks /tasks"));
        QVERIFY(!router.canPop());
        router.pop(); // nothing beneath: stays
        QCOMPARE(router.location(), QStringLiteral("/tasks"));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.last().first().toString(), QStringLiteral("/tasks"));
    }

    void unknownLocationShowsNotFound()
    {
        Router router({.routes = {route("/tasks")}, .initialLocation = "/nowhere/<b>3</b>"});
        QCOMPARE(shown(router), QStringLiteral("Page Not Found"));
        // The location is shown as the characters it has.
        const auto labels = router.view()->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text() == "/nowhere/<b>3</b>" && l->textFormat() == Qt::PlainText;
        }));
        // An unknown location is not a dead end: going to a known one replaces the not-found page.
        router.go(QStringLiteral("/tasks"));
        QCOMPARE(shown(router), QStringLiteral("/tasks /tasks"));
    }

    void redirectRunsBeforeEveryNavigation()
    {
        bool signedIn = false;
        int hops = 0;
        Router router({.routes = {route("/login"), route("/tasks"), route("/a"), route("/b")},
                       .initialLocation = "/tasks",
                       .redirect = [&](const QString &location, const QString &path) -> std::optional<QString> {
                           ++hops;
                           if (path == "/a")
                               return QStringLiteral("/b"); // a loop between /a and /b
                           if (path == "/b")
                               return QStringLiteral("/a");
                           // The guard is asked again about its own answer. "/tasks" becomes
                           // "/login?from=/tasks", whose path is plain "/login", so the second
                           // call lets it stand. Comparing the whole location here would redirect
                           // without end.
                           if (!signedIn && path != "/login")
                               return QStringLiteral("/login?from=") + location;
                           if (signedIn && path == "/login")
                               return QStringLiteral("/tasks");
                           return std::nullopt;
                       }});
        QCOMPARE(shown(router), QStringLiteral("/login /login?from=/tasks"));
        // The guard applies to push as well, so a signed-out user lands on the login page again.
        router.push(QStringLiteral("/tasks"));
        QCOMPARE(router.path(), QStringLiteral("/login"));

        // The guard's input changed: refresh runs it again where the user is.
        signedIn = true;
        router.refresh();
        QCOMPARE(shown(router), QStringLiteral("/tasks /tasks"));
        // The redirected refresh leaves no login page underneath to go back to.
        QVERIFY(!router.canPop());

        // A redirect that never settles leaves the user where they were.
        hops = 0;
        router.go(QStringLiteral("/a"));
        QCOMPARE(router.location(), QStringLiteral("/tasks"));
        // More than one call shows that redirects are followed, and the upper bound that an
        // endless chain is cut off.
        QVERIFY(hops > 1 && hops < 20);
    }

    void shellRoutesShareTheShellAndRoutesAboveItKeepItBeneath()
    {
        int shells = 0;
        QPointer<QWidget> shellWidget;
        // The detail route belongs to the root navigator and names "/tasks" as the location to lie
        // beneath it; the other two are shown inside the shell.
        Router router({.routes = {route("/tasks", Navigator::shell), route("/chats", Navigator::shell),
                                  Route{.pattern = "/tasks/:id", .below = "/tasks",
                                        .build = [](const RouteMatch &m) { return page("detail", m); }}},
                       .shell = [&](QWidget *content) {
                           // Counts how often a shell is built; moving between shell routes and
                           // covering the shell with a page must both leave it at one.
                           ++shells;
                           auto *frame = new QWidget;
                           // The router hands over the content widget and expects back a frame
                           // that holds it.
                           content->setParent(frame);
                           shellWidget = frame;
                           return frame;
                       },
                       .initialLocation = "/tasks"});
        router.view();
        router.go(QStringLiteral("/chats"));
        QCOMPARE(shells, 1);
        QCOMPARE(router.shellPath(), QStringLiteral("/chats"));
        QCOMPARE(shown(router), QStringLiteral("/chats /chats"));

        // Opened directly, a page above the shell has the shell location beneath it.
        router.go(QStringLiteral("/tasks/5"));
        QCOMPARE(shown(router), QStringLiteral("detail /tasks/5"));
        QVERIFY(router.canPop());
        // The shell had been at "/chats"; opening the detail page moved it to the location named
        // by the route, so the pop lands on "/tasks".
        QCOMPARE(router.shellPath(), QStringLiteral("/tasks"));
        router.pop();
        QCOMPARE(shown(router), QStringLiteral("/tasks /tasks"));
        QCOMPARE(shells, 1);
        QVERIFY(shellWidget);
    }

    // A page left behind is hidden at once and deleted soon after, without the app's style sheet
    // being resolved again for it on the way out.
    void aPageLeftIsHiddenThenDeletedUnstyled()
    {
        qApp->setStyleSheet(QStringLiteral("QLabel { color: #333333; }"));
        Router router({.routes = {route("/a"), route("/b")}, .initialLocation = "/a"});
        // Shown for real, because the checks below use isVisible(), which is false for anything in
        // an unshown window.
        router.view()->show();
        // A QPointer turns null when its widget is deleted, so it can be asked about safely at any
        // point.
        QPointer<QWidget> left = router.view()->findChild<QLabel *>(QStringLiteral("page"));
        QVERIFY(left && left->isVisible());
        veldra::test::StyleChanges changes;
        router.go(QStringLiteral("/b"));
        // Counting ends before the style sheet is taken away, as that would restyle the widgets
        // and add to the counts.
        changes.stop();
        qApp->setStyleSheet(QString());
        QCOMPARE(changes.of(left), 0);
        // Either state is right at this moment: already deleted, or still there and hidden.
        QVERIFY(!left || !left->isVisible());
        QCOMPARE(shown(router), QStringLiteral("/b /b"));
        // Deletion needs the event loop, so it is awaited and not checked at once.
        QTRY_VERIFY(!left);
    }

    // The shell goes into the view as it is made, before its first page: a page that came in
    // with a new shell is styled no more often than one that joins the shell later.
    void aNewShellIsPlacedBeforeItsPage()
    {
        qApp->setStyleSheet(QStringLiteral("QLabel { color: #333333; }"));
        Router router({.routes = {route("/login"), route("/a", Navigator::shell), route("/b", Navigator::shell)},
                       .shell = [](QWidget *content) {
                           auto *frame = new QWidget;
                           (new QVBoxLayout(frame))->addWidget(content);
                           return frame;
                       },
                       .initialLocation = "/login"});
        router.view()->show();
        // The page on show: those left behind stay, hidden, until deleted.
        const auto onShow = [&]() -> const QLabel * {
            for (const QLabel *label : router.view()->findChildren<QLabel *>(QStringLiteral("page")))
                if (label->isVisible())
                    return label;
            return nullptr;
        };
        // Recording starts on the login page, before any shell exists, so the making of the shell
        // falls within the count.
        veldra::test::StyleChanges changes;
        router.go(QStringLiteral("/a"));
        const QLabel *a = onShow();
        router.go(QStringLiteral("/b"));
        const QLabel *b = onShow();
        changes.stop();
        qApp->setStyleSheet(QString());
        QCOMPARE(shown(router), QStringLiteral("/b /b"));
        QVERIFY(a && b && a != b);
        // Without this, two counts of zero would satisfy the comparison below and prove nothing.
        QVERIFY(changes.of(b) > 0);
        QCOMPARE(changes.of(a), changes.of(b));
    }
};

// A full QApplication is needed here, since the tests create widgets and set the application's
// style sheet.
QTEST_MAIN(RouterTest)
#include "test_router.moc"
