/*
 * Accepts WebSocket connections, lets them join channels and pushes JSON events to those that
 * joined. A client gets a socket id on connecting, has a private channel signed for it over HTTP,
 * then returns that signature in its subscribe frame. The signing step also ties the connection to
 * an account and its tokens, which is how a later revocation finds it. Services announce changes
 * through static functions that only queue work; the queued part reads the database and
 * broadcasts. All of this shares m_connections, where an entry stays from acceptance until its
 * socket reports that it disconnected.
 */
#include "realtime_server.h"

#include "database.h"
#include "records.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <cstdio>

namespace veldra::devserver {
namespace {

// Services announce through this; at most one endpoint runs per process.
QPointer<RealtimeServer> current;

const QRegularExpression kSocketId(QStringLiteral("^\\d{1,12}\\.\\d{1,12}$"));
// At most 18 digits, so the captured id always fits a qint64 and toLongLong() cannot overflow. The
// first digit may not be zero, so "07" is not accepted as another spelling of 7.
const QRegularExpression kConversationChannel(QStringLiteral("^private-conversation\\.([1-9]\\d{0,17})$"));
const QRegularExpression kUserChannel(QStringLiteral("^private-user\\.([1-9]\\d{0,17})$"));

// Applied to the data and then again to the whole frame, this puts the data in as a JSON text, as
// the established and broadcast frames do. Ping, pong and error frames nest a plain object
// instead.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a guessed signature was right. Returning early on length gives nothing
// away: a signature is the public key, a colon and 64 hex digits.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Presence names need a signature too, although authorize() grants none for them, so subscribing
// to one ends in a 4009 error.
bool needsAuth(const QString &channel)
{
    return channel.startsWith(QLatin1String("private-")) || channel.startsWith(QLatin1String("presence-"));
}

} // namespace

// The signal handlers hold plain pointers to this. They stay valid because the entry in
// m_connections owns the object and is removed only once the socket has disconnected.
struct RealtimeServer::Connection {
    QWebSocket *socket = nullptr;
    QString socketId;
    QSet<QString> channels;
    // A child of the socket, so it is deleted with it. Null marks a connection refused at the
    // handshake, whose text frames onText() ignores.
    QTimer *activity = nullptr;
    bool awaitingPong = false;
    // The account that POST /broadcasting/auth signed for this connection, and with which tokens.
    qint64 userId = 0;
    // A set, because one account may authorise channels on the same connection with several
    // tokens. Losing any one of them closes the connection.
    QSet<qint64> tokenIds;
    // Where that authorisation reached the HTTP service: the records sent here carry addresses
    // from there.
    QString origin;
};

RealtimeServer::RealtimeServer(Database &db, Records &records, RealtimeSettings settings, QObject *parent)
    : QObject(parent), m_db(db), m_records(records), m_settings(std::move(settings)),
      m_server(new QWebSocketServer(QStringLiteral("veldra-devserver"), QWebSocketServer::NonSecureMode, this))
{
    // With an empty secret anybody could compute valid signatures. Throwing here also comes before
    // current is set, so a failed construction never receives announcements.
    if (m_settings.secret.isEmpty())
        throw std::invalid_argument("the realtime endpoint needs a signing secret");
    connect(m_server, &QWebSocketServer::newConnection, this, &RealtimeServer::onNewConnection);
    // Only programs connect; a page in a browser always names its origin.
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator *authenticator) { authenticator->setAllowed(authenticator->origin().isEmpty()); });
    // The QPointer turns null when this object is destroyed, and the static announcements then do
    // nothing.
    current = this;
}

