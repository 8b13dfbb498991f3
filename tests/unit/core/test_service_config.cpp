/*
 * Pins down which workspace address, realtime address and key a run ends up with, and which inputs
 * are refused. The two table-driven tests build ServiceConfigSources by hand and pass them to
 * resolveServiceConfig, so they touch neither the environment nor settings files. The token item
 * test feeds the same results to TokenStore::itemFor. The settings test then goes through
 * readServiceConfigSources with real variables and stored settings, and the last test starts this
 * same executable with --print-config to see serviceConfig() in a fresh process. The real-source
 * test changes process-wide state, so its set, read and unset steps must keep their order.
 */
#include "core/service_config.h"
#include "core/token_store.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <vector>

using namespace veldra;

// QTest keeps column values by metatype, so the struct has to be declared before addColumn and
// QFETCH can carry it. The macro specializes a Qt template and so must stay at global scope,
// outside the namespaces, with the qualified name.
Q_DECLARE_METATYPE(veldra::ServiceConfigSources)

namespace {

// The build's defaults as the demo build has them; the table does not depend on the build options.
ServiceConfigSources sources(const QStringList &env, const QVariantMap &user = {}, const QVariantMap &system = {})
{
    ServiceConfigSources s;
    s.builtInBaseUrl = QStringLiteral("http://127.0.0.1:8717/api/v1");
    s.builtInRealtimeUrl = QStringLiteral("ws://127.0.0.1:8718");
    s.builtInRealtimeKey = QStringLiteral("veldra");
    for (const QString &pair : env)
        s.environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    s.userSettings = user;
    s.systemSettings = system;
    return s;
}

// Builds one settings source under the same key names the stored settings use. An empty realtime
// address or key is left out of the map altogether, so the resolver sees a missing entry and not
// an empty one.
QVariantMap settings(const QString &url, const QString &realtime = {}, const QString &key = {})
{
    QVariantMap m;
    m.insert(QStringLiteral("server/url"), url);
    if (!realtime.isEmpty())
        m.insert(QStringLiteral("server/realtime_url"), realtime);
    if (!key.isEmpty())
        m.insert(QStringLiteral("server/realtime_key"), key);
    return m;
}

} // namespace

