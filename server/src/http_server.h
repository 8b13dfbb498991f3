#pragma once

#include "faults.h"
#include "router.h"

#include <QAbstractHttpServer>
#include <QTcpServer>
#include <QThreadPool>

namespace veldra::devserver {

class Database;

// Accepts loopback connections and aborts any that push far more than a request may carry
// (HttpServer::bodyLimit for its route, plus slack),
// before the HTTP layer would buffer it all, or that do not complete a request in time.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(int requestTimeoutMs, QObject *parent) : QTcpServer(parent), m_requestTimeoutMs(requestTimeoutMs) {}
    static constexpr qint64 kHardLimit = 8 * 1024 * 1024;

    // The request clock runs while a connection owes us a complete request: from the accept,
    // and again after each answer on a kept-alive connection.
    static void stopRequestClock(QTcpSocket *socket);
    static void restartRequestClock(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_requestTimeoutMs;
};

// The HTTP front: one dispatch for every request, so size limits, faults, the token check
// and error answers are applied in one place.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Authenticator = std::function<std::optional<Actor>(const Request &)>;
    static constexpr qint64 kMaxBody = 1024 * 1024;
    // A message's files: up to 10 of 20 MiB each, with room for the form around them.
    static constexpr qint64 kMaxUploadBody = 10 * 20 * 1024 * 1024 + kMaxBody;
    static qint64 bodyLimit(const QByteArray &method, const QString &path);

    struct Limits {
        // A connection without a complete request this long after it opened (or after its
        // last answer) is closed: slow headers, silent sockets, a body that never arrives.
        int requestTimeoutMs = 10'000;
        // Room for bursts: the kernel's default of 50 resets connections while we are busy.
        int listenBacklog = 1024;
    };

    HttpServer(Router &router, Database &db, Authenticator authenticate, Faults &faults, Limits limits,
               QObject *parent = nullptr);
    ~HttpServer() override;

    // Held while a request's steps run (its handler, and any step it left for later).
    using Scope = std::function<std::shared_ptr<void>(const Request &)>;
    void setRequestScope(Scope scope) { m_scope = std::move(scope); }

    // Binds 127.0.0.1:port (0 picks a free port); false with a reason when it cannot.
    bool listenLoopback(quint16 port, QString *error);
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Response dispatch(Request &request);
    // Runs `step`, turning what it throws into an error answer.
    Response answer(const Request &request, const std::function<Response()> &step);
    // Sends the answer, or runs its off-thread step or waits its turn first.
    void proceed(const Request &request, const Response &response, QTcpSocket *socket,
                 const std::optional<Faults::Rule> &fault, bool close);
    void runOffThread(const Request &request, const Response &pending, QTcpSocket *socket,
                      const std::optional<Faults::Rule> &fault, bool close);

    Router &m_router;
    Database &m_db;
    Authenticator m_authenticate;
    Faults &m_faults;
    Limits m_limits;
    quint16 m_port = 0;
    QThreadPool m_workers; // password hashing, off the event thread
    Scope m_scope;
};

} // namespace veldra::devserver
