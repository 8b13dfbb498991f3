#include "core/api_client.h"

#include "platform/system_events.h"
#include "models/json_read.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>

namespace veldra {

namespace {

// An error's body, for ApiException (a successful reply reads through json::Value::parse).
QJsonValue decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error == QJsonParseError::NoError) {
        if (doc.isObject())
            return doc.object();
        if (doc.isArray())
            return doc.array();
    }
    return QString::fromUtf8(bytes);
}

} // namespace

bool isConnectionFailure(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyConnectionClosedError:
        return true;
    default:
        return false;
    }
}

HttpFailure replyFailure(const QNetworkReply &reply, const QByteArray &body, bool connected, HttpFailure::Kind aborted)
{
    const QVariant statusAttr = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply.error();
    HttpFailure failure;
    if (statusAttr.isValid() && statusAttr.toInt() >= 400) {
        // An HTTP error whatever the transport says about the body.
        failure.kind = HttpFailure::Kind::badResponse;
        failure.status = statusAttr.toInt();
        failure.hasResponse = true;
        failure.body = decode(body);
        failure.rawBody = body;
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        failure.kind = HttpFailure::Kind::badCertificate;
    } else if (error == QNetworkReply::OperationCanceledError) {
        failure.kind = aborted;
    } else if (!connected && (isConnectionFailure(error) || error == QNetworkReply::RemoteHostClosedError)) {
        failure.kind = HttpFailure::Kind::connectionError;
    } else if (error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError) {
        // Sent on a kept-alive connection the service had closed, then sent again on a new one
        // that could not be made: the service is out of reach all the same.
        failure.kind = HttpFailure::Kind::connectionError;
    } else {
        // Cut off after the request went out, a truncated body included: no usable response.
        failure.kind = HttpFailure::Kind::unknown;
    }
    return failure;
}

QByteArray JsonFields::toJson() const
{
    // Each key and value is encoded by Qt as a one-element array, then unwrapped.
    auto encode = [](const QJsonValue &v) {
        QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return a.mid(1, a.size() - 2);
    };
    QByteArray out = "{";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += encode(fields[i].first) + ':' + encode(fields[i].second);
    }
    return out + '}';
}

ApiClient::ApiClient(std::shared_ptr<TokenStore> tokens, QUrl baseUrl, Limits limits, QObject *parent)
    : QObject(parent),
      m_tokens(std::move(tokens)),
      m_baseUrl(std::move(baseUrl)),
      m_limits(limits),
      m_network(new QNetworkAccessManager(this)),
      m_probeTimer(new QTimer(this))
{
    m_probeTimer->setSingleShot(true);
    connect(m_probeTimer, &QTimer::timeout, this, &ApiClient::probe);
    // Redirects are answers too (status below 400); they are not followed.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiClient::~ApiClient()
{
    // Replies deleted with their manager would leave their callers waiting for good. Every open
    // one is aborted, and the manager stays until the callers, resumed from the event loop, have
    // read their failures.
    m_closing = true;
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            reply->abort();
    }
    // With no event loop left to resume anyone, the manager goes with the client.
    if (!replies.isEmpty() && !QCoreApplication::closingDown()) {
        m_network->setParent(nullptr);
        m_network->deleteLater();
    }
}

QCoro::Task<json::Value> ApiClient::get(QString path, Query query)
{
    return send("GET", std::move(path), std::move(query), {});
}

QCoro::Task<json::Value> ApiClient::post(QString path, Body body, WriteOptions options)
{
    return send("POST", std::move(path), {}, std::move(body), std::move(options));
}

QCoro::Task<json::Value> ApiClient::patch(QString path, Body body, WriteOptions options)
{
    return send("PATCH", std::move(path), {}, std::move(body), std::move(options));
}

