/*
 * Accepts loopback connections, gathers each socket's bytes until a whole request is there,
 * records it and writes back what the handler returns. The handler set up at construction looks
 * answers up in the route table; one given through setHandler replaces it, and routes then no
 * longer count. Everything is driven by socket signals and timers, so the thread's event loop must
 * run for an answer to arrive.
 */
#include "support/scripted_server.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace veldra::test {

// Has openssl write key and certificate into a temporary directory and reads both into memory
// before that directory is deleted on return. Throws when openssl cannot be started, takes over 30
// seconds or exits with an error.
QSslConfiguration selfSignedConfig()
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    QFile kf(key), cf(cert);
    kf.open(QIODevice::ReadOnly);
    cf.open(QIODevice::ReadOnly);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Rsa));
    conf.setLocalCertificate(QSslCertificate(cf.readAll()));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}

ScriptedServer::ScriptedServer(bool tls, QObject *parent) : QObject(parent), m_tls(tls)
{
    if (tls) {
        auto *ssl = new QSslServer(this);
        ssl->setSslConfiguration(selfSignedConfig());
        m_server = ssl;
        // The handshake fails on the client side; nothing to serve.
    } else {
        m_server = new QTcpServer(this);
    }
    m_handler = [this](const Request &r) {
        // The key is method, space, path, as in "GET /api/v1/tasks". The query is not part of it,
        // so one route answers every query on its path.
        const auto it = m_routes.constFind(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
        if (it != m_routes.constEnd())
            return *it;
        Response nf;
        nf.status = 404;
        nf.body = R"({"message":"Not found."})";
        return nf;
    };
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on loopback");
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Several connections may be waiting by the time the signal is handled, hence the loop
        // until none is left.
        while (QTcpSocket *s = m_server->nextPendingConnection())
            onConnection(s);
    });
}

ScriptedServer::~ScriptedServer() = default;

QUrl ScriptedServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/api/v1").arg(m_tls ? "https" : "http").arg(port()));
}

QUrl ScriptedServer::unreachableUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port));
}

// A closed server reports port 0; the port remembered by suspend() keeps baseUrl() the same while
// the service is away.
quint16 ScriptedServer::port() const { return m_server->isListening() ? m_server->serverPort() : m_port; }

void ScriptedServer::suspend()
{
    // Must be read before close(), which loses it.
    m_port = m_server->serverPort();
    m_server->close();
    // Aborting runs the disconnected handler, which deletes the socket only later, so the pointers
    // in this list stay valid throughout the loop.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        socket->abort();
}

// True at once when already listening; false when the old port can't be bound again.
bool ScriptedServer::resume()
{
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, m_port);
}

void ScriptedServer::route(const QByteArray &method, const QString &path, Response r)
{
    m_routes.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(r));
}

void ScriptedServer::onConnection(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_buffers[socket] += socket->readAll();
        tryRequest(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // Buffers are keyed by pointer: an entry left behind could hand its bytes to a later
        // socket at the same address.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

// Takes at most one request from the socket's buffer. An incomplete one stays there untouched and
// is parsed afresh when more bytes arrive.
void ScriptedServer::tryRequest(QTcpSocket *socket)
{
    QByteArray &buf = m_buffers[socket];
    const int headerEnd = buf.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
    Request req;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    const QUrl target(QString::fromLatin1(first.value(1)));
    req.path = target.path();
    for (const auto &item : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
        req.query.append({item.first, item.second});
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = req.headers.value("content-length", "0").toInt();
    // The 4 is the blank line's CR LF CR LF. With headerEnd 60 and a length of 10 the request
    // needs 74 bytes, so at 70 it waits. A missing Content-Length counts as 0.
    if (buf.size() < headerEnd + 4 + length)
        return;
    req.body = buf.mid(headerEnd + 4, length);
    // The connection is kept alive, so the next request has to start at the front of the buffer.
    buf.remove(0, headerEnd + 4 + length);
    // Recorded before the answer is chosen, so requests left hanging, dropped or delayed are
    // listed as well.
    m_requests.append(req);

    const Response r = m_handler(req);
    if (r.hang)
        return;
    // During a delay the client may hang up and its socket be deleted; the guard is then null.
    QPointer<QTcpSocket> guard = socket;
    auto answer = [guard, r] {
        if (!guard)
            return;
        if (r.drop && !r.partial) {
            guard->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " Status\r\n";
        out += "Content-Type: " + r.contentType + "\r\n";
        for (const auto &[name, value] : r.headers)
            out += name + ": " + value + "\r\n";
        // Comes before the partial case, so with both set the whole body is sent.
        // disconnectFromHost() writes out pending bytes before it closes.
        if (r.noLength) {
            guard->write(out + "Connection: close\r\n\r\n" + r.body);
            guard->disconnectFromHost();
            return;
        }
        // States the full size even for a partial answer: of a 10-byte body 5 are sent, and the
        // client can tell that the rest is missing.
        out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        if (r.partial) {
            guard->write(out + r.body.left(r.body.size() / 2));
            guard->flush();
            if (r.drop)
                guard->disconnectFromHost();
            return;
        }
        out += r.body;
        guard->write(out);
    };
    // The socket is the timer's context, so a pending answer is discarded along with it.
    if (r.delayMs > 0)
        QTimer::singleShot(r.delayMs, socket, answer);
    else
        answer();
}

} // namespace veldra::test
