/*
 * Takes loopback connections, turns each parsed request into a Response and writes it to the
 * socket. GuardedTcpServer limits bytes and time per connection before a request is complete;
 * handleRequest() then applies fault rules and has dispatch() run the route's handler inside
 * answer(), which turns exceptions into error answers. proceed() sends the result, or first runs
 * its off-thread work or waits for its turn. Follow-up steps return to the server's thread through
 * queued calls. Sockets may vanish meanwhile, so those paths hold them by QPointer.
 */
#include "http_server.h"

#include "database.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace veldra::devserver {
namespace {

// Per-connection state is kept as dynamic properties on the socket itself. The read guard in
// incomingConnection() fills in the byte count and the limit, and handleRequest() resets both for
// the next request. The clock's name is an object name, used to find the timer among the socket's
// children.
constexpr char kInflight[] = "veldraInflight";
constexpr char kRequestClock[] = "veldraRequestClock";
constexpr char kLimit[] = "veldraLimit";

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
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Does nothing for a null or disconnected socket, so callers need not check first. On a kept-alive
// connection the clock starts again here, since the next request is now due.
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
    // disconnectFromHost() lets the bytes just written go out before closing; abort() would throw
    // them away.
    if (close)
        socket->disconnectFromHost();
    else
        GuardedTcpServer::restartRequestClock(socket);
}

// Answers now, or as the test-only fault rule for the path says.
void deliver(QTcpSocket *socket, const Response &response, const std::optional<Faults::Rule> &fault, bool close)
{
    if (!fault) {
        send(socket, response, close);
        return;
    }
    // The client may hang up during the delay, and the socket may be deleted with it. The guard
    // then reads as null and the answer is dropped.
    QPointer<QTcpSocket> guard(socket);
    const bool drop = fault->mode == QLatin1String("drop");
    auto later = [guard, response, drop, close] {
        if (!guard)
            return;
        if (drop)
            guard->abort();
        else
            send(guard, response, close);
    };
    // With the socket as context, the timer's call is cancelled when the socket is destroyed. A
    // null socket goes straight to later(), which returns at once.
    if (fault->delayMs > 0 && socket)
        QTimer::singleShot(fault->delayMs, socket, later);
    else
        later();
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
    // If the descriptor cannot be adopted, the socket is deleted before it gets a timer or becomes
    // a pending connection.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Connected before the HTTP layer's own handler, so this runs first on every read.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        // The request line says how much the request may carry; until it is in, the lines so far
        // are small anyway.
        if (!socket->property(kLimit).isValid()) {
            // peek() leaves the bytes in place; read() would take the request line away from the
            // HTTP layer.
            const QByteArray head = socket->peek(2048);
            const qsizetype eol = head.indexOf('\n');
            if (eol >= 0) {
                const QList<QByteArray> words = head.left(eol).trimmed().split(' ');
                const QString path = QString::fromLatin1(words.value(1)).section(QLatin1Char('?'), 0, 0);
                // The slack is 8 - 1 = 7 MiB, room for headers and framing. An ordinary route gets
                // 1 + 7 = 8 MiB, and a message upload 201 + 7 = 208 MiB. A body slightly over
                // bodyLimit() therefore still arrives and gets a proper 413 from dispatch()
                // instead of a cut connection.
                socket->setProperty(kLimit, HttpServer::bodyLimit(words.value(0), path) + (kHardLimit - HttpServer::kMaxBody));
            }
        }
        const qint64 limit = socket->property(kLimit).isValid() ? socket->property(kLimit).toLongLong() : kHardLimit;
        // A running total over reads, taken before the HTTP layer empties the socket. It relies on
        // that emptying: bytes left unread would be counted again at the next read.
        const qint64 inflight = socket->property(kInflight).toLongLong() + socket->bytesAvailable();
        socket->setProperty(kInflight, inflight);
        if (inflight > limit)
            socket->abort();
    });
    // Data arriving does not reset the clock, so a request trickled in byte by byte still ends.
    auto *clock = new QTimer(socket);
    clock->setObjectName(QLatin1String(kRequestClock));
    clock->setSingleShot(true);
    clock->setInterval(m_requestTimeoutMs);
    // The timer is a child of the socket, so it goes when the connection does and cannot fire on a
    // deleted one.
    connect(clock, &QTimer::timeout, socket, &QTcpSocket::abort);
    clock->start();
    // An override of incomingConnection() has to queue the socket itself; otherwise the HTTP layer
    // never learns of the connection.
    addPendingConnection(socket);
}