RealtimeServer::~RealtimeServer()
{
    // abort() makes the socket report its disconnection, and that handler removes the entry from
    // m_connections. Cutting the signals first keeps the hash unchanged while this loop walks it.
    // The sockets themselves are children of m_server and go with it.
    for (const auto &c : std::as_const(m_connections)) {
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

bool RealtimeServer::listenLoopback(quint16 port, QString *error)
{
    if (m_server->listen(QHostAddress::LocalHost, port)) {
        // Asked for port 0, the system picks a free one, so the real number is read back. pause()
        // needs it to reopen at the same place.
        m_port = m_server->serverPort();
        return true;
    }
    if (error)
        *error = m_server->errorString();
    return false;
}

quint16 RealtimeServer::port() const { return m_port; }

// The signing route needs a signed-in user because authorize() reads the account and token from
// the request. The pause route asks for no sign-in, so it exists only when test controls are
// requested.
void RealtimeServer::registerRoutes(Router &router, bool testControls)
{
    router.add("POST", QStringLiteral("/api/v1/broadcasting/auth"), Access::SignedIn, [this](Request &r) { return authorize(r); });
    if (testControls)
        router.add("POST", QStringLiteral("/__realtime/pause"), Access::Public, [this](Request &r) { return pause(r); });
}

Response RealtimeServer::pause(Request &request)
{
    // A missing or non-integer value counts as 1000 ms. Zero is allowed and listens again on the
    // next turn of the event loop.
    const qint64 ms = request.input().value(QStringLiteral("ms")).toInteger(1000);
    if (ms < 0 || ms > 60'000)
        throw ApiError::invalid(QStringLiteral("ms"), QStringLiteral("The pause must be between 0 and 60000 ms."));
    // Listening stops before the connections drop, so a client that reconnects at once finds the
    // port closed.
    m_server->close();
    // Aborting a socket removes its entry from m_connections, so the loop walks a copy. The copy's
    // shared pointers also keep each Connection alive while the disconnect handler still uses it.
    const auto connections = m_connections;
    for (const auto &c : connections)
        c->socket->abort();
    // Bound to this object, so the call is dropped if the server is destroyed during the pause. If
    // the port cannot be taken again, the failure is only logged and the endpoint stays down.
    QTimer::singleShot(int(ms), this, [this] {
        if (!m_server->listen(QHostAddress::LocalHost, m_port))
            std::fprintf(stderr, "veldra-devserver: realtime endpoint cannot listen again: %s\n", qPrintable(m_server->errorString()));
    });
    return Response::message(QStringLiteral("Realtime endpoint paused."));
}

// For key "veldra", socket 12.34 and channel private-user.7, the MAC covers "12.34:private-user.7"
// and the result is "veldra:" followed by 64 lowercase hex digits. Since both names are signed,
// the value fits no other connection or channel.
QString RealtimeServer::signature(const QString &socketId, const QString &channel) const
{
    const QByteArray mac = QMessageAuthenticationCode::hash((socketId + u':' + channel).toUtf8(), m_settings.secret,
                                                            QCryptographicHash::Sha256);
    return m_settings.appKey + u':' + QString::fromLatin1(mac.toHex());
}

// Grants permission only; the connection joins the channel when the client sends the returned text
// in a subscribe frame. The checks run before any connection is changed, so a refused request
// leaves no trace on it.
Response RealtimeServer::authorize(Request &request)
{
    const QJsonObject input = request.input();
    const QString socketId = input.value(QStringLiteral("socket_id")).toString();
    const QString channel = input.value(QStringLiteral("channel_name")).toString();
    if (!kSocketId.match(socketId).hasMatch())
        throw ApiError::invalid(QStringLiteral("socket_id"), QStringLiteral("The socket id is invalid."));
    if (channel.isEmpty())
        throw ApiError::invalid(QStringLiteral("channel_name"), QStringLiteral("The channel name field is required."));

    const qint64 me = request.user().id;
    bool allowed = false;
    // Conversation channels need a participant row, user channels the caller's own id: account 7
    // gets private-user.7 but not private-user.8. Any other name matches neither pattern and stays
    // refused.
    if (const auto m = kConversationChannel.match(channel); m.hasMatch()) {
        allowed = m_db.row(QStringLiteral("SELECT 1 FROM conversation_participants WHERE conversation_id = ? AND user_id = ?"),
                           {m.captured(1).toLongLong(), me})
                      .has_value();
    } else if (const auto u = kUserChannel.match(channel); u.hasMatch()) {
        allowed = u.captured(1).toLongLong() == me;
    }
    if (!allowed)
        throw ApiError::forbidden();
    // A live connection belongs to the first account that asks for it; its token's revocation
    // ends it (tokensRevoked).
    if (Connection *c = connectionById(socketId)) {
        if (c->userId && c->userId != me)
            throw ApiError::forbidden();
        // Tokens add up over repeated authorisations, while the origin is replaced, so later
        // broadcasts use the address of the latest one.
        c->userId = me;
        c->tokenIds.insert(request.user().tokenId);
        c->origin = request.origin;
    }
    return Response::json({{QStringLiteral("auth"), signature(socketId, channel)}});
}

// Scans all entries, as the hash is keyed by socket and not by id. The pointer is borrowed: use it
// before control returns to the event loop, where a disconnect may free it.
RealtimeServer::Connection *RealtimeServer::connectionById(const QString &socketId) const
{
    for (const auto &c : m_connections) {
        if (c->socketId == socketId)
            return c.get();
    }
    return nullptr;
}

QString RealtimeServer::newSocketId() const
{
    // Both halves lie between 1 and 999,999,999, which kSocketId accepts. The system generator
    // makes them hard to predict, which matters because an authorisation request names its
    // connection by this id.
    auto *random = QRandomGenerator::system();
    return QStringLiteral("%1.%2").arg(random->bounded(1, 1'000'000'000)).arg(random->bounded(1, 1'000'000'000));
}

void RealtimeServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        // Qt's defaults let a peer send messages of up to 2 GiB.
        socket->setMaxAllowedIncomingFrameSize(quint64(m_settings.maxMessageBytes));
        // The frame limit alone is not enough: a message may arrive in many frames that each fit
        // but together exceed it.
        socket->setMaxAllowedIncomingMessageSize(quint64(m_settings.maxMessageBytes));
        // Counted before this connection is added. With a limit of 1000, the 1000th sees 999 and
        // is served; the next sees 1000 and is turned away.
        const bool full = m_connections.size() >= m_settings.maxConnections;
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->socketId = newSocketId();
        m_connections.insert(socket, connection);
        Connection *c = connection.get();

        // Removing the entry frees c, so the timer is stopped first and nothing may touch c
        // afterwards. The socket is still emitting this signal, hence deleteLater() and not
        // delete.
        connect(socket, &QWebSocket::disconnected, this, [this, socket, c] {
            if (c->activity)
                c->activity->stop();
            m_connections.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) { onText(c, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, c](const QByteArray &) {
            sendError(c, std::nullopt, QStringLiteral("Binary frames are not supported."));
        });

        // Refused connections are registered and wired up like the others, so the disconnect
        // handler cleans them up. Leaving before the timer is created is what marks them as
        // refused.
        if (full) {
            sendError(c, 4100, QStringLiteral("Over capacity"));
            close(c, 4100, QStringLiteral("Over capacity"));
            continue;
        }
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        if (url.path() != QStringLiteral("/app/") + m_settings.appKey) {
            sendError(c, 4001, QStringLiteral("Application does not exist"));
            close(c, 4001, QStringLiteral("Application does not exist"));
            continue;
        }
        // A missing parameter reads as empty text and is refused like a wrong version.
        if (query.queryItemValue(QStringLiteral("protocol")) != QLatin1String("7")) {
            sendError(c, 4007, QStringLiteral("Unsupported protocol version"));
            close(c, 4007, QStringLiteral("Unsupported protocol version"));
            continue;
        }

        c->activity = new QTimer(socket);
        c->activity->setSingleShot(true);
        // The timer works in two stages. The first expiry sends a ping and starts the shorter
        // wait; a second one with no text frame in between closes the connection. With the default
        // settings a silent client is pinged after 60 seconds and closed after 90.
        connect(c->activity, &QTimer::timeout, this, [this, c] {
            if (c->awaitingPong) {
                close(c, 4201, QStringLiteral("Pong reply not received"));
                return;
            }
            c->awaitingPong = true;
            c->socket->sendTextMessage(compact({{QStringLiteral("event"), QStringLiteral("pusher:ping")},
                                                {QStringLiteral("data"), QJsonObject{}}}));
            c->activity->start(m_settings.pongTimeoutMs);
        });
        resetActivity(c);

        // The client needs this socket id to ask for signatures, so the frame goes out before it
        // can join any private channel.
        const QJsonObject established{{QStringLiteral("socket_id"), c->socketId},
                                      {QStringLiteral("activity_timeout"), m_settings.activityTimeoutSeconds}};
        socket->sendTextMessage(compact({{QStringLiteral("event"), QStringLiteral("pusher:connection_established")},
                                         {QStringLiteral("data"), compact(established)}}));
    }
}

// Starting a running timer restarts it, so the silence is measured from the latest text frame. The
// defaults give 30 × 1000 + 30,000 = 60,000 ms.
void RealtimeServer::resetActivity(Connection *c)
{
    c->awaitingPong = false;
    // Our own check runs a little after the client's, so a healthy client always pings first.
    if (c->activity)
        c->activity->start(m_settings.activityTimeoutSeconds * 1000 + m_settings.pongTimeoutMs);
}

void RealtimeServer::onText(Connection *c, const QString &text)
{
    if (!c->activity)
        return; // refused at the handshake, closing
    // Done before parsing, so even a malformed frame counts as a sign of life and ends the wait
    // for a pong.
    resetActivity(c);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        sendError(c, std::nullopt, QStringLiteral("Invalid message format"));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString event = frame.value(QStringLiteral("event")).toString();
    // Pusher clients send data as an object or as a JSON text.
    QJsonObject data = frame.value(QStringLiteral("data")).toObject();
    // Text that is not a JSON object yields empty data, and a subscribe then fails for lack of a
    // channel name.
    if (frame.value(QStringLiteral("data")).isString())
        data = QJsonDocument::fromJson(frame.value(QStringLiteral("data")).toString().toUtf8()).object();

    if (event == QLatin1String("pusher:ping")) {
        c->socket->sendTextMessage(compact({{QStringLiteral("event"), QStringLiteral("pusher:pong")},
                                            {QStringLiteral("data"), QJsonObject{}}}));
    } else if (event == QLatin1String("pusher:pong")) {
        // resetActivity above has cleared the wait.
    } else if (event == QLatin1String("pusher:subscribe")) {
        subscribe(c, data);
    } else if (event == QLatin1String("pusher:unsubscribe")) {
        // Leaving a channel that was never joined changes nothing, and no reply is sent either
        // way.
        c->channels.remove(data.value(QStringLiteral("channel")).toString());
    } else if (event.startsWith(QLatin1String("client-"))) {
        sendError(c, std::nullopt, QStringLiteral("Client events are not enabled"));
    } else {
        sendError(c, std::nullopt, QStringLiteral("Unknown event: %1").arg(event));
    }
}

void RealtimeServer::subscribe(Connection *c, const QJsonObject &data)
{
    const QString channel = data.value(QStringLiteral("channel")).toString();
    if (channel.isEmpty()) {
        sendError(c, std::nullopt, QStringLiteral("A channel name is required"));
        return;
    }
    if (needsAuth(channel)) {
        const QByteArray given = data.value(QStringLiteral("auth")).toString().toUtf8();
        // The expected value is computed from this connection's own id, so a signature made for
        // another connection fails. The client gets an error but stays connected.
        if (!sameBytes(given, signature(c->socketId, channel).toUtf8())) {
            sendError(c, 4009, QStringLiteral("Connection is unauthorized"));
            return;
        }
    }
    // Repeating a subscription is accepted even at the limit, since it adds nothing: with 100 of
    // 100 channels joined, only a new name is refused.
    if (!c->channels.contains(channel) && c->channels.size() >= m_settings.maxChannelsPerConnection) {
        sendError(c, std::nullopt, QStringLiteral("Too many channels on one connection (at most %1)").arg(m_settings.maxChannelsPerConnection));
        return;
    }
    c->channels.insert(channel);
    c->socket->sendTextMessage(compact({{QStringLiteral("event"), QStringLiteral("pusher_internal:subscription_succeeded")},
                                        {QStringLiteral("channel"), channel},
                                        {QStringLiteral("data"), QStringLiteral("{}")}}));
}

void RealtimeServer::sendError(Connection *c, std::optional<int> code, const QString &message)
{
    // Errors about a single frame carry a null code and leave the connection open.
    const QJsonObject data{{QStringLiteral("code"), code ? QJsonValue(*code) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("message"), message}};
    c->socket->sendTextMessage(compact({{QStringLiteral("event"), QStringLiteral("pusher:error")}, {QStringLiteral("data"), data}}));
}

// The entry stays in m_connections until the socket has disconnected, so c is still valid after
// this call. Clearing the channels is enough to silence it, because broadcast() goes by them.
void RealtimeServer::close(Connection *c, int code, const QString &reason)
{
    // Nothing more goes out while the closing handshake runs.
    c->channels.clear();
    c->socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void RealtimeServer::broadcast(const QString &channel, const QString &event, const QJsonObject &data, const QString &exceptSocketId,
                               qint64 exceptFor)
{
    // The lambda may hold a reference because it is called only before this function returns.
    broadcast(channel, event, [&data] { return data; }, exceptSocketId, exceptFor);
}

void RealtimeServer::broadcast(const QString &channel, const QString &event, const std::function<QJsonObject()> &build,
                               const QString &exceptSocketId, qint64 exceptFor)
{
    // One frame per origin the recipients reached us at, built once each.
    QHash<QString, QString> frames;
    for (const auto &c : std::as_const(m_connections)) {
        // All conditions must hold, so naming somebody else's socket does not keep the event from
        // them. An empty id or an account of 0 spares nobody.
        const bool spared = !exceptSocketId.isEmpty() && c->socketId == exceptSocketId && exceptFor != 0 && c->userId == exceptFor;
        if (!c->channels.contains(channel) || spared)
            continue;
        // The data is built at the first recipient of each origin: three recipients over two
        // origins cost two builds, and a channel without recipients costs none.
        auto frame = frames.find(c->origin);
        if (frame == frames.end()) {
            // Has to stay in scope until build() has run, as file addresses in the data depend on
            // the origin.
            const Records::ReachedAt at(m_records, c->origin);
            frame = frames.insert(c->origin, compact({{QStringLiteral("event"), event},
                                                      {QStringLiteral("channel"), channel},
                                                      {QStringLiteral("data"), compact(build())}}));
        }
        c->socket->sendTextMessage(*frame);
    }
}

void RealtimeServer::messageSent(qint64 conversationId, qint64 messageId, qint64 senderId, const QByteArray &exceptSocketId)
{
    if (!current)
        return;
    QPointer<RealtimeServer> server = current;
    // The values are captured by copy because the lambda runs after this function has returned.
    // The socket id is trimmed here so that it can equal a stored one exactly.
    QMetaObject::invokeMethod(current, [server, conversationId, messageId, senderId, except = QString::fromLatin1(exceptSocketId.trimmed())] {
        if (!server)
            return;
        // Records::message() throws when the row is missing. Nobody waits for this result, and
        // Qt's event loop does not support exceptions passing through it, so they end here.
        try {
            // A message whose request was rolled back is not in the store and goes nowhere.
            server->broadcast(QStringLiteral("private-conversation.%1").arg(conversationId), QStringLiteral("message.sent"),
                              [&] { return server->m_records.message(messageId); }, except, senderId);
        } catch (const std::exception &) {
        }
    }, Qt::QueuedConnection);
}

void RealtimeServer::notificationCreated(qint64 userId, qint64 notificationId)
{
    if (!current)
        return;
    QPointer<RealtimeServer> server = current;
    QMetaObject::invokeMethod(current, [server, userId, notificationId] {
        if (!server)
            return;
        // Matching on the user as well keeps a notification off any channel but its owner's. No
        // row means there is nothing to announce.
        const auto row = server->m_db.row(QStringLiteral("SELECT * FROM notifications WHERE id = ? AND user_id = ?"), {notificationId, userId});
        if (!row)
            return;
        // Read once for all recipients, since a notification record contains no file address that
        // would differ by origin.
        server->broadcast(QStringLiteral("private-user.%1").arg(userId), QStringLiteral("notification.created"),
                          server->m_records.notification(*row));
    }, Qt::QueuedConnection);
}

void RealtimeServer::tokensRevoked(qint64 userId)
{
    if (!current)
        return;
    QPointer<RealtimeServer> server = current;
    QMetaObject::invokeMethod(current, [server, userId] {
        if (server)
            server->closeRevoked(userId);
    }, Qt::QueuedConnection);
}

void RealtimeServer::closeRevoked(qint64 userId)
{
    // A copy, so that entries removed while sockets close cannot disturb the loop.
    const auto connections = m_connections;
    for (const auto &c : connections) {
        // Sockets that are already closing are skipped, so they are not sent a second error.
        if (c->userId != userId || !c->socket->isValid())
            continue;
        // Re-read: a request that was rolled back revoked nothing.
        const bool revoked = std::any_of(c->tokenIds.cbegin(), c->tokenIds.cend(), [this](qint64 tokenId) {
            // One missing token is enough: a connection authorised with tokens 3 and 5 closes when
            // 5 is deleted, even if 3 remains.
            return !m_db.row(QStringLiteral("SELECT 1 FROM tokens WHERE id = ?"), {tokenId}).has_value();
        });
        if (revoked) {
            sendError(c.get(), 4009, QStringLiteral("Connection is unauthorized"));
            close(c.get(), 4009, QStringLiteral("Connection is unauthorized"));
        }
    }
}

} // namespace veldra::devserver
