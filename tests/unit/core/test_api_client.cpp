/*
 * Runs the HTTP client against scripted loopback servers and checks what goes out, what comes back
 * and how each failure is worded. A typical test scripts a server, points a new client at its base
 * URL, awaits a call and then looks at the result and at the requests the server recorded.
 * Expected failures pass through failureOf(), which turns the exception into a value. The token
 * store and the in-memory store under it are shared by a test's clients and made anew before each
 * test, so delays and failures are set on the lower one and seen through the upper.
 */
#include "core/api_client.h"
#include "models/json_read.h"
#include "platform/system_events.h"

#include "support/await.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace veldra;
using test::ScriptedServer;

class ApiClientTest : public QObject {
    Q_OBJECT

    std::shared_ptr<test::MemoryStore> store;
    std::shared_ptr<TokenStore> tokens;

    // Runs a call that should fail and returns its exception for inspection. A call that succeeds
    // raises a runtime_error instead, which ends the test as a failure, so a missing error cannot
    // go unnoticed. An exception of another type is not caught here and fails the test as well.
    ApiException failureOf(QCoro::Task<json::Value> task)
    {
        try {
            test::await(std::move(task));
        } catch (const ApiException &e) {
            return e;
        }
        throw std::runtime_error("the call did not fail with an ApiException");
    }

private slots:
    // QTest calls this before each test function and each data row. The warning pattern has to be
    // set here because QTest drops it when a test function ends.
    void init()
    {
        // Dropped and aborted requests leave no stray toolkit lines behind.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        // New stores each time, so a token, a delay or a failure flag left by one test or row does
        // not reach the next.
        store = std::make_shared<test::MemoryStore>();
        tokens = std::make_shared<TokenStore>(store);
    }

    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasErrors");
        QTest::addColumn<QString>("firstEmailError");