void GuardedTcpServer::stopRequestClock(QTcpSocket *socket)
{
    if (auto *clock = socket ? socket->findChild<QTimer *>(QLatin1String(kRequestClock), Qt::FindDirectChildrenOnly) : nullptr)
        clock->stop();
}

// start() on a timer that is already running begins the full interval again, so each answer grants
// a fresh one.
void GuardedTcpServer::restartRequestClock(QTcpSocket *socket)
{
    if (auto *clock = socket ? socket->findChild<QTimer *>(QLatin1String(kRequestClock), Qt::FindDirectChildrenOnly) : nullptr)
        clock->start();
}

// Used by the read guard and by dispatch(), so both judge a request by the same figure. Method and
// path must both fit: a GET of a conversation's messages keeps the ordinary 1 MiB.
qint64 HttpServer::bodyLimit(const QByteArray &method, const QString &path)
{
    static const QRegularExpression messages(QStringLiteral("^/api/v1/conversations/[^/]+/messages/?$"));
    return method == "POST" && messages.match(path).hasMatch() ? kMaxUploadBody : kMaxBody;
}

HttpServer::HttpServer(Router &router, Database &db, Authenticator authenticate, Faults &faults, Limits limits, QObject *parent)
    : QAbstractHttpServer(parent), m_router(router), m_db(db), m_authenticate(std::move(authenticate)), m_faults(faults),
      m_limits(limits)
{
    // At least two threads, so that on a single-core machine one long job does not hold up the
    // rest.
    m_workers.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

HttpServer::~HttpServer()
{
    // Work still queued would post its answer to a server that is going away.
    m_workers.clear();
    // Work already running has captured `this`, so it must end before the members it uses are
    // destroyed.
    m_workers.waitForDone();
}

bool HttpServer::listenLoopback(quint16 port, QString *error)
{
    auto *tcp = new GuardedTcpServer(m_limits.requestTimeoutMs, this);
    tcp->setListenBacklogSize(m_limits.listenBacklog);
    if (!tcp->listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    // Read back from the socket, because port 0 lets the system choose.
    m_port = tcp->serverPort();
    bind(tcp);
    return true;
}

bool HttpServer::handleRequest(const QHttpServerRequest &raw, QTcpSocket *socket)
{
    // The request is complete, so the time spent on it must not count against the client: with the
    // clock running, a slow handler or a long wait would abort the connection. send() starts it
    // again.
    GuardedTcpServer::stopRequestClock(socket);
    socket->setProperty(kInflight, 0);
    // An invalid property makes the guard read the next request line afresh. Otherwise an ordinary
    // request after an upload would keep the upload's 208 MiB.
    socket->setProperty(kLimit, QVariant());
    Request request;
    request.method = methodName(raw.method());
    request.path = raw.url().path();
    request.query = raw.query();
    request.body = raw.body();
    request.peer = raw.remoteAddress().toString();
    int lengths = 0;
    for (const auto &[key, value] : raw.headers()) {
        // Names are stored in lower case, which is why lookups here use "host" or "content-length"
        // however the client wrote them.
        const QByteArray name = key.toLower();
        lengths += name == "content-length";
        request.headers.insert(name, value);
    }
    request.origin = loopbackOrigin(request.header("host"));
    const bool close = request.header("connection").trimmed().toLower() == "close";
    // Two lengths leave the body's end open to interpretation (request smuggling): refuse,
    // and close, as what follows on the connection cannot be framed either.
    if (lengths > 1) {
        send(socket, Response::message(QStringLiteral("The request has more than one Content-Length header."), 400), true);
        return true;
    }

    // The control path is exempt, so a rule that covers every path can still be cleared.
    const auto fault = request.path == QLatin1String("/__faults") ? std::nullopt : m_faults.match(request.path);
    // "html500" and "drop" answer without running the handler, so nothing is changed in the store.
    // For "drop" the page is only a placeholder, as deliver() aborts the socket. A "slow" rule
    // runs the handler at once and delays just its answer.
    if (fault && fault->mode != QLatin1String("slow")) {
        deliver(socket, html500(), fault, close);
        return true;
    }
    const Response response = answer(request, [&] { return dispatch(request); });
    proceed(request, response, socket, fault, close);
    return true;
}

// Off-thread work is looked at first, then waiting; a response with neither is ready to send.
void HttpServer::proceed(const Request &request, const Response &response, QTcpSocket *socket,
                         const std::optional<Faults::Rule> &fault, bool close)
{
    if (response.offThread) {
        runOffThread(request, response, socket, fault, close);
    } else if (response.waiting) {
        QPointer<QTcpSocket> guard(socket);
        // The original request may be gone by the time the step runs, so a small copy is kept for
        // the scope and the error log. It has no body, headers, parameters or actor; a step must
        // capture what it needs of those itself.
        const Request context{.method = request.method, .path = request.path, .origin = request.origin};
        (*response.waiting)([this, guard, context, fault, close](Response::Step step) {
            // Not from inside whatever made room, which may be half-way through its own answer.
            // An event posted to a destroyed server is dropped.
            QMetaObject::invokeMethod(this, [this, guard, context, fault, close, step] {
                // A transaction opened by dispatch() has ended by now, so the step gets its own.
                // If the step throws, commit() is skipped and its writes roll back.
                const Response next = answer(context, [&] {
                    Database::Transaction transaction(m_db);
                    Response r = step();
                    transaction.commit();
                    return r;
                });
                // The step may have to wait again or ask for off-thread work, so its result takes
                // the same path as a first answer.
                proceed(context, next, guard, fault, close);
            }, Qt::QueuedConnection);
        });
    } else {
        deliver(socket, response, fault, close);
    }
}

Response HttpServer::answer(const Request &request, const std::function<Response()> &step)
{
    try {
        // Inside the try, so a scope that throws also ends in an error answer. It is released as
        // soon as the step returns or throws.
        const std::shared_ptr<void> scope = m_scope ? m_scope(request) : nullptr;
        return step();
    } catch (const ApiError &error) {
        return Response::error(error);
    } catch (const std::exception &error) {
        // The cause goes to the log alone; the client sees just a general message.
        std::fprintf(stderr, "veldra-devserver: %s %s failed: %s\n", request.method.constData(),
                     qPrintable(request.path), error.what());
        return Response::message(QStringLiteral("Server Error"), 500);
    } catch (...) {
        return Response::message(QStringLiteral("Server Error"), 500);
    }
}

void HttpServer::runOffThread(const Request &request, const Response &pending, QTcpSocket *socket,
                              const std::optional<Faults::Rule> &fault, bool close)
{
    QPointer<QTcpSocket> guard(socket);
    const Request context{.method = request.method, .path = request.path, .origin = request.origin};
    // Shares ownership of the work, which would otherwise go with the pending response before a
    // worker picks it up.
    const auto work = pending.offThread;
    // The destructor waits for the workers, and an event posted to a destroyed server is
    // dropped, so `this` outlives both steps.
    m_workers.start([this, guard, work, context, fault, close] {
        Response::Finish finish;
        try {
            finish = (*work)();
        } catch (...) {
            // An exception must not escape on a pool thread. It is carried over and thrown again
            // inside answer(), so an ApiError raised by the work still gives its own status.
            finish = [error = std::current_exception()]() -> Response { std::rethrow_exception(error); };
        }
        // Returns to the server's thread, so the database and the socket are used there and not
        // from the worker.
        QMetaObject::invokeMethod(this, [this, guard, finish, context, fault, close] {
            const Response response = answer(context, [&] {
                // Writes are all-or-nothing here too.
                Database::Transaction transaction(m_db);
                Response r = finish();
                transaction.commit();
                return r;
            });
            // The finishing step has already committed by now, so a client that hung up loses the
            // answer but not the change.
            if (guard)
                deliver(guard, response, fault, close);
        }, Qt::QueuedConnection);
    });
}

void HttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, Response::message(QStringLiteral("Not found."), 404), false);
}