class ServiceConfigTest : public QObject {
    Q_OBJECT
private slots:
    void resolves_data()
    {
        // Values are streamed into a row in the order the columns are added here, and QFETCH looks
        // them up by these names and types. A new column therefore needs a value in each row
        // below.
        QTest::addColumn<ServiceConfigSources>("given");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("realtime");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("builtIn");

        const QString work = QStringLiteral("VELDRA_SERVER=https://work.example.com");
        QTest::newRow("built-in alone") << sources({}) << "built-in" << "http://127.0.0.1:8717/api/v1"
                                        << "ws://127.0.0.1:8718" << "veldra" << true;
        // With just a server given, the realtime address is derived from it by turning https into
        // wss, without the /api/v1 path, and the key stays the built-in one.
        QTest::newRow("environment alone, realtime derived")
            << sources({work}) << "VELDRA_SERVER" << "https://work.example.com/api/v1" << "wss://work.example.com"
            << "veldra" << false;
        QTest::newRow("environment with realtime address and key")
            << sources({work, "VELDRA_REALTIME_URL=wss://push.example.com/ws", "VELDRA_REALTIME_KEY=work-key"})
            << "VELDRA_SERVER" << "https://work.example.com/api/v1" << "wss://push.example.com/ws" << "work-key" << false;
        // The trailing slash is accepted as an empty path, and port 8443 must show up in both
        // derived addresses.
        QTest::newRow("user settings alone, port kept")
            << sources({}, settings("https://user.example.com:8443/")) << "user settings"
            << "https://user.example.com:8443/api/v1" << "wss://user.example.com:8443" << "veldra" << false;
        QTest::newRow("system settings alone")
            << sources({}, {}, settings("https://corp.example.com", "wss://rt.corp.example.com", "corp"))
            << "system settings" << "https://corp.example.com/api/v1" << "wss://rt.corp.example.com" << "corp" << false;
        QTest::newRow("environment over both settings")
            << sources({work}, settings("https://user.example.com"), settings("https://corp.example.com"))
            << "VELDRA_SERVER" << "https://work.example.com/api/v1" << "wss://work.example.com" << "veldra" << false;
        // A source is taken as a whole: the system's realtime address does not pair with the user's server.
        QTest::newRow("user over system, nothing mixed")
            << sources({}, settings("https://user.example.com"), settings("https://corp.example.com", "wss://rt.corp.example.com", "corp"))
            << "user settings" << "https://user.example.com/api/v1" << "wss://user.example.com" << "veldra" << false;
        // Whether a source counts is decided by its server address. Without VELDRA_SERVER the
        // environment is passed over, and its realtime address is not attached to the user's
        // server.
        QTest::newRow("a realtime address alone names no server")
            << sources({"VELDRA_REALTIME_URL=wss://push.example.com"}, settings("https://user.example.com"))
            << "user settings" << "https://user.example.com/api/v1" << "wss://user.example.com" << "veldra" << false;
        // An empty value must behave like a missing one: the search goes on to the system settings
        // instead of refusing an empty address.
        QTest::newRow("an empty variable is not set")
            << sources({"VELDRA_SERVER="}, {}, settings("https://corp.example.com")) << "system settings"
            << "https://corp.example.com/api/v1" << "wss://corp.example.com" << "veldra" << false;
        // Scheme and host come out in lower case and 443, the default for https, disappears. Two
        // spellings of one server thus give one origin, which matters because the token item is
        // named after the origin.
        QTest::newRow("default port dropped from the origin")
            << sources({"VELDRA_SERVER=HTTPS://Work.Example.com:443"}) << "VELDRA_SERVER"
            << "https://work.example.com/api/v1" << "wss://work.example.com" << "veldra" << false;
        // The builtIn flag follows the resolved origin, not the source that named it. Deriving the
        // realtime address here would give port 8717, while the built-in pair listens on 8718, so
        // the pair has to be kept.
        QTest::newRow("the built-in origin, named, keeps its realtime pair")
            << sources({"VELDRA_SERVER=http://127.0.0.1:8717"}) << "VELDRA_SERVER" << "http://127.0.0.1:8717/api/v1"
            << "ws://127.0.0.1:8718" << "veldra" << true;
        // Plain http is accepted for a loopback host and maps to ws. Port 9000 differs from the
        // built-in 8717, so this is another origin and builtIn is false although the host is the
        // same.
        QTest::newRow("http on 127.0.0.1") << sources({"VELDRA_SERVER=http://127.0.0.1:9000"}) << "VELDRA_SERVER"
                                           << "http://127.0.0.1:9000/api/v1" << "ws://127.0.0.1:9000" << "veldra" << false;
        QTest::newRow("http on localhost") << sources({"VELDRA_SERVER=http://localhost:9000"}) << "VELDRA_SERVER"
                                           << "http://localhost:9000/api/v1" << "ws://localhost:9000" << "veldra" << false;
        // The IPv6 host must keep its brackets in both addresses, or the port could not be told
        // from the host.
        QTest::newRow("http on [::1]") << sources({"VELDRA_SERVER=http://[::1]:9000"}) << "VELDRA_SERVER"
                                       << "http://[::1]:9000/api/v1" << "ws://[::1]:9000" << "veldra" << false;
        QTest::newRow("ws realtime on a loopback host")
            << sources({work, "VELDRA_REALTIME_URL=ws://127.0.0.1:9001"}) << "VELDRA_SERVER"
            << "https://work.example.com/api/v1" << "ws://127.0.0.1:9001" << "veldra" << false;
    }
    // Checks usable() first, so a row that is refused by mistake fails with the refusal text and
    // not with a puzzling comparison against an empty address.
    void resolves()
    {
        QFETCH(ServiceConfigSources, given);
        QFETCH(QString, source);
        QFETCH(QString, base);
        QFETCH(QString, realtime);
        QFETCH(QString, key);
        QFETCH(bool, builtIn);
        const ServiceConfig config = resolveServiceConfig(given);
        QVERIFY2(config.usable(), qPrintable(config.refusal));
        QCOMPARE(config.source, source);
        QCOMPARE(config.apiBaseUrl.toString(), base);
        QCOMPARE(config.realtimeUrl.toString(), realtime);
        QCOMPARE(config.realtimeKey, key);
        QCOMPARE(config.builtIn, builtIn);
    }

