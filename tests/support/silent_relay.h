#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace veldra::test {

// A loopback TCP relay in front of a port. silence() makes the connections it holds go quiet both
// ways with no close and no reset, as a laptop's sleep or a change of network leaves them: what
// each end sends is taken and dropped. Connections made afterwards pass as before.
class SilentRelay : public QObject {
public:
    explicit SilentRelay(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                pair(client);
        });
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("the relay cannot listen");
    }

    quint16 port() const { return m_server.serverPort(); }
    // How many connections have been relayed so far.
    int connections() const { return int(m_links.size()); }

    void silence()
    {
        for (const auto &link : std::as_const(m_links))
            link->silent = true;
    }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pending; // from the client before the upstream connection is up
        bool silent = false;
    };

    void pair(QTcpSocket *client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        client->setParent(this);
        link->upstream = new QTcpSocket(client);
        m_links.append(link);
        connect(client, &QTcpSocket::readyRead, this, [link] {
            const QByteArray bytes = link->client->readAll();
            if (link->silent)
                return;
            if (link->upstream->state() == QAbstractSocket::ConnectedState)
                link->upstream->write(bytes);
            else
                link->pending += bytes;
        });
        connect(link->upstream, &QTcpSocket::connected, this, [link] {
            if (!link->silent)
                link->upstream->write(std::exchange(link->pending, {}));
        });
        connect(link->upstream, &QTcpSocket::readyRead, this, [link] {
            const QByteArray bytes = link->upstream->readAll();
            if (!link->silent && link->client)
                link->client->write(bytes);
        });
        // Before the silence a close passes through; after it nothing does.
        connect(link->upstream, &QTcpSocket::disconnected, this, [link] {
            if (!link->silent && link->client)
                link->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [link] {
            if (!link->silent && link->upstream)
                link->upstream->disconnectFromHost();
        });
        link->upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    QList<std::shared_ptr<Link>> m_links;
};

} // namespace veldra::test
