// The workspace address end to end: the app's root over the real secure store, started against
// one reference service and then another.
#include "app/app.h"
#include "app/app_router.h"
#include "core/graph/async.h"
#include "core/navigation.h"
#include "core/providers.h"
#include "core/routing/router.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"

#include "support/await.h"
#include "support/dev_server.h"
#include "support/recording_proxy.h"
#include "support/sign_in.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace veldra;

namespace {

const QString kPassword = QStringLiteral("fixture-pass-1");
// The secure store's service name of this test's items: a developer's own session, kept under the
// app's name, is never read, written or removed here.
const QString kStoreService = QStringLiteral("veldra-test-service-address");

// One start of the app, configured as the environment would name `origin`, with the real token
// store and API client behind it.
struct Start {
    // The app is built with a reference to this container, so the container has to outlive it; the
    // destructor enforces that order explicitly.
    std::unique_ptr<graph::ProviderContainer> graph = std::make_unique<graph::ProviderContainer>();
    std::unique_ptr<VeldraApp> app;
    ServiceConfig config;

    explicit Start(const QString &origin)
    {
        ServiceConfigSources sources = ServiceConfigSources::builtIn();
        sources.environment.insert(QStringLiteral("VELDRA_SERVER"), origin);
        config = resolveServiceConfig(sources);
        const ServiceConfig c = config;
        graph::overrideProvider<ServiceConfig>(*graph, serviceConfigProvider, [c](graph::Ref &) { return c; });
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [](graph::Ref &ref) {
            return std::make_shared<TokenStore>(std::make_shared<KeychainStore>(kStoreService),
                                                TokenStore::itemFor(ref.watch(serviceConfigProvider)));
        });
        installAppRouter(*graph);
        app = std::make_unique<VeldraApp>(*graph);
        app->resize(1280, 720);
        app->show();
    }
    ~Start()
    {
        app.reset();
        graph.reset();
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    routing::Router &router() { return *graph->read(routerProvider); }
    AuthState::Kind auth() { return graph->read(authControllerProvider).kind; }
    bool settled()
    {
        return test::waitFor([&] {
            return auth() == AuthState::Kind::unauthenticated ? router().location() == QStringLiteral("/login")
                                                              : auth() == AuthState::Kind::authenticated;
        });
    }
};

} // namespace

class ServiceAddressTest : public QObject {
    Q_OBJECT
private slots:
    void tokenStaysWithTheServiceThatIssuedIt()
    {
        const bool required = qEnvironmentVariableIntValue("VELDRA_REQUIRE_KEYCHAIN") == 1;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !required)
            QSKIP("no session bus; ./test runs this inside its own D-Bus session and keyring");
        const QStringList args{"--demo-password", kPassword, "--pbkdf2-iterations", "1000"};
        test::DevServer first(args, QStringLiteral("fixture"));
        test::DevServer second(args, QStringLiteral("fixture"));
        test::RecordingProxy toFirst(first.baseUrl()), toSecond(second.baseUrl());

        // The user's own session is only looked at, to show at the end that it was left alone.
        KeychainStore users;
        const std::optional<QString> usersToken = test::await(users.read(QString::fromLatin1(TokenStore::key)));

        // Whatever the built-in address has stored stays as it is.
        KeychainStore keychain(kStoreService);
        test::await(keychain.write(QString::fromLatin1(TokenStore::key), QStringLiteral("built-in-token")));

        QString firstToken;
        QString firstItem;
        {
            Start start(toFirst.origin());
            QVERIFY(test::signInThroughScreen(start.app.get(), start.router(), "sam@orvanta.example", kPassword));
            firstToken = start.graph->read(tokenStoreProvider)->token().value_or(QString());
            firstItem = TokenStore::itemFor(start.config);
            QVERIFY(!firstToken.isEmpty());
            QVERIFY(test::waitFor([&] { return test::await(keychain.read(firstItem)) == firstToken; }));
        }

        // Another address: no session there, the sign-in screen, and the first token offered to nobody.
        {
            Start start(toSecond.origin());
            QVERIFY(start.settled());
            QCOMPARE(start.auth(), AuthState::Kind::unauthenticated);
            QVERIFY(start.app->findChild<LoginScreen *>());
            QVERIFY(test::signInThroughScreen(start.app.get(), start.router(), "mona@orvanta.example", kPassword));
            QVERIFY(toSecond.sent().contains("POST /api/v1/auth/login"));
            QVERIFY(!toSecond.sent().contains(firstToken.toUtf8()));
            test::await(start.graph->controller(authControllerProvider).logout());
            QCOMPARE(start.auth(), AuthState::Kind::unauthenticated);
        }
        QCOMPARE(test::await(keychain.read(firstItem)), std::optional<QString>(firstToken));

        // Back at the first address, its session is still there.
        {
            Start start(toFirst.origin());
            QVERIFY(start.settled());
            QCOMPARE(start.auth(), AuthState::Kind::authenticated);
            QCOMPARE(start.graph->read(currentUserProvider)->email, QStringLiteral("sam@orvanta.example"));
            test::await(start.graph->controller(authControllerProvider).logout());
            QCOMPARE(start.auth(), AuthState::Kind::unauthenticated);
        }
        QVERIFY(!test::await(keychain.read(firstItem)));
        QCOMPARE(test::await(keychain.read(QString::fromLatin1(TokenStore::key))), std::optional<QString>("built-in-token"));
        test::await(keychain.remove(QString::fromLatin1(TokenStore::key)));
        QCOMPARE(test::await(users.read(QString::fromLatin1(TokenStore::key))), usersToken);
    }
};

QTEST_MAIN(ServiceAddressTest)
#include "test_service_address.moc"
