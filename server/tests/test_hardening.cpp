// The service under hostile or heavy use: what a sign-in costs and its throttling, connection time
// limits, request framing, search text and password hashing, against the real binary.

#include "passwords.h"
#include "server_harness.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <utility>

using namespace veldra::devserver::testing;
namespace passwords = veldra::devserver::passwords;

namespace {

QString email(const QString &login) { return login + QStringLiteral("@orvanta.example"); }

// Extra options go after the common ones. The port is given as 0, so tests take the real one from
// server.port() or server.base().
QStringList fixtureArgs(const QStringList &extra = {})
{
    return QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("fixture"),
                       QStringLiteral("--demo-password"), kPassword} + extra;
}

// The default password is the one handed to the service through --demo-password, so a call with
// only an address is a sign-in with the right password for a fixture account. Pass a second
// argument to make a wrong guess.
QJsonObject credentials(const QString &address, const QString &password = kPassword)
{
    return {{QStringLiteral("email"), address}, {QStringLiteral("password"), password}};
}

// A raw connection, for what QNetworkAccessManager would never send.
class Raw {
public:
    // Blocks for up to five seconds and returns false on refusal or timeout. The kernel completes
    // the handshake for a listening socket, so this can succeed even while the service process is
    // stopped.
    bool open(int port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return m_socket.waitForConnected(5000);
    }
    // The flush hands the bytes to the kernel at once where it can, without waiting for an event
    // loop to run. Partial requests can therefore be sent exactly as far as a test wants.
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Everything the service sends until it closes the connection (or the wait ends).
    QByteArray untilClosed(int waitMs = 10000)
    {
        (void)QTest::qWaitFor([&] {
            // qWaitFor runs the event loop between polls, and that is what lets the socket receive
            // data and notice the peer closing. Its result is dropped because callers ask closed()
            // afterwards.
            m_received += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, waitMs);
        // A last read picks up bytes that arrived after the final poll. The buffer is never
        // cleared, so the result holds everything since the connection opened, including what
        // untilAnswer already returned.
        return m_received += m_socket.readAll();
    }
    // Stops at the blank line that ends the response headers, so the body may still be incomplete.
    // That is enough for checking a status line. On timeout it returns whatever has come in,
    // possibly nothing, and a second call after an answer returns at once with the same bytes.
    QByteArray untilAnswer(int waitMs = 10000)
    {
        (void)QTest::qWaitFor([&] {
            m_received += m_socket.readAll();
            return m_received.contains("\r\n\r\n") || m_socket.state() == QAbstractSocket::UnconnectedState;
        }, waitMs);
        return m_received;
    }
    // A socket that was never opened is also unconnected, so this means something only after
    // open() has succeeded. The state changes as events are processed, not by itself.
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// The extra headers land just before the blank line, so each must carry its own line ending. The
// length is counted from the body's bytes, which leaves a request with no extras correctly framed.
QByteArray loginRequest(const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

QSqlDatabase openStore(const QString &path)
{
    // The named connection is registered once and then reused. Passing false fetches it without
    // opening it, because the path has to be set first.
    QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("store")) ? QSqlDatabase::database(QStringLiteral("store"), false)
                                                                      : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("store"));
    db.setDatabaseName(path);
    // A failed open is not reported here; the query then fails too and storedHash returns an empty
    // string.
    db.open();
    return db;
}

// Gives an empty string when the account is missing or the query fails, which then fails the
// callers' prefix checks.
QString storedHash(const QString &path, const QString &address)
{
    QString out;
    {
        QSqlDatabase db = openStore(path);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"));
        q.addBindValue(address);
        if (q.exec() && q.next())
            out = q.value(0).toString();
        // Closing on every read matters because callers go on to delete the file or start another
        // service on the same path.
        db.close();
    }
    return out;
}

} // namespace

