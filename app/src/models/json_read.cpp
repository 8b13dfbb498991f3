#include "models/json_read.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace veldra {

JsonTypeError::JsonTypeError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

namespace json {

namespace {

const char *kindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "bool";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "String";
    case QJsonValue::Array: return "List";
    case QJsonValue::Object: return "Map";
    case QJsonValue::Undefined: return "null";
    }
    return "value";
}

[[noreturn]] void typeError(const char *key, const char *expected, const QJsonValue &v)
{
    throw JsonTypeError(QStringLiteral("type '%1' is not a subtype of type '%2' in \"%3\"")
                            .arg(QLatin1String(kindName(v)), QLatin1String(expected), QLatin1String(key)));
}

bool absent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

qint64 truncated(double d)
{
    if (!std::isfinite(d))
        return 0;
    const double t = std::trunc(d);
    if (t >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (t <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(t);
}

} // namespace

QJsonObject object(const QJsonValue &value, const char *what)
{
    if (!value.isObject())
        typeError(what, "Map", value);
    return value.toObject();
}

qint64 requiredInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        typeError(key, "num", v);
    return truncated(v.toDouble());
}

std::optional<qint64> optInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        typeError(key, "num?", v);
    return truncated(v.toDouble());
}

std::optional<double> optDouble(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        typeError(key, "num?", v);
    return v.toDouble();
}

QString requiredString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        typeError(key, "String", v);
    return v.toString();
}

std::optional<QString> optString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        typeError(key, "String?", v);
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isBool())
        typeError(key, "bool?", v);
    return v.toBool();
}

QJsonArray optArray(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return {};
    if (!v.isArray())
        typeError(key, "List?", v);
    return v.toArray();
}

std::optional<QJsonObject> objectOrNone(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isObject())
        return v.toObject();
    return std::nullopt;
}

QList<QJsonObject> objectList(const QJsonObject &o, const char *key)
{
    const QJsonArray items = optArray(o, key);
    QList<QJsonObject> out;
    out.reserve(items.size());
    for (const QJsonValue &item : items)
        out.append(object(item, key));
    return out;
}

QStringList textList(const QJsonObject &o, const char *key)
{
    const QJsonArray items = optArray(o, key);
    QStringList out;
    out.reserve(items.size());
    for (const QJsonValue &item : items)
        out.append(textOf(item));
    return out;
}

QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    }
    return {};
}

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,9}))?)?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return std::nullopt;
    const int hh = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int mm = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int ss = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int ms = 0;
    if (!m.captured(7).isEmpty())
        ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    if (hh > 24 || mm > 59 || ss > 59 || (hh == 24 && (mm || ss || ms)))
        return std::nullopt;
    const QTime t = hh == 24 ? QTime(0, 0) : QTime(hh, mm, ss, ms);
    const QDate day = hh == 24 ? d.addDays(1) : d;
    const QString zone = m.captured(8);
    QDateTime dt;
    if (zone.isEmpty()) {
        dt = QDateTime(day, t, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        dt = QDateTime(day, t, Qt::UTC);
    } else {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int offH = digits.left(2).toInt();
        const int offM = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        if (offH > 23 || offM > 59)
            return std::nullopt;
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        dt = QDateTime(day, t, QTimeZone(sign * (offH * 3600 + offM * 60)));
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt.toLocalTime();
}

std::optional<QDateTime> date(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return parseIsoDate(textOf(value));
}

} // namespace json
} // namespace veldra
