#pragma once

#include "core/realtime.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

namespace veldra {

class ApiClient;

// Where the service's realtime (Pusher protocol) endpoint is: ws(s)://host[:port] and the
// application key.
struct RealtimeEndpoint {
    QUrl url;
    QString key;

    // The compiled-in endpoint (wss://, or ws:// for a loopback host only).
    static RealtimeEndpoint compiledIn();
    // The protocol-7 connection URL: <url>/app/<key>?protocol=7&client=…&version=…
    QUrl connectionUrl() const;
};

struct RealtimeTimings {
    // The longest silence before we ping; the server's activity_timeout lowers it.
    int activityTimeoutMs = 120'000;
    int pongTimeoutMs = 30'000;
    // Exponential back-off between attempts, with jitter, up to the ceiling.
    int backoffBaseMs = 1'000;
    int backoffMaxMs = 60'000;
    // An attempt that has not reached pusher:connection_established by then is given up.
    int handshakeTimeoutMs = 15'000;
};

// How a closed connection is followed up, from the protocol's close-code classes.
enum class ReconnectRule { never, backoff, atOnce };
ReconnectRule reconnectRuleFor(int closeCode);

// The wait before attempt `attempt` (0 for the first retry): base·2^attempt capped at the
// ceiling, scaled by `jitter` in [0, 1) into its upper half.
int backoffDelayMs(const RealtimeTimings &timings, int attempt, double jitter);

// The connection layer under a RealtimeClient: one WebSocket to the endpoint, the handshake,
// channel authorisation through the service, incoming events handed to the client's handlers,
// keep-alive, and reconnecting through the client's reconnectTimer until the client is disposed.
// Lives on the UI thread; owned by the client it serves.
class RealtimeConnection : public QObject {
    Q_OBJECT
public:
    RealtimeConnection(std::weak_ptr<RealtimeClient> client, RealtimeEndpoint endpoint, std::shared_ptr<ApiClient> api,
                       RealtimeTimings timings = {}, QObject *parent = nullptr);
    ~RealtimeConnection() override;

    // Opens the connection unless the client is disposed or one is open already.
    void start();
    // Closes the socket for good; the client calls it when it is disposed.
    Q_INVOKABLE void shutdown() { dropSocket(); }
    // The socket id of the established connection; empty while not connected.
    QString socketId() const { return m_socketId; }
    int attempt() const { return m_attempt; }
    // Whether the server has confirmed the channel on the current connection.
    bool isSubscribed(const QString &channel) const { return m_confirmed.contains(channel); }
    // The system reports the network back: a reconnect waiting out its back-off happens now.
    void networkReachable();

signals:
    // A connection came up; `again` when an earlier one had been up before it.
    void established(bool again);
    // The connection went down; `closeCode` as the server or the transport gave it.
    void lost(int closeCode);
    // A pusher:error frame (code absent: -1).
    void protocolError(int code, const QString &message);

private:
    void open();
    void onDisconnected();
    void onText(const QString &text);
    void onEstablished(const QJsonObject &data);
    void dispatch(const QString &channel, const QString &event, const QJsonObject &data);
    static QCoro::Task<> subscribeAll(QPointer<RealtimeConnection> self, quint64 generation, bool again);
    static QCoro::Task<std::optional<QString>> authorize(QPointer<RealtimeConnection> self, QString channel);
    void send(const QJsonObject &frame);
    // Ends the current socket at once (a dead link never answers a close) and follows up.
    void abandon(int closeCode, ReconnectRule rule);
    void scheduleReconnect(ReconnectRule rule);
    void dropSocket();
    void armActivity();
    std::shared_ptr<RealtimeClient> client() const;

    std::weak_ptr<RealtimeClient> m_client;
    RealtimeEndpoint m_endpoint;
    std::shared_ptr<ApiClient> m_api;
    RealtimeTimings m_timings;

    QPointer<QWebSocket> m_socket;
    QString m_socketId;
    // Bumped per socket, so work begun for one connection never writes to the next.
    quint64 m_generation = 0;
    bool m_everEstablished = false;
    int m_attempt = 0;
    int m_activityMs = 0;
    QTimer *m_activity;
    QTimer *m_pong;
    QTimer *m_handshake;
    // Channels whose subscription after a reconnect is awaited; their catch-up runs on success.
    QSet<QString> m_awaitingResubscribe;
    QSet<QString> m_confirmed;
};

// The realtime endpoint of the service the API client talks to, or none. The compiled-in one
// pairs with the compiled-in service address only, so a client pointed elsewhere (a test's own
// service) stays offline unless its endpoint is given too.
extern const graph::Provider<std::optional<RealtimeEndpoint>> realtimeEndpointProvider;
// Timings of the connection layer; tests shorten them.
extern const graph::Provider<RealtimeTimings> realtimeTimingsProvider;

} // namespace veldra