class HardeningTest : public QObject {
    Q_OBJECT

private slots:
    // An unknown address costs what an account costs: one password check, at the count the
    // accounts' hashes are brought to (passwordsUseTheRecommendedCountAndAreRehashed). Counted
    // rather than timed, so that a busy machine can neither fail it nor hide a shortcut.
    void unknownAddressCostsWhatAKnownOneDoes()
    {
        // The count is the second field between dollar signs: "pbkdf2_sha256$600000$..." yields
        // "600000".
        const QString iterations = QString::number(passwords::defaultIterations());
        QCOMPARE(passwords::dummyHash().section(QLatin1Char('$'), 1, 1), iterations);
        QVERIFY(!passwords::needsRehash(passwords::dummyHash()));

        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--faults")}), &error), qPrintable(error));
        Client http(server.base());
        // Returns -1 when the endpoint does not answer 200 or the field is absent, so a missing
        // counter cannot pass for a count of zero.
        const auto checksRun = [&] {
            const Reply r = http.get(QStringLiteral("/__faults"));
            return r.status == 200 ? r.json().value(QStringLiteral("password_checks")).toInteger(-1) : -1;
        };
        qint64 checks = checksRun();
        QVERIFY2(checks >= 0, "the faults switch reports no password_checks");
        const auto costsOneCheck = [&](const QString &address, int status) {
            if (http.post(QStringLiteral("/api/v1/auth/login"), credentials(address)).status != status)
                return false;
            const qint64 now = checksRun();
            // The exchange stores the new reading and yields the old one, so each call measures
            // from the call before it. With 3 checks before and 4 after, 3 + 1 == 4 holds; no
            // check (3) or two (5) fails. Nothing else may sign in between calls.
            return std::exchange(checks, now) + 1 == now;
        };
        QVERIFY(costsOneCheck(email(QStringLiteral("sam")), 200));
        QVERIFY(costsOneCheck(email(QStringLiteral("ghost")), 422));
        // A second unknown address, outside the accounts' own domain, so a shortcut based on the
        // domain would show up as a missing check.
        QVERIFY(costsOneCheck(QStringLiteral("nobody@elsewhere.example"), 422));
    }

    void incompleteRequestsAreClosed()
    {
        ServerProcess server;
        QString error;
        // A limit of 1.5 seconds is far below the eight seconds each connection is later given to
        // close.
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--request-timeout-ms"), QStringLiteral("1500")}), &error), qPrintable(error));

        // Each connection stalls at a different stage: before the first byte, inside the headers,
        // inside the body, and after a complete exchange.
        Raw silent, slowHeaders, shortBody, idle;
        QVERIFY(silent.open(server.port()) && slowHeaders.open(server.port()) && shortBody.open(server.port()) && idle.open(server.port()));
        // Promises 400 bytes of body and delivers nine.
        shortBody.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"email\":");
        // A header trickled in a byte at a time: each byte arrives well within the limit.
        const QByteArray head = "GET /api/v1/me HTTP/1.1\r\nHost: a\r\nX-Padding: " + QByteArray(200, 'x') + "\r\n\r\n";
        qsizetype sent = 0;
        QTimer drip;
        // The timer fires only while an event loop runs, which the waits below provide. At one
        // byte per 100 ms the head of about 250 bytes would need some 25 seconds, so a limit that
        // restarted on each byte would let it carry on.
        QObject::connect(&drip, &QTimer::timeout, &drip, [&] {
            if (sent < head.size() && !slowHeaders.closed())
                slowHeaders.write(head.mid(sent++, 1));
        });
        drip.start(100);
        // A complete request is answered, and the kept-alive connection then idles out too.
        idle.write("GET /api/v1/me HTTP/1.1\r\nHost: a\r\n\r\n");
        // The request has no token, hence 401; what matters is that it was complete and got an
        // answer before the connection went idle.
        QVERIFY(idle.untilAnswer().startsWith("HTTP/1.1 401"));