        // With several messages for one field the first is the one reported: email holds T1 and
        // T2, so T1 is expected.
        QTest::newRow("422 with errors")
            << 422 << QByteArray(R"({"message":"Invalid.","errors":{"email":["T1","T2"],"password":["P"]}})")
            << QByteArray("application/json") << "Invalid." << true << "T1";
        // A body that is not JSON has no message to show, so the text is a general one with the
        // status in it. The JSON rows below that lack a usable message get the general text
        // without a number.
        QTest::newRow("html 500") << 500 << QByteArray("<html><body>Oops</body></html>") << QByteArray("text/html")
                                  << "Something went wrong (500)." << false << "";
        QTest::newRow("json without message") << 400 << QByteArray(R"({"error":"x"})") << QByteArray("application/json")
                                              << "Something went wrong." << false << "";
        QTest::newRow("blank message") << 500 << QByteArray(R"({"message":"  "})") << QByteArray("application/json")
                                       << "Something went wrong." << false << "";
        // A message that is not a string is still shown, turned into text: the number 5 becomes
        // "5".
        QTest::newRow("numeric message") << 409 << QByteArray(R"({"message":5})") << QByteArray("application/json")
                                         << "5" << false << "";
        // Only an object counts as field errors. A list leaves errors() unset, while in the next
        // row an object whose email list is empty leaves it set but with no first message to give.
        QTest::newRow("errors as a list") << 422 << QByteArray(R"({"message":"Bad","errors":["email"]})")
                                          << QByteArray("application/json") << "Bad" << false << "";
        QTest::newRow("empty errors list") << 422 << QByteArray(R"({"message":"Bad","errors":{"email":[]}})")
                                           << QByteArray("application/json") << "Bad" << true << "";
    }
    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, message);
        QFETCH(bool, hasErrors);
        QFETCH(QString, firstEmailError);

        ScriptedServer server;
        ScriptedServer::Response r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        server.route("GET", "/api/v1/thing", r);
        ApiClient client(tokens, server.baseUrl());
        const ApiException e = failureOf(client.get("/thing"));
        QCOMPARE(e.message(), message);
        // what() has to carry the same text in UTF-8, for code that catches the exception only as
        // a std::exception.
        QCOMPARE(QString::fromUtf8(e.what()), message);
        QCOMPARE(e.statusCode(), std::optional<int>(status));
        QCOMPARE(e.errors().has_value(), hasErrors);
        QCOMPARE(e.firstErrorFor("email").value_or(QString()), firstEmailError);
        QVERIFY(!e.firstErrorFor("name"));
    }

    // QJsonObject sorts its keys, so the order of the fields cannot be had from a parsed object.
    // The rows use orders that differ from the alphabetical one: with name before email, a sorted
    // object would give E1 where N1 is expected.
    void firstError_followsTheServicesFieldOrder_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("first");
        QTest::newRow("name before email")
            << QByteArray(R"({"message":"M","errors":{"name":["N1","N2"],"email":["E1"]}})")
            << QStringList{"name", "email"} << "N1";
        // The errors object inside meta must not be taken for the real one at the top level, which
        // also has a space before its colon. Its fields stay as zeta, alpha, mid, where sorting
        // would put alpha first. A plain string and an empty list still count as fields.
        QTest::newRow("nested objects and escaped keys skipped")
            << QByteArray(R"({"meta":{"errors":{"a":1}},"errors" : {"zeta":["Z"], "alpha":"A", "mid":[]}, "message":"M"})")
            << QStringList{"zeta", "alpha", "mid"} << "Z";
        // A field with an empty list keeps its place, so b is listed ahead of a.
        QTest::newRow("first field empty") << QByteArray(R"({"message":"M","errors":{"b":[],"a":["A"]}})")
                                           << QStringList{"b", "a"} << "";
    }
    void firstError_followsTheServicesFieldOrder()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, fields);
        QFETCH(QString, first);
        ScriptedServer server;
        ScriptedServer::Response r;
        r.status = 422;
        r.body = body;
        r.contentType = "application/json";
        server.route("GET", "/api/v1/thing", r);
        ApiClient client(tokens, server.baseUrl());
        const ApiException e = failureOf(client.get("/thing"));
        QCOMPARE(e.errorFields(), fields);
        QCOMPARE(e.firstError().value_or(QString()), first);
    }

    void successReturnsDecodedBodyAndSendsWhatItWasGiven()
    {
        ScriptedServer server;
        // Reads are answered with JSON and writes with plain text, so one handler covers both ways
        // of decoding a successful reply.
        server.setHandler([](const ScriptedServer::Request &r) {
            ScriptedServer::Response resp;
            resp.body = r.method == "GET" ? QByteArray(R"({"data":[1,2]})") : QByteArray("plain words");
            resp.contentType = r.method == "GET" ? "application/json" : "text/plain";
            return resp;
        });
        ApiClient client(tokens, server.baseUrl());
        // The search value has a leading space and an ampersand. Both must survive the encoding,
        // or the server would see another value or an extra parameter.
        const QJsonValue got = test::await(client.get("/tasks", {{"sort", "deadline"}, {"search", " a&b"}, {"page", "1"}})).toQt();
        QCOMPARE(got.toObject().value("data").toArray().size(), 2);
        // A successful reply that is not JSON is handed back as a string value, not treated as an
        // error.
        QCOMPARE(test::await(client.post("/x", QJsonObject{{"note", "n"}})).toQt(), QJsonValue("plain words"));
        test::await(client.patch("/y", MultipartForm{{{"body", "héllo"}}}));
        test::await(client.post("/z", JsonFields{{{"title", "T 'q'"}, {"assignee_id", 3}, {"deadline", QJsonValue()}}}));

        const auto &reqs = server.requests();
        QCOMPARE(reqs.size(), 4);
        // Compared byte by byte, because JsonFields must keep the order it was given: title,
        // assignee_id, deadline. A QJsonObject would have sorted title to the end. The empty
        // QJsonValue has to go out as an explicit null and not be left out.
        QCOMPARE(reqs[3].body, QByteArray(R"({"title":"T 'q'","assignee_id":3,"deadline":null})"));
        QCOMPARE(reqs[0].path, QStringLiteral("/api/v1/tasks"));
        QCOMPARE(reqs[0].query, (QList<std::pair<QString, QString>>{{"sort", "deadline"}, {"search", " a&b"}, {"page", "1"}}));
        QCOMPARE(reqs[0].headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(reqs[1].method, QByteArray("POST"));
        // Parsed before comparing, since for a plain object only the content matters and not its
        // spacing.
        QCOMPARE(QJsonDocument::fromJson(reqs[1].body).object(), (QJsonObject{{"note", "n"}}));
        QVERIFY(reqs[1].headers.value("content-type").startsWith("application/json"));
        QCOMPARE(reqs[2].method, QByteArray("PATCH"));
        QVERIFY(reqs[2].headers.value("content-type").startsWith("multipart/form-data"));
        QVERIFY(reqs[2].body.contains("name=\"body\""));
        QVERIFY(reqs[2].body.contains("héllo"));
    }

    // Writes carry the realtime socket id while the link is up, so the service leaves this
    // client out of the broadcast; reads never do.
    void socketIdGoesWithWritesOnly()
    {
        ScriptedServer server;
        server.setHandler([](const ScriptedServer::Request &) { return ScriptedServer::Response{}; });
        ApiClient client(tokens, server.baseUrl());
        test::await(client.post("/a"));
        client.setSocketId("123.456");
        test::await(client.get("/b"));
        test::await(client.post("/c"));
        test::await(client.patch("/d"));
        client.setSocketId({});
        test::await(client.post("/e"));

        QList<QByteArray> sent;
        for (const auto &r : server.requests())
            sent << r.headers.value("x-socket-id");
        // One entry for each request in the order sent: a write before the id is set, a read and
        // two writes while it is set, and a write after it is cleared. A request without the
        // header gives an empty value, so only the third and fourth show the id.
        QCOMPARE(sent, (QList<QByteArray>{{}, {}, "123.456", "123.456", {}}));
    }

    void bearerTokenIsReadAtSendTime()
    {
        ScriptedServer server;
        server.route("GET", "/api/v1/me", {});
        ApiClient client(tokens, server.baseUrl());
        // Each store operation now takes 300 ms, far longer than a loopback request, so the
        // requests below are answered while the save or the removal is still waiting.
        store->delayMs = 300;
        store->failDeletes = true;

        test::await(client.get("/me"));
        QVERIFY(!server.requests().last().headers.contains("authorization"));

        auto saving = tokens->save("tok-1"); // the write is still under way
        test::await(client.get("/me"));
        // The token counts from the moment save() is called. If the client waited for the stored
        // copy, or read it from there, this request would go out without it.
        QCOMPARE(server.requests().last().headers.value("authorization"), QByteArray("Bearer tok-1"));
        test::await(std::move(saving));

        auto clearing = tokens->clear(); // and this delete will fail
        test::await(client.get("/me"));
        QVERIFY(!server.requests().last().headers.contains("authorization"));
        // The store's refusal to delete must not come out of clear(): an exception here would fail
        // the test. The token stays gone in memory even though the stored entry could not be
        // removed.
        test::await(std::move(clearing));
        QVERIFY(!tokens->token());
    }

    void unauthorizedCallsHookAndStillFails()
    {
        ScriptedServer server;
        ScriptedServer::Response r;
        r.status = 401;
        r.body = R"({"message":"Unauthenticated."})";
        server.route("GET", "/api/v1/me", r);
        ApiClient client(tokens, server.baseUrl());
        // Several parties listen: each hears of it once.
        int first = 0, second = 0;
        connect(&client, &ApiClient::unauthorized, this, [&] { ++first; });
        connect(&client, &ApiClient::unauthorized, this, [&] { ++second; });
        // The counts are read as soon as the call has failed, so the signal must have reached both
        // listeners by the time the caller sees the exception.
        const ApiException e = failureOf(client.get("/me"));
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        QCOMPARE(e.statusCode(), std::optional<int>(401));
        QCOMPARE(e.message(), QStringLiteral("Unauthenticated."));
    }

    // A write refused with 401 hands back what it carried before anyone hears of it; other
    // failures leave it alone.
    void unauthorizedWriteRunsItsHookFirst()
    {
        ScriptedServer server;
        server.route("POST", "/api/v1/expired", ScriptedServer::reply(401, R"({"message":"Unauthenticated."})"));
        server.route("POST", "/api/v1/invalid", ScriptedServer::reply(422, R"({"message":"No.","errors":{}})"));
        ApiClient client(tokens, server.baseUrl());
        QStringList heard;
        connect(&client, &ApiClient::unauthorized, this, [&] { heard << "unauthorized"; });
        // The hook and the signal write to the same list, which makes their order visible and not
        // just the fact that both ran.
        const WriteOptions write{.onUnauthorized = [&] { heard << "handed back"; }};
        QCOMPARE(failureOf(client.post("/expired", {}, write)).statusCode(), std::optional<int>(401));
        QCOMPARE(heard, (QStringList{"handed back", "unauthorized"}));
        heard.clear();
        // The same hook is passed again, so the empty list shows that a 422 runs neither it nor
        // the signal.
        QCOMPARE(failureOf(client.post("/invalid", {}, write)).statusCode(), std::optional<int>(422));
        QVERIFY(heard.isEmpty());
    }

    // A 401 for a request sent under a session that has since ended (and maybe been replaced)
    // says nothing about the current one: no hand-back, no session end.
    void unauthorizedFromAnEarlierSessionIsIgnored()
    {
        ScriptedServer server;
        // The session changes while the request is with the service.
        server.setHandler([&](const ScriptedServer::Request &) {
            // Runs while the client waits for its answer: the request left with the token "first",
            // and by the time the 401 is sent the current token is "second".
            test::await(tokens->save("second"));
            return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})");
        });
        test::await(tokens->save("first"));
        ApiClient client(tokens, server.baseUrl());
        QStringList heard;
        connect(&client, &ApiClient::unauthorized, this, [&] { heard << "unauthorized"; });
        const WriteOptions write{.onUnauthorized = [&] { heard << "handed back"; }};
        // The caller still gets its 401. Only the effects on the session are held back.
        QCOMPARE(failureOf(client.post("/expired", {}, write)).statusCode(), std::optional<int>(401));
        QVERIFY2(heard.isEmpty(), qPrintable(heard.join(", ")));
    }

    void transportFailures()
    {
        // Connection refused: a port that was free a moment ago.
        ApiClient refused(tokens, ScriptedServer::unreachableUrl());
        // No connection was ever made, which has a message of its own. The later cases, where the
        // service was reached and the exchange then broke, give the "(network)" text. None of them
        // has a status code, even when a 200 had already arrived.
        ApiException e = failureOf(refused.get("/me"));
        QCOMPARE(e.message(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QVERIFY(!e.statusCode());

        // Receive time-out: the service takes the request and never answers.
        ScriptedServer slow;
        ScriptedServer::Response hang;
        hang.hang = true;
        slow.route("GET", "/api/v1/me", hang);
        // The 300 ms limit is what ends this call, since the server neither answers nor closes the
        // connection.
        ApiClient impatient(tokens, slow.baseUrl(), {2000, 300});
        e = failureOf(impatient.get("/me"));
        QCOMPARE(e.message(), QStringLiteral("Something went wrong (network)."));
        QVERIFY(!e.statusCode());

        // Headers arrive, then the body stalls or is cut off: never a success.
        for (const bool cut : {false, true}) {
            ScriptedServer stalling;
            // The body is 28 bytes long and only the first 14 are sent, after headers that promise
            // success. Without the cut the connection stays open and the time-out has to end the
            // call; with it the connection closes short of the declared length.
            ScriptedServer::Response half = ScriptedServer::reply(200, R"({"data":{"id":1,"name":"A"}})");
            half.partial = true;
            half.drop = cut;
            stalling.route("GET", "/api/v1/me", half);
            ApiClient client(tokens, stalling.baseUrl(), {2000, 300});
            e = failureOf(client.get("/me"));
            QCOMPARE(e.message(), QStringLiteral("Something went wrong (network)."));
            QVERIFY(!e.statusCode());
        }

        // A dropped connection after the request went out.
        ScriptedServer dropping;
        ScriptedServer::Response drop;
        drop.drop = true;
        dropping.route("GET", "/api/v1/me", drop);
        // No short limits are needed here, because the closed connection ends the call by itself.
        ApiClient dropped(tokens, dropping.baseUrl());
        e = failureOf(dropped.get("/me"));
        QCOMPARE(e.message(), QStringLiteral("Something went wrong (network)."));
    }

    // The service goes away under a kept-alive connection: the request sent on it goes again on
    // a new connection, which is refused. That is "cannot reach", and the client says so until
    // the service answers again, whatever it answers.
    void reachabilityFollowsTheService()
    {
        ScriptedServer server;
        server.setHandler([&](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/gone")) {
                // Suspended from inside the handler, so the request has already arrived on the
                // open connection when the service goes away and the repeated attempt finds nobody
                // listening.
                server.suspend();
                ScriptedServer::Response drop;
                drop.drop = true;
                return drop;
            }
            return ScriptedServer::reply(r.path.endsWith("/me") ? 200 : 404, R"({"message":"Not found."})");
        });
        ApiClient client(tokens, server.baseUrl());
        QList<bool> changes;
        connect(&client, &ApiClient::reachableChanged, this, [&](bool reachable) { changes << reachable; });
        // Leaves a connection open for the next request to reuse. It adds nothing to changes, as
        // the client already counts as reachable.
        test::await(client.get("/me"));
        QVERIFY(client.reachable());
        const ApiException e = failureOf(client.get("/gone"));
        QCOMPARE(e.message(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QVERIFY(!client.reachable());
        QVERIFY(server.resume());
        // A 404 fails the call but is still an answer, so it is enough to make the service
        // reachable again.
        QCOMPARE(failureOf(client.get("/missing")).statusCode(), std::optional<int>(404));
        QVERIFY(client.reachable());
        // One entry for each change and none for calls that leave the state as it was.
        QCOMPARE(changes, (QList<bool>{false, true}));
    }

    // Out of reach, the client asks again by itself, more and more seldom, and at once when the
    // network changes: the service's return is seen without anyone's request. The check carries
    // no token, so a refusal of it cannot end a session.
    void unreachable_asksAgainUntilTheServiceAnswers_data()
    {
        QTest::addColumn<int>("firstMs");
        QTest::addColumn<bool>("networkChange");
        QTest::newRow("back-off") << 50 << false;
        // With a first wait of ten minutes the timer cannot be what finds the service again, so a
        // quick return must come from the reported network change.
        QTest::newRow("network change") << 600000 << true;
    }
    void unreachable_asksAgainUntilTheServiceAnswers()
    {
        QFETCH(int, firstMs);
        QFETCH(bool, networkChange);
        ScriptedServer server;
        server.setHandler([](const ScriptedServer::Request &) { return ScriptedServer::reply(404, R"({"message":"Not found."})"); });
        ApiLimits limits;
        limits.probeFirstMs = firstMs;
        limits.probeMaxMs = 4 * firstMs;
        // A token is saved so that the missing authorization header below means the check left it
        // out, not that there was none to send.
        test::await(tokens->save(QStringLiteral("tok-1")));
        ApiClient client(tokens, server.baseUrl(), limits);
        server.suspend();
        QCOMPARE(failureOf(client.get("/me")).message(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QVERIFY(!client.reachable());
        QVERIFY(client.probeTimer()->isActive());
        if (!networkChange) {
            // Each failed check waits longer, up to the ceiling.
            QList<int> waits;
            // Samples the timer and notes an interval only when it differs from the last one
            // noted. For a first wait of 50 ms and a ceiling of four times that, the list becomes
            // 50, 100, 200.
            QVERIFY(test::waitFor([&] {
                if (client.probeTimer()->isActive() && (waits.isEmpty() || waits.last() != client.probeTimer()->interval()))
                    waits << client.probeTimer()->interval();
                return waits.size() >= 3;
            }));
            QCOMPARE(waits, (QList<int>{firstMs, 2 * firstMs, 4 * firstMs}));
        }
        QVERIFY(server.resume());
        // From here on the list holds only what arrives after the service is back, which the count
        // of one below relies on.
        server.clearRequests();
        if (networkChange)
            platform::SystemEvents::instance()->reportNetworkChange(true);
        QVERIFY(test::waitFor([&] { return client.reachable(); }));
        QVERIFY(!client.probeTimer()->isActive());
        // One check is enough: the 404 it gets counts as an answer, the timer stops and nothing
        // further is sent. It asks for the base path itself.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QCOMPARE(server.requests().first().path, QStringLiteral("/api/v1"));
        QVERIFY(!server.requests().first().headers.contains("authorization"));
    }

    void queuedRequestsAreNotTimedAsConnecting()
    {
        // Qt runs six requests per host at once; the rest wait for a connection to come free and
        // then reuse it. Waiting is not connecting, however short the connect limit.
        ScriptedServer server;
        server.route("GET", "/api/v1/slow", ScriptedServer::reply(200, R"({"ok":true})", 500));
        // Each answer takes 500 ms, so the four calls beyond the first six wait about that long
        // for a free connection, twice the 250 ms connect limit. If the limit ran from the moment
        // of the call, they would fail.
        ApiClient client(tokens, server.baseUrl(), {.connectMs = 250, .receiveMs = 5000});
        std::vector<QCoro::Task<json::Value>> calls;
        // A QCoro task starts running when it is created, so all ten calls are under way before
        // the first is awaited.
        for (int i = 0; i < 10; ++i)
            calls.push_back(client.get("/slow"));
        for (auto &call : calls)
            QCOMPARE(test::await(std::move(call)).value("ok").toQt(), QJsonValue(true));
        QCOMPARE(server.requests().size(), 10);
    }

    void destroyedClientFailsEveryWaitingCaller()
    {
        ScriptedServer server;
        ScriptedServer::Response hang;
        hang.hang = true;
        server.route("GET", "/api/v1/me", hang);
        auto client = std::make_unique<ApiClient>(tokens, server.baseUrl());
        // Six on the wire and two queued behind them.
        std::vector<QCoro::Task<json::Value>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(client->get("/me"));
        // Waits until the server holds six requests, so that the client is destroyed with calls in
        // both states, sent and queued.
        QVERIFY(test::waitFor([&] { return server.requests().size() == 6; }));
        client.reset();
        // Each caller must be resumed with an exception. One that was forgotten would stay
        // suspended for good and this loop would never get past it.
        for (auto &call : calls)
            QCOMPARE(failureOf(std::move(call)).message(), QStringLiteral("Something went wrong (network)."));
    }

    void oversizedBodyFails_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("declared");
        // Uses the real default limit and goes over it by a single byte. The other rows set a cap
        // of 4096 so that they stay quick.
        QTest::newRow("the compiled-in cap, length declared") << maxReplyBytes << maxReplyBytes + 1 << true;
        QTest::newRow("length declared") << qint64(4096) << qint64(4097) << true;
        // With no declared length the client can only notice by counting what arrives, here up to
        // 16 times the cap.
        QTest::newRow("body until the connection closes") << qint64(4096) << qint64(64 * 1024) << false;
    }
    void oversizedBodyFails()
    {
        QFETCH(qint64, cap);
        QFETCH(qint64, size);
        QFETCH(bool, declared);
        ScriptedServer server;
        ScriptedServer::Response big = ScriptedServer::reply(200, QByteArray(size, 'x'));
        big.noLength = !declared;
        server.route("GET", "/api/v1/big", big);
        // The counterpart with exactly cap bytes, sent the same way, which shows that the limit
        // itself is still allowed. A run of x is not JSON, so the body comes back as a string
        // whose length can be compared.
        ScriptedServer::Response fits = ScriptedServer::reply(200, QByteArray(cap, 'x'));
        fits.noLength = !declared;
        server.route("GET", "/api/v1/fits", fits);
        ApiClient client(tokens, server.baseUrl(), {.maxBodyBytes = cap});
        QCOMPARE(failureOf(client.get("/big")).message(), QStringLiteral("Something went wrong (network)."));
        QCOMPARE(test::await(client.get("/fits")).toString().size(), cap); // exactly at the cap is fine
    }

    void selfSignedCertificateIsRejected()
    {
        ScriptedServer tls(true);
        tls.route("GET", "/api/v1/me", {});
        ApiClient client(tokens, tls.baseUrl());
        const ApiException e = failureOf(client.get("/me"));
        QCOMPARE(e.message(), QStringLiteral("Something went wrong (network)."));
        QVERIFY(!e.statusCode());
        // The handshake fails before any HTTP is sent, so neither the path nor the headers, where
        // a token would be, reach a server whose certificate does not verify.
        QVERIFY(tls.requests().isEmpty());
    }

    void dataObjectRequiresAnObject()
    {
        QCOMPARE(dataObject(QJsonObject{{"data", QJsonObject{{"id", 1}}}}).value("id").toDouble(), 1.0);
        // A list under data is refused, and so is a body that is no object at all. Both raise
        // JsonTypeError, so a malformed reply does not pass for an empty object.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, dataObject(QJsonObject{{"data", QJsonArray{}}}));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, dataObject(QJsonValue("text")));
    }
};

// The tests need an event loop but no windows, so this main makes a QCoreApplication and runs
// without a display. The moc output is included after it because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "test_api_client.moc"
