/*
 * Keeps one Pusher-protocol WebSocket usable for a set of channels. Opening a socket starts a
 * handshake timer; the server's connection_established frame supplies the socket id, after which
 * the kept channels are signed where needed and subscribed in order, and later frames go out as
 * signals. A close, a missed pong or a handshake timeout tears the socket down and goes through
 * scheduleReconnect, whose timer leads back to open. Two pieces of shared state guard this: an
 * empty socket id means not connected, and the generation number lets a coroutine that waited for
 * a signature notice that its connection has been replaced.
 */
#include "core/realtime_connection.h"

#include "core/api_client.h"
#include "core/graph/async.h"
#include "core/providers.h"
#include "core/service_config.h"
#include "core/websocket_link.h"
#include "platform/system_events.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

#ifndef VELDRA_VERSION
// Stands in when the build defines no version. It must be a string literal, because connectionUrl
// passes it to QStringLiteral.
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
        // The text is parsed a second time: a data string holding {"a":1} yields that object,
        // while one holding [1] or broken JSON yields nothing.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return doc.object();
        return std::nullopt;
    }
    // Missing or null data counts as an empty object, so an event without a payload still passes
    // the data check in onText and is delivered.
    if (data.isUndefined() || data.isNull())
        return QJsonObject{};
    return std::nullopt;
}

} // namespace

RealtimeEndpoint RealtimeEndpoint::of(const ServiceConfig &config)
{
    return {config.realtimeUrl, config.realtimeKey};
}

QUrl RealtimeEndpoint::connectionUrl() const
{
    QUrl out = url;
    QString path = out.path();
    // Trailing slashes go first so the join has exactly one: with key k, the path "/" gives
    // "/app/k" and "/ws//" gives "/ws/app/k".
    while (path.endsWith(u'/'))
        path.chop(1);
    out.setPath(path + QStringLiteral("/app/") + key);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QStringLiteral("7"));
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("veldra-qt"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral(VELDRA_VERSION));
    query.addQueryItem(QStringLiteral("flash"), QStringLiteral("false"));
    // Replaces any query the configured URL already had.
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
    // Worked out in double, since 1000·2^30 would not fit an int; the ceiling brings it back into
    // range. With the default timings attempt 3 gives 8000 ms, and attempt 6 gives 64000, capped
    // to 60000.
    const double full = std::min<double>(timings.backoffMaxMs, timings.backoffBaseMs * std::pow(2.0, std::clamp(attempt, 0, 30)));
    // Half the wait is fixed and half scales with the jitter: for 8000 ms a jitter of 0 gives 4000
    // and 0.5 gives 6000.
    return int(full / 2 + full / 2 * std::clamp(jitter, 0.0, 1.0));
}

RealtimeConnection::RealtimeConnection(RealtimeEndpoint endpoint, std::shared_ptr<ApiClient> api, RealtimeTimings timings,
                                       QObject *parent)
    : QObject(parent),
      m_endpoint(std::move(endpoint)),
      m_api(std::move(api)),
      m_timings(timings),
      m_activity(new QTimer(this)),
      m_pong(new QTimer(this)),
      m_handshake(new QTimer(this)),
      m_stable(new QTimer(this)),
      m_reconnect(new QTimer(this))
{
    for (QTimer *t : {m_activity, m_pong, m_handshake, m_stable, m_reconnect})
        t->setSingleShot(true);
    // A coarse timer may fire 5 % late: the liveness times are upper bounds.
    m_activity->setTimerType(Qt::PreciseTimer);
    m_pong->setTimerType(Qt::PreciseTimer);
    // Silence for the activity time: ask whether the server is still there.
    connect(m_activity, &QTimer::timeout, this, [this] {
        send({{QStringLiteral("event"), QStringLiteral("pusher:ping")}, {QStringLiteral("data"), QJsonObject{}}});
        m_pong->start(m_timings.pongTimeoutMs);
    });
    // The code is only what lost reports; the rule is passed separately and decides the follow-up.
    connect(m_pong, &QTimer::timeout, this, [this] { abandon(4201, ReconnectRule::atOnce); });
    // No socket id exists at this point, so abandon schedules a new attempt without emitting lost.
    connect(m_handshake, &QTimer::timeout, this, [this] { abandon(1006, ReconnectRule::backoff); });
    // Resetting the count is what makes an immediate reconnect possible again in
    // scheduleReconnect.
    connect(m_stable, &QTimer::timeout, this, [this] { m_attempt = 0; });
    connect(m_reconnect, &QTimer::timeout, this, &RealtimeConnection::open);
}

