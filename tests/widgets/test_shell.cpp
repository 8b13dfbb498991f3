/*
 * Runs the whole app window against a scripted HTTP server and checks the frame around the
 * sections: badges, notification panel, status pill, search field and user menu, and when and how
 * often the board is asked for and styled. init() makes the server, then the harness that points
 * at it, and the tests create the app, mostly through start(), which restores a session and waits
 * for the first loads. The server's handler reads the body and status members on each request, so
 * a test changes what the app sees by setting a member and, once the app runs, invalidating the
 * provider that loads it. Tests that need the sign-in page build the app themselves, without a
 * stored token.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "app/session_gate.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/chat/chat_repository.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "theme/app_theme.h"
#include "widgets/pills.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"
#include "support/style_changes.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace veldra;
using test::ScriptedServer;

namespace {

// One page of conversations, ids from first; with lastPage, the paging figures too.
QByteArray conversations(const QList<int> &unread, int first = 1, int lastPage = 0)
{
    // Each count becomes one conversation: conversations({0, 2}, 21, 3) gives ids 21 and 22 with 0
    // and 2 unread, and a last_page of 3.
    QByteArray items;
    for (int i = 0; i < unread.size(); ++i)
        items += QStringLiteral(R"(%1{"id":%2,"type":"group","name":"c%2","unread_count":%3})")
                     .arg(i ? "," : "")
                     .arg(first + i)
                     .arg(unread[i])
                     .toUtf8();
    // With lastPage at 0 the reply has no "meta" at all, as for a list that is not paged.
    const QByteArray meta = lastPage ? QStringLiteral(R"(,"meta":{"current_page":1,"last_page":%1,"per_page":50,"total":%2})")
                                           .arg(lastPage)
                                           .arg(lastPage * 2)
                                           .toUtf8()
                                     : QByteArray();
    return "{\"data\":[" + items + "]" + meta + "}";
}

QByteArray notifications(int unread)
{
    // One read notification follows the unread ones: notifications(3) gives ids 1 to 4 with 4
    // read, and notifications(0) still gives one entry. A mark that counted entries instead of
    // unread ones would be one too high.
    QByteArray items;
    for (int i = 0; i < unread + 1; ++i)
        items += QStringLiteral(R"(%1{"id":%2,"title":"n%2","is_read":%3})")
                     .arg(i ? "," : "")
                     .arg(i + 1)
                     .arg(i < unread ? "false" : "true")
                     .toUtf8();
    return "{\"data\":[" + items + "]}";
}

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // The app works on this harness's graph and the harness talks to the server, so they are made
    // in the order server, harness, app and released in reverse.
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;
    // The handler looks at these bodies and the status when a request comes in, so a change during
    // a test shows in the next reply.
    QByteArray conversationsBody;
    QList<QByteArray> furtherConversations; // pages 2, 3, …
    int conversationsStatus = 200;
    QByteArray notificationsBody;
    QByteArray tasksBody;

    // Looked up on each call, because the shell is not there from the start; it is null until it
    // has been built.
    AppShell *shell() { return app->findChild<AppShell *>(); }
    CountBadge *badge(const char *name) { return shell()->findChild<CountBadge *>(name); }
    QWidget *dot() { return shell()->findChild<QWidget *>("notificationDot"); }
    StatusPill *statusPill() { return shell()->findChild<StatusPill *>("serviceStatus"); }
    // Waits for the pill to read label, and checks it is in tone on its tint, with its dot.
    bool pillReads(const QString &label, QRgb tone, QRgb tint)
    {
        // Only the label is waited for. The colours and the dot are compared straight after, so
        // they have to change together with the label.
        if (!test::waitFor([&] { return statusPill()->label() == label; }))
            return false;
        return statusPill()->tone() == QColor(tone) && statusPill()->background() == QColor(tint) && statusPill()->hasDot();
    }

    void start()
    {
        // A token in the store before the app is made stands for a session to restore, so the app
        // goes past the sign-in page.
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 760);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        // Lets both first loads end, in success or in failure, so that tests can read badges and
        // marks without waits of their own. A failed load of the conversations counts as ended
        // too, as the "failed load" row needs.
        QVERIFY(test::waitFor([&] {
            return !harness->graph->read(notificationsControllerProvider).loading
                && !harness->graph->read(conversationsProvider).isLoading();
        }));
    }

    // The board's cards on screen: a page left behind lasts, hidden, until its deletion comes round.
    QList<QWidget *> shownCards()
    {
        // Goes by visibility, so cards of a page that was left do not count. An empty list
        // therefore means that the board is off screen.
        QList<QWidget *> shown;
        for (QWidget *card : app->findChildren<QWidget *>(QStringLiteral("taskCard")))
            if (card->isVisible())
                shown << card;
        return shown;
    }
    bool cardsStyledOnce(const test::StyleChanges &changes)
    {
        for (QWidget *card : shownCards()) {
            // The card itself is added to its descendants, so its own style changes are counted
            // with those of its parts.
            const QList<QWidget *> parts = card->findChildren<QWidget *>() << card;
            for (QWidget *w : parts)
                if (changes.of(w) > 1)
                    return false;
        }
        // With no cards on screen the result is true as well, so callers first wait until both
        // cards are shown.
        return true;
    }
    static QByteArray twoTasks()
    {
        return R"({"data":[{"id":1,"title":"One","status":"assigned","priority":"high"},)"
               R"({"id":2,"title":"Two","status":"in_progress","priority":"low"}],)"
               R"("meta":{"current_page":1,"last_page":1,"total":2}})";
    }

private slots:
    // Applied to the application once, before any window exists, so widgets meet the style sheet
    // as they are built.
    void initTestCase() { AppTheme::apply(*qApp); }
    void init()
    {
        conversationsBody = conversations({});
        furtherConversations.clear();
        conversationsStatus = 200;
        notificationsBody = notifications(0);
        tasksBody = R"({"data":[],"meta":{"current_page":1,"last_page":1,"total":0}})";
        server = std::make_unique<ScriptedServer>();
        // The branches are tried in order and the first match answers. Paths are compared by their
        // ending, so the server's base path does not matter.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/auth/login"))
                return ScriptedServer::reply(200, R"({"token":"t","user":{"id":5,"name":"Pat Doe","email":"pat@orvanta.example","role":"admin"}})");
            if (r.path.endsWith("/me"))
                return ScriptedServer::reply(200, R"({"data":{"id":5,"name":"Pat Doe","email":"pat@orvanta.example","role":"admin"}})");
            for (const auto &[key, value] : r.query)
                if (r.path.endsWith("/conversations") && key == "page" && value.toInt() >= 2 && value.toInt() - 2 < furtherConversations.size())
                    return ScriptedServer::reply(200, furtherConversations[value.toInt() - 2]);
            if (r.path.endsWith("/conversations"))
                return ScriptedServer::reply(conversationsStatus, conversationsBody);
            if (r.path.endsWith("/notifications"))
                return ScriptedServer::reply(200, notificationsBody);
            if (r.path.endsWith("/tasks"))
                return ScriptedServer::reply(200, tasksBody);
            // Any other request gets an empty list, so parts of the app that a test does not care
            // about still load without an error.
            return ScriptedServer::reply(200, R"({"data":[]})");
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
        installAppRouter(*harness->graph);
    }
    void cleanup()
    {
        // The app goes first, while the graph it was given still exists, and the server last,
        // after what sends requests to it.
        app.reset();
        harness.reset();
        server.reset();
    }

    void firstAppearanceCreatesClientAndControllerWithoutRequests()
    {
        // There is no stored token here, so the app ends at /login and must not have asked the
        // server for anything, though the realtime client and the notifications controller exist
        // by then.
        app = std::make_unique<VeldraApp>(*harness->graph);
        QCoreApplication::processEvents();
        QVERIFY(harness->graph->exists(realtimeClientProvider));
        QVERIFY(harness->graph->exists(notificationsControllerProvider));
        QVERIFY(test::waitFor([&] { return harness->graph->read(routerProvider)->location() == "/login"; }));
        QVERIFY(server->requests().isEmpty());
    }

    // A restored session lands on the board: its list is asked for before its screen is built,
    // and only once.
    void theBoardIsAskedForAheadOfItsScreen()
    {
        struct ScreenMade : QObject {
            graph::ProviderContainer *graph = nullptr;
            std::optional<bool> boardAskedThen;
            // Sent as the screen is made inside its gate, before its own constructor runs.
            bool eventFilter(QObject *o, QEvent *e) override
            {
                // Only the first widget added under a gate is noted. The event comes while that
                // child is still in its base constructor, when a cast to its own class would fail,
                // so isWidgetType() is what can be asked. exists() looks at the provider without
                // creating it, which a read would do.
                if (e->type() == QEvent::ChildAdded && !boardAskedThen && qobject_cast<SessionGate *>(o)
                    && static_cast<QChildEvent *>(e)->child()->isWidgetType())
                    boardAskedThen = graph->exists(taskBoardProvider);
                return false;
            }
        } made;
        made.graph = harness->graph.get();
        // Installed on the application because the gate does not exist yet and could not be given
        // a filter of its own.
        qApp->installEventFilter(&made);
        start();
        QVERIFY(test::waitFor([&] { return app->findChild<TasksScreen *>() && !harness->graph->read(taskBoardProvider).isLoading(); }));
        qApp->removeEventFilter(&made);
        // An optional is compared so that an empty one, with no widget ever seen under a gate,
        // fails just as false does.
        QCOMPARE(made.boardAskedThen, std::optional<bool>(true));
        int boards = 0;
        // Each comparison adds 0 or 1, so the sum is the number of GET requests for the task list.
        for (const auto &r : server->requests())
            boards += r.method == "GET" && r.path.endsWith("/tasks");
        QCOMPARE(boards, 1);
    }

    // A section is built where it stays, so the app's style sheet is resolved once for each of
    // its widgets: the board's cards on a restored start, and on a return with the list at hand.
    void sectionsAreBuiltInPlace()
    {
        tasksBody = twoTasks();
        // Made before start(), so that it sees the style changes of the first build too.
        test::StyleChanges changes;
        start();
        QVERIFY(test::waitFor([&] { return shownCards().size() == 2; }));
        QVERIFY(cardsStyledOnce(changes));

        auto router = harness->graph->read(routerProvider);
        router->go(QStringLiteral("/chats"));
        // The old cards have to be off screen first, or the wait for two cards after the return
        // could be met by them.
        QVERIFY(test::waitFor([&] { return shownCards().isEmpty(); }));
        // Starts the count afresh, so that the second build is judged on its own changes.
        changes.clear();
        router->go(QStringLiteral("/tasks"));
        QVERIFY(test::waitFor([&] { return shownCards().size() == 2; })); // from the list at hand
        changes.stop();
        QVERIFY(cardsStyledOnce(changes));
    }

    // Signing in: the board's cards are styled once too.
    void signingInBuildsTheBoardInPlace()
    {
        tasksBody = twoTasks();
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 760);
        app->show();
        QVERIFY(test::waitFor([&] { return harness->graph->read(routerProvider)->location() == "/login"; }));
        // Starts counting once the sign-in page is up, so what is counted is what signing in
        // brings.
        test::StyleChanges changes;
        // Signs in through the controller and not the form; the handler answers with a token and a
        // user as the service would.
        test::await(harness->graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
        QVERIFY(test::waitFor([&] { return shownCards().size() == 2; }));
        changes.stop();
        QVERIFY(cardsStyledOnce(changes));
    }

    // The body and status are served for the first load, and text is what the badge should read.
    // An empty text also means that the badge is hidden. The counts are summed, so 3 + 0 + 2 reads
    // "5", while 100 + 50 is past 99 and reads "99+".
    void chatsBadgeFollowsUnreadTotal_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << conversations({0, 0}) << 200 << "";
        QTest::newRow("3 + 2") << conversations({3, 0, 2}) << 200 << "5";
        QTest::newRow("150") << conversations({100, 50}) << 200 << "99+";
        QTest::newRow("failed load") << QByteArray(R"({"message":"down"})") << 500 << "";
    }
    void chatsBadgeFollowsUnreadTotal()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        conversationsBody = body;
        conversationsStatus = status;
        start();
        CountBadge *chats = badge("chatsBadge");
        QVERIFY(chats);
        QCOMPARE(chats->text(), text);
        QCOMPARE(chats->isVisible(), !text.isEmpty());
        // Only the "3 + 2" row goes on to the reload, where its 5 has to give way to the 1 of the
        // new body.
        if (text == "5") {
            // A reload follows: the badge goes with the new total.
            conversationsBody = conversations({1});
            harness->graph->invalidate(conversationsProvider);
            QVERIFY(test::waitFor([&] { return chats->text() == "1"; }));
        }
    }

    // Further pages of the list count in the badge; until the last is in it says "+".
    void chatsBadgeCountsFurtherPages()
    {
        // Twenty conversations on the first page, 3 unread in the first of them; pages 2 and 3
        // bring 2 and 4 more. The badge goes from "3+" to 3 + 2 + 4 = 9, with the plus gone once
        // page 3 is in.
        QList<int> first(20, 0);
        first[0] = 3;
        conversationsBody = conversations(first, 1, 3);
        furtherConversations = {conversations({0, 2}, 21, 3), conversations({0, 4}, 23, 3)};
        start();
        CountBadge *chats = badge("chatsBadge");
        QCOMPARE(chats->text(), QStringLiteral("3+"));
        // The navigation item around the badge says the same count in its accessible name, plus
        // sign included.
        QVERIFY2(chats->parentWidget()->accessibleName().contains(QStringLiteral("3+ unread")), qPrintable(chats->parentWidget()->accessibleName()));
        // The list loads its further pages as its end comes into view.
        harness->graph->read(routerProvider)->go(QStringLiteral("/chats"));
        QScrollArea *list = nullptr;
        QVERIFY(test::waitFor([&] { return (list = app->findChild<QScrollArea *>(QStringLiteral("conversationList"))) && list->isVisible(); }));
        // Scrolls to the end again on each try, because the maximum grows as a page comes in and
        // the next page is loaded only when the new end is reached.
        QVERIFY(test::waitFor([&] {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            return chats->text() == QStringLiteral("9");
        }));
        // A reload of the first page keeps what the further pages said.
        first[0] = 1;
        // Only the first page's count changes, from 3 to 1, so the total becomes 1 + 2 + 4 = 7.
        // Had the reload dropped the further pages, the badge could not reach 7 without new
        // scrolling.
        conversationsBody = conversations(first, 1, 3);
        harness->graph->invalidate(conversationsProvider);
        QVERIFY2(test::waitFor([&] { return chats->text() == QStringLiteral("7"); }), qPrintable(chats->text()));
    }

    // The bell shows the number, capped as for the chats: 120 unread read "99+".
    void notificationMarks_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("bell");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("three") << 3 << "3";
        QTest::newRow("many") << 120 << "99+";
    }
    void notificationMarks()
    {
        QFETCH(int, unread);
        QFETCH(QString, bell);
        notificationsBody = notifications(unread);
        start();
        CountBadge *bellBadge = badge("bellBadge");
        QCOMPARE(bellBadge->text(), bell);
        QCOMPARE(bellBadge->isVisible(), unread > 0);
        // The sidebar shows a dot and never a number.
        QCOMPARE(dot()->isVisible(), unread > 0);
        QCOMPARE(dot()->size(), QSize(8, 8));
        // No child widgets, so there is no label inside the dot that could hold a count.
        QVERIFY(dot()->findChildren<QWidget *>().isEmpty());
        if (unread > 0) {
            // Overlapping the bell's top right corner, 2 in from both edges.
            QWidget *button = shell()->findChild<QToolButton *>("bellButton");
            const QRect b = bellBadge->geometry();
            QCOMPARE(b.top(), 2);
            // QRect::right() is the last column inside the rectangle, one less than left + width,
            // so 1 is added to get the edge itself.
            QCOMPARE(b.right() + 1, button->width() - 2);
            // Marking all as read has to clear both marks, which are checked as soon as the call
            // has finished.
            test::await(harness->graph->controller(notificationsControllerProvider).markAllRead());
            QVERIFY(!bellBadge->isVisible());
            QVERIFY(!dot()->isVisible());
        }
    }

    void panelOpensFromBellAndSidebar()
    {
        notificationsBody = notifications(2);
        start();
        auto *bellButton = shell()->findChild<QToolButton *>("bellButton");
        QTest::mouseClick(bellButton, Qt::LeftButton);
        auto *panel = app->window()->findChild<NotificationsPanel *>();
        // The panel is there right after the click, with no wait, and is searched for from the
        // window, not from the shell.
        QVERIFY(panel && panel->isVisible());
        // Under the bell: top at the bell's bottom + 8, right edge 20 from the window's.
        const QPoint bellBottom = bellButton->mapTo(app->window(), QPoint(0, bellButton->height()));
        QCOMPARE(panel->card()->y(), bellBottom.y() + 8);
        QCOMPARE(panel->card()->geometry().right() + 1, app->window()->width() - 20);
        // Writes a picture of the open panel when this variable names a directory; without it the
        // test leaves no files.
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            app->window()->grab().save(dir + "/shell-panel.png");
        }
        QCOMPARE(shell()->openNotifications(), panel); // one at a time
        panel->dismiss();

        QWidget *item = nullptr;
        for (QWidget *w : shell()->findChildren<QWidget *>("navItem"))
            if (w->accessibleName().startsWith("Notifications")) // then its unread count
                item = w;
        // At once, while the closed one still awaits deletion: a new panel opens.
        QTest::mouseClick(item, Qt::LeftButton);
        NotificationsPanel *second = shell()->openNotifications();
        // The first panel is not deleted yet, so its address cannot have been used again and
        // differing pointers do mean a new panel.
        QVERIFY(second && second != panel && second->isVisible());
        // The sidebar entry opens the panel over the current section and does not become the
        // active one.
        QCOMPARE(shell()->activeItem(), QStringLiteral("Tasks"));
    }

    void searchFieldFocusBorderKeepsText()
    {
        start();
        auto *search = shell()->findChild<QLineEdit *>("workspaceSearch");
        search->setText("abc");
        // The cursor's rectangle shows where the text sits. It is taken before the focus comes and
        // must have the same top left corner after, so a border drawn on focus may not push the
        // text.
        const QRect before = search->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QImage unfocused = search->grab().toImage();
        // The focus takes effect only in an active window, so the window is activated first.
        app->activateWindow();
        search->setFocus();
        QVERIFY(test::waitFor([&] { return search->hasFocus(); }));
        QCoreApplication::processEvents();
        QCOMPARE(search->inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft(), before.topLeft());
        // The focus border: brand on the field's left edge, half-way down.
        const QImage focused = search->grab().toImage();
        const int y = focused.height() / 2;
        QCOMPARE(focused.pixelColor(1, y).rgb(), QColor(palette::brand).rgb());
        // The same pixel must not have the brand colour without the focus, or the check above
        // would prove nothing.
        QVERIFY(unfocused.pixelColor(1, y).rgb() != QColor(palette::brand).rgb());
    }

    void bellIconInTheThemesIconColour()
    {
        start();
        const QImage image = shell()->findChild<QToolButton *>("bellButton")->grab().toImage();
        bool muted = false, ink = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // The alpha byte is masked off on both sides, so only red, green and blue are
                // compared.
                const QRgb px = image.pixel(x, y) & 0xFFFFFF;
                muted |= px == (palette::muted & 0xFFFFFF);
                ink |= px == (palette::ink & 0xFFFFFF);
            }
        // Smoothed edges blend with the background, so one pixel of the exact muted colour is
        // enough, but not a single one may be ink.
        QVERIFY(muted);
        QVERIFY(!ink);
    }

    // Operational while the service answers; Offline once a request cannot reach it, until the
    // next one does.
    void statusPill_followsTheService()
    {
        start();
        StatusPill *pill = statusPill();
        QVERIFY(pill);
        QVERIFY(pillReads("Operational", palette::success, palette::successTint));

        // The pill learns of the service from the app's requests, so after the server is
        // suspended, and again after it resumes, a reload is set off to make one.
        server->suspend();
        harness->graph->invalidate(conversationsProvider);
        QVERIFY(pillReads("Offline", palette::danger, palette::dangerTint));
        // The pill is updated in place: it must be the same widget, not a new one.
        QCOMPARE(statusPill(), pill);

        QVERIFY(server->resume());
        harness->graph->invalidate(conversationsProvider);
        QVERIFY(pillReads("Operational", palette::success, palette::successTint));
    }

    // Reconnecting while the live link tries again; the service out of reach outweighs it.
    void statusPill_reconnectingWhileTheLinkRetries()
    {
        const QUrl nobody = ScriptedServer::unreachableUrl();
        const RealtimeEndpoint endpoint{QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(nobody.port())), QStringLiteral("k")};
        // The endpoint and the timings are replaced before start(), because the app creates its
        // realtime client as it comes up.
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*harness->graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        graph::overrideProvider<RealtimeTimings>(*harness->graph, realtimeTimingsProvider, [](graph::Ref &) {
            RealtimeTimings t;
            // Short backoff times, so that the link goes through its retries within the waits of
            // this test.
            t.backoffBaseMs = 100;
            t.backoffMaxMs = 400;
            return t;
        });
        start();
        QVERIFY(pillReads("Reconnecting", palette::warning, palette::warningTint));

        // Now both the link and the service fail, and the pill has to read Offline, not
        // Reconnecting.
        server->suspend();
        harness->graph->invalidate(conversationsProvider);
        QVERIFY(pillReads("Offline", palette::danger, palette::dangerTint));
        QVERIFY(server->resume());
        harness->graph->invalidate(conversationsProvider);
        // The service answers again but the link still cannot connect, so the pill goes back to
        // Reconnecting and not to Operational.
        QVERIFY(pillReads("Reconnecting", palette::warning, palette::warningTint));
    }

    void userMenuOverTheCardRaisedBy8()
    {
        start();
        // Room below the card for the whole menu, or the screen's edge would move it.
        app->resize(1280, 640);
        auto *card = shell()->findChild<QWidget *>("userCard");
        QTest::mouseClick(card, Qt::LeftButton);
        auto *menu = card->findChild<QMenu *>();
        QVERIFY(menu);
        QVERIFY(test::waitFor([&] { return menu->isVisible(); }));
        // The point (0, -8) in the card's own coordinates lies 8 above its top left corner. The
        // menu's position is in screen coordinates, so the point is mapped to those before the
        // comparison.
        QCOMPARE(menu->pos(), card->mapToGlobal(QPoint(0, -8)));
        menu->close();
    }
};

QTEST_MAIN(ShellTest)
#include "test_shell.moc"
