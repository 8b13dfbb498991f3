#include "core/realtime_connection.h"

#include "core/api_client.h"
#include "core/graph/async.h"

#include <QJsonDocument>
#include <QNetworkInformation>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

#ifndef VELDRA_REALTIME_URL
#define VELDRA_REALTIME_URL "wss://localhost"
#endif
#ifndef VELDRA_REALTIME_KEY
#define VELDRA_REALTIME_KEY "veldra"
#endif
#ifndef VELDRA_VERSION
#define VELDRA_VERSION "0.1"
#endif

namespace veldra {

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Pusher frames carry their data as a JSON text (server events) or as an object (some
// protocol frames); anything else reads as no data.
std::optional<QJsonObject> dataOf(const QJsonObject &frame)
{
    const QJsonValue data = frame.value(QLatin1String("data"));
    if (data.isObject())
        return data.toObject();
    if (data.isString()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return doc.object();
        return std::nullopt;
    }
    if (data.isUndefined() || data.isNull())
        return QJsonObject{};
    return std::nullopt;
}

// The system's reachability report, loaded once per process where a backend exists.
QNetworkInformation *networkInformation()
{
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    return loaded ? QNetworkInformation::instance() : nullptr;
}

} // namespace

RealtimeEndpoint RealtimeEndpoint::compiledIn()
{
    return {QUrl(QStringLiteral(VELDRA_REALTIME_URL)), QStringLiteral(VELDRA_REALTIME_KEY)};
}

QUrl RealtimeEndpoint::connectionUrl() const
{
    QUrl out = url;
    QString path = out.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    out.setPath(path + QStringLiteral("/app/") + key);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QStringLiteral("7"));
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("veldra-qt"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral(VELDRA_VERSION));
    query.addQueryItem(QStringLiteral("flash"), QStringLiteral("false"));
    out.setQuery(query);
    return out;
}

ReconnectRule reconnectRuleFor(int closeCode)
{
    if (closeCode >= 4000 && closeCode <= 4099)
        return ReconnectRule::never;
    if (closeCode >= 4200 && closeCode <= 4299)
        return ReconnectRule::atOnce;
    // 4100–4199 ask for a pause; a lost network or an unclean close gets the same.
    return ReconnectRule::backoff;
}

int backoffDelayMs(const RealtimeTimings &timings, int attempt, double jitter)
{
    const double full = std::min<double>(timings.backoffMaxMs, timings.backoffBaseMs * std::pow(2.0, std::clamp(attempt, 0, 30)));
    return int(full / 2 + full / 2 * std::clamp(jitter, 0.0, 1.0));
}

RealtimeConnection::RealtimeConnection(std::weak_ptr<RealtimeClient> client, RealtimeEndpoint endpoint,
                                       std::shared_ptr<ApiClient> api, RealtimeTimings timings, QObject *parent)
    : QObject(parent),
      m_client(std::move(client)),
      m_endpoint(std::move(endpoint)),
      m_api(std::move(api)),
      m_timings(timings),
      m_activity(new QTimer(this)),
      m_pong(new QTimer(this)),
      m_handshake(new QTimer(this))
{
    for (QTimer *t : {m_activity, m_pong, m_handshake})
        t->setSingleShot(true);
    // Silence for the activity time: ask whether the server is still there.
    connect(m_activity, &QTimer::timeout, this, [this] {
        send({{QStringLiteral("event"), QStringLiteral("pusher:ping")}, {QStringLiteral("data"), QJsonObject{}}});
        m_pong->start(m_timings.pongTimeoutMs);
    });
    connect(m_pong, &QTimer::timeout, this, [this] { abandon(4201, ReconnectRule::atOnce); });
    connect(m_handshake, &QTimer::timeout, this, [this] { abandon(1006, ReconnectRule::backoff); });

    if (auto c = m_client.lock()) {
        QPointer<RealtimeConnection> self = this;
        c->setFrameSink([self](const QJsonObject &frame) {
            if (self)
                self->send(frame);
        });
        c->setAuthorizer([self](QString channel) { return authorize(self, std::move(channel)); });
        connect(&c->ensureReconnectTimer(), &QTimer::timeout, this, &RealtimeConnection::open);
    }
    if (QNetworkInformation *info = networkInformation()) {
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
            if (r == QNetworkInformation::Reachability::Online)
                networkReachable();
        });
    }
}

RealtimeConnection::~RealtimeConnection()
{
    dropSocket();
}

