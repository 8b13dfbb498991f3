// The realtime endpoint against the Pusher protocol's documented frames, and the channel
// authorisation, with the signature computed here from the secret the test gives the service.

#include "server_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHttpMultiPart>
#include <QMessageAuthenticationCode>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

using namespace veldra::devserver::testing;

namespace {

// The service receives these bytes through its environment in restart(), and expectedAuth() signs
// with them. Both sides must use the same value or no signature will match.
const QByteArray kSecret = "test-realtime-secret-0123456789";

// Fixture ids: conversation 1 is #general (admin 1, mona 2, sam 4); 2 is mona and sam direct.
constexpr qint64 kGeneral = 1;
// Sam's user id, which also names his own channel, private-user.4.
constexpr qint64 kSam = 4;
// A different account's id, used for a channel that Sam must not be given a signature for.
constexpr qint64 kTia = 5;

// The expected signature is the app key, a colon and the lower-case hex HMAC-SHA256 of the socket
// id and channel joined by a colon. For socket 123.456 on conversation 1 the signed text is
// "123.456:private-conversation.1".
QString expectedAuth(const QString &socketId, const QString &channel)
{
    return QStringLiteral("veldra:") +
           QString::fromLatin1(QMessageAuthenticationCode::hash((socketId + QLatin1Char(':') + channel).toUtf8(), kSecret,
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

// Runs the event loop until the condition holds or the time is up. Socket signals are delivered on
// this thread, so a plain sleep would keep frames from arriving.
template <class P>
bool spinUntil(P pred, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Asks once more after the loop, so a condition met during the final pass still counts.
    return pred();
}

// One WebSocket peer that keeps every frame it receives.
struct Peer {
    QWebSocket socket;
    // Frames not yet claimed by next(), in order of arrival. Tests also count what is left here.
    QList<QJsonObject> frames;
    // Set by the disconnected signal; tests wait for it before they read the socket's close code.
    bool closed = false;

    // The handlers are connected before the socket opens, so the first frame is not missed. They
    // capture this, so a Peer must stay at one address, which is why peers that are returned or
    // stored are held by unique_ptr.
    explicit Peer(const QUrl &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Text that is not a JSON object is kept as an empty object, which matches no event
            // name.
            frames << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
    }
    void send(const QJsonObject &frame) { socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact))); }
    // Waits for a frame with the given event name and removes it from frames; frames of other
    // events stay for later calls. A timeout gives nullopt. Tests that expect silence pass a short
    // time, because the whole of it is spent waiting.
    std::optional<QJsonObject> next(const QString &event, int ms = 10000)
    {
        std::optional<QJsonObject> found;
        spinUntil([&] {
            for (qsizetype i = 0; i < frames.size(); ++i) {
                if (frames[i].value(QStringLiteral("event")).toString() == event) {
                    found = frames.takeAt(i);
                    return true;
                }
            }
            return false;
        }, ms);
        return found;
    }
    // The data of a server event, which the protocol sends as a JSON text.
    static QJsonObject dataText(const QJsonObject &frame)
    {
        const QJsonValue data = frame.value(QStringLiteral("data"));
        // Data sent as a plain object gives an empty result here, so a server event in the wrong
        // form fails the checks on its fields. The pusher:error frames carry a plain object and
        // are read without this helper.
        return data.isString() ? QJsonDocument::fromJson(data.toString().toUtf8()).object() : QJsonObject{};
    }
    // Consumes the greeting and returns its socket id, or an empty string if none came in time.
    QString established()
    {
        const auto frame = next(QStringLiteral("pusher:connection_established"));
        return frame ? dataText(*frame).value(QStringLiteral("socket_id")).toString() : QString();
    }
};

} // namespace

