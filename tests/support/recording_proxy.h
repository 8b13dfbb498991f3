#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace veldra::test {

// A loopback relay in front of a service that keeps every byte its clients sent, so a test sees
// exactly what reached the service (request lines, headers, bodies) while the service answers
// for real.
class RecordingProxy : public QObject {
public:
    explicit RecordingProxy(const QUrl &upstream) : m_upstream(upstream)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    // http://127.0.0.1:PORT, to be given to the app as its service's origin.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QByteArray &sent() const { return m_sent; }

private:
    void relay(QTcpSocket *client)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        // Written before the connection is up, the bytes wait in the socket's buffer.
        upstream->connectToHost(m_upstream.host(), quint16(m_upstream.port()));
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
            const QByteArray bytes = client->readAll();
            m_sent += bytes;
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                client->abort();
        });
    }

    QUrl m_upstream;
    QTcpServer m_server;
    QByteArray m_sent;
};

} // namespace veldra::test