std::shared_ptr<RealtimeClient> RealtimeConnection::client() const
{
    auto c = m_client.lock();
    return c && !c->disposed() ? c : nullptr;
}

void RealtimeConnection::start()
{
    open();
}

void RealtimeConnection::open()
{
    auto c = client();
    if (!c || m_socket)
        return;
    if (QTimer *t = c->reconnectTimer())
        t->stop();
    ++m_generation;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket *socket = m_socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeConnection::onText);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onDisconnected();
    });
    // A refused or failed attempt may end without ever reporting a disconnection.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_socket && socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
    m_handshake->start(m_timings.handshakeTimeoutMs);
    // TLS is verified by QWebSocket's defaults; certificate errors are never ignored.
    socket->open(QNetworkRequest(m_endpoint.connectionUrl()));
}

void RealtimeConnection::onDisconnected()
{
    const int code = m_socket ? int(m_socket->closeCode()) : 1006;
    const bool wasUp = !m_socketId.isEmpty();
    dropSocket();
    auto c = client();
    if (!c)
        return;
    if (wasUp) {
        c->connected().set(false);
        emit lost(code);
    }
    scheduleReconnect(reconnectRuleFor(code));
}

void RealtimeConnection::abandon(int closeCode, ReconnectRule rule)
{
    const bool wasUp = !m_socketId.isEmpty();
    dropSocket();
    auto c = client();
    if (!c)
        return;
    if (wasUp) {
        c->connected().set(false);
        emit lost(closeCode);
    }
    scheduleReconnect(rule);
}

void RealtimeConnection::dropSocket()
{
    m_activity->stop();
    m_pong->stop();
    m_handshake->stop();
    if (QWebSocket *socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (!m_socketId.isEmpty() && m_api)
        m_api->setSocketId({});
    m_socketId.clear();
    m_awaitingResubscribe.clear();
    m_confirmed.clear();
}

void RealtimeConnection::scheduleReconnect(ReconnectRule rule)
{
    auto c = client();
    if (!c || rule == ReconnectRule::never)
        return;
    // "At once" only for the first try after a working connection, so a server that keeps
    // closing us cannot make us spin.
    const int delay = rule == ReconnectRule::atOnce && m_attempt == 0
                          ? 0
                          : backoffDelayMs(m_timings, m_attempt, QRandomGenerator::global()->generateDouble());
    ++m_attempt;
    c->ensureReconnectTimer().start(delay);
}

void RealtimeConnection::networkReachable()
{
    auto c = client();
    if (!c || m_socket)
        return;
    QTimer *t = c->reconnectTimer();
    if (t && t->isActive()) {
        t->stop();
        open();
    }
}

void RealtimeConnection::armActivity()
{
    m_pong->stop();
    if (m_activityMs > 0)
        m_activity->start(m_activityMs);
}

void RealtimeConnection::onText(const QString &text)
{
    if (!client()) {
        dropSocket();
        return;
    }
    // Anything from the server shows the link is alive.
    armActivity();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject frame = doc.object();
    const QString event = frame.value(QLatin1String("event")).toString();
    const QString channel = frame.value(QLatin1String("channel")).toString();
    const std::optional<QJsonObject> data = dataOf(frame);

    if (event == QLatin1String("pusher:connection_established")) {
        if (data)
            onEstablished(*data);
    } else if (event == QLatin1String("pusher:ping")) {
        send({{QStringLiteral("event"), QStringLiteral("pusher:pong")}, {QStringLiteral("data"), QJsonObject{}}});
    } else if (event == QLatin1String("pusher:pong")) {
        // armActivity above has ended the wait.
    } else if (event == QLatin1String("pusher:error")) {
        const QJsonValue code = data ? data->value(QLatin1String("code")) : QJsonValue();
        emit protocolError(code.isDouble() ? code.toInt() : -1, data ? data->value(QLatin1String("message")).toString() : QString());
    } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        m_confirmed.insert(channel);
        if (m_awaitingResubscribe.remove(channel)) {
            if (auto c = client())
                c->resubscribed(channel);
        }
    } else if (!event.startsWith(QLatin1String("pusher")) && !channel.isEmpty() && data) {
        dispatch(channel, event, *data);
    }
}

