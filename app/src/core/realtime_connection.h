#pragma once

#include "core/graph/providers.h"
#include "core/service_config.h"

#include <QAbstractSocket>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QTimer;

namespace veldra {

class ApiClient;
class WebSocketLink;

// Where the service's realtime (Pusher protocol) endpoint is: ws(s)://host[:port] and the
// application key.
struct RealtimeEndpoint {
    QUrl url;
    QString key;

    // The realtime endpoint the configuration names (wss://, or ws:// for a loopback host only).
    static RealtimeEndpoint of(const ServiceConfig &config);
    // The protocol-7 connection URL: <url>/app/<key>?protocol=7&client=…&version=…
    QUrl connectionUrl() const;
};

struct RealtimeTimings {
    // The longest silence before we ping; the server's activity_timeout may lower it, never raise
    // it. A link that went quiet without a close (sleep, a network change) is found within
    // these two times, which leave a second for the new link's handshake and catch-up in 20 s.
    int activityTimeoutMs = 14'000;
    int pongTimeoutMs = 5'000;
    // The pong wait of a check the system asked for (a resume, a network change).
    int checkPongMs = 2'000;
    // Exponential back-off between attempts, with jitter, up to the ceiling.
    int backoffBaseMs = 1'000;
    int backoffMaxMs = 60'000;
    // An attempt that has not reached pusher:connection_established by then is given up.
    int handshakeTimeoutMs = 15'000;
    // How long a connection must stay up before the back-off starts again from its first step: a
    // server that accepts and then closes at once would otherwise be retried at once, forever.
    int stableAfterMs = 10'000;
};

// How a closed connection is followed up, from the protocol's close-code classes.
enum class ReconnectRule { never, backoff, atOnce };
ReconnectRule reconnectRuleFor(int closeCode);

// The wait before attempt `attempt` (0 for the first retry): base·2^attempt capped at the
// ceiling, scaled by `jitter` in [0, 1) into its upper half.
int backoffDelayMs(const RealtimeTimings &timings, int attempt, double jitter);

// The answer to a channel's signature request. Only a refusal forgets the channel; without a
// signature for now it stays, and is asked for again (after a back-off on the same connection, or
// on the next one).
struct ChannelAuth {
    enum class Outcome { granted, refused, notNow };
    Outcome outcome = Outcome::notNow;
    QString signature;
};

// One WebSocket to the endpoint: the handshake, subscribing the channels it is given (signed by
// the service where private), keep-alive, and reconnecting with back-off until shut down. It knows
// nobody above it: channels come in through subscribe, and everything else goes out as signals.
// Lives on the UI thread.
class RealtimeConnection : public QObject {
    Q_OBJECT
public:
    RealtimeConnection(RealtimeEndpoint endpoint, std::shared_ptr<ApiClient> api, RealtimeTimings timings = {},
                       QObject *parent = nullptr);
    ~RealtimeConnection() override;