// Each test function, and each data row, gets a newly started service on the fixture seed, so
// messages and revoked sessions do not carry over. restart() learns the HTTP and WebSocket
// addresses. A Peer then connects, reads its socket id, has that id and a channel signed over
// HTTP, and subscribes with the signature. Tests write through HTTP and watch which peers receive
// the broadcast, which stay silent and which are closed.
class RealtimeServerTest : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    // Made anew by restart(), since each start may listen on another port.
    std::unique_ptr<Client> m_client;
    // Scheme, host and port of the realtime endpoint, without a path; appUrl() adds the rest.
    QUrl m_ws;

    // The defaults make a connection the service accepts; the refusal tests change the key or the
    // protocol.
    QUrl appUrl(const QString &key = QStringLiteral("veldra"), const QString &protocol = QStringLiteral("7")) const
    {
        QUrl url = m_ws;
        url.setPath(QStringLiteral("/app/") + key);
        url.setQuery(QStringLiteral("protocol=%1&client=test&version=1.0&flash=false").arg(protocol));
        return url;
    }

    // A chat message from the token's user, naming a socket in X-Socket-ID when given.
    Reply sendAs(const QByteArray &token, qint64 conversation, const QString &socketId = {})
    {
        // The request is built by hand because it may need the extra X-Socket-ID header.
        QNetworkRequest request(QUrl(m_client->url(QStringLiteral("/api/v1/conversations/%1/messages").arg(conversation))));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer " + token);
        // Without the header the write names no connection, so no subscriber is left out of the
        // broadcast.
        if (!socketId.isEmpty())
            request.setRawHeader("X-Socket-ID", socketId.toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return awaitReply(m_client->manager().post(request, QByteArray(R"({"body":"Live hello"})")));
    }

    // Asks the service to sign a socket id and channel for the token's user. The reply is returned
    // whole, so tests can check refusals as well as signatures.
    Reply auth(const QByteArray &token, const QString &socketId, const QString &channel)
    {
        return m_client->post(QStringLiteral("/api/v1/broadcasting/auth"),
                              {{QStringLiteral("socket_id"), socketId}, {QStringLiteral("channel_name"), channel}}, token);
    }

    // A connection subscribed to the private channel with a signature from the service (asked
    // through `via` when given).
    std::unique_ptr<Peer> subscribed(const QByteArray &token, const QString &channel, Client *via = nullptr)
    {
        // The order is fixed: the signature covers the socket id, so the connection must be
        // greeted before the service can be asked to sign. A nullptr tells the caller that some
        // step failed.
        auto peer = std::make_unique<Peer>(appUrl());
        const QString id = peer->established();
        if (id.isEmpty())
            return nullptr;
        const QJsonObject ask{{QStringLiteral("socket_id"), id}, {QStringLiteral("channel_name"), channel}};
        // The account that asks for the signature is the one the connection counts as belonging
        // to. Through another client, the address used for this request can differ from the
        // WebSocket's.
        const QString signature = (via ? via->post(QStringLiteral("/api/v1/broadcasting/auth"), ask, token) : auth(token, id, channel))
                                      .json().value(QStringLiteral("auth")).toString();
        peer->send({{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), channel}, {QStringLiteral("auth"), signature}}}});
        const auto ok = peer->next(QStringLiteral("pusher_internal:subscription_succeeded"));
        // The confirmation must name the channel that was asked for, not just arrive.
        if (!ok || ok->value(QStringLiteral("channel")).toString() != channel)
            return nullptr;
        return peer;
    }

private slots:
    // Qt Test calls init() and cleanup() around each test function and each data row.
    void init() { restart(); }
    void cleanup() { m_server.stop(); }