QCoro::Task<json::Value> ApiClient::send(QByteArray verb, QString path, Query query, Body body, WriteOptions options)
{
    if (m_closing) {
        HttpFailure cancelled;
        cancelled.kind = HttpFailure::Kind::cancelled;
        throw ApiException::fromHttpError(cancelled);
    }
    // A refused workspace address leaves none: nothing goes anywhere.
    if (m_baseUrl.isEmpty() || m_baseUrl.isRelative())
        throw ApiException(QStringLiteral("No usable workspace address is configured."));
    QString base = m_baseUrl.toString();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    if (!query.isEmpty()) {
        QUrlQuery q;
        for (const auto &[k, v] : query)
            q.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(k)), QString::fromUtf8(QUrl::toPercentEncoding(v)));
        url.setQuery(q);
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Read at send time: a token saved or cleared a moment ago applies to this very request.
    const std::optional<QString> sentToken = m_tokens->token();
    if (sentToken)
        request.setRawHeader("Authorization", "Bearer " + sentToken->toUtf8());
    if (verb != "GET" && !m_socketId.isEmpty())
        request.setRawHeader("X-Socket-ID", m_socketId.toUtf8());

    QNetworkReply *reply = nullptr;
    if (const auto *json = std::get_if<QJsonObject>(&body)) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_network->sendCustomRequest(request, verb, QJsonDocument(*json).toJson(QJsonDocument::Compact));
    } else if (const auto *ordered = std::get_if<JsonFields>(&body)) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_network->sendCustomRequest(request, verb, ordered->toJson());
    } else if (const auto *form = std::get_if<MultipartForm>(&body)) {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : form->fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            multi->append(part);
        }
        for (const FilePart &file : form->files) {
            auto *device = new QFile(file.path, multi);
            if (!device->open(QIODevice::ReadOnly)) {
                delete multi;
                throw ApiException(QStringLiteral("Could not read %1.").arg(file.fileName));
            }
            // Quotes and line breaks would end the header early.
            QString name = file.fileName;
            name.replace(QLatin1Char('"'), QLatin1Char('\''));
            name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            QHttpPart part;
            // Raw, so that a name beyond Latin-1 goes out as UTF-8.
            part.setRawHeader("Content-Disposition",
                              QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(file.field, name).toUtf8());
            part.setRawHeader("Content-Type", file.mimeType.toUtf8());
            part.setBodyDevice(device);
            multi->append(part);
        }
        reply = m_network->sendCustomRequest(request, verb, multi);
        multi->setParent(reply);
        if (options.onUpload)
            connect(reply, &QNetworkReply::uploadProgress, reply, options.onUpload);
    } else {
        reply = m_network->sendCustomRequest(request, verb);
    }

    // Two limits: reaching the service, then each wait for progress once connected. Time spent
    // queued behind other requests to the same host counts for neither, and a request that
    // reuses a kept-alive connection never connects.
    enum class Timeout { none, connect, receive };
    auto timedOut = std::make_shared<Timeout>(Timeout::none);
    auto tooLarge = std::make_shared<bool>(false);
    auto connected = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QPointer<QNetworkReply> guard = reply;
    connect(timer, &QTimer::timeout, reply, [guard, timedOut, connected] {
        *timedOut = *connected ? Timeout::receive : Timeout::connect;
        if (guard)
            guard->abort();
    });
    const int connectMs = m_limits.connectMs;
    const int receiveMs = m_limits.receiveMs;
    connect(reply, &QNetworkReply::socketStartedConnecting, timer, [timer, connectMs] { timer->start(connectMs); });
    auto progress = [timer, connected, receiveMs] {
        *connected = true;
        timer->start(receiveMs);
    };
    connect(reply, &QNetworkReply::uploadProgress, timer, [progress](qint64 sent, qint64) {
        if (sent > 0)
            progress();
    });
    connect(reply, &QNetworkReply::requestSent, timer, progress);
    // Qt also reports these when a request fails to connect, so they only extend a live wait.
    auto stillReceiving = [timer, connected, receiveMs] {
        if (*connected)
            timer->start(receiveMs);
    };
    connect(reply, &QNetworkReply::metaDataChanged, timer, stillReceiving);
    connect(reply, &QNetworkReply::downloadProgress, timer, stillReceiving);

    // A body over the cap is refused as soon as it is announced or has grown past it.
    const qint64 maxBody = m_limits.maxBodyBytes;
    auto refuse = [guard, tooLarge] {
        *tooLarge = true;
        if (guard)
            guard->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, timer, [guard, maxBody, refuse] {
        if (guard && guard->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBody)
            refuse();
    });
    connect(reply, &QNetworkReply::downloadProgress, timer, [maxBody, refuse](qint64 received, qint64) {
        if (received > maxBody)
            refuse();
    });

    // The client may be gone by the time the reply has finished.
    QPointer<ApiClient> self = this;
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    timer->stop();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An aborted reply is closed; reading it would only warn.
    const QByteArray bytes = reply->isOpen() && !*tooLarge ? reply->readAll() : QByteArray();
    const auto error = reply->error();

    HttpFailure failure;
    if (*tooLarge) {
        failure.kind = HttpFailure::Kind::unknown;
    } else if (*timedOut == Timeout::connect) {
        failure.kind = HttpFailure::Kind::connectTimeout;
    } else if (*timedOut == Timeout::receive) {
        failure.kind = HttpFailure::Kind::receiveTimeout;
    } else if (statusAttr.isValid() && statusAttr.toInt() < 400 && error == QNetworkReply::NoError) {
        if (self)
            self->setReachable(true);
        co_return json::Value::parse(bytes);
    } else {
        failure = replyFailure(*reply, bytes, *connected, HttpFailure::Kind::cancelled);
    }

    if (self && failure.hasResponse)
        self->setReachable(true);
    else if (self && (failure.kind == HttpFailure::Kind::connectionError || failure.kind == HttpFailure::Kind::connectTimeout))
        self->setReachable(false);
    // Only a refusal of the current session ends it: an answer to a request sent under an
    // earlier token (signed out, or another user since) must not end the next one.
    if (failure.status == 401 && self && self->m_tokens->token() == sentToken) {
        if (options.onUnauthorized)
            options.onUnauthorized();
        emit self->unauthorized();
    }
    throw ApiException::fromHttpError(failure);
}

void ApiClient::setReachable(bool reachable)
{
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    if (reachable) {
        m_probeTimer->stop();
        m_probeStep = 0;
    } else {
        scheduleProbe();
    }
    emit reachableChanged(reachable);
}

void ApiClient::scheduleProbe()
{
    if (m_closing || m_reachable)
        return;
    if (!m_watchingNetwork) {
        m_watchingNetwork = true;
        if (platform::SystemEvents *events = platform::SystemEvents::instance()) {
            connect(events, &platform::SystemEvents::networkChanged, this, [this](bool online) {
                if (online && !m_reachable) {
                    m_probeTimer->stop();
                    probe();
                }
            });
        }
    }
    const qint64 delay = std::min<qint64>(m_limits.probeMaxMs, qint64(m_limits.probeFirstMs) << std::min(m_probeStep, 20));
    ++m_probeStep;
    m_probeTimer->start(int(delay));
}

void ApiClient::probe()
{
    if (m_closing || m_reachable || m_probe)
        return;
    QNetworkRequest request(m_baseUrl);
    request.setTransferTimeout(m_limits.connectMs);
    request.setRawHeader("Accept", "application/json");
    m_probe = m_network->get(request);
    QNetworkReply *reply = m_probe;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (m_closing)
            return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            setReachable(true);
        else
            scheduleProbe();
    });
}

json::Value dataObject(const json::Value &body)
{
    return json::object(json::object(body, "body").value("data"), "data");
}

} // namespace veldra
