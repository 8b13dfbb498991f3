/*
 * Runs the auth, task, dashboard, chat and notification providers against a scripted HTTP server,
 * an in-memory secure store and a temporary folder, and checks when a session's kept data survives
 * and when it is removed. A run of the app is modelled by start() and stop(): each start builds a
 * new provider graph, while the secure store, the folder and the server stay, so whatever a later
 * run knows must have come through them. Tests steer the server by changing plain fields that its
 * handler reads on every request. Most of them sign in, wait for data to settle, flush the store,
 * restart, and compare what the new graph shows. Flushing before stop() matters, because the next
 * run can only read what was written.
 */
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/notifications/notifications_controller.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/tasks/task_repository.h"
#include "core/graph/async.h"

#include "support/await.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// The one arg() call for the name fills both places marked %2. The name goes in unescaped, so it
// must hold nothing that JSON would need escaped.
QByteArray userJson(int id, const char *name)
{
    return QStringLiteral(R"({"id":%1,"name":"%2","email":"%2@orvanta.example","role":"staff"})")
        .arg(id)
        .arg(QLatin1String(name))
        .toUtf8();
}

} // namespace

// The copy follows the session: kept across runs, and gone with its key whenever a session ends.
class LocalCopySessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Holds both the token and the copy's key. It outlives the graph, which is what lets a second
    // run restore the session of the first.
    std::shared_ptr<test::MemoryStore> secrets;
    // The folder the copies are written to. It has to outlive the graph, whose store has files in
    // it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<graph::ProviderContainer> graph;
    // Fixed, and not taken from the server's base URL. A run started on another base, such as the
    // unreachable one, therefore still looks up the same copy and the same key.
    const QString origin = QStringLiteral("http://127.0.0.1");
    // Makes /me answer 401. The other routes go on accepting the tokens, so a test that needs a
    // refusal has to go through /me.
    bool refuseTokens = false;
    // Drops each request without a reply, login included. The server still accepts connections,
    // unlike after suspend().
    bool down = false;
    // Delays only the accepted /me answer; a refusal from /me goes out at once.
    int meDelayMs = 0;
    int tasksDelayMs = 0;
    QByteArray taskTitle = "Kept task";
    int overdue = 2;
    // What the conversation list, thread 5 and the notifications say, in one word.
    QByteArray word = "kept";

    // A run of the app: its graph over the same secure store and folder.
    void start(QUrl base = {})
    {
        // An empty URL means the scripted server. The server must exist by then, which is why
        // init() creates it before calling start().
        if (base.isEmpty())
            base = server->baseUrl();
        // The new container replaces the old one, so no provider state carries over. The overrides
        // come before the first read, so that no provider is built from its default.
        graph = std::make_unique<graph::ProviderContainer>();
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [this](graph::Ref &) {
            return std::make_shared<TokenStore>(secrets);
        });
        // The base is captured by value because the provider may be built after start() has
        // returned.
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [base](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), base);
        });
        const QString folder = dir->path();
        // The copy gets its secure store from the token store, so its key lands in the same
        // entries as the token, where keyKept() looks for it.
        graph::overrideProvider<std::shared_ptr<store::LocalCopy>>(*graph, localCopyProvider, [this, folder](graph::Ref &ref) {
            return std::make_shared<store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(), origin, folder,
                                                      store::CopyPolicy{});
        });
        // The empty listener keeps the store provider in use for the whole run, so the copy
        // follows the session even in tests that never read the provider themselves.
        graph->listen(localStoreProvider, [](const graph::AsyncValue<std::shared_ptr<store::LocalStore>> &) {});
        // Runs begin with no retry delays. Tests that take the service away set their own after
        // start(), since the controller belongs to the new graph.
        graph->controller(authControllerProvider).setRetryDelays({});
    }
    AuthController &auth() { return graph->controller(authControllerProvider); }
    // The store opens asynchronously after sign-in, so this polls until the provider holds a
    // non-null one. The result is null if the wait gives up. The caller shares ownership, and a
    // held pointer can keep the store alive past stop().
    std::shared_ptr<store::LocalStore> openStore()
    {
        std::shared_ptr<store::LocalStore> s;
        test::waitFor([&] {
            const auto v = graph->read(localStoreProvider);
            s = v.hasValue() ? *v.value() : nullptr;
            return s != nullptr;
        });
        return s;
    }
    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files); }
    bool keyKept() const { return secrets->entries.contains(QStringLiteral("veldra.store@") + origin); }
    // Ends a run as quitting would: the graph goes first, then the events its teardown queued are
    // handled before the next run starts.
    void stop()
    {
        graph.reset();
        QCoreApplication::processEvents();
    }

