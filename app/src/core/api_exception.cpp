#include "core/api_exception.h"

#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace veldra {

namespace {

// The keys of the top-level object's `member` object, in the order they appear in `json`.
// Only called on text QJsonDocument has already accepted, so the scan can trust its shape.
QStringList memberKeysInOrder(const QByteArray &json, QLatin1String member)
{
    qsizetype i = 0;
    const qsizetype n = json.size();
    auto skipSpace = [&] {
        while (i < n && (json[i] == ' ' || json[i] == '\n' || json[i] == '\r' || json[i] == '\t'))
            ++i;
    };
    // Reads a string token at i (which holds the opening quote) and decodes it.
    auto readString = [&]() -> QString {
        const qsizetype start = i++;
        while (i < n && json[i] != '"')
            i += json[i] == '\\' ? 2 : 1;
        ++i;
        const QJsonDocument d = QJsonDocument::fromJson('[' + json.mid(start, i - start) + ']');
        return d.array().at(0).toString();
    };
    // Skips one value of any kind starting at i.
    auto skipValue = [&] {
        if (i >= n)
            return;
        if (json[i] == '"') {
            readString();
        } else if (json[i] == '{' || json[i] == '[') {
            int depth = 0;
            while (i < n) {
                const char c = json[i];
                if (c == '"') {
                    readString();
                    continue;
                }
                ++i;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return;
            }
        } else {
            while (i < n && !QByteArrayView(",}] \n\r\t").contains(json[i]))
                ++i;
        }
    };
    // Walks the members of the object starting at i; calls fn(key) with i at the value.
    auto members = [&](auto fn) {
        ++i; // '{'
        for (;;) {
            skipSpace();
            if (i >= n || json[i] == '}') {
                ++i;
                return;
            }
            if (json[i] == ',') {
                ++i;
                continue;
            }
            const QString key = readString();
            skipSpace();
            ++i; // ':'
            skipSpace();
            if (!fn(key))
                skipValue();
        }
    };

    QStringList keys;
    skipSpace();
    if (i >= n || json[i] != '{')
        return keys;
    members([&](const QString &key) {
        skipSpace();
        if (key != member || i >= n || json[i] != '{')
            return false;
        members([&](const QString &field) {
            keys.removeAll(field); // a repeated key: the decoded object keeps the last, at its place
            keys << field;
            return false;
        });
        return true;
    });
    return keys;
}

} // namespace

ApiException::ApiException(QString message, std::optional<int> statusCode, std::optional<FieldErrors> errors)
    : m_message(std::move(message)),
      m_statusCode(statusCode),
      m_errors(std::move(errors)),
      m_fieldOrder(m_errors ? m_errors->keys() : QStringList()),
      m_utf8(m_message.toUtf8())
{
}

ApiException ApiException::fromHttpError(const HttpFailure &f)
{
    using Kind = HttpFailure::Kind;
    if (f.kind == Kind::connectionError || f.kind == Kind::connectTimeout)
        return ApiException(QStringLiteral("Cannot reach the Veldra server. Check your connection."));

    if (f.hasResponse && f.body.isObject()) {
        const QJsonObject body = f.body.toObject();
        std::optional<FieldErrors> errors;
        const QJsonValue e = body.value(QLatin1String("errors"));
        if (e.isObject()) {
            FieldErrors map;
            const QJsonObject eo = e.toObject();
            for (auto it = eo.begin(); it != eo.end(); ++it) {
                QStringList texts;
                // A lone value where a list belongs is kept as a one-entry list.
                const QJsonArray list = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
                for (const QJsonValue &v : list)
                    texts << json::textOf(v);
                map.insert(it.key(), texts);
            }
            errors = map;
        }
        QStringList order = memberKeysInOrder(f.rawBody, QLatin1String("errors"));
        if (errors && order.size() != errors->size())
            order = errors->keys(); // no raw body to read the order from
        const QJsonValue m = body.value(QLatin1String("message"));
        QString message = (m.isUndefined() || m.isNull()) ? QString() : json::textOf(m);
        // A blank message would show an error with nothing in it.
        if (message.trimmed().isEmpty())
            message = QStringLiteral("Something went wrong.");
        ApiException result(message, f.status, errors);
        if (errors)
            result.m_fieldOrder = order;
        return result;
    }

    const QString code = f.status ? QString::number(*f.status) : QStringLiteral("network");
    return ApiException(QStringLiteral("Something went wrong (%1).").arg(code), f.status);
}

std::optional<QString> ApiException::firstErrorFor(const QString &field) const
{
    if (!m_errors)
        return std::nullopt;
    const auto it = m_errors->constFind(field);
    if (it == m_errors->constEnd() || it->isEmpty())
        return std::nullopt;
    return it->first();
}

std::optional<QString> ApiException::firstError() const
{
    if (!m_errors || m_fieldOrder.isEmpty())
        return std::nullopt;
    const QStringList texts = m_errors->value(m_fieldOrder.first());
    if (texts.isEmpty())
        return std::nullopt;
    return texts.first();
}

} // namespace veldra