RealtimeConnection::~RealtimeConnection()
{
    dropSocket();
}

void RealtimeConnection::start()
{
    open();
}

void RealtimeConnection::watchSystem()
{
    // The system's backends cost milliseconds and megabytes (logind and NetworkManager over
    // D-Bus): started once a link exists or is awaited, never for a window that connects nothing.
    if (m_watchingSystem)
        return;
    // Set before the instance is asked for, so the backends are tried once even if there are none;
    // the keep-alive timers then find a dead link alone.
    m_watchingSystem = true;
    if (platform::SystemEvents *events = platform::SystemEvents::instance()) {
        connect(events, &platform::SystemEvents::resumed, this, &RealtimeConnection::checkLink);
        // Going offline triggers no check: a link that dies with the network is found by its close
        // or by the missing pong.
        connect(events, &platform::SystemEvents::networkChanged, this, [this](bool online) {
            if (online)
                checkLink();
        });
    }
}

// The flag is never cleared, so a later start does nothing. Neither lost nor reconnectingChanged
// is emitted from here.
void RealtimeConnection::shutdown()
{
    m_shutdown = true;
    m_reconnect->stop();
    dropSocket();
}

void RealtimeConnection::subscribe(const QString &channel)
{
    if (m_channels.contains(channel))
        return;
    // Recorded before the coroutine starts, because subscribeOne gives up on a channel that is not
    // in the list. While disconnected it returns at once, and subscribeAll picks the channel up on
    // the next connection.
    m_channels.append(channel);
    // A channel new to a connection that replaced a lost one has nothing to catch up on.
    spawn(subscribeOne(this, m_generation, channel, false));
}

void RealtimeConnection::open()
{
    // A socket still in its handshake also counts as open, so there is at most one current socket.
    if (m_shutdown || m_socket)
        return;
    m_reconnect->stop();
    ++m_generation;
    m_socket = new WebSocketLink(this);
    WebSocketLink *socket = m_socket;
    connect(socket, &WebSocketLink::textReceived, this, &RealtimeConnection::onText);
    connect(socket, &WebSocketLink::closed, this, [this, socket] {
        // A close from a socket that has since been replaced must not take down its successor.
        if (socket == m_socket)
            onDisconnected();
    });
    // Started before the socket opens, so one limit covers both the network connect and the wait
    // for connection_established.
    m_handshake->start(m_timings.handshakeTimeoutMs);
    socket->open(m_endpoint.connectionUrl());
}

void RealtimeConnection::onDisconnected()
{
    // The close code and the socket id are read first, as dropSocket clears both the socket
    // pointer and the id.
    const int code = m_socket ? m_socket->closeCode() : 1006;
    const bool wasUp = !m_socketId.isEmpty();
    dropSocket();
    if (m_shutdown)
        return;
    if (wasUp)
        emit lost(code);
    scheduleReconnect(reconnectRuleFor(code));
}

// Does the work of onDisconnected for a socket that has not reported a close. dropSocket cuts the
// socket's signals, so the same loss is not followed up a second time.
void RealtimeConnection::abandon(int closeCode, ReconnectRule rule)
{
    const bool wasUp = !m_socketId.isEmpty();
    dropSocket();
    if (m_shutdown)
        return;
    if (wasUp)
        emit lost(closeCode);
    scheduleReconnect(rule);
}