// The checks run from cheap to costly: body size, fault control, route, token, handler. An unknown
// path therefore gets 404 even without a token, and the handler of a signed-in route can rely on
// an actor being set.
Response HttpServer::dispatch(Request &request)
{
    bool lengthOk = true;
    const QByteArray declared = request.header("content-length").trimmed();
    const qint64 length = declared.isEmpty() ? 0 : declared.toLongLong(&lengthOk);
    if (!lengthOk || length < 0)
        throw ApiError(400, QStringLiteral("The Content-Length header is invalid."));
    const qint64 limit = bodyLimit(request.method, request.path);
    // Both figures are needed: a chunked body has no Content-Length, so the declared length stays
    // 0 and just the received size shows the excess.
    if (length > limit || request.body.size() > limit)
        throw ApiError(413, QStringLiteral("The request body is too large."));

    if (request.path == QLatin1String("/__faults") && m_faults.enabled()) {
        if (request.method == "GET")
            return m_faults.report();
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
    // A GET runs without a transaction, so its handler should not write: several statements would
    // not be undone together.
    if (request.method == "GET")
        return match.route->handler(request);
    // Writes are all-or-nothing: a refusal half-way leaves nothing behind.
    Database::Transaction transaction(m_db);
    Response response = match.route->handler(request);
    transaction.commit();
    return response;
}

} // namespace veldra::devserver
