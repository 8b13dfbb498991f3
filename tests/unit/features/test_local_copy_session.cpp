#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"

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
    std::shared_ptr<test::MemoryStore> secrets;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<graph::ProviderContainer> graph;
    const QString origin = QStringLiteral("http://127.0.0.1");
    bool refuseTokens = false;

    // A run of the app: its graph over the same secure store and folder.
    void start(QUrl base = {})
    {
        if (base.isEmpty())
            base = server->baseUrl();
        graph = std::make_unique<graph::ProviderContainer>();
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [this](graph::Ref &) {
            return std::make_shared<TokenStore>(secrets);
        });
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [base](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), base);
        });
        const QString folder = dir->path();
        graph::overrideProvider<std::shared_ptr<store::LocalCopy>>(*graph, localCopyProvider, [this, folder](graph::Ref &ref) {
            return std::make_shared<store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(), origin, folder,
                                                      store::CopyPolicy{});
        });
        graph->listen(localStoreProvider, [](const graph::AsyncValue<std::shared_ptr<store::LocalStore>> &) {});
        graph->controller(authControllerProvider).setRetryDelays({});
    }
    AuthController &auth() { return graph->controller(authControllerProvider); }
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
    void stop()
    {
        graph.reset();
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        refuseTokens = false;
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            const QByteArray auth = r.headers.value("authorization");
            if (r.path.endsWith("/auth/login")) {
                const bool a = QJsonDocument::fromJson(r.body).object().value("email").toString().startsWith("a");
                return ScriptedServer::reply(200, R"({"token":"tok-)" + QByteArray(a ? "A" : "B") + R"(","user":)"
                                                      + userJson(a ? 1 : 2, a ? "A" : "B") + "}");
            }
            if (r.path.endsWith("/me") && !refuseTokens && (auth == "Bearer tok-A" || auth == "Bearer tok-B"))
                return ScriptedServer::reply(200, R"({"data":)" + userJson(auth == "Bearer tok-A" ? 1 : 2, auth == "Bearer tok-A" ? "A" : "B") + "}");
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
        stop();
        server.reset();
        dir.reset();
    }

    void keptAcrossRunsForTheSameUser()
    {
        test::await(auth().login("a@x", "pw"));
        openStore()->write("board", "default", "A's board");
        test::await(openStore()->flush());
        stop();
        start();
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
        const auto first = openStore();
        first->write("board", "default", "A's board");
        test::await(first->flush());
        const QString firstPath = first->path();
        QVERIFY(QFile::exists(firstPath));
        if (how == "sign-out") {
            test::await(auth().logout());
        } else if (how == "401") {
            refuseTokens = true;
            QVERIFY_THROWS_EXCEPTION(ApiException, test::await(graph->read(apiClientProvider)->get("/me")));
        } else if (how == "another user") {
            stop();
            start();
            test::await(auth().login("b@x", "pw"));
            const auto second = openStore();
            QVERIFY(second->path() != firstPath);
            QVERIFY(!test::await(second->read("board", "default")));
        } else {
            stop();
            refuseTokens = true;
            start();
            test::await(auth().bootstrap());
        }
        QVERIFY(test::waitFor([&] { return !QFile::exists(firstPath); }));
        if (how == "another user") {
            QCOMPARE(files().size(), 1);
            return;
        }
        QVERIFY(test::waitFor([&] { return files().isEmpty() && !keyKept(); }));
    }

    // A start the service does not answer keeps the copy for when it does.
    void anUnreachableStartKeepsTheCopy()
    {
        test::await(auth().login("a@x", "pw"));
        openStore()->write("board", "default", "A's board");
        test::await(openStore()->flush());
        stop();
        start(ScriptedServer::unreachableUrl());
        test::await(auth().bootstrap());
        QCOMPARE(graph->read(authControllerProvider).kind, AuthState::Kind::unreachable);
        QCoreApplication::processEvents();
        QCOMPARE(files().size(), 1);
        QVERIFY(keyKept());
    }
};

QTEST_GUILESS_MAIN(LocalCopySessionTest)
#include "test_local_copy_session.moc"