void RealtimeConnection::dropSocket()
{
    m_activity->stop();
    m_pong->stop();
    m_handshake->stop();
    m_stable->stop();
    if (WebSocketLink *socket = m_socket) {
        // The pointer is cleared and the signals are cut before the abort, so a close reported
        // during it cannot re-enter onDisconnected. Deletion is deferred because this may run
        // inside one of the socket's own signals.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (!m_socketId.isEmpty() && m_api)
        m_api->setSocketId({});
    m_socketId.clear();
    // Confirmations and failure counts belong to one connection and go with it. m_channels and
    // m_attempt stay: the first is subscribed again, the second keeps the back-off growing across
    // failed attempts.
    m_awaitingResubscribe.clear();
    m_confirmed.clear();
    m_authFailures.clear();
}

void RealtimeConnection::setReconnecting(bool reconnecting)
{
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    emit reconnectingChanged(reconnecting);
}

void RealtimeConnection::scheduleReconnect(ReconnectRule rule)
{
    // Checked again because a slot connected to lost may have called shutdown.
    if (m_shutdown)
        return;
    // No timer is started, so checkLink finds nothing pending and leaves the connection down; a
    // call to start can still open it.
    if (rule == ReconnectRule::never) {
        setReconnecting(false);
        return;
    }
    // "At once" only for the first try after a connection that stayed up, so a server that keeps
    // closing us cannot make us spin.
    const int delay = rule == ReconnectRule::atOnce && m_attempt == 0
                          ? 0
                          : backoffDelayMs(m_timings, m_attempt, QRandomGenerator::global()->generateDouble());
    // An immediate try counts too. With the default timings, a first 4201 is retried after 0 ms; a
    // second one before the stable time has passed uses attempt 1 and waits 1000 to 2000 ms.
    ++m_attempt;
    setReconnecting(true);
    m_reconnect->start(delay);
    watchSystem();
}

void RealtimeConnection::checkLink()
{
    if (m_shutdown)
        return;
    if (!m_socket) {
        // With no socket and no pending reconnect, the connection was not started or has ended for
        // good, and a system event must not revive it. m_attempt is kept, so if this early try
        // fails the back-off continues where it was.
        if (m_reconnect->isActive()) {
            m_reconnect->stop();
            open();
        }
        return;
    }
    if (m_socketId.isEmpty()) {
        // A handshake begun before the change may never end; a new one costs a round trip.
        dropSocket();
        open();
        return;
    }
    // A pong wait that ends soon enough is left alone, as restarting it would postpone the
    // verdict. With the 2000 ms default, 1500 ms left stays, while 4000 ms left is cut to 2000.
    if (m_pong->isActive() && m_pong->remainingTime() <= m_timings.checkPongMs)
        return;
    // Otherwise the activity timer could fire during the check and restart the pong wait at its
    // full length.
    m_activity->stop();
    send({{QStringLiteral("event"), QStringLiteral("pusher:ping")}, {QStringLiteral("data"), QJsonObject{}}});
    m_pong->start(std::min(m_timings.checkPongMs, m_timings.pongTimeoutMs));
}

void RealtimeConnection::armActivity()
{
    m_pong->stop();
    // The limit is zero until a first connection is established; until then only the handshake
    // timer watches the link.
    if (m_activityMs > 0)
        m_activity->start(m_activityMs);
}

void RealtimeConnection::onText(const QString &text)
{
    if (m_shutdown) {
        dropSocket();
        return;
    }
    // Anything from the server shows the link is alive.
    armActivity();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An unreadable frame is dropped, though it has already counted as a sign of life.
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
        // The error is only reported; whether the link ends is left to the server's close and its
        // code.
        emit protocolError(code.isDouble() ? code.toInt() : -1, data ? data->value(QLatin1String("message")).toString() : QString());
    } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        m_confirmed.insert(channel);
        // remove tells whether the channel was awaited and clears the mark, so a repeated
        // confirmation does not trigger a second catch-up.
        emit subscribed(channel, m_awaitingResubscribe.remove(channel));
    } else if (!event.startsWith(QLatin1String("pusher")) && !channel.isEmpty() && data) {
        // Unrecognised names beginning with "pusher" stop here, as do events without a channel or
        // with unreadable data.
        emit eventReceived(channel, event, *data);
    }
}