    // The address column holds the offending value exactly as given. The reason column is just a
    // fragment looked for in the refusal text, so the messages can be reworded as long as these
    // words remain.
    void refuses_data()
    {
        QTest::addColumn<ServiceConfigSources>("given");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");

        auto env = [](const QString &server) { return sources({"VELDRA_SERVER=" + server}); };
        QTest::newRow("plain http elsewhere") << env("http://example.com") << "http://example.com" << "loopback";
        // The host has to match as a whole. A check for a leading "localhost" would let this
        // remote host through over plain http.
        QTest::newRow("a loopback look-alike") << env("http://localhost.example.com") << "http://localhost.example.com" << "loopback";
        QTest::newRow("ftp") << env("ftp://files.example.com") << "ftp://files.example.com" << "https://";
        QTest::newRow("spaces") << env("https://work example.com") << "https://work example.com" << "white space";
        // The value is not trimmed on the way in, and the trailing space must survive into
        // refusedAddress so the report shows what was really set.
        QTest::newRow("trailing space") << env("https://work.example.com ") << "https://work.example.com " << "white space";
        QTest::newRow("user info") << env("https://ann:pw@work.example.com") << "https://ann:pw@work.example.com" << "user name";
        QTest::newRow("no scheme") << env("work.example.com") << "work.example.com" << "not a valid address";
        // Even the path the resolver appends itself is refused: a source names an origin, and
        // /api/v1 is added afterwards.
        QTest::newRow("a path") << env("https://work.example.com/api/v1") << "https://work.example.com/api/v1" << "origin";
        QTest::newRow("a query") << env("https://work.example.com?x=1") << "https://work.example.com?x=1" << "query";
        // The server is fine here, yet the bad realtime address refuses the whole configuration,
        // and it is the realtime address that gets reported.
        QTest::newRow("insecure realtime")
            << sources({"VELDRA_SERVER=https://work.example.com", "VELDRA_REALTIME_URL=ws://push.example.com"})
            << "ws://push.example.com" << "loopback";
        QTest::newRow("https given as realtime")
            << sources({}, settings("https://work.example.com", "https://push.example.com")) << "https://push.example.com"
            << "wss://";
        // A refused key is reported through refusedAddress as well, so that field does not always
        // hold an address.
        QTest::newRow("a key with a slash")
            << sources({"VELDRA_SERVER=https://work.example.com", "VELDRA_REALTIME_KEY=a/b"}) << "a/b" << "letters";
        // The first source found decides; a refused one never falls back to the next.
        QTest::newRow("no fallback past a refused source")
            << sources({"VELDRA_SERVER=http://example.com"}, settings("https://user.example.com")) << "http://example.com"
            << "loopback";
        QTest::newRow("refused in the system settings")
            << sources({}, {}, settings("http://corp.example.com")) << "http://corp.example.com" << "loopback";
    }
    // Shows that a refusal leaves nothing half usable behind: besides the report, both addresses
    // are empty even when just one of them was bad.
    void refuses()
    {
        QFETCH(ServiceConfigSources, given);
        QFETCH(QString, address);
        QFETCH(QString, reason);
        const ServiceConfig config = resolveServiceConfig(given);
        QVERIFY(!config.usable());
        QCOMPARE(config.refusedAddress, address);
        QVERIFY2(config.refusal.contains(reason), qPrintable(config.refusal));
        // Nothing to send to, and no token item to read.
        QVERIFY(config.apiBaseUrl.isEmpty());
        QVERIFY(config.realtimeUrl.isEmpty());
        // An empty item name is what tells TokenStore to stay in memory; itemsAreKeptApart in
        // test_token_store.cpp covers that side.
        QCOMPARE(TokenStore::itemFor(config), QString());
    }

    // The item a token lives in: today's for the built-in address, one per origin otherwise.
    void tokenItemPerService()
    {
        QCOMPARE(TokenStore::itemFor(resolveServiceConfig(sources({}))), QStringLiteral("veldra.token"));
        // Naming the built-in address, trailing slash included, must lead to the same item as
        // naming nothing, otherwise a stored session would be lost by setting the variable.
        QCOMPARE(TokenStore::itemFor(resolveServiceConfig(sources({"VELDRA_SERVER=http://127.0.0.1:8717/"}))),
                 QStringLiteral("veldra.token"));
        QCOMPARE(TokenStore::itemFor(resolveServiceConfig(sources({"VELDRA_SERVER=https://work.example.com"}))),
                 QStringLiteral("veldra.token@https://work.example.com"));
        // The port is part of the origin: 9000 on the built-in host gets an item of its own, so it
        // is not offered the token for 8717.
        QCOMPARE(TokenStore::itemFor(resolveServiceConfig(sources({"VELDRA_SERVER=http://127.0.0.1:9000"}))),
                 QStringLiteral("veldra.token@http://127.0.0.1:9000"));
    }

    // The real sources: the environment, then the user's and the system's settings files, each
    // read on its own (the user's settings do not fall back to the system's).
    void readsEnvironmentAndBothSettings()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both paths have to be set before the first QSettings below is constructed, because
        // setPath does not affect objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system"));
#ifdef Q_OS_WIN
        // The registry has no other place to point at: the keys are set aside and put back.
        struct Kept {
            QSettings::Scope scope;
            QVariantMap values;
        };
        std::vector<Kept> kept;
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings s(QSettings::NativeFormat, scope, "Orvanta", "Veldra");
            // With fallbacks on, childKeys() in the user scope would also list system values, and
            // the restore would then write them into the user's own keys.
            s.setFallbacksEnabled(false);
            s.beginGroup("server");
            Kept k{scope, {}};
            for (const QString &key : s.childKeys())
                k.values.insert(key, s.value(key));
            // Inside a group, an empty key removes the whole group. Without beginGroup above, the
            // same call would clear the application's other settings too.
            s.remove("");
            kept.push_back(std::move(k));
        }
        // QVERIFY and QCOMPARE return from the function when they fail, so the values are put back
        // by a guard and not by code at the end. It is declared after kept and therefore runs
        // while kept still exists.
        const auto restore = qScopeGuard([&kept] {
            for (const Kept &k : kept) {
                QSettings s(QSettings::NativeFormat, k.scope, "Orvanta", "Veldra");
                s.setFallbacksEnabled(false);
                s.beginGroup("server");
                // Clears what the test wrote before putting values back, so a key that did not
                // exist beforehand does not stay behind.
                s.remove("");
                for (auto it = k.values.cbegin(); it != k.values.cend(); ++it)
                    s.setValue(it.key(), it.value());
            }
        });
