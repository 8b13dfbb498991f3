/*
 * Runs the notifications controller against a scripted HTTP server, then checks the two plain
 * functions that group notifications and pick where one leads. Signing in stores a token and
 * bootstraps the auth controller; once the user is known, the controller loads its list and joins
 * that user's realtime channel. Arrivals are handed straight to the realtime client, so no socket
 * is involved. The server's handler reads the fixture's members on each request, so a test has to
 * set them before the step that sends it.
 */
#include "core/clock.h"
#include "core/graph/bind.h"
#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "models/json_read.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// A single arg() call replaces each %1, so id 5 gives "User 5" and u5 in the address as well.
QByteArray userJson(int id)
{
    return QStringLiteral(R"({"id":%1,"name":"User %1","email":"u%1@orvanta.example","role":"staff"})").arg(id).toUtf8();
}

// Three unread (1, 2, 4) and two read (3, 5).
const QByteArray kList = R"({"data":[
  {"id":1,"type":"task_assigned","title":"A","is_read":false,"data":{"task_id":7}},
  {"id":2,"type":"new_message","title":"B","data":{"conversation_id":3}},
  {"id":3,"type":"task_comment","title":"C","is_read":true},
  {"id":4,"title":"D"},
  {"id":5,"title":"E","is_read":true}],"meta":{"current_page":1,"last_page":1,"total":5}})";

AppNotification at(const QDateTime &created, qint64 id = 1)
{
    AppNotification n;
    n.id = id;
    n.createdAt = created;
    return n;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> harness;
    // Records 2 and 4 of the default list carry no is_read and count as unread, which with record
    // 1 makes the 3 the tests expect.
    QByteArray listBody = kList;
    // Serves both the single mark and the mark for all.
    int readStatus = 200;
    int listStatus = 200;
    int listDelayMs = 0;
    bool listGone = false; // the service goes away while the list is asked for
    // Goes into the token as "tok5", from which the handler reads the id back, so the answer to
    // /me follows whoever signed in.
    int signedInUser = 5;

    NotificationsController &controller() { return harness->graph->controller(notificationsControllerProvider); }
    NotificationsState state() { return harness->graph->read(notificationsControllerProvider); }
    // Compares only the end of the path: "/notifications" matches the list request but not
    // "/notifications/1/read", and "/read" does not match "/read-all".
    QList<ScriptedServer::Request> requestsTo(const QString &suffix)
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.path.endsWith(suffix))
                out << r;
        return out;
    }
    // Returns once loading is over, whether the list came or failed, so the failure tests can use
    // it too.
    void signIn()
    {
        harness->store->entries.insert(TokenStore::key, QStringLiteral("tok%1").arg(signedInUser));
        test::await(harness->graph->controller(authControllerProvider).bootstrap());
        QVERIFY(harness->graph->read(currentUserProvider));
        QVERIFY(test::waitFor([&] { return !state().loading; }));
    }