void RealtimeConnection::onEstablished(const QJsonObject &data)
{
    const QString socketId = data.value(QLatin1String("socket_id")).toString();
    // A frame without a socket id leaves the handshake timer running, which then gives the attempt
    // up.
    if (m_shutdown || socketId.isEmpty() || !m_socket)
        return;
    m_handshake->stop();
    m_socketId = socketId;
    if (m_api)
        m_api->setSocketId(socketId);
    const int serverSeconds = data.value(QLatin1String("activity_timeout")).toInt();
    // The server gives seconds: with our 14000 ms default, 10 gives 10000 and 120 stays at 14000.
    // A missing or zero value also falls back to ours.
    m_activityMs = serverSeconds > 0 ? std::min(m_timings.activityTimeoutMs, serverSeconds * 1000) : m_timings.activityTimeoutMs;
    // onText armed the timer before the new limit was known, so it is armed again.
    armActivity();
    m_stable->start(m_timings.stableAfterMs);
    watchSystem();
    const bool again = m_everEstablished;
    m_everEstablished = true;
    m_again = again;
    emit established(again);
    setReconnecting(false);
    spawn(subscribeAll(this, m_generation, again));
}

QCoro::Task<> RealtimeConnection::subscribeAll(QPointer<RealtimeConnection> self, quint64 generation, bool again)
{
    if (!self || self->m_shutdown)
        co_return;
    // A copy, since channels may be added or refused while a signature is awaited. One added
    // meanwhile is handled by its own subscribeOne.
    const QStringList channels = self->m_channels;
    // One after another, so the frames go out in the order the channels were asked for.
    for (const QString &channel : channels) {
        if (!self || self->m_shutdown || self->m_generation != generation || self->m_socketId.isEmpty())
            co_return;
        if (!self->m_channels.contains(channel))
            continue;
        const std::optional<QJsonObject> frame = co_await subscribeFrame(self, channel);
        // A missing signature skips just this channel; if the connection has gone, the check at
        // the top of the loop ends the whole run.
        if (!frame || !self || self->m_generation != generation || self->m_socketId.isEmpty())
            continue;
        if (again)
            self->m_awaitingResubscribe.insert(channel);
        self->send(*frame);
    }
}

// Serves both new channels and signature retries. The channel is taken by value because a
// reference might not outlive the wait.
QCoro::Task<> RealtimeConnection::subscribeOne(QPointer<RealtimeConnection> self, quint64 generation, QString channel, bool catchUp)
{
    if (!self || self->m_shutdown || !self->isCurrent(generation) || self->m_confirmed.contains(channel))
        co_return;
    if (!self->m_channels.contains(channel))
        co_return;
    const std::optional<QJsonObject> frame = co_await subscribeFrame(self, channel);
    if (!frame || !self || !self->isCurrent(generation))
        co_return;
    if (catchUp)
        self->m_awaitingResubscribe.insert(channel);
    self->send(*frame);
}

QCoro::Task<std::optional<QJsonObject>> RealtimeConnection::subscribeFrame(QPointer<RealtimeConnection> self, QString channel)
{
    QJsonObject data{{QStringLiteral("channel"), channel}};
    if (channel.startsWith(QLatin1String("private-")) || channel.startsWith(QLatin1String("presence-"))) {
        const ChannelAuth auth = co_await authorize(self, channel);
        if (!self || self->m_shutdown)
            co_return std::nullopt;
        if (auth.outcome == ChannelAuth::Outcome::refused) {
            // Dropped, so a later request for the channel tries again.
            if (self->m_channels.removeOne(channel))
                emit self->refused(channel);
            co_return std::nullopt;
        }
        if (auth.outcome != ChannelAuth::Outcome::granted)
            co_return std::nullopt;
        data.insert(QStringLiteral("auth"), auth.signature);
    }
    co_return QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:subscribe")}, {QStringLiteral("data"), data}};
}