private slots:
    // Qt Test calls this before each test and each data row on the same object, so the fields have
    // to be set back by hand. The new secure store and folder mean that every row begins with no
    // session and no copy.
    void init()
    {
        refuseTokens = false;
        down = false;
        meDelayMs = 0;
        tasksDelayMs = 0;
        taskTitle = "Kept task";
        overdue = 2;
        word = "kept";
        server = std::make_unique<ScriptedServer>();
        // The handler reads the fields when a request arrives, so a change in the middle of a test
        // shows from the next request on. Routes are tried in order, and whatever matches none of
        // them, a missing token included, falls through to the 401 at the end.
        server->setHandler([this](const ScriptedServer::Request &r) {
            const QByteArray auth = r.headers.value("authorization");
            // Checked before any route, so that nothing gets an answer while the service is down.
            if (down) {
                ScriptedServer::Response gone;
                gone.drop = true;
                return gone;
            }
            if (r.path.endsWith("/dashboard/summary") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, R"({"counts":{"assigned":3,"in_progress":5,"completed":2,"approved":4,"revision":1,"open":11,"overdue":)"
                                                      + QByteArray::number(overdue) + R"(},"completion_rate":80.0,"created_in_period":6,"approved_in_period":3,"per_assignee":[]})");
            if (r.path.endsWith("/dashboard/activity") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, R"({"data":[{"id":1,"task_id":12,"task_title":"Audit pack","old_status":"completed","new_status":"approved","note":null,"actor":"Priya Shah","at":"2025-03-02T09:00:00"}]})");
            if (r.path.endsWith("/conversations") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, R"({"data":[{"id":5,"type":"channel","name":"Room )" + word
                                                      + R"(","participants":[]}],"meta":{"current_page":1,"last_page":1,"total":1}})");
            if (r.path.contains("/conversations/") && r.path.endsWith("/messages") && auth.startsWith("Bearer tok-")) {
                // The thread id is the part before "messages": a path ending in
                // /conversations/5/messages gives 5. The reply then has message id 15 and the body
                // "Said kept in 5", so each thread's message can be told apart.
                const QStringList parts = r.path.split('/');
                const QByteArray id = parts.at(parts.size() - 2).toUtf8();
                return ScriptedServer::reply(200, R"({"data":[{"id":1)" + id + R"(,"conversation_id":)" + id
                                                      + R"(,"sender_id":1,"body":"Said )" + word + R"( in )" + id + R"("}]})");
            }
            if (r.path.endsWith("/read") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, "{}");
            if (r.path.endsWith("/notifications") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, R"({"data":[{"id":1,"type":"task_assigned","title":"Note )" + word
                                                      + R"("}],"meta":{"current_page":1,"last_page":1,"total":1,"unread_count":1}})");
            if (r.path.endsWith("/tasks") && auth.startsWith("Bearer tok-"))
                return ScriptedServer::reply(200, R"({"data":[{"id":9,"title":")" + taskTitle
                                                      + R"(","status":"assigned","priority":"high"}],"meta":{"current_page":1,"last_page":1,"total":1}})",
                                             tasksDelayMs);
            if (r.path.endsWith("/auth/login")) {
                // An email that starts with "a" signs in as user 1 with tok-A, and any other as
                // user 2 with tok-B. The password is not looked at.
                const bool a = QJsonDocument::fromJson(r.body).object().value("email").toString().startsWith("a");
                return ScriptedServer::reply(200, R"({"token":"tok-)" + QByteArray(a ? "A" : "B") + R"(","user":)"
                                                      + userJson(a ? 1 : 2, a ? "A" : "B") + "}");
            }
            // The user is chosen by the token, so a restored session gets back the same id and
            // name that its login gave.
            if (r.path.endsWith("/me") && !refuseTokens && (auth == "Bearer tok-A" || auth == "Bearer tok-B"))
                return ScriptedServer::reply(200, R"({"data":)" + userJson(auth == "Bearer tok-A" ? 1 : 2, auth == "Bearer tok-A" ? "A" : "B") + "}",
                                             meDelayMs);
            if (r.path.endsWith("/auth/logout"))
                return ScriptedServer::reply(200, "{}");
            return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})");
        });
        secrets = std::make_shared<test::MemoryStore>();
        dir = std::make_unique<QTemporaryDir>();
        start();
    }
    void cleanup()
    {
        // The graph goes before the server and the folder, so that its files are closed when the
        // folder is removed.
        stop();
        server.reset();
        dir.reset();
    }

    void keptAcrossRunsForTheSameUser()
    {
        test::await(auth().login("a@x", "pw"));
        openStore()->write("board", "default", "A's board");
        // The write is only queued until flush() completes; without the wait, the run could end
        // before the value is in the file.
        test::await(openStore()->flush());
        stop();
        start();
        // No login in this run: the token comes from the secure store, and the user it belongs to
        // decides which copy is opened.
        test::await(auth().bootstrap());
        const auto kept = test::await(openStore()->read("board", "default"));
        QVERIFY(kept);
        QCOMPARE(kept->value, QByteArray("A's board"));
    }

    // Each way a session ends takes the copy and its key with it.
    void aSessionThatEndsTakesItsCopy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("sign-out") << "sign-out";
        QTest::newRow("401 later") << "401";
        QTest::newRow("another user signs in") << "another user";
        QTest::newRow("token refused at start") << "refused at start";
    }
    void aSessionThatEndsTakesItsCopy()
    {
        QFETCH(QString, how);
        test::await(auth().login("a@x", "pw"));
        // Still held in the sign-out and 401 rows, so these also check that the file goes while
        // someone else has a pointer to the store.
        auto first = openStore();
        first->write("board", "default", "A's board");
        test::await(first->flush());
        const QString firstPath = first->path();
        QVERIFY(QFile::exists(firstPath));
        // A restart closes the first run's file as quitting does (Windows deletes no open file).
        if (how == "another user" || how == "refused at start")
            first.reset();
        if (how == "sign-out") {
            test::await(auth().logout());
        } else if (how == "401") {
            refuseTokens = true;
            // The session is ended here by an ordinary request that meets a 401, with no call to
            // the auth controller.
            QVERIFY_THROWS_EXCEPTION(ApiException, test::await(graph->read(apiClientProvider)->get("/me")));
        } else if (how == "another user") {
            stop();
            start();
            test::await(auth().login("b@x", "pw"));
            const auto second = openStore();
            // The second user must get a file of their own and find nothing of the first user's
            // board in it.
            QVERIFY(second->path() != firstPath);
            QVERIFY(!test::await(second->read("board", "default")));
        } else {
            stop();
            refuseTokens = true;
            start();
            test::await(auth().bootstrap());
        }
        // The removal may finish after the awaited call has returned, so it is polled for.
        QVERIFY(test::waitFor([&] { return !QFile::exists(firstPath); }));
        // The second user's session is still open, so one file, theirs, must remain. The check
        // below for an empty folder and no key is only for the rows that end signed out.
        if (how == "another user") {
            QCOMPARE(files().size(), 1);
            return;
        }
        QVERIFY(test::waitFor([&] { return files().isEmpty() && !keyKept(); }));
    }

    // A start the service does not answer keeps the copy, and opens on it.
    void anUnreachableStartKeepsTheCopy()
    {
        test::await(auth().login("a@x", "pw"));
        openStore()->write("board", "default", "A's board");
        test::await(openStore()->flush());
        stop();
        start(ScriptedServer::unreachableUrl());
        test::await(auth().bootstrap());
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated; }));
        QVERIFY(auth().unconfirmed());
        // Gives a removal that was wrongly queued the chance to run before the file is looked for.
        QCoreApplication::processEvents();
        // Counts only the database, so other files the store may put beside it do not matter.
        QCOMPARE(QDir(dir->path()).entryList({"*.db"}, QDir::Files).size(), 1);
        QVERIFY(keyKept());
    }

    // A restored start opens on the kept user before the service answers; an equal answer then
    // changes nothing, and a refusal ends the session and takes the copy.
    void aRestoredStartOpensOnTheKeptUser_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("same user") << "same";
        QTest::newRow("service away, back later") << "away";
        QTest::newRow("token refused") << "refused";
    }
    void aRestoredStartOpensOnTheKeptUser()
    {
        QFETCH(QString, answer);
        test::await(auth().login("a@x", "pw"));
        openStore();
        stop();
        // Leaves a gap of 300 ms before /me confirms the user, in which the kept user can be seen
        // unconfirmed.
        meDelayMs = 300;
        down = answer == "away";
        refuseTokens = answer == "refused";
        start();
        QList<AuthState> states;
        graph->listen(authControllerProvider, [&](const AuthState &s) { states << s; });
        // Spawned and not awaited, because the test has to look at the state while the bootstrap
        // may still be waiting for its answer.
        spawn(auth().bootstrap());
        QVERIFY(test::waitFor([&] { return !states.isEmpty(); }));
        // The refused row is left out because its 401 is sent without delay and may arrive before
        // the kept user is shown.
        if (answer != "refused") {
            // Before the answer, or instead of it: the kept user, signed in.
            QCOMPARE(states.first().kind, AuthState::Kind::authenticated);
            QCOMPARE(states.first().user->name, QStringLiteral("A"));
            QVERIFY(auth().unconfirmed());
        }
        if (answer == "same") {
            QVERIFY(test::waitFor([&] { return !auth().unconfirmed(); }));
            // Still one state: the confirmation cleared the unconfirmed mark without telling the
            // listeners of a new state, since the user was equal.
            QCOMPARE(states.size(), 1);
            QCOMPARE(graph->read(currentUserProvider), states.first().user);
        } else if (answer == "away") {
            // A delay far longer than the test, so that it is the explicit retry() below that
            // confirms the session.
            auth().setRetryDelays({3600000});
            QVERIFY(test::waitFor([&] { return server->requests().size() >= 1; }));
            // Time for the dropped request to be dealt with, so that a sign-out caused by it would
            // show in the checks that follow.
            QTest::qWait(100);
            QCOMPARE(graph->read(authControllerProvider).kind, AuthState::Kind::authenticated);
            QVERIFY(auth().unconfirmed());
            down = false;
            test::await(auth().retry());
            QVERIFY(!auth().unconfirmed());
            QCOMPARE(states.size(), 1);
        } else {
            QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::unauthenticated; }));
            QVERIFY(test::waitFor([&] { return files().isEmpty() && !keyKept(); }));
        }
    }

    // The board of the default filter is kept; with the service away it comes from the copy, and
    // it loads again by itself once the service answers.
    void theBoardComesFromTheCopyWhileTheServiceIsAway()
    {
        test::await(auth().login("a@x", "pw"));
        openStore();
        // Gives an empty list while the board is loading, even if it already holds an older value,
        // so a wait on it ends only on a settled board.
        auto boardTitles = [&]() -> QStringList {
            const auto v = graph->read(taskBoardProvider);
            QStringList titles;
            if (v.hasValue() && !v.isLoading()) {
                for (const Task &t : *v.value())
                    titles << t.title;
            }
            return titles;
        };
        graph->listen(taskBoardProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return boardTitles() == QStringList{"Kept task"}; }));
        test::await(openStore()->flush());
        stop();

        server->suspend(); // refused, as a service that is not running
        start();
        auth().setRetryDelays({3600000});
        test::await(auth().bootstrap());
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated; }));
        // Listened to again because the first run's listener went with its graph.
        graph->listen(taskBoardProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return boardTitles() == QStringList{"Kept task"}; }));
        // Shows that the titles did not come from an answer of the service in this run.
        QVERIFY(!graph->read(apiClientProvider)->reachable());

        // Back, with news: the board asks again without being told to.
        taskTitle = "Fresh task";
        server->resume();
        test::await(auth().retry());
        QVERIFY(test::waitFor([&] { return boardTitles() == QStringList{"Fresh task"}; }));
    }

    // The first answer of a session is kept even when it comes before the copy is open (the
    // secure store slower than the service).
    void theFirstBoardOfASessionIsKept()
    {
        // Slows the secure store, and the copy needs its key from there. The board, answered
        // without delay, can then arrive first.
        secrets->delayMs = 200;
        spawn(auth().login("a@x", "pw"));
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated; }));
        graph->listen(taskBoardProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { const auto v = graph->read(taskBoardProvider); return v.hasValue() && !v.isLoading(); }));
        QVERIFY(!graph->read(localCopyProvider)->current()); // answered before the copy was open
        const auto kept = openStore();
        // The board was answered with no store to write to, so finding it here shows that it was
        // held back and written once the copy opened.
        QVERIFY(test::await(kept->read("board", "default")));
    }

    // The dashboard the same way: its summary of all departments and its activity.
    void theDashboardComesFromTheCopyWhileTheServiceIsAway()
    {
        test::await(auth().login("a@x", "pw"));
        openStore();
        // Gives -1 until the summary has settled, which cannot be mistaken for a real count, not
        // even 0.
        auto overdueShown = [&]() -> int {
            const auto v = graph->read(dashboardSummaryProvider);
            return v.hasValue() && !v.isLoading() ? int(v.value()->counts.overdue) : -1;
        };
        graph->listen(dashboardSummaryProvider, [](const auto &) {});
        graph->listen(dashboardActivityProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return overdueShown() == 2 && graph->read(dashboardActivityProvider).hasValue(); }));
        test::await(openStore()->flush());
        stop();

        server->suspend();
        start();
        auth().setRetryDelays({3600000});
        test::await(auth().bootstrap());
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated; }));
        graph->listen(dashboardSummaryProvider, [](const auto &) {});
        graph->listen(dashboardActivityProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return overdueShown() == 2; }));
        QVERIFY(test::waitFor([&] { const auto v = graph->read(dashboardActivityProvider); return v.hasValue() && v.value()->size() == 1; }));
        // Has a value as long as something on show comes from the copy, and is empty again once
        // the service has answered.
        QVERIFY(graph->read(shownFromCopySinceProvider).has_value());

        overdue = 7;
        server->resume();
        test::await(auth().retry());
        QVERIFY(test::waitFor([&] { return overdueShown() == 7; }));
        // The activity is a request of its own and may finish after the summary, so it is waited
        // for before the mark is checked.
        QVERIFY(test::waitFor([&] { return !graph->read(dashboardActivityProvider).isLoading(); }));
        QVERIFY(!graph->read(shownFromCopySinceProvider).has_value());
    }

    // The conversation list, a thread's latest messages and the first notifications page: each is
    // kept, read back from the copy by the next run with the service away (and shown as kept),
    // and replaced by the service's answer once it is back.
    void eachSectionComesFromTheCopyWhileTheServiceIsAway_data()
    {
        QTest::addColumn<QString>("section");
        QTest::newRow("conversations") << "conversations";
        QTest::newRow("thread") << "thread";
        QTest::newRow("notifications") << "notifications";
    }
    void eachSectionComesFromTheCopyWhileTheServiceIsAway()
    {
        QFETCH(QString, section);
        // Listened to for the life of the run's graph, as a screen would.
        auto watch = [&] {
            if (section == "conversations")
                graph->listen(conversationsProvider, [](const auto &) {});
            else if (section == "thread")
                graph->listen(messageThreadProvider(5), [](const MessageThreadState &) {});
            else
                graph->listen(notificationsControllerProvider, [](const NotificationsState &) {});
        };
        // Reduces each section to the one text that carries the word, and gives an empty string
        // while it is loading or has no items.
        auto shown = [&]() -> QString {
            if (section == "conversations") {
                const auto v = graph->read(conversationsProvider);
                return v.hasValue() && !v.isLoading() && !v.value()->isEmpty() ? v.value()->first().name.value_or(QString()) : QString();
            }
            if (section == "thread") {
                const MessageThreadState s = graph->read(messageThreadProvider(5));
                return !s.loading && !s.messages.isEmpty() ? s.messages.first().body.value_or(QString()) : QString();
            }
            const NotificationsState s = graph->read(notificationsControllerProvider);
            return !s.loading && !s.items.isEmpty() ? s.items.first().title : QString();
        };
        const QString kept = section == "conversations" ? "Room kept" : section == "thread" ? "Said kept in 5" : "Note kept";
        // Replaces in a temporary, since replace() changes the string it is called on. For the
        // thread, "Said kept in 5" becomes "Said fresh in 5".
        const QString fresh = QString(kept).replace("kept", "fresh");

        test::await(auth().login("a@x", "pw"));
        openStore();
        watch();
        QVERIFY(test::waitFor([&] { return shown() == kept; }));
        test::await(openStore()->flush());
        stop();

        server->suspend();
        start();
        auth().setRetryDelays({3600000});
        test::await(auth().bootstrap());
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated; }));
        watch();
        QVERIFY(test::waitFor([&] { return shown() == kept; }));
        QVERIFY(graph->read(shownFromCopySinceProvider).has_value());
        QVERIFY(!graph->read(apiClientProvider)->reachable());

        // Changed while the server is suspended, so the fresh text can only appear through a new
        // request after resume().
        word = "fresh";
        server->resume();
        test::await(auth().retry());
        QVERIFY(test::waitFor([&] { return shown() == fresh; }));
        QVERIFY(!graph->read(shownFromCopySinceProvider).has_value());
    }

    // Only the threads opened last keep their messages; the one opened longest ago goes first.
    void theThreadsOpenedLastAreKept()
    {
        test::await(auth().login("a@x", "pw"));
        const auto kept = openStore();
        // Opens 21 threads, one more than the copy keeps. Each is loaded and flushed before the
        // next, so the order of the writes is the order of opening.
        for (qint64 id = 1; id <= 21; ++id) {
            graph->listen(messageThreadProvider(id), [](const MessageThreadState &) {});
            QVERIFY(test::waitFor([&] { return !graph->read(messageThreadProvider(id)).loading; }));
            test::await(kept->flush());
        }
        const QStringList ids = test::await(kept->ids("thread"));
        QCOMPARE(ids.size(), 20);
        // The ids come latest first: 21 leads, and thread 1, opened before the others, is the one
        // dropped.
        QCOMPARE(ids.first(), QStringLiteral("21"));
        QVERIFY(!ids.contains(QStringLiteral("1")));
    }

    // A restored session's first board is the kept one, before the service answers; the answer
    // replaces it when it differs, and when it is the same nothing changes.
    void aRestoredStartShowsTheKeptBoardBeforeTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("answered");
        QTest::newRow("news") << QByteArray("Fresh task");
        QTest::newRow("the same board") << QByteArray("Kept task");
    }
    void aRestoredStartShowsTheKeptBoardBeforeTheAnswer()
    {
        QFETCH(QByteArray, answered);
        test::await(auth().login("a@x", "pw"));
        openStore();
        graph->listen(taskBoardProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { const auto v = graph->read(taskBoardProvider); return v.hasValue() && !v.isLoading(); }));
        test::await(openStore()->flush());
        stop();

        taskTitle = answered;
        // Holds the board's answer back for 400 ms, so the kept board has time to be shown first.
        tasksDelayMs = 400;
        start();
        test::await(auth().bootstrap());
        // The copy must be open before the board is first asked for, or there would be nothing to
        // show ahead of the answer.
        openStore();
        QList<QStringList> shown;
        // Records each settled board in turn, so the test can check both which came first and how
        // many there were.
        graph->listen(taskBoardProvider, [&](const graph::AsyncValue<QList<Task>> &v) {
            if (v.hasValue() && !v.isLoading()) {
                QStringList titles;
                for (const Task &t : *v.value())
                    titles << t.title;
                shown << titles;
            }
        });
        graph->read(taskBoardProvider);
        QVERIFY(test::waitFor([&] { return !shown.isEmpty(); }));
        QCOMPARE(shown.first(), QStringList{"Kept task"});
        QVERIFY(graph->read(shownFromCopySinceProvider).has_value()); // the answer is still on its way

        QVERIFY(test::waitFor([&] { return !graph->read(shownFromCopySinceProvider).has_value(); }));
        if (answered == "Kept task") {
            // Leaves time for a needless second notification to arrive before the count is
            // checked.
            QTest::qWait(100);
            QCOMPARE(shown.size(), 1);
        } else {
            QVERIFY(test::waitFor([&] { return shown.last() == QStringList{"Fresh task"}; }));
        }
    }

    // A restored start asks the secure store for the token and the copy's key at once, not one
    // after the other; and a start with no session and no copy asks it for the token alone.
    void theTokenAndTheKeyAreAskedAtOnce()
    {
        test::await(auth().login("a@x", "pw"));
        test::await(openStore()->flush());
        stop();

        secrets->delayMs = 300;
        start();
        // Taken after start(), so that only the reads made by the bootstrap are counted.
        const int before = secrets->reads;
        spawn(auth().bootstrap());
        // Checked with no event loop run in between, while both answers are 300 ms away. Asked one
        // after the other, only the first read would have been counted here.
        QCOMPARE(secrets->reads - before, 2); // neither has answered yet
        // Signed in, and the kept user read to its end, so nothing waits on a store that goes.
        QVERIFY(test::waitFor([&] {
            return graph->read(authControllerProvider).kind == AuthState::Kind::authenticated && !auth().readingKept();
        }));
        stop();

        secrets->delayMs = 0;
        // Clears the token and the key together, and the new folder takes the file away too. The
        // run before has to be stopped by then, as its store was in the old folder.
        secrets->entries.clear();
        dir = std::make_unique<QTemporaryDir>();
        start();
        const int alone = secrets->reads;
        test::await(auth().bootstrap());
        QCOMPARE(secrets->reads - alone, 1);
    }

    // A filtered board is never kept nor shown from the copy.
    void aFilteredBoardIsNotKept()
    {
        test::await(auth().login("a@x", "pw"));
        openStore();
        // Set before the board is first listened to; otherwise the default board could load and be
        // kept, and the read below would find it.
        graph->set(taskFilterProvider, TaskFilter{.search = "Kept", .overdue = false});
        graph->listen(taskBoardProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { const auto v = graph->read(taskBoardProvider); return v.hasValue() && !v.isLoading(); }));
        QVERIFY(!test::await(openStore()->read("board", "default")));
        down = true;
        // Asks again with the service down. The error shows that a filtered board does not fall
        // back on the copy.
        graph->invalidate(taskBoardProvider);
        QVERIFY(test::waitFor([&] { return graph->read(taskBoardProvider).hasError(); }));
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop the waits need without a
// display. The class has Q_OBJECT inside a .cpp file, so its moc output is included after it.
QTEST_GUILESS_MAIN(LocalCopySessionTest)
#include "test_local_copy_session.moc"
