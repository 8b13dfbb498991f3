// The connection layer against a scripted Pusher-protocol server and a scripted service for the
// channel signatures: handshake, subscription order, dispatch, keep-alive, close codes, back-off.

#include "core/api_client.h"
#include "core/graph/async.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "core/providers.h"
#include "platform/system_events.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace veldra;

// Lets a Response travel inside a QVariant, which a QTest data column and QFETCH need. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(veldra::test::ScriptedServer::Response)

namespace {

// Also used for JSON inside JSON: the protocol carries the data of the handshake and of channel
// events as a string, so such an object is made compact first and then placed in the frame as
// text.
QString compact(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// A Pusher-protocol server whose behaviour the test sets; it keeps what each connection sent.
class PusherScript : public QObject {
public:
    // Read when a ping arrives, so a test can let a link come up normally and make it go dead
    // afterwards.
    bool answerPings = true;
    // Read at each handshake; a change reaches only connections made after it.
    int activityTimeoutSeconds = 120;
    // When set, every connection is closed with this code right after the handshake.
    int closeAfterHandshake = 0;
    // Closed sockets stay in the list, so its size counts the connections ever accepted, and an
    // index keeps pointing at the same connection in received and urls.
    QList<QWebSocket *> sockets;
    QList<QList<QJsonObject>> received; // per connection, in order
    QList<QUrl> urls;

    // Port 0 lets the system pick a free one, so tests running side by side do not collide. The
    // server listens from construction on, and a test that wants it absent closes it.
    PusherScript()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QWebSocket *s = server.nextPendingConnection()) {
                s->setParent(this); // the server hands sockets over without an owner
                const int index = int(sockets.size());
                sockets << s;
                received << QList<QJsonObject>{};
                urls << s->requestUrl();
                // The index is captured by value because it names this connection for good. The
                // list is looked up anew for each frame, since a later connection may move its
                // elements.
                connect(s, &QWebSocket::textMessageReceived, this, [this, s, index](const QString &text) {
                    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                    received[index] << frame;
                    const QString event = frame.value("event").toString();
                    if (event == "pusher:ping" && answerPings)
                        s->sendTextMessage(compact({{"event", "pusher:pong"}, {"data", QJsonObject{}}}));
                    // Confirms whatever is asked without looking at the signature; the tests check
                    // the signature in the recorded frame instead.
                    if (event == "pusher:subscribe")
                        s->sendTextMessage(compact({{"event", "pusher_internal:subscription_succeeded"},
                                                    {"channel", frame.value("data").toObject().value("channel")},
                                                    {"data", "{}"}}));
                });
                // The first connection becomes "100.1", the second "100.2", so a signature shows
                // which connection it was made for.
                const QJsonObject established{{"socket_id", QStringLiteral("100.%1").arg(index + 1)},
                                              {"activity_timeout", activityTimeoutSeconds}};
                s->sendTextMessage(compact({{"event", "pusher:connection_established"}, {"data", compact(established)}}));
                // Closed only after the handshake frame is sent, so the client first counts as
                // connected and then loses the link.
                if (closeAfterHandshake)
                    s->close(QWebSocketProtocol::CloseCode(closeAfterHandshake));
            }
        });
    }
    // The port is asked for at the time of the call and is 0 once the server is closed. A client
    // keeps the address it was given, so a server that returns must listen on the old port.
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())); }
    // dataText goes out as it is, so a test can send text that is not JSON. The connection must
    // already exist, since sockets is indexed directly.
    void event(int index, const QString &channel, const QString &event, const QString &dataText)
    {
        sockets[index]->sendTextMessage(compact({{"event", event}, {"channel", channel}, {"data", dataText}}));
    }
    // value() gives an empty list for a connection that does not exist yet, so a test may poll
    // subscribed(1) before the second connection is made.
    QStringList subscribed(int index) const
    {
        QStringList out;
        for (const QJsonObject &f : received.value(index))
            if (f.value("event").toString() == "pusher:subscribe")
                out << f.value("data").toObject().value("channel").toString();
        return out;
    }
    // Returns the first matching frame, or an empty object if the channel was not subscribed on
    // that connection.
    QJsonObject subscribeFrame(int index, const QString &channel) const
    {
        for (const QJsonObject &f : received.value(index))
            if (f.value("event").toString() == "pusher:subscribe" && f.value("data").toObject().value("channel") == channel)
                return f;
        return {};
    }

    // Open to the tests, which close it and listen again on the same port to play a server that
    // goes away and returns.
    QWebSocketServer server{QStringLiteral("script"), QWebSocketServer::NonSecureMode};
};

