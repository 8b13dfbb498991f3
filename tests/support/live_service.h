#pragma once

#include "core/realtime_connection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "support/await.h"

#include <stdexcept>

namespace veldra::test {

// The reference service with its realtime endpoint on free loopback ports, seeded with the
// fixture whose accounts all use `password`.
class LiveService {
public:
    static inline const QString password = QStringLiteral("fixture-pass-1");

    explicit LiveService(QStringList extraArguments = {})
    {
        const QString program = qEnvironmentVariable("VELDRA_DEVSERVER");
        if (program.isEmpty())
            throw std::runtime_error("VELDRA_DEVSERVER is not set");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, QStringList{"--port", "0", "--seed", "fixture", "--demo-password", password,
                                             "--pbkdf2-iterations", "1000", "--realtime-port", "0"}
                                     + extraArguments);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the reference service did not start");
        m_root = QUrl(line("listening on "));
        QUrl ws(line("realtime on "));
        ws.setPath({});
        m_realtime = ws;
    }
    ~LiveService()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QUrl apiBase() const { return QUrl(m_root.toString() + QStringLiteral("/api/v1")); }
    RealtimeEndpoint endpoint() const { return {m_realtime, QStringLiteral("veldra")}; }

    // Drops every realtime connection and stops listening for a while, as a restart would
    // (needs the service started with "--faults").
    void pauseRealtime(int ms)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_root.toString() + QStringLiteral("/__realtime/pause")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QStringLiteral(R"({"ms":%1})").arg(ms).toUtf8());
        waitFor([&] { return reply->isFinished(); });
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status != 200)
            throw std::runtime_error("pause refused");
    }

private:
    QString line(const char *prefix)
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(20000))
                throw std::runtime_error("the reference service said nothing");
        const QString text = QString::fromUtf8(m_process.readLine()).trimmed();
        if (!text.startsWith(QLatin1String(prefix)))
            throw std::runtime_error("unexpected start-up line: " + text.toStdString());
        return text.mid(int(qstrlen(prefix)));
    }

    QProcess m_process;
    QUrl m_root;
    QUrl m_realtime;
};

} // namespace veldra::test