#endif
        // Variables inherited from the calling shell would win over the settings written below.
        qunsetenv("VELDRA_SERVER");
        qunsetenv("VELDRA_REALTIME_URL");
        qunsetenv("VELDRA_REALTIME_KEY");
        {
            // The braces matter: the QSettings destructor writes pending changes out, so the
            // values are stored before the sources are read.
            QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Orvanta", "Veldra");
            system.setValue("server/url", "https://corp.example.com");
            system.setValue("server/realtime_key", "corp");
        }
        ServiceConfigSources read = readServiceConfigSources();
        QVERIFY(read.environment.isEmpty());
        QVERIFY(read.userSettings.isEmpty());
        QCOMPARE(resolveServiceConfig(read).apiBaseUrl, QUrl("https://corp.example.com/api/v1"));
        QCOMPARE(resolveServiceConfig(read).realtimeKey, QStringLiteral("corp"));

        {
            QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Orvanta", "Veldra");
            user.setValue("server/url", "https://user.example.com");
            user.setValue("server/realtime_url", "wss://push.user.example.com");
        }
        read = readServiceConfigSources();
        // The count is two, the address and the realtime address. The system's realtime_key is
        // still stored, and a read with fallbacks would make it three.
        QCOMPARE(read.userSettings.size(), 2);
        QCOMPARE(resolveServiceConfig(read).source, QStringLiteral("user settings"));
        QCOMPARE(resolveServiceConfig(read).realtimeUrl, QUrl("wss://push.user.example.com"));

        qputenv("VELDRA_SERVER", "https://work.example.com");
        qputenv("VELDRA_REALTIME_KEY", "work");
        read = readServiceConfigSources();
        // Unset right after the read and before the comparisons, since a failing one returns at
        // once and would leave the variables set for later tests and their child process.
        qunsetenv("VELDRA_SERVER");
        qunsetenv("VELDRA_REALTIME_KEY");
        const ServiceConfig config = resolveServiceConfig(read);
        QCOMPARE(config.apiBaseUrl, QUrl("https://work.example.com/api/v1"));
        // The user settings still name a push address at this point. The environment wins as a
        // whole, so the realtime address is derived from its server instead.
        QCOMPARE(config.realtimeUrl, QUrl("wss://work.example.com"));
        QCOMPARE(config.realtimeKey, QStringLiteral("work"));
    }

    // The run's configuration, as a started app reads it: a refusal is logged with its reason.
    void runConfigurationAndItsLog_data()
    {
        // The out and log columns are the child's complete standard output and standard error
        // after trimming, so an extra line on either stream fails the row.
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("log");
        QTest::newRow("usable") << "https://work.example.com" << 0 << "https://work.example.com/api/v1" << "";
        QTest::newRow("refused") << "http://example.com" << 3 << ""
                                 << "The workspace address from VELDRA_SERVER cannot be used (plain http:// is "
                                    "allowed only for a loopback host): http://example.com";
    }
    // Uses a child process so that the configuration is read under an environment chosen per row,
    // and so that exit code and both streams can be compared.
    void runConfigurationAndItsLog()
    {
        QFETCH(QString, server);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, log);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_SERVER", server);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--print-config"});
        // Waits up to 30 seconds and also fails if the child never started; the exit code and
        // output are read only after this.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), out);
        QCOMPARE(QString::fromUtf8(child.readAllStandardError()).trimmed(), log);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before qExec, which would take the argument for one of its own. The application
    // object is created first in both roles.
    if (argc > 1 && std::strcmp(argv[1], "--print-config") == 0) {
        const ServiceConfig &config = serviceConfig();
        // Nothing is printed here: the refusal text the test expects on standard error has to come
        // from the configuration code itself. Exit code 3 must match the refused row.
        if (!config.usable())
            return 3;
        std::cout << config.apiBaseUrl.toString().toStdString() << std::endl;
        return 0;
    }
    ServiceConfigTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_service_config.moc"