// A client with its connection layer, the service for signatures, and a signed-in token.
struct Rig {
    // Both servers are members ahead of the client, so they already listen when the constructor
    // body asks for their addresses.
    PusherScript pusher;
    test::ScriptedServer service;
    QStringList refused; // channels the service will not sign
    // Answers given to the next signature requests, in order, before the service signs again.
    QList<test::ScriptedServer::Response> faults;
    std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>());
    // Owns the connection layer once the constructor has handed it over.
    std::shared_ptr<RealtimeClient> client = std::make_shared<RealtimeClient>();
    // Does not own the layer: it turns null when the client lets go of it, which a test uses to
    // see that the layer was really deleted.
    QPointer<RealtimeConnection> layer;

    // Wires everything up but connects nothing. Between construction and layer->start() a test
    // sets the script, the refusals, the channels and its spies.
    explicit Rig(RealtimeTimings timings = {}, ApiLimits limits = {})
    {
        service.setHandler([this](const test::ScriptedServer::Request &r) {
            // Faults come before the checks of path and channel, so the next request gets the next
            // fault whatever it asks for.
            if (!faults.isEmpty())
                return faults.takeFirst();
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            const QString channel = body.value("channel_name").toString();
            // A wrong path is refused as well, so a signature in a frame also proves that the
            // right address was asked.
            if (r.path != "/api/v1/broadcasting/auth" || refused.contains(channel))
                return test::ScriptedServer::reply(403, R"({"message":"This action is unauthorized."})");
            return test::ScriptedServer::reply(
                200, compact({{"auth", QStringLiteral("k:sig-%1-%2").arg(body.value("socket_id").toString(), channel)}}).toUtf8());
        });
        // Saved before anything can connect, because the signature requests are expected to carry
        // this token.
        test::await(tokens->save(QStringLiteral("tok-1")));
        auto api = std::make_shared<ApiClient>(tokens, service.baseUrl(), limits);
        auto owned = std::make_unique<RealtimeConnection>(RealtimeEndpoint{pusher.url(), QStringLiteral("k")}, api, timings);
        // Taken before the move below, which leaves owned empty.
        layer = owned.get();
        client->setConnectionLayer(std::move(owned));
    }
    // Ends the link while both servers still exist, as members go after this body. Some tests have
    // already disposed of the client, so dispose() has to bear a second call.
    ~Rig() { client->dispose(); }
    // Counts connections ever made, closed ones included. A short limit turns it round: false
    // after the full wait means no further attempt came.
    bool connections(int n, int ms = 5000) { return test::waitFor([&] { return pusher.sockets.size() >= n; }, ms); }
};

// Pauses short enough for a test. By the rule checked in rules_closeCodesAndBackoff the first
// pause is 20 to 40 ms, and later ones grow to at most 200 ms. Timings not set here keep their
// shipped values, so a test about silence or pongs sets those itself.
RealtimeTimings fast()
{
    RealtimeTimings t;
    t.backoffBaseMs = 40;
    t.backoffMaxMs = 200;
    t.stableAfterMs = 200;
    return t;
}

} // namespace

