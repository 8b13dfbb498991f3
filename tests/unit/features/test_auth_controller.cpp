/*
 * Runs the real AuthController against a scripted HTTP server and an in-memory token store,
 * checking how a sign-in session starts, survives, fails and ends. Before each test init() creates
 * the server and the store, then makeGraph() builds a provider graph whose token store, API client
 * and local copy are replaced by test ones. A test then sets the server's handler, drives the
 * controller and compares four things: the current state, the list of states published on the way,
 * the stored token and the requests the server saw. Handlers and retry delays have to be set
 * before the call they are meant to influence.
 */
#include "features/auth/auth_controller.h"
#include "core/graph/async.h"
#include "models/json_read.h"

#include "support/await.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;
using Kind = AuthState::Kind;

namespace {

QByteArray userJson(int id, const char *name)
{
    return QStringLiteral(R"({"id":%1,"name":"%2","email":"%2@orvanta.example","role":"staff"})")
        .arg(id)
        .arg(QLatin1String(name))
        .toUtf8();
}


// Stands for any data loaded for the signed-in user.
const graph::FutureProvider<QString> whoAmIProvider{
    [](graph::Ref ref) -> QCoro::Task<QString> {
        // The Ref is a by-value parameter and so lives in the coroutine's own frame; it stays
        // usable after the co_await suspends and the caller has returned.
        auto api = ref.watch(apiClientProvider);
        const json::Value body = co_await api->get("/me");
        co_return User::fromJson(dataObject(body)).name;
    },
    {"whoAmI", false, true}};

} // namespace

// The graph refers to both the server and the store, so those are created first in init() and the
// server outlives the graph in cleanup(). QTest runs every test function on the same object, which
// is why init() has to replace what the previous test left.
class AuthControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    QTemporaryDir copyFolder;
    // Shared between the test and the TokenStore inside the graph. A test can therefore plant a
    // token before the controller looks for one, and can see what was kept afterwards.
    std::shared_ptr<test::MemoryStore> store;
    std::unique_ptr<graph::ProviderContainer> graph;
    // States published since the last clear, in order. The state held at the moment of listening
    // is not among them: a login on a fresh graph gives exactly loading, then authenticated.
    QList<AuthState> states;

    // Builds a fresh graph whose API client talks to the given base address. It may be called
    // again within a test: the old graph goes away, but the store stays, so a token planted
    // earlier is still found by the new controller.
    void makeGraph(QUrl base)
    {
        graph = std::make_unique<graph::ProviderContainer>();
        // The overrides are put in place before anything listens or reads, so that the controller
        // is built on the test store and client and not on the application's own.
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [this](graph::Ref &) {
            return std::make_shared<TokenStore>(store);
        });
        // The address is captured by value because the factory is kept by the graph and may run
        // after makeGraph() has returned. The client watches the same token store the tests read,
        // which is how a stored token ends up in its authorization header.
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [base](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), base);
        });
        const QString folder = copyFolder.path();
        graph::overrideProvider<std::shared_ptr<store::LocalCopy>>(*graph, localCopyProvider, [folder](graph::Ref &ref) {
            return std::make_shared<store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(),
                                                      QStringLiteral("http://127.0.0.1"), folder, store::CopyPolicy{});
        });
        // Drops what a replaced graph published, so that kinds() speaks of the current graph
        // alone.
        states.clear();
        graph->listen(authControllerProvider, [this](const AuthState &s) { states << s; });
    }
    // Looked up anew on each call, because makeGraph() can replace the graph and with it the
    // controller; a reference kept across that call would dangle.
    AuthController &auth() { return graph->controller(authControllerProvider); }
    // Reduces the published states to their kinds, so a whole path such as loading, authenticated
    // can be compared in one go.
    QList<Kind> kinds() const
    {
        QList<Kind> k;
        for (const auto &s : states)
            k << s.kind;
        return k;
    }
    // Serves /me and /auth/login from a tiny table of accounts keyed by token.
    void serveAccounts()
    {
        server->setHandler([](const ScriptedServer::Request &r) {
            const QByteArray auth = r.headers.value("authorization");
            if (r.path == "/api/v1/auth/login") {
                const QJsonObject o = QJsonDocument::fromJson(r.body).object();
                // Any password but "pw" is refused in the form of a validation error.
                if (o.value("password").toString() != "pw")
                    return ScriptedServer::reply(422, R"({"message":"The given data was invalid.","errors":{"email":["These credentials do not match our records."]}})");
                const QByteArray who = o.value("email").toString().startsWith("a") ? "A" : "B";
                return ScriptedServer::reply(200, R"({"token":"tok-)" + who + R"(","user":)" + userJson(who == "A" ? 1 : 2, who) + "}");
            }
            if (r.path == "/api/v1/me") {
                if (auth == "Bearer tok-A")
                    return ScriptedServer::reply(200, R"({"data":)" + userJson(1, "A") + "}");
                if (auth == "Bearer tok-B")
                    return ScriptedServer::reply(200, R"({"data":)" + userJson(2, "B") + "}");
                // A token outside the table, such as "tok-old", or no token at all is refused.
                return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})");
            }
            // Remaining paths succeed with an empty object, so a logout against this handler does
            // not fail.
            return ScriptedServer::reply(200, "{}");
        });
    }

