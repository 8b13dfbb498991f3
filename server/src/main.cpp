// veldra-devserver: the reference workspace service, for demos and end-to-end tests.

#include "auth_service.h"
#include "chat_service.h"
#include "dashboard_service.h"
#include "database.h"
#include "directory_service.h"
#include "faults.h"
#include "file_service.h"
#include "http_server.h"
#include "notification_service.h"
#include "passwords.h"
#include "realtime_server.h"
#include "records.h"
#include "router.h"
#include "seed.h"
#include "task_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace veldra::devserver;

namespace {

// Index 0 is the end the event loop reads, index 1 the end the signal handler writes. A handler
// gets no context argument, so the pair has to live at file scope. Both stay -1 until
// installSignalHandlers has made the pair.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls such as quit() are not allowed, so it only passes one
// byte to the event loop through write(), which is async-signal-safe.
void onSignal(int)
{
    const char byte = 1;
    // A handler has no way to report a failed write, so the result is dropped on purpose.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the store is closed cleanly.
void installSignalHandlers(QCoreApplication &app)
{
    // Returning here leaves the default signal actions in place, so Ctrl+C still ends the process,
    // only without leaving the event loop first.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // The application object is the parent and so deletes the notifier.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // This part runs on the event loop as ordinary code. The byte has to be read, because the
    // notifier keeps firing as long as the socket has data. quit() then makes exec() in main
    // return.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    // The handlers go in last, once the pair and the notifier exist, so a signal can't reach
    // onSignal with nothing to write to. SA_RESTART lets interrupted system calls resume where the
    // platform supports it, instead of failing with EINTR.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

// Checks every option before the store is opened, then builds store, services and servers, and
// runs the loop. The exit code is 1 for a bad option or an exception, 2 when a port can't be
// opened, and otherwise what the event loop returned.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veldra-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference Orvanta workspace service for Veldra demos and tests."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one."), QStringLiteral("N"), QStringLiteral("8717"));
    const QCommandLineOption dbOption(QStringLiteral("db"), QStringLiteral("SQLite file; default: a fresh in-memory store."), QStringLiteral("PATH"), QStringLiteral(":memory:"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Data for an empty store: demo, empty, fixture or large."), QStringLiteral("KIND"), QStringLiteral("demo"));
    const QCommandLineOption passwordOption(QStringLiteral("demo-password"), QStringLiteral("Password of the seeded accounts."), QStringLiteral("TEXT"), QStringLiteral("veldra-demo"));
    const QCommandLineOption faultsOption(QStringLiteral("faults"), QStringLiteral("Enable the test-only POST /__faults endpoint."));
    const QCommandLineOption iterationsOption(QStringLiteral("pbkdf2-iterations"),
        QStringLiteral("PBKDF2-SHA256 iterations for new password hashes (tests lower it)."), QStringLiteral("N"),
        QString::number(passwords::kRecommendedIterations));
    const QCommandLineOption timeoutOption(QStringLiteral("request-timeout-ms"),
        QStringLiteral("Close a connection that has not sent a complete request within this time."), QStringLiteral("MS"),
        QStringLiteral("10000"));
    parser.addOptions({portOption, dbOption, seedOption, passwordOption, faultsOption, iterationsOption, timeoutOption});
    const QCommandLineOption realtimePortOption(QStringLiteral("realtime-port"),
        QStringLiteral("Also serve the realtime (Pusher protocol) endpoint on this port of 127.0.0.1; 0 picks a free one. "
                       "Its signing secret is $VELDRA_REALTIME_SECRET, or a fresh random one."),
        QStringLiteral("N"));
    // The default comes from a default-constructed RealtimeSettings, as does the connection cap
    // below, so the help text and the struct can't drift apart.
    const QCommandLineOption realtimeKeyOption(QStringLiteral("realtime-key"), QStringLiteral("Application key of the realtime endpoint."),
        QStringLiteral("KEY"), RealtimeSettings{}.appKey);
    const QCommandLineOption realtimeCapOption(QStringLiteral("realtime-max-connections"),
        QStringLiteral("Connections the realtime endpoint holds at once; further ones are turned away."), QStringLiteral("N"),
        QString::number(RealtimeSettings{}.maxConnections));
    parser.addOptions({realtimePortOption, realtimeKeyOption, realtimeCapOption});
    // Ends the process itself on --help or an unknown option, so nothing below runs in those
    // cases.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Text, negative numbers and 65536 are turned away; 0 passes and asks for a free port. The
    // later cast to quint16 relies on this range.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "veldra-devserver: invalid --port %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    const QString seed = parser.value(seedOption);
    // Checked even when the store already holds data and the value ends up unused. The seeding
    // branch below relies on it: its final else stands for "empty" alone.
    if (seed != QLatin1String("demo") && seed != QLatin1String("empty") && seed != QLatin1String("fixture") && seed != QLatin1String("large")) {
        std::fprintf(stderr, "veldra-devserver: --seed must be demo, empty, fixture or large\n");
        return 1;
    }
    const QString password = parser.value(passwordOption);
    if (password.size() < 8) {
        std::fprintf(stderr, "veldra-devserver: --demo-password must have at least 8 characters\n");
        return 1;
    }
    bool iterationsOk = false;
    const int iterations = parser.value(iterationsOption).toInt(&iterationsOk);
    if (!iterationsOk || iterations < passwords::kMinIterations || iterations > passwords::kMaxIterations) {
        std::fprintf(stderr, "veldra-devserver: --pbkdf2-iterations must be between %d and %d\n", passwords::kMinIterations,
                     passwords::kMaxIterations);
        return 1;
    }
    // Set before the seeder and the services are created, so the chosen count is in force before
    // either can hash a password.
    passwords::setDefaultIterations(iterations);
    HttpServer::Limits limits;
    bool timeoutOk = false;
    limits.requestTimeoutMs = parser.value(timeoutOption).toInt(&timeoutOk);
    if (!timeoutOk || limits.requestTimeoutMs < 100) {
        std::fprintf(stderr, "veldra-devserver: --request-timeout-ms must be at least 100\n");
        return 1;
    }
    bool realtimePortOk = true;
    // Without the option this gives 0 with the flag still true. As 0 is also a valid request for a
    // free port, the code further down asks isSet(), not this number, whether to start the
    // endpoint.
    const uint realtimePort = parser.isSet(realtimePortOption) ? parser.value(realtimePortOption).toUInt(&realtimePortOk) : 0;
    if (!realtimePortOk || realtimePort > 65535) {
        std::fprintf(stderr, "veldra-devserver: invalid --realtime-port %s\n", qPrintable(parser.value(realtimePortOption)));
        return 1;
    }
    RealtimeSettings realtimeSettings;
    realtimeSettings.appKey = parser.value(realtimeKeyOption);
    bool capOk = false;
    realtimeSettings.maxConnections = parser.value(realtimeCapOption).toInt(&capOk);
    if (!capOk || realtimeSettings.maxConnections < 1) {
        std::fprintf(stderr, "veldra-devserver: --realtime-max-connections must be at least 1\n");
        return 1;
    }
    // An unset variable and an empty one read the same here, and both lead to the random secret.
    realtimeSettings.secret = qEnvironmentVariable("VELDRA_REALTIME_SECRET").toUtf8();
    if (realtimeSettings.secret.isEmpty()) {
        // Only this process signs and checks, so a per-run secret serves when none is set.
        realtimeSettings.secret.resize(32);
        // Eight 32-bit words fill exactly the 32 bytes reserved above; change both numbers
        // together, or the fill runs past the buffer or leaves part of it without random data.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(realtimeSettings.secret.data()), 8);
    }
    // The variable must be exactly "1"; other values, "true" included, leave the faults off unless
    // the option is given.
    const bool faultsOn = parser.isSet(faultsOption) || qEnvironmentVariable("VELDRA_DEVSERVER_FAULTS") == QLatin1String("1");

    // Objects in this block are destroyed in reverse order of declaration, so the store, declared
    // first, outlives the services and servers that refer to it. Keep that order when adding one.
    try {
        Database db(parser.value(dbOption));
        // A store that already has data is left as it is, so --seed and --demo-password have no
        // effect on a reused file.
        if (!db.hasData()) {
            Seeder seeder(db, password);
            if (seed == QLatin1String("demo"))
                seeder.demo();
            else if (seed == QLatin1String("fixture"))
                seeder.fixture();
            else if (seed == QLatin1String("large"))
                seeder.large();
            else
                seeder.empty();
        }

        Records records(db);
        Router router;
        AuthService auth(db, records);
        TaskService tasks(db, records);
        ChatService chat(db, records);
        NotificationService notifications(db, records);
        DirectoryService directory(db, records);
        DashboardService dashboard(db);
        FileService files(db);
        auth.registerRoutes(router);
        tasks.registerRoutes(router);
        chat.registerRoutes(router);
        notifications.registerRoutes(router);
        directory.registerRoutes(router);
        dashboard.registerRoutes(router);
        files.registerRoutes(router);
        // Stays null without --realtime-port, and the listening step below tests it for that. Its
        // routes are added here, before the HTTP server starts to listen.
        std::unique_ptr<RealtimeServer> realtime;
        if (parser.isSet(realtimePortOption)) {
            realtime = std::make_unique<RealtimeServer>(db, records, realtimeSettings);
            realtime->registerRoutes(router, faultsOn);
        }

        Faults faults(faultsOn);
        // The callback holds auth by reference, which works because auth is declared earlier and
        // so is destroyed after the server.
        HttpServer server(router, db, [&auth](const Request &r) { return auth.authenticate(r); }, faults, limits);
        // Each call makes a scope object tied to the request's origin, which is empty when the
        // Host header didn't name this service.
        server.setRequestScope([&records](const Request &r) { return std::make_shared<Records::ReachedAt>(records, r.origin); });
        QString error;
        if (!server.listenLoopback(quint16(port), &error)) {
            std::fprintf(stderr, "veldra-devserver: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(error));
            return 2;
        }
        // Asks the server for its port, since with --port 0 the real number is known only after
        // listening has succeeded.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        records.setPublicBase(base);
        std::printf("listening on %s\n", qPrintable(base));
        if (realtime) {
            if (!realtime->listenLoopback(quint16(realtimePort), &error)) {
                std::fprintf(stderr, "veldra-devserver: cannot listen on 127.0.0.1:%u: %s\n", realtimePort, qPrintable(error));
                return 2;
            }
            std::printf("realtime on ws://127.0.0.1:%u/app/%s\n", unsigned(realtime->port()), qPrintable(realtimeSettings.appKey));
        }
        // Output to a pipe or file is normally block-buffered, and exec() doesn't return until
        // shutdown, so without the flush a program waiting for the address lines would not see
        // them.
        std::fflush(stdout);
        installSignalHandlers(app);
        // Blocks until quit(). The return below then leaves the block, which runs the destructors
        // and closes the store.
        const int code = app.exec();
        std::fprintf(stderr, "veldra-devserver: stopped\n");
        return code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "veldra-devserver: %s\n", e.what());
        return 1;
    }
}
