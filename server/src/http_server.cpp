#include "http_server.h"

#include "database.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace veldra::devserver {
namespace {

constexpr char kInflight[] = "veldraInflight";

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

void send(QTcpSocket *socket, const Response &response, bool close)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[key, value] : response.extraHeaders)
        out += key + ": " + value + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    if (close)
        socket->disconnectFromHost();
}

Response html500()
{
    Response r;
    r.status = 500;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<!DOCTYPE html><html><head><title>Server Error</title></head>"
             "<body><h1>500 Internal Server Error</h1></body></html>";
    return r;
}

} // namespace

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Connected before the HTTP layer's own handler, so this runs first on every read.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        const qint64 inflight = socket->property(kInflight).toLongLong() + socket->bytesAvailable();
        socket->setProperty(kInflight, inflight);
        if (inflight > kHardLimit)
            socket->abort();
    });
    addPendingConnection(socket);
}

HttpServer::HttpServer(Router &router, Database &db, Authenticator authenticate, Faults &faults, QObject *parent)
    : QAbstractHttpServer(parent), m_router(router), m_db(db), m_authenticate(std::move(authenticate)), m_faults(faults)
{
}

bool HttpServer::listenLoopback(quint16 port, QString *error)
{
    auto *tcp = new GuardedTcpServer(this);
    if (!tcp->listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_port = tcp->serverPort();
    bind(tcp);
    return true;
}

bool HttpServer::handleRequest(const QHttpServerRequest &raw, QTcpSocket *socket)
{
    socket->setProperty(kInflight, 0);
    Request request;
    request.method = methodName(raw.method());
    request.path = raw.url().path();
    request.query = raw.query();
    request.body = raw.body();
    for (const auto &[key, value] : raw.headers())
        request.headers.insert(key.toLower(), value);
    const bool close = request.header("connection").trimmed().toLower() == "close";

    const auto fault = request.path == QLatin1String("/__faults") ? std::nullopt : m_faults.match(request.path);
    Response response;
    if (fault && fault->mode != QLatin1String("slow")) {
        response = html500();
    } else {
        try {
            response = dispatch(request);
        } catch (const ApiError &error) {
            response = Response::error(error);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "veldra-devserver: %s %s failed: %s\n", request.method.constData(),
                         qPrintable(request.path), error.what());
            response = Response::message(QStringLiteral("Server Error"), 500);
        } catch (...) {
            response = Response::message(QStringLiteral("Server Error"), 500);
        }
    }

    if (!fault) {
        send(socket, response, close);
        return true;
    }
    QPointer<QTcpSocket> guard(socket);
    const bool drop = fault->mode == QLatin1String("drop");
    auto deliver = [guard, response, drop, close] {
        if (!guard)
            return;
        if (drop)
            guard->abort();
        else
            send(guard, response, close);
    };
    if (fault->delayMs > 0)
        QTimer::singleShot(fault->delayMs, socket, deliver);
    else
        deliver();
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, Response::message(QStringLiteral("Not found."), 404), false);
}

Response HttpServer::dispatch(Request &request)
{
    bool lengthOk = true;
    const QByteArray declared = request.header("content-length").trimmed();
    const qint64 length = declared.isEmpty() ? 0 : declared.toLongLong(&lengthOk);
    if (!lengthOk || length < 0)
        throw ApiError(400, QStringLiteral("The Content-Length header is invalid."));
    if (length > kMaxBody || request.body.size() > kMaxBody)
        throw ApiError(413, QStringLiteral("The request body is too large."));

    if (request.path == QLatin1String("/__faults") && m_faults.enabled()) {
        if (request.method != "POST")
            throw ApiError(405, QStringLiteral("The %1 method is not supported for this route.").arg(QString::fromLatin1(request.method)));
        return m_faults.control(request);
    }

    const Router::Match match = m_router.match(request.method, request.path);
    if (!match.route) {
        if (match.pathKnown)
            throw ApiError(405, QStringLiteral("The %1 method is not supported for this route.").arg(QString::fromLatin1(request.method)));
        throw ApiError(404, QStringLiteral("Not found."));
    }
    request.params = match.params;
    if (match.route->access == Access::SignedIn) {
        request.actor = m_authenticate(request);
        if (!request.actor)
            throw ApiError(401, QStringLiteral("Unauthenticated."));
    }
    if (request.method == "GET")
        return match.route->handler(request);
    // Writes are all-or-nothing: a refusal half-way leaves nothing behind.
    Database::Transaction transaction(m_db);
    Response response = match.route->handler(request);
    transaction.commit();
    return response;
}

} // namespace veldra::devserver
