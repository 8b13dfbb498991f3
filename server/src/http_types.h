#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veldra::devserver {

// A refusal that becomes a JSON error answer: {"message", "errors"?}.
class ApiError : public std::exception {
public:
    ApiError(int status, QString message, QMap<QString, QStringList> errors = {})
        : status(status), message(std::move(message)), errors(std::move(errors)), m_what(this->message.toUtf8()) {}
    const char *what() const noexcept override { return m_what.constData(); }

    static ApiError notFound(const QString &what = QStringLiteral("Resource"))
    {
        return ApiError(404, what + QStringLiteral(" not found."));
    }
    static ApiError forbidden(const QString &message = QStringLiteral("This action is unauthorized."))
    {
        return ApiError(403, message);
    }
    static ApiError invalid(const QString &field, const QString &text)
    {
        return ApiError(422, text, {{field, {text}}});
    }

    int status;
    QString message;
    QMap<QString, QStringList> errors;

private:
    QByteArray m_what;
};

// The signed-in user as the rules need it.
struct Actor {
    qint64 id = 0;
    QString role;
    std::optional<qint64> departmentId;
    qint64 tokenId = 0;

    bool isAdmin() const { return role == QLatin1String("admin"); }
    bool isManager() const { return role == QLatin1String("manager"); }
    bool isStaff() const { return !isAdmin() && !isManager(); }
};

struct Request {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // keys in lower case
    QHash<QString, QString> params;        // from {name} placeholders
    std::optional<Actor> actor;
    QString peer;                          // the client's address
    QString origin;                        // where the client reached us ("http://localhost:8717"); empty when its Host is not one of ours

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    const Actor &user() const { return *actor; }
    // A path placeholder as a positive id; anything else names nothing, so 404.
    qint64 id(const QString &name, const QString &what) const;
    // The body as an object: JSON, multipart form or URL-encoded form; empty body gives {}.
    QJsonObject input() const;
    std::optional<QString> queryText(const QString &key) const;
    // An integer query parameter within [min, max]; a non-integer is a validation error.
    qint64 queryInt(const QString &key, qint64 fallback, qint64 min, qint64 max) const;

    struct Paging {
        qint64 page;
        qint64 perPage;
        qint64 offset() const { return (page - 1) * perPage; }
    };
    // "page" (from 1) and "per_page" (1 to 100, else the list's own default).
    Paging paging(qint64 defaultPerPage) const;
};

// "http://" and the Host header when it names this service's loopback interface (localhost,
// 127.x.x.x or [::1], with an optional port), so addresses handed out work from where the client
// stands; empty for anything else, which must not steer the addresses.
QString loopbackOrigin(const QByteArray &host);

struct Response {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    // Set for an answer whose costly part runs off the event thread: `work` runs on a pool
    // thread and must not touch the store; the step it returns runs back on the event thread,
    // inside a transaction, and gives the answer.
    using Finish = std::function<Response()>;
    using Work = std::function<Finish()>;
    std::shared_ptr<const Work> offThread;
    // Set for an answer that has to wait its turn: `wait` runs at once, on the event thread,
    // and keeps the callback it is given; calling that later with a step (on the event thread)
    // goes ahead, and the step's answer is sent like any other. The client may be gone by then.
    using Step = std::function<Response()>;
    using Resume = std::function<void(Step)>;
    using Wait = std::function<void(Resume)>;
    std::shared_ptr<const Wait> waiting;

    static Response later(Work work);
    static Response queued(Wait wait);
    static Response json(const QJsonObject &object, int status = 200);
    static Response data(const QJsonValue &value, int status = 200);
    static Response error(const ApiError &error);
    static Response message(const QString &text, int status = 200);
};

} // namespace veldra::devserver