    // Opens the connection unless it is shut down or one is open already.
    void start();
    // Closes the socket for good: no reconnection after this.
    Q_INVOKABLE void shutdown();
    // Keeps the channel for this and every later connection, and subscribes it now when
    // connected. A channel the service refuses is dropped and reported through `refused`.
    void subscribe(const QString &channel);
    // The channels kept, in the order given.
    const QStringList &channels() const { return m_channels; }
    // The socket id of the established connection; empty while not connected.
    QString socketId() const { return m_socketId; }
    int attempt() const { return m_attempt; }
    // Whether the server has confirmed the channel on the current connection.
    bool isSubscribed(const QString &channel) const { return m_confirmed.contains(channel); }
    // The pending reconnect; active while a back-off is waited out.
    QTimer *reconnectTimer() const { return m_reconnect; }
    // Something may have cut the link without a word (a resume from sleep, a network change, the
    // service back): a live link is pinged with the short pong wait, a handshake under way starts
    // again, and a reconnect waiting out its back-off happens now.
    void checkLink();
    // The silence after which the link is pinged: ours, or the server's if shorter; 0 while down.
    int silenceLimitMs() const { return m_socketId.isEmpty() ? 0 : m_activityMs; }

signals:
    // A connection came up; `again` when an earlier one had been up before it.
    void established(bool again);
    // The connection went down; `closeCode` as the server or the transport gave it.
    void lost(int closeCode);
    // A pusher:error frame (code absent: -1).
    void protocolError(int code, const QString &message);
    // A server event on a channel, its data decoded.
    void eventReceived(const QString &channel, const QString &event, const QJsonObject &data);
    // The server confirmed the channel; `again` when it was subscribed anew on a connection that
    // replaced a lost one: the moment to fetch what was sent meanwhile.
    void subscribed(const QString &channel, bool again);
    // The service will not sign the channel; it has been dropped.
    void refused(const QString &channel);
    // Whether a reconnect is under way after a lost link or a failed attempt.
    void reconnectingChanged(bool reconnecting);

private:
    void open();
    void onDisconnected();
    void onText(const QString &text);
    void onEstablished(const QJsonObject &data);
    static QCoro::Task<> subscribeAll(QPointer<RealtimeConnection> self, quint64 generation, bool again);
    // `catchUp`: whether its confirmation counts as a resubscription after a reconnect.
    static QCoro::Task<> subscribeOne(QPointer<RealtimeConnection> self, quint64 generation, QString channel, bool catchUp);
    // The subscribe frame for a kept channel; none without a signature, and the channel dropped
    // only when the service refuses it.
    static QCoro::Task<std::optional<QJsonObject>> subscribeFrame(QPointer<RealtimeConnection> self, QString channel);
    static QCoro::Task<ChannelAuth> authorize(QPointer<RealtimeConnection> self, QString channel);
    // A signature request failed for a reason other than a refusal: asked again after a back-off,
    // as long as this connection lasts.
    void retryAuthorization(const QString &channel);
    bool isCurrent(quint64 generation) const { return m_generation == generation && !m_socketId.isEmpty(); }
    void send(const QJsonObject &frame);
    // Ends the current socket at once (a dead link never answers a close) and follows up.
    void abandon(int closeCode, ReconnectRule rule);
    void scheduleReconnect(ReconnectRule rule);
    void setReconnecting(bool reconnecting);
    // From the first connection on: the system's resume and network news check the link.
    void watchSystem();
    void dropSocket();
    void armActivity();

    RealtimeEndpoint m_endpoint;
    std::shared_ptr<ApiClient> m_api;
    RealtimeTimings m_timings;

    bool m_shutdown = false;
    bool m_reconnecting = false;
    bool m_watchingSystem = false;
    QStringList m_channels;
    QPointer<WebSocketLink> m_socket;
    QString m_socketId;
    // Bumped per socket, so work begun for one connection never writes to the next.
    quint64 m_generation = 0;
    bool m_everEstablished = false;
    // Whether the current connection replaced a lost one.
    bool m_again = false;
    int m_attempt = 0;
    int m_activityMs = 0;
    QTimer *m_activity;
    QTimer *m_pong;
    QTimer *m_handshake;
    QTimer *m_stable;
    QTimer *m_reconnect;
    // Failed signature requests per channel on the current connection.
    QHash<QString, int> m_authFailures;
    // Channels whose subscription after a reconnect is awaited; their catch-up runs on success.
    QSet<QString> m_awaitingResubscribe;
    QSet<QString> m_confirmed;
};

// The realtime endpoint of the configured service, or none. It pairs with the configured service
// address only, so an API client pointed elsewhere (a test's own service) stays offline unless its
// endpoint is given too.
extern const graph::Provider<std::optional<RealtimeEndpoint>> realtimeEndpointProvider;
// Timings of the connection layer; tests shorten them.
extern const graph::Provider<RealtimeTimings> realtimeTimingsProvider;

} // namespace veldra
