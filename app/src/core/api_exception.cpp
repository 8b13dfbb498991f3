#include "core/api_exception.h"

#include "models/json_read.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veldra {

ApiException::ApiException(QString message, std::optional<int> statusCode, std::optional<FieldErrors> errors)
    : m_message(std::move(message)),
      m_statusCode(statusCode),
      m_errors(std::move(errors)),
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
        const QJsonValue m = body.value(QLatin1String("message"));
        const QString message = (m.isUndefined() || m.isNull()) ? QStringLiteral("Something went wrong.")
                                                                 : json::textOf(m);
        return ApiException(message, f.status, errors);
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

} // namespace veldra