private slots:
    void init()
    {
        // The server comes first because its address is needed for the graph, and the new store
        // has to exist before a factory hands it to a TokenStore.
        server = std::make_unique<ScriptedServer>();
        store = std::make_shared<test::MemoryStore>();
        serveAccounts();
        makeGraph(server->baseUrl());
    }
    void cleanup()
    {
        // The graph goes before the server, so the client is gone before the service it talks to.
        graph.reset();
        server.reset();
    }

    // Only a refused token or an answer that is not a user ends a stored session; the service
    // being away or failing keeps it.
    void bootstrap_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("meStatus"); // 0: the accounts table answers
        QTest::addColumn<QByteArray>("meBody");
        // How many requests the scripted server should have received. It is 0 without a token,
        // since there is nothing to ask about, and 0 for "service down", since that graph points
        // at another address.
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("finalKind");
        QTest::addColumn<QString>("keptToken");
        QTest::newRow("no token") << QString() << true << 0 << QByteArray() << 0 << int(Kind::unauthenticated) << QString();
        QTest::newRow("valid token") << "tok-A" << true << 0 << QByteArray() << 1 << int(Kind::authenticated) << "tok-A";
        QTest::newRow("expired token") << "tok-old" << true << 0 << QByteArray() << 1 << int(Kind::unauthenticated) << QString();
        // The status is 200 but the user has no name, so the answer is no user and the token is
        // dropped, unlike the 503 and 500 rows, which keep it.
        QTest::newRow("malformed user") << "tok-A" << true << 200 << QByteArray(R"({"data":{"id":1}})") << 1
                                        << int(Kind::unauthenticated) << QString();
        QTest::newRow("service down") << "tok-A" << false << 0 << QByteArray() << 0 << int(Kind::unreachable) << "tok-A";
        QTest::newRow("service failing") << "tok-A" << true << 503 << QByteArray(R"({"message":"Down."})") << 1
                                         << int(Kind::unreachable) << "tok-A";
        QTest::newRow("html 500") << "tok-A" << true << 500 << QByteArray("<html>oops</html>") << 1
                                  << int(Kind::unreachable) << "tok-A";
    }
    void bootstrap()
    {
        QFETCH(QString, stored);
        QFETCH(bool, reachable);
        QFETCH(int, meStatus);
        QFETCH(QByteArray, meBody);
        QFETCH(int, requests);
        QFETCH(int, finalKind);
        QFETCH(QString, keptToken);
        // Without a stored token the key stays absent, which is not the same as an entry with an
        // empty value.
        if (!stored.isEmpty())
            store->entries.insert(TokenStore::key, stored);
        if (!reachable) {
            // The token planted above survives this, because the new graph is given the same
            // store.
            makeGraph(ScriptedServer::unreachableUrl());
        }
        if (meStatus)
            server->setHandler([&](const ScriptedServer::Request &) { return ScriptedServer::reply(meStatus, meBody); });
        // Building the controller decides nothing yet; the state is unknown until bootstrap() has
        // run.
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unknown);
        auth().setRetryDelays({}); // no retry within this case
        test::await(auth().bootstrap());
        QCOMPARE(server->requests().size(), requests);
        if (requests)
            QCOMPARE(server->requests()[0].headers.value("authorization"), ("Bearer " + stored).toUtf8());
        const AuthState s = graph->read(authControllerProvider);
        QCOMPARE(int(s.kind), finalKind);
        QVERIFY(!s.message); // a failed bootstrap signs out silently
        // An absent key reads as an empty string, which matches the empty keptToken of the
        // signed-out rows. The next line checks the token held in memory, so that the two cannot
        // drift apart unnoticed.
        QCOMPARE(store->entries.value(TokenStore::key), keptToken);
        QCOMPARE(graph->read(tokenStoreProvider)->token().value_or(QString()), keptToken);
        if (finalKind == int(Kind::authenticated)) {
            QCOMPARE(s.user->name, QStringLiteral("A"));
            QCOMPARE(graph->read(currentUserProvider), s.user); // the very same User
        }
    }

    // Unreachable at start, the controller asks again by itself until the service decides.
    void unreachableStartAsksAgainUntilAnswered_data()
    {
        QTest::addColumn<int>("finalAnswer");
        QTest::addColumn<int>("finalKind");
        QTest::addColumn<QString>("keptToken");
        QTest::newRow("confirmed") << 200 << int(Kind::authenticated) << "tok-A";
        QTest::newRow("refused") << 401 << int(Kind::unauthenticated) << QString();
    }
    // Three requests are traced. The first comes from bootstrap() and is dropped, the second
    // follows the first delay and is dropped too, and the third follows the second delay and gets
    // the final answer.
    void unreachableStartAsksAgainUntilAnswered()
    {
        QFETCH(int, finalAnswer);
        QFETCH(int, finalKind);
        QFETCH(QString, keptToken);
        store->entries.insert(TokenStore::key, "tok-A");
        int asked = 0;
        server->setHandler([&](const ScriptedServer::Request &) {
            if (++asked < 3) {
                ScriptedServer::Response r;
                r.drop = true; // as good as no service at all
                return r;
            }
            if (finalAnswer == 401)
                return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})");
            return ScriptedServer::reply(200, R"({"data":)" + userJson(1, "A") + "}");
        });
        // Set before bootstrap(), whose failure starts the first wait. Two short delays are just
        // enough for the two further requests.
        auth().setRetryDelays({20, 40});
        test::await(auth().bootstrap());
        // bootstrap() returns after its own failed try and does not wait for the later ones, so
        // the unreachable state can be seen here.
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unreachable);
        QVERIFY(test::waitFor([&] { return graph->read(authControllerProvider).kind != Kind::unreachable; }));
        QCOMPARE(int(graph->read(authControllerProvider).kind), finalKind);
        QCOMPARE(asked, 3);
        QCOMPARE(store->entries.value(TokenStore::key), keptToken);
        // The first published state is unreachable, so bootstrap() announces no loading state
        // before it.
        QCOMPARE(kinds().first(), Kind::unreachable);
        QCOMPARE(kinds().last(), Kind(finalKind));
    }

    // A retry on request works alongside the automatic one: it asks at once, keeps the state while
    // the service still fails and signs in when it answers.
    void tryAgainWhileUnreachable()
    {
        store->entries.insert(TokenStore::key, "tok-A");
        server->setHandler([](const ScriptedServer::Request &) { return ScriptedServer::reply(503, R"({"message":"Down."})"); });
        // A delay far longer than the test keeps the automatic retry out of the way, so the
        // request counts below come from the explicit calls alone: one for bootstrap() and one for
        // each retry() that really asks.
        auth().setRetryDelays({3600000});
        test::await(auth().bootstrap());
        test::await(auth().retry());
        QCOMPARE(server->requests().size(), 2);
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unreachable);
        serveAccounts();
        test::await(auth().retry());
        QCOMPARE(graph->read(authControllerProvider).user->name, QStringLiteral("A"));
        // Signed in, a retry asks nothing.
        test::await(auth().retry());
        QCOMPARE(server->requests().size(), 3);
    }

    // Another account chosen while a try is on its way: its late answer signs nobody in.
    void anotherAccountWhileUnreachableForgetsTheSession()
    {
        store->entries.insert(TokenStore::key, "tok-A");
        server->setHandler([](const ScriptedServer::Request &) { return ScriptedServer::reply(503, R"({"message":"Down."})"); });
        auth().setRetryDelays({3600000});
        test::await(auth().bootstrap());
        server->setHandler([](const ScriptedServer::Request &) {
            // The answer is valid and would sign A in, but it is held back for 300 ms, long enough
            // for the session to be abandoned first.
            return ScriptedServer::reply(200, R"({"data":)" + userJson(1, "A") + "}", 300);
        });
        // Started without waiting, since awaiting it would let the late answer arrive before the
        // session is abandoned.
        spawn(auth().retry());
        // Request 1 was the bootstrap; once request 2 has reached the server the retry is truly
        // under way. Abandoning earlier could test a retry that had not been sent.
        QVERIFY(test::waitFor([&] { return server->requests().size() == 2; }));
        test::await(auth().abandonStoredSession());
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unauthenticated);
        QVERIFY(!graph->read(authControllerProvider).message);
        QVERIFY(!store->entries.contains(TokenStore::key));
        // Longer than the 300 ms the answer is held back, so by now it has come in and had its
        // chance to change the state.
        QTest::qWait(500); // past the late answer
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unauthenticated);
        QVERIFY(!graph->read(currentUserProvider));
    }

    void loginSendsCredentialsAndStoresToken()
    {
        test::await(auth().login("a@orvanta.example", "pw"));
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator between macro arguments.
        QCOMPARE(kinds(), (QList<Kind>{Kind::loading, Kind::authenticated}));
        // The body is compared byte for byte, so the order of the keys counts as well as their
        // values.
        QCOMPARE(server->requests()[0].body,
                 QByteArray(R"({"email":"a@orvanta.example","password":"pw","device_name":"Veldra Desktop"})"));
        QCOMPARE(store->entries.value(TokenStore::key), QStringLiteral("tok-A"));
        QCOMPARE(graph->read(currentUserProvider)->name, QStringLiteral("A"));
    }

    void loginFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // An error given for the email field is preferred to the general message; the next row has
        // an error for another field only, and there the general message is shown.
        QTest::newRow("422 with email error")
            << QByteArray(R"({"message":"Invalid.","errors":{"email":["Wrong credentials."]}})") << 422 << "Wrong credentials.";
        QTest::newRow("422 without email error")
            << QByteArray(R"({"message":"Invalid.","errors":{"password":["Short."]}})") << 422 << "Invalid.";
        QTest::newRow("500 with message") << QByteArray(R"({"message":"Down for maintenance."})") << 503
                                          << "Down for maintenance.";
        // A 401 to the login itself shows the service's own text. It is not treated as an expired
        // session, which has a different message in unauthorizedLaterEndsTheSession().
        QTest::newRow("401 from login") << QByteArray(R"({"message":"Nope."})") << 401 << "Nope.";
    }
    void loginFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        
        
        server->setHandler([&](const ScriptedServer::Request &) { return ScriptedServer::reply(status, body); });
        // A failed login reports twice: the exception reaches the caller, and the state carries
        // the text to show.
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(auth().login("a@x", "pw")));
        const AuthState s = graph->read(authControllerProvider);
        QCOMPARE(s.kind, Kind::unauthenticated);
        QCOMPARE(s.message.value_or(QString()), text);
    }

    void loginWithServiceDown()
    {
        makeGraph(ScriptedServer::unreachableUrl());
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(auth().login("a@x", "pw")));
        // With no reply there is no text from the service, so the message is the client's own.
        QCOMPARE(graph->read(authControllerProvider).message,
                 std::optional<QString>("Cannot reach the Veldra server. Check your connection."));
    }

    // A reply that is not a session fails the sign-in: signed out with a reason, nothing stored.
    void malformedLoginReplyFailsTheSignIn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no token") << QByteArray(R"({"user":{"id":1,"name":"A"}})");
        QTest::newRow("token not a text") << QByteArray(R"({"token":5,"user":{"id":1,"name":"A"}})");
        // This row and the next carry a usable token beside an unusable user. They show that the
        // token is not kept unless the user can be read too.
        QTest::newRow("user without name") << QByteArray(R"({"token":"tok-A","user":{"id":1}})");
        QTest::newRow("user not an object") << QByteArray(R"({"token":"tok-A","user":"A"})");
        QTest::newRow("not an object") << QByteArray(R"(["tok-A"])");
    }
    void malformedLoginReplyFailsTheSignIn()
    {
        QFETCH(QByteArray, body);
        server->setHandler([body](const ScriptedServer::Request &) { return ScriptedServer::reply(200, body); });
        // The request itself succeeded with 200, so the failure is one of reading the reply and
        // not an ApiException. The message is then a fixed text, as the reply offers none.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, test::await(auth().login("a@x", "pw")));
        const AuthState s = graph->read(authControllerProvider);
        QCOMPARE(s.kind, Kind::unauthenticated);
        QCOMPARE(s.message, std::optional<QString>(AuthController::kSignInFailed));
        QVERIFY(store->entries.isEmpty());
    }

    // The controller is not called for this: a 401 to an ordinary request made through the shared
    // client is enough to end the session, with a message because the user did not ask for it.
    void unauthorizedLaterEndsTheSession()
    {
        test::await(auth().login("a@x", "pw"));
        store->entries.insert(TokenStore::key, "tok-A");
        server->setHandler([](const ScriptedServer::Request &) { return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})"); });
        ApiClient &api = *graph->read(apiClientProvider);
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(api.get("/tasks")));
        const AuthState s = graph->read(authControllerProvider);
        QCOMPARE(s.kind, Kind::unauthenticated);
        QCOMPARE(s.message, std::optional<QString>("Your session has expired."));
        QVERIFY(!graph->read(tokenStoreProvider)->token());
        // The token in memory is gone at once, while its removal from the store may finish a
        // little later and is therefore waited for.
        QVERIFY(test::waitFor([&] { return !store->entries.contains(TokenStore::key); }));
        QVERIFY(!graph->read(currentUserProvider));
    }

    // Signing out must not depend on the service: the logout request is dropped, yet the state,
    // the message and the store end up as after a normal logout.
    void logoutWhileServiceDownStillSignsOut()
    {
        test::await(auth().login("a@x", "pw"));
        server->setHandler([](const ScriptedServer::Request &) {
            ScriptedServer::Response r;
            r.drop = true;
            return r;
        });
        // Forgets the states of the login, so the comparison below covers the logout alone.
        states.clear();
        test::await(auth().logout());
        QCOMPARE(kinds(), QList<Kind>{Kind::unauthenticated}); // never through loading
        QVERIFY(!graph->read(authControllerProvider).message);
        QVERIFY(!store->entries.contains(TokenStore::key));
        // The request still carried the old token, so it was made before the token was forgotten.
        QCOMPARE(server->requests().last().headers.value("authorization"), QByteArray("Bearer tok-A"));
    }

    // Loads data as A, signs out, signs in as B and checks that the value loaded for A neither
    // remains nor shows up again.
    void nothingOfOneSessionReachesTheNext()
    {
        test::await(auth().login("a@x", "pw"));
        QStringList shown;
        graph->listen(whoAmIProvider, [&](const graph::AsyncValue<QString> &v) {
            // Values that are still loading are skipped, because they may carry an earlier result;
            // the list then holds finished answers only.
            if (v.hasValue() && !v.isLoading())
                shown << *v.value();
        });
        QVERIFY(test::waitFor([&] { return shown == QStringList{"A"}; }));
        test::await(auth().logout());
        QVERIFY(!graph->read(whoAmIProvider).hasValue()); // discarded, nothing of A kept
        test::await(auth().login("b@x", "pw"));
        // Makes the provider load again now that B is signed in.
        graph->invalidate(whoAmIProvider);
        QVERIFY(test::waitFor([&] { return shown.size() == 2; }));
        // The second finished answer has to be B's. Had A's value been published once more after
        // the change, it would stand here instead.
        QCOMPARE(shown.last(), QStringLiteral("B"));
        QCOMPARE(graph->read(currentUserProvider)->name, QStringLiteral("B"));
    }

    void passwordResetPassesFailuresOn()
    {
        server->setHandler([](const ScriptedServer::Request &) { return ScriptedServer::reply(422, R"({"message":"Bad email."})"); });
        // Even an empty address is sent on, and judging it is left to the service. The failure
        // goes to the caller, while the sign-in state stays unknown as it was.
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(auth().sendPasswordReset("")));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"email":""})"));
        QCOMPARE(graph->read(authControllerProvider).kind, Kind::unknown);
    }
};

// Runs the tests on a QCoreApplication, as no window is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AuthControllerTest)
#include "test_auth_controller.moc"