QCoro::Task<ChannelAuth> RealtimeConnection::authorize(QPointer<RealtimeConnection> self, QString channel)
{
    // Not connected (any more): the next connection asks for its own signature.
    if (!self || self->m_socketId.isEmpty())
        co_return ChannelAuth{};
    if (!self->m_api)
        co_return ChannelAuth{ChannelAuth::Outcome::refused, {}};
    // Held here: the connection may go while the service answers.
    const std::shared_ptr<ApiClient> api = self->m_api;
    // A signature is valid only for the socket id it was made for, so the id and generation are
    // noted before the wait and the generation is compared after it.
    const QString socketId = self->m_socketId;
    const quint64 generation = self->m_generation;
    QString auth;
    std::optional<int> status;
    try {
        // Built before the wait: g++ 12 cannot take QStringLiteral inside a coroutine's await.
        JsonFields body;
        body.fields.append({QString::fromLatin1("socket_id"), socketId});
        body.fields.append({QString::fromLatin1("channel_name"), channel});
        const json::Value reply = co_await api->post(QString::fromLatin1("/broadcasting/auth"), std::move(body));
        auth = reply.value("auth").toString();
    } catch (const ApiException &e) {
        status = e.statusCode();
    } catch (const std::exception &) {
    }
    // Asked for a connection that has gone: whatever the answer, the channel is the later
    // connection's business, which may have subscribed it already.
    if (!self || !self->isCurrent(generation))
        co_return ChannelAuth{};
    if (!auth.isEmpty()) {
        self->m_authFailures.remove(channel);
        co_return ChannelAuth{ChannelAuth::Outcome::granted, auth};
    }
    // No other status is a refusal: a 401, a 500 or a failure without any status leads to a retry.
    if (status == 403)
        co_return ChannelAuth{ChannelAuth::Outcome::refused, {}};
    // Unreachable, slow, overloaded or an answer without a signature: not a verdict on the channel.
    self->retryAuthorization(channel);
    co_return ChannelAuth{};
}

void RealtimeConnection::retryAuthorization(const QString &channel)
{
    // An unknown channel reads as 0, so with the default timings the first retry waits 500 to 1000
    // ms and the third 2000 to 4000. A granted signature or a dropped socket resets the count.
    const int failures = m_authFailures.value(channel);
    m_authFailures.insert(channel, failures + 1);
    const quint64 generation = m_generation;
    QPointer<RealtimeConnection> self = this;
    QTimer::singleShot(backoffDelayMs(m_timings, failures, QRandomGenerator::global()->generateDouble()), this,
                       [self, generation, channel] {
                           // The generation makes a retry that outlives its connection end without
                           // effect, and m_again keeps the catch-up for a channel whose first
                           // request failed.
                           if (self)
                               spawn(subscribeOne(self, generation, channel, self->m_again));
                       });
}

void RealtimeConnection::send(const QJsonObject &frame)
{
    // Frames are dropped, not queued, while the link is down; subscriptions are sent anew after
    // each handshake.
    if (m_socket && !m_socketId.isEmpty() && m_socket->isOpen())
        m_socket->sendText(compact(frame));
}

const graph::Provider<std::optional<RealtimeEndpoint>> realtimeEndpointProvider{
    [](graph::Ref &ref) -> std::optional<RealtimeEndpoint> {
        const ServiceConfig config = ref.watch(serviceConfigProvider);
        // The API client is consulted only once the configuration is usable and its realtime URL
        // valid.
        if (!config.usable() || !config.realtimeUrl.isValid() || ref.watch(apiClientProvider)->baseUrl() != config.apiBaseUrl)
            return std::nullopt;
        return RealtimeEndpoint::of(config);
    },
    {"realtimeEndpointProvider"}};

const graph::Provider<RealtimeTimings> realtimeTimingsProvider{[](graph::Ref &) { return RealtimeTimings{}; },
                                                               {"realtimeTimingsProvider"}};

} // namespace veldra