        // The waits run one after another, but events for all the sockets are handled during each,
        // so the connections time out side by side and the drip keeps going.
        for (Raw *raw : {&silent, &slowHeaders, &shortBody, &idle})
            raw->untilClosed(8000);
        QVERIFY(silent.closed());
        // Bytes left unsent prove the connection was cut in the middle of the headers, and not
        // after a finished request. The message shows how many had gone out.
        QVERIFY2(slowHeaders.closed() && sent < head.size(), qPrintable(QString::number(sent)));
        QVERIFY(shortBody.closed());
        QVERIFY(idle.closed());
        QCOMPARE(Client(server.base()).get(QStringLiteral("/api/v1/me")).status, 401); // still serving
    }

    void burstOfSignInsIsQueuedNotRefused()
    {
        ServerProcess server;
        QString error;
        // A low count keeps two hundred password checks cheap, so the test is about queueing and
        // not hashing.
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}), &error), qPrintable(error));
        // While the service is stopped nothing is accepted: every connection must fit the queue.
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGSTOP), 0);
        // Held by pointer because Raw contains a QTcpSocket, which can be neither copied nor moved
        // when the vector grows.
        std::vector<std::unique_ptr<Raw>> burst;
        for (int i = 0; i < 200; ++i) {
            burst.push_back(std::make_unique<Raw>());
            // Connects directly instead of through open(), which would wait for each connection in
            // turn; this way all the attempts are in flight together.
            burst.back()->socket().connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        }
        const auto connected = [&] {
            return std::count_if(burst.begin(), burst.end(), [](const auto &r) { return r->socket().state() == QAbstractSocket::ConnectedState; });
        };
        (void)QTest::qWaitFor([&] { return connected() == 200; }, 3000);
        // The count is taken while the service is stopped but checked only after it resumes. A
        // failing QCOMPARE returns from the test at once and would otherwise leave the process
        // suspended.
        const auto queued = connected();
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGCONT), 0);
        QCOMPARE(queued, 200);

        const QByteArray request = loginRequest(QJsonDocument(credentials(email(QStringLiteral("sam")))).toJson(QJsonDocument::Compact));
        for (auto &raw : burst)
            raw->write(request);
        int ok = 0;
        // Each answer adds 1 if it is a 200 and 0 otherwise. Answers for later sockets are
        // buffered while an earlier one is awaited.
        for (auto &raw : burst)
            ok += raw->untilAnswer(30000).startsWith("HTTP/1.1 200");
        QCOMPARE(ok, 200);
    }

    void hashingLeavesTheServiceResponsive()
    {
        // Costly enough that a sign-in hashed on the event thread would hold up the next request.
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("3000000")}), &error), qPrintable(error));
        Client http(server.base());
        QNetworkRequest login(QUrl(http.url(QStringLiteral("/api/v1/auth/login"))));
        login.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Holds the replies in the order they finish, which is the whole measurement: no timing
        // threshold is involved.
        QList<QNetworkReply *> order;
        const auto track = [&](QNetworkReply *reply) {
            connect(reply, &QNetworkReply::finished, this, [&order, reply] { order << reply; });
            return reply;
        };
        // An unknown address is enough to occupy the hashing, since it costs a full password check
        // as well.
        QNetworkReply *slow = track(http.manager().post(login, QJsonDocument(credentials(QStringLiteral("ghost@orvanta.example"))).toJson()));
        QTest::qWait(50); // the sign-in is under way
        // The path's own status is not examined, only that its answer comes first. The network
        // manager opens a second connection for it, so it does not wait behind the sign-in.
        QNetworkReply *quick = track(http.manager().get(QNetworkRequest(QUrl(http.url(QStringLiteral("/api/v1/nothing"))))));
        QVERIFY(QTest::qWaitFor([&] { return order.size() == 2; }, 30000));
        QCOMPARE(order.first(), quick);
        QCOMPARE(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 422);
        slow->deleteLater();
        quick->deleteLater();
    }

    void failedSignInsAreThrottled()
    {
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}), &error), qPrintable(error));
        Client http(server.base());
        const QString path = QStringLiteral("/api/v1/auth/login");
        const auto refused = [](const Reply &r) {
            return r.status == 429 && !r.json().value(QStringLiteral("message")).toString().isEmpty();
        };

        // Per account: after five failures even the right password waits.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(http.post(path, credentials(email(QStringLiteral("sam")), QStringLiteral("guess-%1").arg(i))).status, 422);
        // Posted by hand because the test needs the Retry-After header, which it reads from the
        // network reply before passing that to awaitReply.
        QNetworkRequest raw(QUrl(http.url(path)));
        raw.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // The password is right and only the letter case of the address differs, so a refusal
        // shows that changing the case does not give an account a fresh allowance.
        QNetworkReply *reply = http.manager().post(raw, QJsonDocument(credentials(email(QStringLiteral("SAM")))).toJson());
        const QByteArray retryAfter = [&] {
            (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
            return reply->rawHeader("Retry-After");
        }();
        const Reply throttled = awaitReply(reply);
        QVERIFY2(refused(throttled), throttled.body.constData());
        bool numeric = false;
        // The conversion clears the flag for an empty or non-integer value, so a missing header or
        // one in date form fails the check below.
        const int seconds = retryAfter.toInt(&numeric);
        QVERIFY2(numeric && seconds >= 1 && seconds <= 60, retryAfter.constData());
        // Another account from the same address is not affected yet.
        QCOMPARE(http.post(path, credentials(email(QStringLiteral("tia")))).status, 200);

        // Per address: many accounts guessed from one place.
        int failures = 0;
        // Every guess names a new account, so the limit of five per account cannot be what stops
        // it. Each pass either breaks on 429 or adds a failure, so without any throttling the loop
        // ends at 30 and the range check fails.
        for (int i = 0; i < 40 && failures < 30; ++i) {
            const Reply r = http.post(path, credentials(email(QStringLiteral("ghost%1")).arg(i), QStringLiteral("guess")));
            if (r.status == 429)
                break;
            QCOMPARE(r.status, 422);
            ++failures;
        }
        QVERIFY2(failures >= 5 && failures < 30, qPrintable(QString::number(failures)));
        // This account has had no failed attempt and the password is right, so the refusal can
        // only come from the limit on the client's address.
        QVERIFY(refused(http.post(path, credentials(email(QStringLiteral("mona"))))));
    }

    void burstOfGuessesHashesOnlyWhatTheLimitAdmits()
    {
        // The recommended count, so the whole burst is read while the first hashes still run.
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--faults")}), &error), qPrintable(error));
        Client http(server.base());
        const auto checksRun = [&] {
            const Reply r = http.get(QStringLiteral("/__faults"));
            return r.status == 200 ? r.json().value(QStringLiteral("password_checks")).toInteger(-1) : -1;
        };
        // The counter is compared as a difference, so any checks run before the burst do not
        // matter.
        const qint64 before = checksRun();
        QVERIFY2(before >= 0, "the faults switch reports no password_checks");

        // All of it queued while the service is stopped, so it arrives as one burst.
        constexpr int kBurst = 8; // the account's limit is 5
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGSTOP), 0);
        std::vector<std::unique_ptr<Raw>> burst;
        const QByteArray guess = loginRequest(QJsonDocument(credentials(email(QStringLiteral("sam")), QStringLiteral("guess"))).toJson(QJsonDocument::Compact));
        bool opened = true;
        for (int i = 0; i < kBurst; ++i) {
            burst.push_back(std::make_unique<Raw>());
            // open() stands on the left so that it is still called after an earlier failure; the
            // other way round, one failure would skip the remaining connections.
            opened = burst.back()->open(server.port()) && opened;
            burst.back()->write(guess);
        }
        // Resume before checking the result: a failed QVERIFY leaves the test immediately, and the
        // service would stay stopped.
        QCOMPARE(::kill(pid_t(server.process().processId()), SIGCONT), 0);
        QVERIFY(opened);

        QMap<int, int> statuses;
        // "HTTP/1.1 " is nine characters, so the three from index 9 are the status: "HTTP/1.1 422"
        // gives 422. A connection with no answer counts under 0, leaving the totals below short.
        for (auto &raw : burst)
            ++statuses[raw->untilAnswer(60000).mid(9, 3).toInt()];
        // Every admitted guess gets its real answer; the rest wait and are then refused unhashed.
        QCOMPARE(statuses.value(422), 5);
        QCOMPARE(statuses.value(429), kBurst - 5);
        // Eight guesses, five checks: the three refusals were decided without hashing. Comparing
        // statuses alone would not show that.
        QCOMPARE(checksRun() - before, 5);
    }

    void controlCharactersInSearch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("total");
        // Paths are written already percent-encoded: %00 is NUL, %09 tab, %7F DEL and %25 a
        // percent sign. The -1 fills the total column for rows that expect a 422, where it is not
        // read.
        QTest::newRow("NUL in a task search") << "/api/v1/tasks?search=%00" << 422 << -1;
        QTest::newRow("NUL after text") << "/api/v1/tasks?search=release%00" << 422 << -1;
        QTest::newRow("NUL in a user search") << "/api/v1/users?search=%00" << 422 << -1;
        QTest::newRow("tab") << "/api/v1/users?search=%09" << 422 << -1;
        QTest::newRow("DEL") << "/api/v1/tasks?search=%7F" << 422 << -1;
        QTest::newRow("plain text still searches") << "/api/v1/tasks?search=release" << 200 << 1;
        // As a wildcard, a lone percent sign would match every task. A total of 0 shows it was
        // searched for as ordinary text.
        QTest::newRow("LIKE wildcard is literal") << "/api/v1/tasks?search=%25" << 200 << 0;
    }

    void controlCharactersInSearch()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, total);
        // Each data row starts its own service, so the low hash count mainly keeps seeding and the
        // sign-in quick.
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}), &error), qPrintable(error));
        Client http(server.base());
        const Reply r = http.get(path, http.login(email(QStringLiteral("admin"))));
        QCOMPARE(r.status, status);
        if (status == 422)
            QCOMPARE(r.errorsFor(QStringLiteral("search")).size(), 1);
        else
            QCOMPARE(r.json().value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt(), total);
    }

    void passwordsUseTheRecommendedCountAndAreRehashed()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("store.sqlite"));
        QString error;
        {
            // The inner scope destroys the ServerProcess before the store is read from here. The
            // later blocks follow the same pattern.
            ServerProcess seeded;
            QVERIFY2(seeded.start(fixtureArgs({QStringLiteral("--db"), store}), &error), qPrintable(error));
        }
        // The count is spelled out and not taken from passwords::defaultIterations(), so changing
        // that default makes this check fail until it is changed here as well.
        QVERIFY2(storedHash(store, email(QStringLiteral("sam"))).startsWith(QLatin1String("pbkdf2_sha256$600000$")),
                 qPrintable(storedHash(store, email(QStringLiteral("sam")))));

        // A store hashed with a weaker count is upgraded at each account's next sign-in.
        QFile::remove(store);
        {
            ServerProcess weak;
            QVERIFY2(weak.start(fixtureArgs({QStringLiteral("--db"), store, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}), &error), qPrintable(error));
        }
        const QString before = storedHash(store, email(QStringLiteral("sam")));
        QVERIFY(before.startsWith(QLatin1String("pbkdf2_sha256$1000$")));
        {
            ServerProcess stronger;
            QVERIFY2(stronger.start(fixtureArgs({QStringLiteral("--db"), store, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("2000")}), &error), qPrintable(error));
            Client http(stronger.base());
            // The wrong password must come first: once the right one has been accepted the stored
            // hash changes, and the comparison with the earlier value would prove nothing.
            QCOMPARE(http.post(QStringLiteral("/api/v1/auth/login"), credentials(email(QStringLiteral("sam")), QStringLiteral("wrong-password"))).status, 422);
            QCOMPARE(storedHash(store, email(QStringLiteral("sam"))), before); // only a right password rehashes
            QVERIFY(!http.login(email(QStringLiteral("sam"))).isEmpty());
        }
        QVERIFY(storedHash(store, email(QStringLiteral("sam"))).startsWith(QLatin1String("pbkdf2_sha256$2000$")));
        // This account did not sign in, so it keeps its old count. Upgrading needs the plain
        // password, which is available only during a sign-in.
        QVERIFY(storedHash(store, email(QStringLiteral("tia"))).startsWith(QLatin1String("pbkdf2_sha256$1000$")));
        {
            ServerProcess again;
            // Signs in once more at the same count, which proves that the rewritten hash still
            // matches the password.
            QVERIFY2(again.start(fixtureArgs({QStringLiteral("--db"), store, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("2000")}), &error), qPrintable(error));
            QVERIFY(!Client(again.base()).login(email(QStringLiteral("sam"))).isEmpty());
        }
    }

    void twoContentLengthsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QByteArray>("status");
        // Must be built exactly as in the test itself, or the repeated length would no longer
        // equal the first one.
        const QByteArray body = QJsonDocument(credentials(email(QStringLiteral("sam")))).toJson(QJsonDocument::Compact);
        // The control row: the same request without an extra header succeeds, so the refusals in
        // the other rows come from the second length.
        QTest::newRow("one length") << QByteArray() << QByteArray("HTTP/1.1 200");
        QTest::newRow("the same length twice") << "Content-Length: " + QByteArray::number(body.size()) + "\r\n" << QByteArray("HTTP/1.1 400");
        QTest::newRow("two lengths that differ") << QByteArray("Content-Length: 5\r\n") << QByteArray("HTTP/1.1 400");
    }

    void twoContentLengthsAreRefused()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QByteArray, status);
        ServerProcess server;
        QString error;
        QVERIFY2(server.start(fixtureArgs({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}), &error), qPrintable(error));
        Raw raw;
        QVERIFY(raw.open(server.port()));
        raw.write(loginRequest(QJsonDocument(credentials(email(QStringLiteral("sam")))).toJson(QJsonDocument::Compact), extra));
        const QByteArray answer = raw.untilAnswer();
        QVERIFY2(answer.startsWith(status), answer.constData());
        if (status.endsWith("400")) {
            // The rest of the stream cannot be framed, so the connection ends with the answer.
            raw.untilClosed(5000);
            QVERIFY(raw.closed());
            // With a wait of zero this returns all that was received on the connection. No token
            // in it means the body was not also handled as a sign-in with its correct password.
            QVERIFY(!raw.untilClosed(0).contains("token"));
        }
    }
};

int main(int argc, char *argv[])
{
    // The application object has to exist before the tests run, because their sockets, timers and
    // network requests depend on its event handling.
    QCoreApplication app(argc, argv);
    HardeningTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_hardening.moc"
