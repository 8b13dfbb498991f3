#pragma once

#include "router.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace veldra::devserver {

class Database;
class Records;

struct RealtimeSettings {
    // Public: clients name it in their connection URL.
    QString appKey = QStringLiteral("veldra");
    // Signs channel authorisations; never sent anywhere.
    QByteArray secret;
    // Told to clients: how long they may stay silent before they ping.
    int activityTimeoutSeconds = 30;
    // How long we wait for a pong to our own ping before closing (4201).
    int pongTimeoutMs = 30'000;
    // Beyond these a frame or message ends its connection (1009), a subscription is refused,
    // and a new connection is turned away (4100, which clients retry later).
    qint64 maxMessageBytes = 64 * 1024;
    int maxChannelsPerConnection = 100;
    int maxConnections = 1000;
};

// The Pusher-protocol (version 7) endpoint on its own loopback port: connections, ping/pong,
// private channels authorised by an HMAC-SHA256 signature that POST /broadcasting/auth hands
// out, and the broadcasts of new messages and notifications.
class RealtimeServer : public QObject {
    Q_OBJECT
public:
    RealtimeServer(Database &db, Records &records, RealtimeSettings settings, QObject *parent = nullptr);
    ~RealtimeServer() override;

    bool listenLoopback(quint16 port, QString *error);
    quint16 port() const;
    // POST /api/v1/broadcasting/auth; with test controls also POST /__realtime/pause {"ms"}, which
    // drops every connection and stops listening for that long, as a restart would.
    void registerRoutes(Router &router, bool testControls = false);

    // "<key>:<hex HMAC-SHA256(secret, "<socket id>:<channel>")>".
    QString signature(const QString &socketId, const QString &channel) const;
    // Sends the event to every connection on the channel but the one named by exceptSocketId,
    // which is spared only when it was authorised for exceptFor (the sender).
    void broadcast(const QString &channel, const QString &event, const QJsonObject &data, const QString &exceptSocketId = {},
                   qint64 exceptFor = 0);
    // The same with data built for each origin the recipients reached the service at.
    void broadcast(const QString &channel, const QString &event, const std::function<QJsonObject()> &build,
                   const QString &exceptSocketId = {}, qint64 exceptFor = 0);

    // The services' announcements. They go out once the current request has finished (its
    // transaction committed), re-read from the store, and nowhere when no endpoint runs.
    static void messageSent(qint64 conversationId, qint64 messageId, qint64 senderId, const QByteArray &exceptSocketId);
    static void notificationCreated(qint64 userId, qint64 notificationId);
    // Some of the user's tokens were deleted: the connections that any of them authorised close
    // (4009), so revoked access stops receiving at once.
    static void tokensRevoked(qint64 userId);

private:
    struct Connection;

    Response authorize(Request &request);
    void onNewConnection();
    void onText(Connection *connection, const QString &text);
    void subscribe(Connection *connection, const QJsonObject &data);
    Connection *connectionById(const QString &socketId) const;
    void closeRevoked(qint64 userId);
    void close(Connection *connection, int code, const QString &reason);
    void sendError(Connection *connection, std::optional<int> code, const QString &message);
    void resetActivity(Connection *connection);
    QString newSocketId() const;
    Response pause(Request &request);

    Database &m_db;
    Records &m_records;
    RealtimeSettings m_settings;
    QWebSocketServer *m_server;
    quint16 m_port = 0;
    QHash<QWebSocket *, std::shared_ptr<Connection>> m_connections;
};

} // namespace veldra::devserver
