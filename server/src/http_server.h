#pragma once

#include "faults.h"
#include "router.h"

#include <QAbstractHttpServer>
#include <QTcpServer>

namespace veldra::devserver {

class Database;

// Accepts loopback connections and aborts any that push far more than a request may carry,
// before the HTTP layer would buffer it all.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    static constexpr qint64 kHardLimit = 8 * 1024 * 1024;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// The HTTP front: one dispatch for every request, so size limits, faults, the token check
// and error answers are applied in one place.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Authenticator = std::function<std::optional<Actor>(const Request &)>;
    static constexpr qint64 kMaxBody = 1024 * 1024;

    HttpServer(Router &router, Database &db, Authenticator authenticate, Faults &faults, QObject *parent = nullptr);

    // Binds 127.0.0.1:port (0 picks a free port); false with a reason when it cannot.
    bool listenLoopback(quint16 port, QString *error);
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Response dispatch(Request &request);

    Router &m_router;
    Database &m_db;
    Authenticator m_authenticate;
    Faults &m_faults;
    quint16 m_port = 0;
};

} // namespace veldra::devserver
