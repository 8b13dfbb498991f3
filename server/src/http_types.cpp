/*
 * Reads typed values out of a request and builds the JSON responses that go back. The request
 * helpers either return a checked value or throw an ApiError; Response::error() later turns that
 * into the status and JSON body. paging() goes through queryInt() and that through queryText(), so
 * the check for control characters covers numbers too. later() and queued() make responses with no
 * answer yet, which carry a step for the server to run.
 */
#include "http_types.h"

#include "multipart.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

namespace veldra::devserver {

QString loopbackOrigin(const QByteArray &host)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(localhost|127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}|\\[::1\\])(?::(\\d{1,5}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(QString::fromLatin1(host.trimmed()));
    if (!m.hasMatch())
        return {};
    const QString name = m.captured(1).toLower();
    if (name.startsWith(QLatin1String("127."))) {
        const QStringList octets = name.split(QLatin1Char('.'));
        if (std::any_of(octets.cbegin(), octets.cend(), [](const QString &o) { return o.toInt() > 255; }))
            return {};
    }
    if (m.captured(2).isEmpty())
        return QStringLiteral("http://") + name;
    const int port = m.captured(2).toInt();
    // Five digits can exceed the range: "70000" matches the pattern but is no port.
    if (port < 1 || port > 65535)
        return {};
    return QStringLiteral("http://%1:%2").arg(name).arg(port);
}

// "abc", "0", "-4" and a number too long for 64 bits are answered like a missing record, so
// handlers get a positive id or do not go on.
qint64 Request::id(const QString &name, const QString &what) const
{
    bool ok = false;
    const qint64 value = params.value(name).toLongLong(&ok);
    if (!ok || value <= 0)
        throw ApiError::notFound(what);
    return value;
}

QJsonObject Request::input() const
{
    if (body.trimmed().isEmpty())
        return {};
    const QByteArray type = header("content-type").trimmed().toLower();
    if (type.startsWith("multipart/form-data"))
        return parseMultipartFields(header("content-type"), body);
    if (type.startsWith("application/x-www-form-urlencoded")) {
        QJsonObject out;
        const QUrlQuery form(QString::fromUtf8(body));
        // Form values stay strings, and a repeated key keeps its last value: "a=1&a=2" gives "2".
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded))
            out.insert(key, value);
        return out;
    }
    // Other content types, and a missing one, are read as JSON.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiError(400, QStringLiteral("The request body is not valid JSON: %1.").arg(error.errorString()));
    if (!document.isObject())
        throw ApiError(400, QStringLiteral("The request body must be a JSON object."));
    return document.object();
}

// An absent key gives nothing, while "key=" gives an empty string, so callers can tell the two
// apart.
std::optional<QString> Request::queryText(const QString &key) const
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    const QString value = query.queryItemValue(key, QUrl::FullyDecoded);
    // SQLite's LIKE ends a pattern at a NUL, so "%00" would match everything; no filter needs
    // a control character.
    const bool control = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
    if (control)
        throw ApiError::invalid(key, QStringLiteral("The %1 field must not contain control characters.").arg(key));
    return value;
}

// An absent or empty value gives the fallback, which is not checked against min and max. A value
// out of range is refused, not clamped.
qint64 Request::queryInt(const QString &key, qint64 fallback, qint64 min, qint64 max) const
{
    const auto text = queryText(key);
    if (!text || text->isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        throw ApiError::invalid(key, QStringLiteral("The %1 field must be an integer.").arg(key));
    if (value < min || value > max)
        throw ApiError::invalid(key, QStringLiteral("The %1 field must be between %2 and %3.").arg(key).arg(min).arg(max));
    return value;
}

Request::Paging Request::paging(qint64 defaultPerPage) const
{
    const qint64 perPage = queryInt(QStringLiteral("per_page"), defaultPerPage, 1, 100);
    return {queryInt(QStringLiteral("page"), 1, 1, 1'000'000), perPage};
}

Response Response::later(Work work)
{
    Response r;
    // Held by shared pointer, so copies of the response refer to one and the same work.
    r.offThread = std::make_shared<const Work>(std::move(work));
    return r;
}

Response Response::queued(Wait wait)
{
    Response r;
    r.waiting = std::make_shared<const Wait>(std::move(wait));
    return r;
}

Response Response::json(const QJsonObject &object, int status)
{
    Response r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Response Response::data(const QJsonValue &value, int status)
{
    return json(QJsonObject{{QStringLiteral("data"), value}}, status);
}

Response Response::error(const ApiError &error)
{
    QJsonObject body{{QStringLiteral("message"), error.message}};
    // The "errors" key appears only when there are field errors, each field with a list of
    // messages: {"page": ["..."]}.
    if (!error.errors.isEmpty()) {
        QJsonObject errors;
        for (auto it = error.errors.cbegin(); it != error.errors.cend(); ++it)
            errors.insert(it.key(), QJsonArray::fromStringList(it.value()));
        body.insert(QStringLiteral("errors"), errors);
    }
    return json(body, error.status);
}

Response Response::message(const QString &text, int status)
{
    return json(QJsonObject{{QStringLiteral("message"), text}}, status);
}

} // namespace veldra::devserver
