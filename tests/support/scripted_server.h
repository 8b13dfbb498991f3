#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace veldra::test {

// A server's TLS set-up with a certificate for 127.0.0.1 made now and signed by itself; peers are
// not asked for one.
QSslConfiguration selfSignedConfig();

// A real HTTP/1.1 server on a free loopback port whose answers a test scripts.
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;  // without the query
        QList<std::pair<QString, QString>> query;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool drop = false;  // close the connection without answering
        bool hang = false;  // never answer
        // Send the headers and only the first half of the body, then close (with drop) or stall.
        bool partial = false;
        // Send no Content-Length: the body ends when the connection closes.
        bool noLength = false;
        // Further header lines, e.g. {"Location", "..."}.
        QList<std::pair<QByteArray, QByteArray>> headers;
    };
    using Handler = std::function<Response(const Request &)>;

    // A JSON answer with the given status, after an optional delay.
    static Response reply(int status, QByteArray body, int delayMs = 0)
    {
        Response r;
        r.status = status;
        r.body = std::move(body);
        r.delayMs = delayMs;
        return r;
    }

    // With tls, serves HTTPS with a freshly made self-signed certificate.
    explicit ScriptedServer(bool tls = false, QObject *parent = nullptr);
    ~ScriptedServer() override;

    void setHandler(Handler h) { m_handler = std::move(h); }
    // A base URL on a loopback port that was free a moment ago: connecting to it is refused.
    static QUrl unreachableUrl();

    // The base the app's client is given, e.g. http://127.0.0.1:PORT/api/v1.
    QUrl baseUrl() const;
    quint16 port() const;
    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The service goes away: no new connection is accepted and every open one is cut, so the
    // next request fails to connect. resume() listens again on the same port.
    void suspend();
    bool resume();

    // Answers the same JSON for one method and path; everything else 404.
    void route(const QByteArray &method, const QString &path, Response r);

private:
    void onConnection(QTcpSocket *socket);
    void tryRequest(QTcpSocket *socket);

    QTcpServer *m_server;
    quint16 m_port = 0;
    bool m_tls;
    Handler m_handler;
    QMap<QString, Response> m_routes;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace veldra::test
