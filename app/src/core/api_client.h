#pragma once

#include "core/api_exception.h"
#include "core/token_store.h"
#include "models/json_read.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;
class QTimer;

namespace veldra {

// Query parameters in the order they are sent.
using Query = QList<std::pair<QString, QString>>;

// A file sent as a part of a multipart form, read from disk as it goes out.
struct FilePart {
    QString field;
    QString path;
    QString fileName;
    QString mimeType;
};

// Text fields of a multipart form, in order, then its files.
struct MultipartForm {
    QList<std::pair<QString, QString>> fields;
    QList<FilePart> files;
};

// A JSON object whose keys go out in the order given (QJsonObject sorts them).
struct JsonFields {
    QList<std::pair<QString, QJsonValue>> fields;
    QByteArray toJson() const;
};

using Body = std::variant<std::monostate, QJsonObject, JsonFields, MultipartForm>;

// What a write asks of the client beyond its body.
struct WriteOptions {
    // Runs when the answer is 401, before `unauthorized` ends the session: the write hands back
    // what it carried (a message's text) while its user is still the one signed in.
    std::function<void()> onUnauthorized;
    // How much of the request body has gone out, as the network reports it.
    std::function<void(qint64 sent, qint64 total)> onUpload;
};

// The largest reply body read into memory; a longer one fails the request.
inline constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;

struct ApiLimits {
    int connectMs = 12000;
    int receiveMs = 20000;
    qint64 maxBodyBytes = maxReplyBytes;
    // While the service is out of reach it is asked again after this, doubling up to the ceiling.
    int probeFirstMs = 1000;
    int probeMaxMs = 30000;
};

// The app's only way to the workspace service: base address, headers, time limits, the bearer
// token read at send time, the 401 report, and every failure turned into an ApiException.
class ApiClient : public QObject {
    Q_OBJECT
public:
    using Limits = ApiLimits;

    // `baseUrl`: the service's address with /api/v1, as the configuration cell gives it
    // (providers.h); empty when the configured address was refused.
    explicit ApiClient(std::shared_ptr<TokenStore> tokens, QUrl baseUrl, Limits limits = {},
                       QObject *parent = nullptr);
    ~ApiClient() override;

    // Each returns the decoded body: JSON as it is, a body that is not JSON as text, none when empty.
    QCoro::Task<json::Value> get(QString path, Query query = {});
    QCoro::Task<json::Value> post(QString path, Body body = {}, WriteOptions options = {});
    QCoro::Task<json::Value> patch(QString path, Body body = {}, WriteOptions options = {});

    const QUrl &baseUrl() const { return m_baseUrl; }
    QNetworkAccessManager *network() const { return m_network; }

    // The realtime connection's socket id, sent with every write as "X-Socket-ID" so the service
    // does not echo what this client wrote back to it; empty while the link is down.
    void setSocketId(QString id) { m_socketId = std::move(id); }

    // Whether the service answered the last request that could tell: any response says yes, a
    // failure to connect says no; other failures (a cancel, a receive time-out) leave it. While
    // it is no, the client asks the service again by itself (with back-off, and at once when the
    // network changes), so it turns yes without anyone's request once the service is back.
    bool reachable() const { return m_reachable; }
    // The pending check while out of reach; active while its back-off is waited out.
    QTimer *probeTimer() const { return m_probeTimer; }

signals:
    // Emitted for every response with status 401, before the caller sees the failure.
    void unauthorized();
    void reachableChanged(bool reachable);

private:
    QCoro::Task<json::Value> send(QByteArray verb, QString path, Query query, Body body, WriteOptions options = {});
    void setReachable(bool reachable);
    void scheduleProbe();
    // Any HTTP answer from the service's address shows it is there; no token goes with it.
    void probe();

    std::shared_ptr<TokenStore> m_tokens;
    QUrl m_baseUrl;
    Limits m_limits;
    QNetworkAccessManager *m_network;
    bool m_closing = false;
    QString m_socketId;
    bool m_reachable = true;
    QTimer *m_probeTimer = nullptr;
    QPointer<QNetworkReply> m_probe;
    int m_probeStep = 0;
    bool m_watchingNetwork = false;
};

// The "data" object of a reply, or a JsonTypeError.
json::Value dataObject(const json::Value &body);

// Errors of reaching the service at all (or its proxy), told apart from the service's answers.
bool isConnectionFailure(QNetworkReply::NetworkError error);

// How a finished reply failed, for ApiException::fromHttpError: an answer of 400 or more with its
// body (as read from the reply), a refused certificate, an abort (of the kind given: what aborts
// a reply is the caller's), the service out of reach, or cut off. `connected`: the request had
// reached the service.
HttpFailure replyFailure(const QNetworkReply &reply, const QByteArray &body, bool connected, HttpFailure::Kind aborted);

} // namespace veldra