// Most tests build a Rig, start its layer and wait on conditions with waitFor. Fixed waits are
// kept for showing that something does not happen, and have to be longer than the delay they rule
// out.
class TestRealtimeConnection : public QObject {
    Q_OBJECT
private slots:
    // The rows take both ends of each range: 4000 to 4099 never reconnects, 4100 to 4199 waits,
    // 4200 to 4299 goes at once. The ordinary codes 1000 and 1006 wait too.
    void rules_closeCodesAndBackoff_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("rule");
        QTest::newRow("4000 protocol error") << 4000 << int(ReconnectRule::never);
        QTest::newRow("4099") << 4099 << int(ReconnectRule::never);
        QTest::newRow("4100 over capacity") << 4100 << int(ReconnectRule::backoff);
        QTest::newRow("4199") << 4199 << int(ReconnectRule::backoff);
        QTest::newRow("4200 generic reconnect") << 4200 << int(ReconnectRule::atOnce);
        QTest::newRow("4299") << 4299 << int(ReconnectRule::atOnce);
        QTest::newRow("1006 unclean close") << 1006 << int(ReconnectRule::backoff);
        QTest::newRow("1000 normal close") << 1000 << int(ReconnectRule::backoff);
    }
    void rules_closeCodesAndBackoff()
    {
        QFETCH(int, code);
        QFETCH(int, rule);
        QCOMPARE(int(reconnectRuleFor(code)), rule);

        RealtimeTimings t;
        t.backoffBaseMs = 1000;
        t.backoffMaxMs = 60000;
        // The last argument is the random share between 0 and 1. The full pause is base times two
        // to the power of the attempt, and the result lies between half of it and the whole:
        // attempt 0 gives 500 to 1000, and attempt 3 has 8000 as its whole and so 4000 at share 0.
        QCOMPARE(backoffDelayMs(t, 0, 0.0), 500);
        QCOMPARE(backoffDelayMs(t, 0, 0.999), 999);
        QCOMPARE(backoffDelayMs(t, 3, 0.0), 4000);
        QCOMPARE(backoffDelayMs(t, 40, 1.0), 60000); // capped, no overflow
    }

    void connectionUrl_isProtocol7()
    {
        // The address ends in a slash and the path must still come out as /app/app-key, without a
        // doubled slash.
        const QUrl url = RealtimeEndpoint{QUrl("wss://rt.example.com/"), "app-key"}.connectionUrl();
        QCOMPARE(url.scheme(), QStringLiteral("wss"));
        QCOMPARE(url.path(), QStringLiteral("/app/app-key"));
        const QUrlQuery q(url);
        QCOMPARE(q.queryItemValue("protocol"), QStringLiteral("7"));
        QVERIFY(!q.queryItemValue("client").isEmpty());
        QVERIFY(!q.queryItemValue("version").isEmpty());
        const RealtimeEndpoint configured = RealtimeEndpoint::of(serviceConfig());
        // Plain ws is accepted only towards this machine, so a configuration that would send the
        // traffic unencrypted over a network fails here.
        QVERIFY(configured.url.scheme() == "wss" || (configured.url.scheme() == "ws" && QHostAddress(configured.url.host()).isLoopback()));
    }

    // Channels asked for while offline go out in order once established; private ones with the
    // service's signature for this connection; one the service refuses is forgotten.
    void established_subscribesRecordedChannelsInOrder()
    {
        Rig rig;
        rig.refused << "private-conversation.9";
        // Asked for before start(), so these are only recorded. The private and public ones are
        // mixed because a signature takes a round trip, and a public channel must still not
        // overtake the private one before it.
        for (const QString &ch : {"private-user.4", "public-news", "private-conversation.9", "private-conversation.1"})
            rig.client->on(ch, "x", [](const QJsonObject &) {});
        QCOMPARE(rig.client->connected().value(), false);
        // Both spies stand before start(), or a signal sent early would be missed.
        QSignalSpy established(rig.layer.data(), &RealtimeConnection::established);
        QSignalSpy refused(rig.layer.data(), &RealtimeConnection::refused);
        rig.layer->start();
        QVERIFY(established.wait(5000));
        // The argument is false for the first connection; there is nothing to catch up on yet.
        QCOMPARE(established.first().first().toBool(), false);
        QVERIFY(rig.client->connected().value());
        QCOMPARE(rig.layer->socketId(), QStringLiteral("100.1"));
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).size() == 3; }));
        QCOMPARE(rig.pusher.subscribed(0), (QStringList{"private-user.4", "public-news", "private-conversation.1"}));
        // The whole frame is compared, so an extra field would fail too. The public channel below
        // has no auth field at all.
        QCOMPARE(rig.pusher.subscribeFrame(0, "private-user.4"),
                 QJsonObject({{"event", "pusher:subscribe"},
                              {"data", QJsonObject{{"channel", "private-user.4"}, {"auth", "k:sig-100.1-private-user.4"}}}}));
        QCOMPARE(rig.pusher.subscribeFrame(0, "public-news").value("data").toObject(), QJsonObject({{"channel", "public-news"}}));
        // The refused channel is gone from the client and from the layer, so a later connection
        // would not ask for it again.
        QCOMPARE(rig.client->channels(), (QStringList{"private-user.4", "public-news", "private-conversation.1"}));
        QCOMPARE(rig.layer->channels(), rig.client->channels());
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().first().toString(), QStringLiteral("private-conversation.9"));

        // The signature requests: the service's own headers and this connection's id.
        const auto &requests = rig.service.requests();
        // Four channels but three requests: the public one needs no signature, and the refused one
        // was asked about once.
        QCOMPARE(requests.size(), 3);
        for (const auto &r : requests) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.headers.value("accept"), QByteArray("application/json"));
            QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok-1"));
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value("socket_id").toString(), QStringLiteral("100.1"));
        }

        // Asked for while connected: subscribed at once; asked for again: not subscribed twice.
        rig.client->on("public-news", "y", [](const QJsonObject &) {});
        // The channel is already subscribed, through the client and now directly; neither call may
        // send another frame.
        rig.layer->subscribe("public-news");
        // Serves as a marker: its frame has to wait for a signature, so by the time it arrives a
        // repeated public-news frame would have been recorded.
        rig.client->on("private-user.5", "x", [](const QJsonObject &) {});
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).contains("private-user.5"); }));
        QCOMPARE(rig.pusher.subscribed(0).count("public-news"), 1);
    }

    void events_decodedAndHandedInRegistrationOrder()
    {
        Rig rig;
        QStringList calls;
        QList<QJsonObject> seen;
        QStringList uncaught;
        // Catches what a handler throws instead of printing it. It refers to local variables, so
        // the usual printer is set again at the end.
        setUncaughtHandler([&](const QString &error, const QString &) { uncaught << error; });
        rig.client->on("private-conversation.1", "message.sent", [&](const QJsonObject &d) { calls << "first"; seen << d; });
        // Registered with a leading dot and the others without: both spellings name the same
        // event.
        rig.client->on("private-conversation.1", ".message.sent", [&](const QJsonObject &) {
            calls << "second";
            throw std::runtime_error("bad record");
        });
        rig.client->on("private-conversation.1", "message.sent", [&](const QJsonObject &) { calls << "third"; });
        rig.client->on("private-conversation.2", "message.sent", [&](const QJsonObject &) { calls << "other channel"; });
        rig.layer->start();
        // Four handlers on two channels give two subscriptions. Events are sent only after both
        // have reached the server.
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).size() == 2; }));

        rig.pusher.event(0, "private-conversation.1", "message.sent", R"({"id":5,"body":"hi"})");
        QVERIFY(test::waitFor([&] { return calls.size() == 3; }));
        // The exception of the second handler does not keep the third from running, and the
        // handler of the other channel stays out.
        QCOMPARE(calls, (QStringList{"first", "second", "third"}));
        QCOMPARE(seen.first(), QJsonObject({{"id", 5}, {"body", "hi"}}));
        QCOMPARE(uncaught, QStringList{"bad record"});

        // Data that is not a JSON object reaches nobody, and the link stays.
        calls.clear();
        // The good event follows on the same socket, so its arrival shows that the bad one has
        // been dealt with. Only its three calls are counted, and this time the server's own name
        // has the dot.
        rig.pusher.event(0, "private-conversation.1", "message.sent", "not json");
        rig.pusher.event(0, "private-conversation.1", ".message.sent", R"({"id":6})");
        QVERIFY(test::waitFor([&] { return calls.size() == 3; }));
        QCOMPARE(seen.last(), QJsonObject({{"id", 6}}));
        QVERIFY(rig.client->connected().value());
        setUncaughtHandler(printUncaught);
    }

    // No pong: the link is given up and a new one made, which subscribes again and reports each
    // channel ready for catching up; the first connection reports none.
    void missingPong_reconnectsAndResubscribes()
    {
        RealtimeTimings t = fast();
        // A ping after 150 ms of silence and a wait of 150 ms for the pong: the link is given up
        // after about 300 ms, although the server announces 120 s.
        t.activityTimeoutMs = 150;
        t.pongTimeoutMs = 150;
        Rig rig(t);
        rig.pusher.answerPings = false;
        QStringList resubscribed;
        rig.client->on("private-user.4", "x", [](const QJsonObject &) {});
        auto stop = rig.client->onResubscribed("private-user.4", [&] { resubscribed << "private-user.4"; });
        QList<bool> flags;
        // Notes each change of the flag, so a brief loss shows even if the link is back before the
        // test looks.
        rig.client->connected().addObserver([&] { flags << rig.client->connected().value(); });
        QSignalSpy lost(rig.layer.data(), &RealtimeConnection::lost);
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).size() == 1; }));
        QVERIFY(resubscribed.isEmpty());

        QVERIFY(rig.connections(2));
        // The scripted server closes nothing here: 4201 is the code the layer itself reports for a
        // missing pong.
        QCOMPARE(lost.first().first().toInt(), 4201);
        // The frame is searched for in the whole list, because a subscription comes before it and
        // other frames may follow.
        bool pinged = false;
        for (const QJsonObject &f : rig.pusher.received[0])
            pinged |= f == QJsonObject({{"event", "pusher:ping"}, {"data", QJsonObject{}}});
        QVERIFY(pinged);
        QVERIFY(test::waitFor([&] { return resubscribed.size() == 1; }));
        // The signature names 100.2: it was asked for anew, since one made for the first socket id
        // does not hold for the second connection.
        QCOMPARE(rig.pusher.subscribeFrame(1, "private-user.4").value("data").toObject().value("auth").toString(),
                 QStringLiteral("k:sig-100.2-private-user.4"));
        // Pings stay unanswered, so the second link is lost in its turn and more changes may
        // follow; only the first three are certain.
        QCOMPARE(flags.mid(0, 3), (QList<bool>{true, false, true}));
        stop();
    }

    // The silence after which the link is pinged, with the shipped timings: ours unless the server
    // announces a shorter one. With the pong wait, a link that went quiet is found within 19 s.
    void liveness_serverMayShortenNeverLengthen_data()
    {
        // The limit is the smaller of 14000 ms and the announced time: 30 s is above it and
        // changes nothing, 10 s gives 10000. The last row sends a 0, which has to count as no
        // announcement and not as a limit of zero.
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("silenceMs");
        QTest::newRow("announces 120 s") << 120 << 14000;
        QTest::newRow("announces 30 s") << 30 << 14000;
        QTest::newRow("announces 10 s") << 10 << 10000;
        QTest::newRow("announces nothing") << 0 << 14000;
    }
    void liveness_serverMayShortenNeverLengthen()
    {
        QFETCH(int, announced);
        QFETCH(int, silenceMs);
        RealtimeTimings t;
        // 14000 ms of silence and 5000 ms for the pong. A change of either shipped value has to
        // keep this sum or change the promise along with it.
        QCOMPARE(t.activityTimeoutMs + t.pongTimeoutMs, 19000);
        Rig rig(t);
        rig.pusher.activityTimeoutSeconds = announced;
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        QCOMPARE(rig.layer->silenceLimitMs(), silenceMs);
    }

    // Asked to check (a resume from sleep, a network change, or the service back), a link that no
    // longer answers is replaced after the short pong wait, long before its silence ends, and its
    // channels are caught up; one that answers stays.
    void checkLink_replacesADeadLinkAtOnce_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("answers");
        // Three triggers with a dead and a live link each give six rows. The trigger's text is
        // what the test body branches on.
        for (const char *trigger : {"check", "resume", "network change"}) {
            QTest::addRow("%s, dead link", trigger) << QString::fromLatin1(trigger) << false;
            QTest::addRow("%s, live link", trigger) << QString::fromLatin1(trigger) << true;
        }
    }
    void checkLink_replacesADeadLinkAtOnce()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, answers);
        RealtimeTimings t = fast();
        // Silence and the ordinary pong wait are set far above the 4000 ms allowed below, so a
        // replacement in that time can only come from the 200 ms of the check.
        t.activityTimeoutMs = 15000;
        t.pongTimeoutMs = 5000;
        t.checkPongMs = 200;
        Rig rig(t);
        rig.pusher.activityTimeoutSeconds = 120;
        int resubscribed = 0;
        rig.client->on("private-user.4", "x", [](const QJsonObject &) {});
        auto stop = rig.client->onResubscribed("private-user.4", [&] { ++resubscribed; });
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.layer->isSubscribed("private-user.4"); }));
        // Switched only after the subscription, so the link was sound when made and goes dead
        // later, as it does in a sleep.
        rig.pusher.answerPings = answers;

        // Only the first trigger calls the layer. The other two go through the shared SystemEvents
        // object, which shows that the layer listens to it by itself.
        if (trigger == "check")
            rig.layer->checkLink();
        else if (trigger == "resume")
            platform::SystemEvents::instance()->reportResume();
        else
            platform::SystemEvents::instance()->reportNetworkChange(true);

        const QJsonObject ping{{"event", "pusher:ping"}, {"data", QJsonObject{}}};
        QVERIFY(test::waitFor([&] { return rig.pusher.received[0].contains(ping); }));
        if (answers) {
            // Three times the check's pong wait: had the pong been overlooked, a second connection
            // would be there by now.
            QTest::qWait(600);
            QCOMPARE(rig.pusher.sockets.size(), 1);
            QVERIFY(rig.client->connected().value());
        } else {
            // Waits for the report to catch up and not just for the socket, since the channel has
            // to be subscribed again before the report comes.
            QVERIFY(test::waitFor([&] { return resubscribed == 1; }, 4000));
            QCOMPARE(rig.pusher.sockets.size(), 2);
        }
        stop();
    }

    // A handshake begun before a network change may never be answered: the check starts a new
    // attempt at once instead of waiting out the handshake's limit.
    void checkLink_duringAHandshake_startsAnotherAttempt()
    {
        QTcpServer silent; // accepts and never answers the upgrade
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection()) {
                s->setParent(&silent);
                ++accepted;
            }
        });
        RealtimeTimings t = fast();
        // With each of these limits at a minute, a second connection within the wait can only be
        // the work of checkLink().
        t.handshakeTimeoutMs = 60000;
        t.pongTimeoutMs = 60000;
        t.checkPongMs = 60000;
        // No API client is needed: the handshake never completes, so no signature is ever asked
        // for.
        RealtimeConnection layer(RealtimeEndpoint{QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort())), "k"}, nullptr, t);
        layer.start();
        QVERIFY(test::waitFor([&] { return accepted == 1; }));
        layer.checkLink();
        QVERIFY(test::waitFor([&] { return accepted == 2; }));
        // No client owns this layer, so the test ends it itself before the local server goes.
        layer.shutdown();
    }

    // A test that points the whole configuration at its own service gets that service's live
    // link: the endpoint reads the same configuration as the API client.
    void endpoint_followsTheConfigurationTheClientUses()
    {
        ServiceConfigSources sources = ServiceConfigSources::builtIn();
        // The values go into the sources object and not into the environment of the process, so
        // other tests do not see them.
        sources.environment.insert(QStringLiteral("VELDRA_SERVER"), QStringLiteral("http://127.0.0.1:9"));
        sources.environment.insert(QStringLiteral("VELDRA_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:10"));
        sources.environment.insert(QStringLiteral("VELDRA_REALTIME_KEY"), QStringLiteral("own-key"));
        const ServiceConfig config = resolveServiceConfig(sources);
        QVERIFY(config.usable());
        graph::ProviderContainer graph;
        graph::overrideProvider<ServiceConfig>(graph, serviceConfigProvider, [config](graph::Ref &) { return config; });
        // Keeps the API client of this graph on an in-memory token store, away from the real one
        // of the machine.
        graph::overrideProvider<std::shared_ptr<TokenStore>>(graph, tokenStoreProvider, [](graph::Ref &) {
            return std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>());
        });
        const std::optional<RealtimeEndpoint> endpoint = graph.read(realtimeEndpointProvider);
        QVERIFY(endpoint);
        QCOMPARE(endpoint->url, QUrl("ws://127.0.0.1:10"));
        QCOMPARE(endpoint->key, QStringLiteral("own-key"));

        // An API client pointed elsewhere than the configuration stays without a link.
        graph::ProviderContainer other;
        graph::overrideProvider<ServiceConfig>(other, serviceConfigProvider, [config](graph::Ref &) { return config; });
        // The configuration names port 9 and this client port 11. The live link would belong to
        // another service than the requests, so the provider gives no endpoint.
        graph::overrideProvider<std::shared_ptr<ApiClient>>(other, apiClientProvider, [](graph::Ref &) {
            return std::make_shared<ApiClient>(std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>()),
                                               QUrl("http://127.0.0.1:11/api/v1"));
        });
        QVERIFY(!other.read(realtimeEndpointProvider));
    }

    // The same rules as in the table of codes, this time seen as behaviour over a real socket.
    void closeCodes_decideTheFollowUp_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("4001 app unknown: never") << 4001 << false;
        QTest::newRow("4100 over capacity: after a pause") << 4100 << true;
        QTest::newRow("4200 reconnect: at once") << 4200 << true;
        QTest::newRow("1000 server went away: after a pause") << 1000 << true;
    }
    void closeCodes_decideTheFollowUp()
    {
        QFETCH(int, code);
        QFETCH(bool, reconnects);
        Rig rig(fast());
        QSignalSpy lost(rig.layer.data(), &RealtimeConnection::lost);
        rig.layer->start();
        QVERIFY(rig.connections(1));
        // The server may have accepted the socket before the client has read its handshake, so the
        // flag is awaited as well before closing.
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        rig.pusher.sockets[0]->close(QWebSocketProtocol::CloseCode(code));
        QVERIFY(lost.wait(5000));
        QCOMPARE(lost.first().first().toInt(), code);
        // 800 ms is well above the longest pause of 200 ms. A permitted reconnect ends the wait
        // early; for 4001 it runs out in full.
        QCOMPARE(rig.connections(2, 800), reconnects);
        if (reconnects)
            QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        else
            QVERIFY(!rig.layer->reconnectTimer()->isActive());
    }

    void refusedConnection_backsOffThenConnects()
    {
        // Nothing listens at first: the attempts back off until the server appears.
        RealtimeTimings t = fast();
        Rig rig(t);
        // Noted before closing, since a closed server reports port 0. The Rig needed it open to
        // learn the address.
        const quint16 port = rig.pusher.server.serverPort();
        rig.pusher.server.close();
        rig.layer->start();
        // Several failed attempts in a row, so the pause has been through more than its first step
        // when the server returns.
        QVERIFY(test::waitFor([&] { return rig.layer->attempt() >= 3; }));
        QVERIFY(rig.layer->reconnectTimer()->isActive());
        QVERIFY(rig.pusher.server.listen(QHostAddress::LocalHost, port));
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        // The count starts over once the link has stayed up.
        QVERIFY(test::waitFor([&] { return rig.layer->attempt() == 0; }));
    }

    // A server that takes the handshake and then closes with "reconnect" is retried with a
    // growing back-off, not at once forever; a link that stays up starts the count over.
    void closedRightAfterHandshake_backsOff()
    {
        RealtimeTimings t = fast();
        // Small steps under a high cap let the growth show: the pauses start at 10 to 20 ms and
        // double, reaching 160 to 320 ms after the fifth close.
        t.backoffBaseMs = 20;
        t.backoffMaxMs = 60000;
        t.stableAfterMs = 2000; // far above the time from handshake to close, however slow the machine
        Rig rig(t);
        // 4200 alone would mean at once; closing after each handshake shows that the pause grows
        // all the same.
        rig.pusher.closeAfterHandshake = 4200;
        rig.layer->start();
        QVERIFY(rig.connections(5));
        QVERIFY(test::waitFor([&] { return rig.layer->reconnectTimer()->isActive(); }));
        QVERIFY(rig.layer->attempt() >= 5);
        // The count has already gone up when the timer runs, hence the minus one. At a count of 5
        // the pause came from attempt 4: 20 times 16 is 320, so at least 160 ms.
        QVERIFY(rig.layer->reconnectTimer()->interval() >= backoffDelayMs(t, rig.layer->attempt() - 1, 0.0));
        // Stays true across the short-lived connections, so a brief handshake does not pass for a
        // recovery.
        QVERIFY(rig.client->reconnecting().value());

        rig.pusher.closeAfterHandshake = 0;
        // The next connection is left open; the count falls to 0 only after it has stayed up for
        // the 2000 ms set above.
        QVERIFY(test::waitFor([&] { return rig.layer->attempt() == 0; }));
        QVERIFY(rig.client->connected().value());
        QVERIFY(!rig.client->reconnecting().value());
    }

    // Only a refusal forgets a channel: any other failed signature request is asked again, with
    // a back-off, on the same connection.
    void authorisationFailure_retriedOnTheSameConnection_data()
    {
        using Response = test::ScriptedServer::Response;
        QTest::addColumn<Response>("fault");
        QTest::newRow("server error") << test::ScriptedServer::reply(500, "<html>oops</html>");
        QTest::newRow("too many requests") << test::ScriptedServer::reply(429, R"({"message":"Too Many Attempts."})");
        QTest::newRow("unavailable") << test::ScriptedServer::reply(503, R"({"message":"Service Unavailable"})");
        // Ends the connection without an answer, so there is no status to judge by.
        Response drop;
        drop.drop = true;
        QTest::newRow("connection dropped") << drop;
        // Never answers; the request ends through the receive limit of 300 ms set in the test.
        Response hang;
        hang.hang = true;
        QTest::newRow("time-out") << hang;
        // A success status without the auth field is neither a signature nor a refusal, so it has
        // to be asked again like the others.
        QTest::newRow("no signature in the answer") << test::ScriptedServer::reply(200, "{}");
    }
    void authorisationFailure_retriedOnTheSameConnection()
    {
        QFETCH(test::ScriptedServer::Response, fault);
        ApiLimits limits;
        limits.receiveMs = 300;
        Rig rig(fast(), limits);
        // Two faults, so the third request is the first to be signed; that is where the count of
        // at least 3 comes from.
        rig.faults = {fault, fault};
        rig.client->on("private-user.4", "x", [](const QJsonObject &) {});
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).contains("private-user.4"); }));
        // Still the first socket: a failed signature request must not cost the link, which other
        // channels use too.
        QCOMPARE(rig.pusher.sockets.size(), 1);
        QVERIFY(rig.service.requests().size() >= 3);
        QCOMPARE(rig.client->channels(), QStringList{"private-user.4"});
        QVERIFY(rig.layer->isSubscribed("private-user.4"));
        QVERIFY(rig.client->connected().value());

        // Asked for while connected: the same.
        rig.faults = {fault};
        rig.client->on("private-user.5", "x", [](const QJsonObject &) {});
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(0).contains("private-user.5"); }));
        QCOMPARE(rig.client->channels(), (QStringList{"private-user.4", "private-user.5"}));
    }

    // A refusal that answers a request made for an earlier connection does not forget the
    // channel the connection after it has already subscribed.
    void lateRefusalForAnEarlierConnection_keepsTheChannel()
    {
        Rig rig(fast());
        // The refusal is held back for 600 ms, long enough for a second connection to subscribe in
        // the meantime.
        rig.faults = {test::ScriptedServer::reply(403, R"({"message":"This action is unauthorized."})", 600)};
        rig.client->on("private-user.4", "x", [](const QJsonObject &) {});
        rig.layer->start();
        // The close must come after the request is out; otherwise the refusal would fall to the
        // second connection, for which it would be a real one.
        QVERIFY(test::waitFor([&] { return rig.service.requests().size() == 1; }));
        rig.pusher.sockets[0]->close(QWebSocketProtocol::CloseCode(4200));
        // The faults are used up, so the second connection's own request is signed while the first
        // is still waiting for its answer.
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(1).contains("private-user.4"); }));
        // The refusal of the first request arrives now.
        QTest::qWait(900);
        QCOMPARE(rig.client->channels(), QStringList{"private-user.4"});
        QVERIFY(rig.layer->isSubscribed("private-user.4"));
        // And it is still there for the next connection.
        rig.pusher.sockets[1]->close(QWebSocketProtocol::CloseCode(4200));
        // The record is put to use: a forgotten channel could still look subscribed on the present
        // connection, but would be missing on the next.
        QVERIFY(test::waitFor([&] { return rig.pusher.subscribed(2).contains("private-user.4"); }));
    }

    // The session's client opens its link only once a channel is asked for: a signed-out window
    // never connects, and start-up does not pay for a socket.
    void sessionClient_connectsOnItsFirstChannel()
    {
        PusherScript pusher;
        test::ScriptedServer service;
        service.setHandler([](const test::ScriptedServer::Request &r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            return test::ScriptedServer::reply(200, compact({{"auth", "k:sig-" + body.value("channel_name").toString()}}).toUtf8());
        });
        test::Harness h(service.baseUrl());
        const RealtimeEndpoint endpoint{pusher.url(), QStringLiteral("k")};
        // Set before the client is first read from the graph, so that the client is built with
        // this endpoint.
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*h.graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        auto client = h.graph->read(realtimeClientProvider);
        // Time enough for an unwanted connection to show; reading the provider alone must not open
        // one.
        QTest::qWait(300);
        QCOMPARE(pusher.sockets.size(), 0);
        // No start() here: asking for the first channel is what opens the link. The returned
        // function takes the handler off again at the end.
        const auto off = client->on(QStringLiteral("private-user.1"), QStringLiteral("notification.created"), [](const QJsonObject &) {});
        QVERIFY(test::waitFor([&] { return pusher.subscribed(0).contains(QStringLiteral("private-user.1")); }));
        QVERIFY(client->connected().value());
        off();
    }

    void networkBack_reconnectsWithoutWaitingOutTheBackoff()
    {
        RealtimeTimings t = fast();
        // The first pause is 30 to 60 s, so a link that comes up within the wait cannot have come
        // from the timer.
        t.backoffBaseMs = 60000;
        t.backoffMaxMs = 60000;
        Rig rig(t);
        const quint16 port = rig.pusher.server.serverPort();
        rig.pusher.server.close();
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.layer->reconnectTimer()->isActive(); }));
        QVERIFY(rig.pusher.server.listen(QHostAddress::LocalHost, port));
        // There is no link to ping here, so the check has to end the pause and connect instead.
        rig.layer->checkLink();
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        QVERIFY(!rig.layer->reconnectTimer()->isActive());
    }

    void dispose_duringBackoff_noFurtherConnect()
    {
        RealtimeTimings t = fast();
        // A pause of 200 to 400 ms leaves time to dispose of the client before the timer fires.
        t.backoffBaseMs = 400;
        t.backoffMaxMs = 400;
        Rig rig(t);
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        rig.pusher.sockets[0]->close(QWebSocketProtocol::CloseCode(4100));
        QVERIFY(test::waitFor([&] { return rig.layer->reconnectTimer()->isActive(); }));
        // Taken beforehand and read once, straight after dispose(); after the wait below it is
        // gone along with the layer.
        QTimer *reconnect = rig.layer->reconnectTimer();
        rig.client->dispose();
        QVERIFY(!reconnect->isActive()); // the layer itself goes from the event loop
        // Past the 400 ms at which a forgotten timer would have fired, and it lets the event loop
        // carry out the deletion of the layer.
        QTest::qWait(700);
        QCOMPARE(rig.pusher.sockets.size(), 1);
        QVERIFY(!rig.layer); // ended with the client
    }

    void dispose_whileConnected_closesTheSocket()
    {
        Rig rig;
        rig.layer->start();
        QVERIFY(test::waitFor([&] { return rig.client->connected().value(); }));
        bool closed = false;
        // Watched from the server's side, so the close must really have reached the other end.
        connect(rig.pusher.sockets[0], &QWebSocket::disconnected, this, [&] { closed = true; });
        rig.client->dispose();
        QVERIFY(test::waitFor([&] { return closed; }));
        // The layer's own close must not be taken for a lost link; a reconnect would show as a
        // second socket.
        QTest::qWait(200);
        QCOMPARE(rig.pusher.sockets.size(), 1);
    }
};

QTEST_MAIN(TestRealtimeConnection)
#include "test_realtime_connection.moc"