private slots:
    void init()
    {
        listBody = kList;
        readStatus = listStatus = 200;
        listDelayMs = 0;
        listGone = false;
        signedInUser = 5;
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/me")) {
                // Skips the 10 characters of "Bearer tok", so "Bearer tok6" gives 6.
                const int id = r.headers.value("authorization").mid(strlen("Bearer tok")).toInt();
                return ScriptedServer::reply(200, R"({"data":)" + userJson(id) + "}");
            }
            // Has to stand before the ordinary list answer, which matches the same path. The
            // server suspends itself and drops this request, so the client gets no HTTP status at
            // all, unlike with listStatus.
            if (r.path.endsWith("/notifications") && listGone) {
                server->suspend();
                ScriptedServer::Response drop;
                drop.drop = true;
                return drop;
            }
            if (r.path.endsWith("/notifications"))
                return ScriptedServer::reply(listStatus, listStatus == 200 ? listBody : R"({"message":"Server Error"})", listDelayMs);
            // A failing mark answers with HTML, so the client cannot count on a JSON error body.
            if (r.path.endsWith("/read") || r.path.endsWith("/read-all"))
                return ScriptedServer::reply(readStatus, readStatus == 200 ? R"({"message":"ok"})" : "<html>oops</html>");
            if (r.path.endsWith("/auth/logout"))
                return ScriptedServer::reply(200, "{}");
            return ScriptedServer::reply(404, R"({"message":"Not found"})");
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        Clock::reset();
        // Taken down before the server, so no client outlives the service it talks to.
        harness.reset();
        server.reset();
    }

    void noRequestBeforeTheTokenIsKnown()
    {
        QObject owner;
        QList<bool> loading;
        // Bound before sign-in, so the controller already has a listener while no token exists;
        // that alone must not send a request.
        graph::bind(*harness->graph, notificationsControllerProvider, &owner,
                    [&](const NotificationsState &s) { loading << s.loading; });
        harness->graph->read(realtimeClientProvider);
        // Gives a stray request time to reach the server, since the check that follows would
        // otherwise pass too early.
        QTest::qWait(50);
        QVERIFY(server->requests().isEmpty());
        QVERIFY(harness->graph->read(realtimeClientProvider)->channels().isEmpty());

        signIn();
        const auto lists = requestsTo("/notifications");
        // Being listened to beforehand and then signed in must still lead to one load, not two.
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists[0].method, QByteArray("GET"));
        QCOMPARE(lists[0].query, (QList<std::pair<QString, QString>>{{"per_page", "40"}}));
        QCOMPARE(lists[0].headers.value("authorization"), QByteArray("Bearer tok5"));
        // The user is asked for before the list, because the list waits until it is known who is
        // signed in.
        QCOMPARE(server->requests().first().path.endsWith("/me"), true);
        QCOMPARE(state().items.size(), 5);
        QCOMPARE(state().unread(), 3);
        QCOMPARE(loading.last(), false);
        // The channel name carries the user's id, so it can only be joined once /me has answered.
        QCOMPARE(harness->graph->read(realtimeClientProvider)->channels(), QStringList{"private-user.5"});
    }

    void unreadFollowsReadMarks()
    {
        signIn();
        // Forgets the sign-in traffic, so the list compared below holds nothing but the marks.
        server->clearRequests();
        auto &c = controller();
        test::await(c.markRead(1));
        QCOMPARE(state().unread(), 2);
        test::await(c.markRead(3)); // already read: unchanged, still sent
        QCOMPARE(state().unread(), 2);
        test::await(c.markRead(99)); // not listed: still sent
        QCOMPARE(state().items.size(), 5);
        test::await(c.markAllRead());
        QCOMPARE(state().unread(), 0);
        QStringList sent;
        for (const auto &r : server->requests()) {
            // Keeps what follows the API prefix: "/api/v1/notifications/1/read" becomes
            // "/notifications/1/read".
            sent << QString::fromLatin1(r.method) + ' ' + r.path.section("/api/v1", 1);
            QVERIFY(r.body.isEmpty());
        }
        QCOMPARE(sent, (QStringList{"POST /notifications/1/read", "POST /notifications/3/read",
                                    "POST /notifications/99/read", "POST /notifications/read-all"}));
        // The rest of each record survives the mark.
        QCOMPARE(state().items[0].taskId(), 7);
        QCOMPARE(state().items[0].title, QString("A"));
    }

    void failingReadRequestKeepsTheMark()
    {
        signIn();
        readStatus = 500;
        test::await(controller().markRead(2));
        // Record 2 sits at index 1. The 500 does not undo the mark, so the count stays at 2
        // instead of going back to 3.
        QVERIFY(state().items[1].isRead);
        QCOMPARE(state().unread(), 2);
        test::await(controller().markAllRead());
        QCOMPARE(state().unread(), 0);
        // One request in all: the failed mark is not sent again.
        QCOMPARE(requestsTo("/read-all").size(), 1);
    }

    void failedLoadIsEmpty_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body column is unused here, as the handler sends its own error body for any status
        // but 200.
        QTest::newRow("server error") << 500 << QByteArray();
        // One bad record spoils the whole answer: id 1 is readable, but with "2" given as a string
        // the list stays empty instead of half filled.
        QTest::newRow("malformed record") << 200 << QByteArray(R"({"data":[{"id":1},{"id":"2"}]})");
        QTest::newRow("not an object") << 200 << QByteArray("[1]");
        QTest::newRow("no data") << 200 << QByteArray("{}");
    }
    void failedLoadIsEmpty()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        listStatus = status;
        listBody = body;
        signIn();
        QVERIFY(state().items.isEmpty());
        QCOMPARE(state().unread(), 0);
        // A failed list must not be taken for a failed sign-in.
        QVERIFY(harness->graph->read(currentUserProvider)); // still signed in
    }

    // A list that could not be had while the service was away loads by itself once it answers.
    void failedLoadOutOfReachLoadsWhenServiceIsBack()
    {
        // /me is still answered, so sign-in succeeds and the first list request is the one that
        // takes the server down.
        listGone = true;
        signIn();
        QVERIFY(state().items.isEmpty());
        const auto api = harness->graph->read(apiClientProvider);
        QVERIFY(!api->reachable());
        // Cleared before resume(), or the reload would suspend the server once more.
        listGone = false;
        QVERIFY(server->resume());
        QVERIFY(test::waitFor([&] { return state().items.size() == 5; }));
        QCOMPARE(state().unread(), 3);
        // The dropped request and the one reload; coming back must not set off several.
        QCOMPARE(requestsTo("/notifications").size(), 2);
    }

    void realtimeArrivals()
    {
        signIn();
        auto client = harness->graph->read(realtimeClientProvider);
        const QString channel = NotificationsController::channelFor(5);
        // The event name is accepted with or without its leading dot. Id 1 is already listed, so
        // the arrival is ignored and the title stays "A" instead of "again".
        client->dispatch(channel, ".notification.created", QJsonObject{{"id", 1}, {"title", "again"}});
        QCOMPARE(state().items.size(), 5);
        QCOMPARE(state().items[0].title, QString("A"));
        client->dispatch(channel, "notification.created", QJsonObject{{"id", 9}, {"title", "new"}});
        QCOMPARE(state().items.size(), 6);
        // A new id goes to the front. It has no is_read, so the unread count rises from 3 to 4.
        QCOMPARE(state().items[0].id, 9);
        QCOMPARE(state().unread(), 4);
        // The type error passes out through dispatch(), and the list is left as it was, with no
        // half-read record added.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, client->dispatch(channel, "notification.created", QJsonObject{{"id", "x"}}));
        QCOMPARE(state().items.size(), 6);
    }

    // What arrives between subscribing and the first page's answer stays, merged by id.
    void arrivalsDuringTheFirstLoadStay()
    {
        // Holds the answer back for 400 ms, so the arrivals below come in while the first page is
        // still on its way.
        listDelayMs = 400;
        // Does the steps of signIn() by hand, because that helper would wait until loading is
        // over.
        harness->store->entries.insert(TokenStore::key, QStringLiteral("tok5"));
        test::await(harness->graph->controller(authControllerProvider).bootstrap());
        QVERIFY(state().loading);
        auto client = harness->graph->read(realtimeClientProvider);
        const QString channel = NotificationsController::channelFor(5);
        QCOMPARE(client->channels(), QStringList{channel});
        client->dispatch(channel, "notification.created", QJsonObject{{"id", 9}, {"title", "new"}});
        client->dispatch(channel, "notification.created", QJsonObject{{"id", 2}, {"title", "also in the page"}});
        // Arrivals show and count at once, before any page is in.
        QCOMPARE(state().unread(), 2);
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        QList<qint64> ids;
        for (const AppNotification &n : state().items)
            ids << n.id;
        // Id 9 is not in the page and keeps its place in front. Id 2 is, so it moves to the page's
        // position and takes the page's content.
        QCOMPARE(ids, (QList<qint64>{9, 1, 2, 3, 4, 5}));
        QCOMPARE(state().items[2].title, QString("B")); // the page's copy
        // Ids 9, 1, 2 and 4 are unread; id 2 came twice but counts once.
        QCOMPARE(state().unread(), 4);
    }

    void nextUserStartsAfresh()
    {
        signIn();
        // Held across the logout so that the old client can still be examined after the graph has
        // let go of it.
        auto firstClient = harness->graph->read(realtimeClientProvider);
        // Leaves user 5 with 0 unread, so the 3 found for user 6 shows that no state was carried
        // over.
        test::await(controller().markAllRead());
        test::await(harness->graph->controller(authControllerProvider).logout());
        QVERIFY(!harness->graph->read(currentUserProvider));
        QVERIFY(firstClient->disposed());
        // The old user's handler is gone with its controller.
        QVERIFY(firstClient->handlers(NotificationsController::channelFor(5), "notification.created").isEmpty());

        server->clearRequests();
        signedInUser = 6;
        signIn();
        QCOMPARE(requestsTo("/notifications").size(), 1);
        QCOMPARE(requestsTo("/notifications")[0].headers.value("authorization"), QByteArray("Bearer tok6"));
        QCOMPARE(state().unread(), 3);
        // Only the new user's channel is joined; the old one must not linger.
        QCOMPARE(harness->graph->read(realtimeClientProvider)->channels(), QStringList{"private-user.6"});
    }

    void grouping_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<bool>("today");
        // Late in the day on purpose: 23:59:30 less 23h59m is 00:00:30 on the same date, so nearly
        // a full day ago still counts as today.
        const QDateTime evening(QDate(2024, 3, 5), QTime(23, 59, 30));
        const QDateTime morning(QDate(2024, 3, 6), QTime(1, 0));
        QTest::newRow("23h59m ago, same date") << evening << evening.addSecs(-(23 * 3600 + 59 * 60)) << true;
        // Only 2 hours back from 01:00 is 23:00 the day before, so the date decides and not the
        // hours passed.
        QTest::newRow("2h ago, yesterday") << morning << morning.addSecs(-2 * 3600) << false;
        QTest::newRow("just now") << morning << morning << true;
        QTest::newRow("in the future") << morning << morning.addSecs(600) << true;
        QTest::newRow("exactly 24h") << evening << evening.addSecs(-24 * 3600) << false;
        // Guards against comparing the day of the month alone: both dates fall on a 5th.
        QTest::newRow("a month ago, same day of month") << evening << evening.addMonths(-1) << false;
    }
    void grouping()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, created);
        QFETCH(bool, today);
        // The second item is 3 days old and belongs to the earlier group in every case, so that
        // group holds 1 or 2 items, never 0.
        const auto groups = groupNotifications({at(created, 1), at(now.addDays(-3), 2)}, now);
        QCOMPARE(groups.today.size(), today ? 1 : 0);
        QCOMPARE(groups.earlier.size(), today ? 1 : 2);
        // Shows that the order given is kept: when both items are in the earlier group, id 2 still
        // comes after id 1.
        QCOMPARE(groups.earlier.last().id, 2);
    }

    void navigationTargets_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Stored as int, so the enum needs no metatype declaration to serve as a column.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("location");
        using K = NotificationTarget::Kind;
        QTest::newRow("task") << QByteArray(R"({"task_id":7})") << int(K::pushTask) << "/tasks/7";
        QTest::newRow("conversation") << QByteArray(R"({"conversation_id":3})") << int(K::goConversation) << "/chats?c=3";
        // With both ids present the task wins, so the order in which the two are checked matters.
        QTest::newRow("both: the task") << QByteArray(R"({"task_id":7,"conversation_id":3})") << int(K::pushTask) << "/tasks/7";
        // A null task_id counts as absent and must not lead to a task with id 0.
        QTest::newRow("null task, conversation") << QByteArray(R"({"task_id":null,"conversation_id":3})")
                                                 << int(K::goConversation) << "/chats?c=3";
        QTest::newRow("neither") << QByteArray(R"({"reference":1})") << int(K::none) << QString();
    }
    void navigationTargets()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        QFETCH(QString, location);
        AppNotification n;
        // Nothing but the data object is set, so the target has to come from it alone and not from
        // the type or title.
        n.data = QJsonDocument::fromJson(data).object();
        const NotificationTarget t = notificationTarget(n);
        QCOMPARE(int(t.kind), kind);
        QCOMPARE(t.location, location);
    }
};

QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
