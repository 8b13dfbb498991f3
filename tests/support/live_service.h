#pragma once

#include "core/realtime_connection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QUrl>

#include "support/await.h"
#include "support/dev_server.h"

#include <stdexcept>

namespace veldra::test {

// The reference service with its realtime endpoint on free loopback ports, seeded with the
// fixture whose accounts all use `password`.
class LiveService : public DevServer {
public:
    static inline const QString password = QStringLiteral("fixture-pass-1");

    explicit LiveService(QStringList extraArguments = {})
        : DevServer(QStringList{"--demo-password", password, "--pbkdf2-iterations", "1000", "--realtime-port", "0"}
                        + extraArguments,
                    QStringLiteral("fixture"))
    {
    }

    QUrl apiBase() const { return baseUrl(); }
    RealtimeEndpoint endpoint() const
    {
        QUrl ws = realtimeUrl();
        const QString key = ws.path().section(QLatin1Char('/'), -1);
        ws.setPath({});
        return {ws, key};
    }

    // Drops every realtime connection and stops listening for a while, as a restart would
    // (needs the service started with "--faults").
    void pauseRealtime(int ms)
    {
        QUrl root = baseUrl();
        root.setPath(QStringLiteral("/__realtime/pause"));
        QNetworkAccessManager network;
        QNetworkRequest request(root);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QStringLiteral(R"({"ms":%1})").arg(ms).toUtf8());
        waitFor([&] { return reply->isFinished(); });
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status != 200)
            throw std::runtime_error("pause refused");
    }
};

} // namespace veldra::test