void RealtimeConnection::onEstablished(const QJsonObject &data)
{
    const QString socketId = data.value(QLatin1String("socket_id")).toString();
    auto c = client();
    if (!c || socketId.isEmpty() || !m_socket)
        return;
    m_handshake->stop();
    m_socketId = socketId;
    if (m_api)
        m_api->setSocketId(socketId);
    const int serverSeconds = data.value(QLatin1String("activity_timeout")).toInt();
    m_activityMs = serverSeconds > 0 ? std::min(m_timings.activityTimeoutMs, serverSeconds * 1000) : m_timings.activityTimeoutMs;
    armActivity();
    m_attempt = 0;
    const bool again = m_everEstablished;
    m_everEstablished = true;
    c->connected().set(true);
    emit established(again);
    spawn(subscribeAll(this, m_generation, again));
}

QCoro::Task<> RealtimeConnection::subscribeAll(QPointer<RealtimeConnection> self, quint64 generation, bool again)
{
    if (!self)
        co_return;
    auto c = self->client();
    if (!c)
        co_return;
    const QStringList channels = c->channels();
    std::weak_ptr<RealtimeClient> weak = c;
    c.reset();
    // One after another, so the frames go out in the order the channels were asked for.
    for (const QString &channel : channels) {
        auto client = weak.lock();
        if (!self || !client || client->disposed() || self->m_generation != generation || self->m_socketId.isEmpty())
            co_return;
        if (!client->channels().contains(channel))
            continue;
        const std::optional<QJsonObject> frame = co_await client->subscribeFrame(channel);
        if (!frame || !self || self->m_generation != generation || self->m_socketId.isEmpty())
            continue;
        if (again)
            self->m_awaitingResubscribe.insert(channel);
        self->send(*frame);
    }
}

QCoro::Task<std::optional<QString>> RealtimeConnection::authorize(QPointer<RealtimeConnection> self, QString channel)
{
    if (!self || self->m_socketId.isEmpty() || !self->m_api)
        co_return std::nullopt;
    // Held here: the connection may go while the service answers.
    const std::shared_ptr<ApiClient> api = self->m_api;
    const QString socketId = self->m_socketId;
    try {
        // Built before the wait: g++ 12 cannot take QStringLiteral inside a coroutine's await.
        JsonFields body;
        body.fields.append({QString::fromLatin1("socket_id"), socketId});
        body.fields.append({QString::fromLatin1("channel_name"), channel});
        const QJsonValue reply = co_await api->post(QString::fromLatin1("/broadcasting/auth"), std::move(body));
        const QString auth = reply.toObject().value(QLatin1String("auth")).toString();
        if (auth.isEmpty())
            co_return std::nullopt;
        co_return auth;
    } catch (const std::exception &) {
        // Refused or unreachable: the channel is forgotten and asked for again later.
        co_return std::nullopt;
    }
}

void RealtimeConnection::send(const QJsonObject &frame)
{
    if (m_socket && !m_socketId.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(compact(frame));
}

void RealtimeConnection::dispatch(const QString &channel, const QString &event, const QJsonObject &data)
{
    auto c = client();
    if (!c)
        return;
    // One failing handler (a record that does not read) neither stops the others nor the link.
    for (const RealtimeClient::Handler &handler : c->handlers(channel, event)) {
        try {
            handler(data);
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }
}

const graph::Provider<std::optional<RealtimeEndpoint>> realtimeEndpointProvider{
    [](graph::Ref &ref) -> std::optional<RealtimeEndpoint> {
        if (ref.watch(apiClientProvider)->baseUrl() != ApiClient::defaultBaseUrl())
            return std::nullopt;
        return RealtimeEndpoint::compiledIn();
    },
    {"realtimeEndpointProvider"}};

const graph::Provider<RealtimeTimings> realtimeTimingsProvider{[](graph::Ref &) { return RealtimeTimings{}; },
                                                               {"realtimeTimingsProvider"}};

void attachRealtimeConnection(const std::shared_ptr<RealtimeClient> &client, graph::Ref &ref)
{
    const std::optional<RealtimeEndpoint> endpoint = ref.watch(realtimeEndpointProvider);
    if (!endpoint)
        return;
    auto layer = std::make_unique<RealtimeConnection>(client, *endpoint, ref.watch(apiClientProvider), ref.watch(realtimeTimingsProvider));
    QPointer<RealtimeConnection> raw = layer.get();
    client->setConnectionLayer(std::move(layer));
    // Opened once there is something to listen to: a signed-out window never connects, and
    // start-up does not pay for the socket before its first frame. Queued, so whoever reads the
    // cell sees the client before any event.
    client->whenFirstChannel([raw] {
        QTimer::singleShot(0, raw, [raw] {
            if (raw)
                raw->start();
        });
    });
}

} // namespace veldra