private:
    // Kept out of the private slots, because Qt Test would otherwise run it as a test. The extra
    // arguments follow the standard ones.
    void restart(const QStringList &extra = {})
    {
        // A test may call this after init() has already started a service, so the old one is
        // stopped first.
        m_server.stop();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELDRA_REALTIME_SECRET"), QString::fromLatin1(kSecret));
        // A process takes its environment at launch, so the secret has to be set before start().
        m_server.process().setProcessEnvironment(env);
        QString error;
        const QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("fixture"),
                                    QStringLiteral("--demo-password"), kPassword, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                                    QStringLiteral("--realtime-port"), QStringLiteral("0")};
        QVERIFY2(m_server.start(arguments + extra, &error),
                 qPrintable(error));
        // The realtime port is also chosen by the system, so the test waits for the line in which
        // the service prints it.
        QVERIFY(spinUntil([&] { return m_server.process().canReadLine(); }));
        const QByteArray line = m_server.process().readLine().trimmed();
        QVERIFY2(line.startsWith("realtime on ws://127.0.0.1:"), line.constData());
        m_ws = QUrl(QString::fromUtf8(line.mid(12)));
        m_ws.setPath({});
        m_client = std::make_unique<Client>(m_server.base());
    }

private slots:
    void handshake_givesSocketIdAndActivityTimeout_andAnswersPing()
    {
        Peer peer(appUrl());
        const auto frame = peer.next(QStringLiteral("pusher:connection_established"));
        QVERIFY(frame);
        // The data field is JSON inside a string, not a nested object, and dataText() relies on
        // that.
        QVERIFY2(frame->value(QStringLiteral("data")).isString(), "data must be a JSON text");
        const QJsonObject data = Peer::dataText(*frame);
        // A socket id is two runs of digits joined by a dot, such as 123.456.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(data.value(QStringLiteral("socket_id")).toString()).hasMatch());
        QVERIFY(data.value(QStringLiteral("activity_timeout")).toInt() > 0);

        peer.send({{QStringLiteral("event"), QStringLiteral("pusher:ping")}, {QStringLiteral("data"), QJsonObject{}}});
        QVERIFY(peer.next(QStringLiteral("pusher:pong")));
    }

    // Each row changes one part of a valid address, so the code received can be traced to that
    // part.
    void handshake_refused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown app key") << "other" << "7" << 4001;
        QTest::newRow("old protocol") << "veldra" << "6" << 4007;
    }
    void handshake_refused()
    {
        QFETCH(QString, key);
        QFETCH(QString, protocol);
        QFETCH(int, code);
        Peer peer(appUrl(key, protocol));
        const auto error = peer.next(QStringLiteral("pusher:error"));
        QVERIFY(error);
        // The error's data is a plain object, so it is read directly and not through dataText().
        QCOMPARE(error->value(QStringLiteral("data")).toObject().value(QStringLiteral("code")).toInt(), code);
        QVERIFY(spinUntil([&] { return peer.closed; }));
        // The same code must arrive twice, in the error frame and as the WebSocket close code.
        QCOMPARE(int(peer.socket.closeCode()), code);
        // The connection is already closed here, so a short wait is enough.
        QVERIFY(!peer.next(QStringLiteral("pusher:connection_established"), 100));
    }

    // Covers both kinds of private channel. A conversation that does not exist gets the same 403
    // as one the user is not part of, so the status does not tell them apart.
    void auth_signsOnlyTheUsersOwnChannels_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("socketId");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("status");
        const QString general = QStringLiteral("private-conversation.%1").arg(kGeneral);
        QTest::newRow("participant") << "sam@orvanta.example" << "123.456" << general << 200;
        QTest::newRow("own user channel") << "sam@orvanta.example" << "1.2" << QStringLiteral("private-user.%1").arg(kSam) << 200;
        QTest::newRow("not a participant") << "tia@orvanta.example" << "123.456" << general << 403;
        QTest::newRow("someone else's user channel") << "sam@orvanta.example" << "123.456" << QStringLiteral("private-user.%1").arg(kTia) << 403;
        QTest::newRow("unknown conversation") << "sam@orvanta.example" << "123.456" << "private-conversation.999" << 403;
        QTest::newRow("unknown kind of channel") << "sam@orvanta.example" << "123.456" << "presence-lobby" << 403;
        QTest::newRow("no token") << "" << "123.456" << general << 401;
        // The id has no dot, so it is refused as bad input with 422 even though Sam does belong to
        // the conversation.
        QTest::newRow("malformed socket id") << "sam@orvanta.example" << "123456" << general << 422;
    }
    void auth_signsOnlyTheUsersOwnChannels()
    {
        QFETCH(QString, email);
        QFETCH(QString, socketId);
        QFETCH(QString, channel);
        QFETCH(int, status);
        const QByteArray token = email.isEmpty() ? QByteArray() : m_client->login(email);
        // An empty token is right only for the row without an email; in the others it means that
        // the login failed.
        QVERIFY(email.isEmpty() || !token.isEmpty());
        const Reply reply = auth(token, socketId, channel);
        QCOMPARE(reply.status, status);
        // A granted signature must equal the one computed here, character for character. A refusal
        // must not contain an auth field at all.
        if (status == 200)
            QCOMPARE(reply.json().value(QStringLiteral("auth")).toString(), expectedAuth(socketId, channel));
        else
            QVERIFY(!reply.json().contains(QStringLiteral("auth")));
    }

    void subscribe_withoutValidSignature_isRefused()
    {
        const QString channel = QStringLiteral("private-conversation.%1").arg(kGeneral);
        Peer peer(appUrl());
        const QString id = peer.established();
        QVERIFY(!id.isEmpty());
        // Signed, but for another connection; and not signed at all.
        for (const QString &signature : {expectedAuth(QStringLiteral("1.1"), channel), QString()}) {
            // The first signature is a correct one for socket 1.1, so its refusal shows that a
            // signature cannot be moved to another connection. The second is empty.
            peer.send({{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), channel}, {QStringLiteral("auth"), signature}}}});
            const auto error = peer.next(QStringLiteral("pusher:error"));
            QVERIFY(error);
            QCOMPARE(error->value(QStringLiteral("data")).toObject().value(QStringLiteral("code")).toInt(), 4009);
        }
        QVERIFY(!peer.next(QStringLiteral("pusher_internal:subscription_succeeded"), 200));

        // Nothing of the channel reaches the refused connection.
        const QByteArray mona = m_client->login(QStringLiteral("mona@orvanta.example"));
        // The 201 confirms that a message was really written, so the silence checked next is not
        // for want of a broadcast.
        QCOMPARE(m_client->post(QStringLiteral("/api/v1/conversations/%1/messages").arg(kGeneral), {{QStringLiteral("body"), QStringLiteral("hi")}}, mona).status, 201);
        QVERIFY(!peer.next(QStringLiteral("message.sent"), 500));
        // A refused subscription costs the channel, not the connection.
        QVERIFY(!peer.closed);
    }

    void broadcasts_reachParticipants_butNotTheSendersOwnConnection()
    {
        const QByteArray sam = m_client->login(QStringLiteral("sam@orvanta.example"));
        const QByteArray mona = m_client->login(QStringLiteral("mona@orvanta.example"));
        const QString general = QStringLiteral("private-conversation.%1").arg(kGeneral);
        // Sam listens on two connections, one for the conversation and one for his own channel, so
        // the test can tell which event goes where.
        auto samThread = subscribed(sam, general);
        auto samInbox = subscribed(sam, QStringLiteral("private-user.%1").arg(kSam));
        auto monaThread = subscribed(mona, general);
        QVERIFY(samThread && samInbox && monaThread);
        // Mona's write names her own connection, as a client does after the handshake.
        Peer monaOwn(appUrl());
        // The write below names this id, and Mona's other connection does not share it.
        const QString ownId = monaOwn.established();
        const QString signature = auth(mona, ownId, general).json().value(QStringLiteral("auth")).toString();
        monaOwn.send({{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                      {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), general}, {QStringLiteral("auth"), signature}}}});
        QVERIFY(monaOwn.next(QStringLiteral("pusher_internal:subscription_succeeded")));

        QNetworkRequest request(QUrl(m_client->url(QStringLiteral("/api/v1/conversations/%1/messages").arg(kGeneral))));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer " + mona);
        // Tells the service which connection to leave out of the broadcast.
        request.setRawHeader("X-Socket-ID", ownId.toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const Reply sent = awaitReply(m_client->manager().post(request, QByteArray(R"({"body":"Live hello"})")));
        QCOMPARE(sent.status, 201);
        const qint64 messageId = sent.data().toObject().value(QStringLiteral("id")).toInteger();

        const auto event = samThread->next(QStringLiteral("message.sent"));
        QVERIFY(event);
        QCOMPARE(event->value(QStringLiteral("channel")).toString(), general);
        QVERIFY2(event->value(QStringLiteral("data")).isString(), "data must be a JSON text");
        const QJsonObject message = Peer::dataText(*event);
        // The broadcast must be the same object that the sender got in the HTTP reply, field for
        // field.
        QCOMPARE(message, sent.data().toObject());
        QCOMPARE(message.value(QStringLiteral("conversation_id")).toInteger(), kGeneral);
        QCOMPARE(message.value(QStringLiteral("body")).toString(), QStringLiteral("Live hello"));

        // Mona's other connection hears it; the one that sent it does not.
        QVERIFY(monaThread->next(QStringLiteral("message.sent")));
        // Checked after her other connection has its copy, so the broadcast is known to have gone
        // out before the wait begins.
        QVERIFY(!monaOwn.next(QStringLiteral("message.sent"), 300));

        // Sam's notification, as the list would show it, on his own channel only.
        const auto created = samInbox->next(QStringLiteral("notification.created"));
        QVERIFY(created);
        const QJsonObject notification = Peer::dataText(*created);
        QCOMPARE(notification.value(QStringLiteral("type")).toString(), QStringLiteral("new_message"));
        // The default of true makes a missing is_read fail, where a default of false would let it
        // pass.
        QCOMPARE(notification.value(QStringLiteral("is_read")).toBool(true), false);
        QCOMPARE(notification.value(QStringLiteral("data")).toObject().value(QStringLiteral("conversation_id")).toInteger(), kGeneral);
        // With one record per page, the first entry must be the notification just pushed, and it
        // must match the pushed object exactly.
        const QJsonArray listed = m_client->get(QStringLiteral("/api/v1/notifications?per_page=1"), sam).data().toArray();
        QCOMPARE(listed.first().toObject(), notification);
        QVERIFY(!samThread->next(QStringLiteral("notification.created"), 100));
        QCOMPARE(messageId, message.value(QStringLiteral("id")).toInteger());
    }

    // A socket id in X-Socket-ID only spares a connection the sender's own account authorised.
    void broadcast_carriesTheMessagesFiles()
    {
        const QByteArray sam = m_client->login(QStringLiteral("sam@orvanta.example"));
        const QByteArray mona = m_client->login(QStringLiteral("mona@orvanta.example"));
        auto samThread = subscribed(sam, QStringLiteral("private-conversation.%1").arg(kGeneral));
        QVERIFY(samThread);
        // A message can consist of a file alone: the form has an attachments[] part and no body
        // field.
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart file;
        file.setRawHeader("Content-Disposition", R"(form-data; name="attachments[]"; filename="plan.txt")");
        file.setRawHeader("Content-Type", "text/plain");
        file.setBody("the plan");
        form->append(file);
        QNetworkRequest request(QUrl(m_client->url(QStringLiteral("/api/v1/conversations/%1/messages").arg(kGeneral))));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer " + mona);
        QNetworkReply *reply = m_client->manager().post(request, form);
        // The form must live as long as the upload reads from it. With the reply as its parent it
        // is deleted along with the reply.
        form->setParent(reply);
        const Reply sent = awaitReply(reply);
        QCOMPARE(sent.status, 201);
        const auto event = samThread->next(QStringLiteral("message.sent"));
        QVERIFY(event);
        const QJsonArray files = Peer::dataText(*event).value(QStringLiteral("attachments")).toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().toObject().value(QStringLiteral("file_name")).toString(), QStringLiteral("plan.txt"));
        // The attachments broadcast to Sam must equal the ones in Mona's reply, addresses
        // included; both reached the service at the same origin.
        QCOMPARE(files, sent.data().toObject().value(QStringLiteral("attachments")).toArray());
    }

    // Each listener gets file addresses on the origin it reached the service at.
    void broadcast_fileAddressesFollowWhereEachListenerReachedUs()
    {
        // The same server under another host name, which makes it a different origin.
        Client local(m_server.base().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")));
        const QByteArray sam = m_client->login(QStringLiteral("sam@orvanta.example"));
        const QByteArray mona = m_client->login(QStringLiteral("mona@orvanta.example"));
        const QString channel = QStringLiteral("private-conversation.%1").arg(kGeneral);
        auto byLoopback = subscribed(sam, channel);
        // Only the request for the signature goes through localhost. The WebSocket itself still
        // opens the address from appUrl(), so the origin a listener gets must come from where it
        // asked for its signature.
        auto byName = subscribed(sam, channel, &local);
        QVERIFY(byLoopback && byName);
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart file;
        file.setRawHeader("Content-Disposition", "form-data; name=\"attachments[]\"; filename=\"plan.txt\"");
        file.setRawHeader("Content-Type", "text/plain");
        file.setBody("the plan");
        form->append(file);
        QNetworkRequest request(QUrl(m_client->url(QStringLiteral("/api/v1/conversations/%1/messages").arg(kGeneral))));
        request.setRawHeader("Authorization", "Bearer " + mona);
        QNetworkReply *reply = m_client->manager().post(request, form);
        form->setParent(reply);
        QCOMPARE(awaitReply(reply).status, 201);
        // A missing event gives an empty address, which then fails the prefix checks below.
        auto urlOf = [](const std::optional<QJsonObject> &event) {
            return event ? Peer::dataText(*event).value(QStringLiteral("attachments")).toArray().first().toObject().value(QStringLiteral("url")).toString()
                         : QString();
        };
        const QString named = urlOf(byName->next(QStringLiteral("message.sent")));
        const QString loopback = urlOf(byLoopback->next(QStringLiteral("message.sent")));
        QVERIFY2(named.startsWith(local.url(QStringLiteral("/api/v1/files/"))), qPrintable(named));
        QVERIFY2(loopback.startsWith(m_client->url(QStringLiteral("/api/v1/files/"))), qPrintable(loopback));
        // The last part of the path must agree, so both addresses lead to the same file and differ
        // in origin.
        QCOMPARE(named.section(QLatin1Char('/'), -1), loopback.section(QLatin1Char('/'), -1));
        // local.url({}) is the bare origin, so cutting its length leaves the path that get()
        // expects.
        const Reply fetched = local.get(named.mid(local.url({}).size()), sam);
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, QByteArray("the plan"));
    }

    // In both rows Mona sends the message and names the peer's socket id. What changes is whose
    // account authorised that peer.
    void socketIdHeader_sparesOnlyTheSendersOwnConnections_data()
    {
        QTest::addColumn<QString>("namedBy");
        QTest::addColumn<bool>("hears");
        QTest::newRow("sender's own connection") << "mona" << false;
        QTest::newRow("another user's connection") << "sam" << true;
    }
    void socketIdHeader_sparesOnlyTheSendersOwnConnections()
    {
        QFETCH(QString, namedBy);
        QFETCH(bool, hears);
        const QByteArray owner = m_client->login(namedBy + QStringLiteral("@orvanta.example"));
        // When Mona owns the peer as well, the one login serves for both roles.
        const QByteArray mona = namedBy == QLatin1String("mona") ? owner : m_client->login(QStringLiteral("mona@orvanta.example"));
        const QString general = QStringLiteral("private-conversation.%1").arg(kGeneral);
        Peer peer(appUrl());
        const QString id = peer.established();
        QVERIFY(!id.isEmpty());
        const QString signature = auth(owner, id, general).json().value(QStringLiteral("auth")).toString();
        peer.send({{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                   {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), general}, {QStringLiteral("auth"), signature}}}});
        QVERIFY(peer.next(QStringLiteral("pusher_internal:subscription_succeeded")));

        QCOMPARE(sendAs(mona, kGeneral, id).status, 201);
        // A message that should arrive gets up to 10 seconds. One that should not is waited for in
        // full, so that wait is kept to 500 ms.
        QCOMPARE(bool(peer.next(QStringLiteral("message.sent"), hears ? 10000 : 500)), hears);
    }

    // Signing out, deactivation or a password an administrator set end the account's live
    // connections too; other accounts' stay.
    void revokedSessions_closeTheirConnections_data()
    {
        QTest::addColumn<QString>("revoke");
        QTest::newRow("deactivated") << "deactivate";
        QTest::newRow("password changed by an administrator") << "password";
        QTest::newRow("signed out") << "logout";
    }
    void revokedSessions_closeTheirConnections()
    {
        QFETCH(QString, revoke);
        const QByteArray sam = m_client->login(QStringLiteral("sam@orvanta.example"));
        // A second login gives Sam another session, which shows whether a revocation ends one
        // session or the whole account.
        const QByteArray samElsewhere = m_client->login(QStringLiteral("sam@orvanta.example"));
        const QByteArray mona = m_client->login(QStringLiteral("mona@orvanta.example"));
        const QByteArray admin = m_client->login(QStringLiteral("admin@orvanta.example"));
        const QString general = QStringLiteral("private-conversation.%1").arg(kGeneral);
        auto samThread = subscribed(sam, general);
        auto samInbox = subscribed(sam, QStringLiteral("private-user.%1").arg(kSam));
        auto samOther = subscribed(samElsewhere, general);
        auto monaThread = subscribed(mona, general);
        QVERIFY(samThread && samInbox && samOther && monaThread);

        // The first two ways are carried out by the administrator on Sam's account. Signing out is
        // done with Sam's own first token.
        Reply done;
        if (revoke == QLatin1String("deactivate"))
            done = m_client->patch(QStringLiteral("/api/v1/users/%1").arg(kSam), {{QStringLiteral("status"), QStringLiteral("inactive")}}, admin);
        else if (revoke == QLatin1String("password"))
            done = m_client->patch(QStringLiteral("/api/v1/users/%1").arg(kSam),
                                   {{QStringLiteral("password"), QStringLiteral("a-new-password-1")},
                                    {QStringLiteral("password_confirmation"), QStringLiteral("a-new-password-1")}}, admin);
        else
            done = m_client->post(QStringLiteral("/api/v1/auth/logout"), {}, sam);
        QCOMPARE(done.status, 200);

        // Both connections were authorised with the first token, so they must close in each of the
        // three cases, with code 4009.
        for (Peer *peer : {samThread.get(), samInbox.get()}) {
            QVERIFY(spinUntil([&] { return peer->closed; }));
            QCOMPARE(int(peer->socket.closeCode()), 4009);
        }
        // Signing out ends that session only.
        const bool otherEnds = revoke != QLatin1String("logout");
        if (otherEnds) {
            QVERIFY(spinUntil([&] { return samOther->closed; }));
            QCOMPARE(int(samOther->socket.closeCode()), 4009);
        }

        QCOMPARE(sendAs(mona, kGeneral).status, 201);
        QVERIFY(monaThread->next(QStringLiteral("message.sent")));
        // After a sign-out the second session must still receive Mona's message. In the other
        // cases it is closed and must get nothing.
        QCOMPARE(bool(samOther->next(QStringLiteral("message.sent"), otherEnds ? 300 : 10000)), !otherEnds);
        // Mona's connection shows that closing Sam's left other accounts alone.
        QVERIFY(!monaThread->closed);
    }

    void limits_frameSize_channels_origin()
    {
        // A frame over 64 KiB ends the connection ("message too big").
        Peer big(appUrl());
        QVERIFY(!big.established().isEmpty());
        // 70 * 1024 is 71680 one-byte characters, more than the 65536 bytes of 64 KiB.
        big.socket.sendTextMessage(QString(70 * 1024, u'x'));
        QVERIFY(spinUntil([&] { return big.closed; }));
        QCOMPARE(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);

        // At most 100 channels on one connection.
        Peer many(appUrl());
        QVERIFY(!many.established().isEmpty());
        // Asks for channels news-0 to news-100, one more than allowed. They lack the private
        // prefix and are subscribed without a signature.
        for (int i = 0; i < 101; ++i)
            many.send({{QStringLiteral("event"), QStringLiteral("pusher:subscribe")},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("channel"), QStringLiteral("news-%1").arg(i)}}}});
        QVERIFY(many.next(QStringLiteral("pusher:error")));
        // The confirmations were not claimed with next(), so they are still in frames and can be
        // counted. Exactly 100 must be there next to the one error.
        QCOMPARE(std::count_if(many.frames.cbegin(), many.frames.cend(), [](const QJsonObject &f) {
                     return f.value(QStringLiteral("event")).toString() == QLatin1String("pusher_internal:subscription_succeeded");
                 }), qsizetype(100));
        // Going over the channel limit refuses the extra channel and keeps the connection.
        QVERIFY(!many.closed);

        // A browser page (any Origin) cannot connect; the app sends none.
        QWebSocket browser(QStringLiteral("https://example.com"));
        bool ended = false;
        bool established = false;
        // A refused handshake may show up as a disconnect or as an error, so either one ends the
        // wait.
        connect(&browser, &QWebSocket::disconnected, [&] { ended = true; });
        connect(&browser, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [&] { ended = true; });
        // Any text frame at all would mean that the service had accepted the connection.
        connect(&browser, &QWebSocket::textMessageReceived, [&] { established = true; });
        browser.open(appUrl());
        QVERIFY(spinUntil([&] { return ended; }));
        QVERIFY(!established);
    }

    void connectionsBeyondTheCapAreRefused()
    {
        // init() has already started a service with the default cap, so it is replaced by one that
        // allows three connections.
        restart({QStringLiteral("--realtime-max-connections"), QStringLiteral("3")});
        // A failed check inside restart() leaves only restart(), so the test has to look for the
        // failure itself before it goes on.
        if (QTest::currentTestFailed())
            return;
        // Holds the connections open; destroying a Peer would give up its place.
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(std::make_unique<Peer>(appUrl()));
            QVERIFY(!peers.back()->established().isEmpty());
        }
        Peer extra(appUrl());
        const auto error = extra.next(QStringLiteral("pusher:error"));
        QVERIFY(error);
        // Code 4100 reports the full service, and the connection is then closed without a
        // greeting.
        QCOMPARE(error->value(QStringLiteral("data")).toObject().value(QStringLiteral("code")).toInt(), 4100);
        QVERIFY(spinUntil([&] { return extra.closed; }));
        QVERIFY(!extra.next(QStringLiteral("pusher:connection_established"), 100));

        // A place freed is a place taken.
        peers.front()->socket.close();
        // This shows only that the client's side has closed. The service may count the place as
        // taken for a moment longer, hence the repeated attempts below.
        QVERIFY(spinUntil([&] { return peers.front()->closed; }));
        bool admitted = false;
        for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
            Peer again(appUrl());
            // Waits for either outcome, a greeting or a close, so a refused attempt ends early and
            // the next can begin. Only a connection that was greeted and is still open counts as
            // admitted.
            admitted = spinUntil([&] {
                return again.closed || std::any_of(again.frames.cbegin(), again.frames.cend(), [](const QJsonObject &f) {
                    return f.value(QStringLiteral("event")).toString() == QLatin1String("pusher:connection_established");
                });
            }) && !again.closed;
        }
        QVERIFY(admitted);
    }
};

// Sockets, timers and the server process need the application object, so it is created before the
// tests run.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    RealtimeServerTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_realtime.moc"
