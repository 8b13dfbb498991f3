#include "models/json_read.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>
#include <vector>
#include <limits>

namespace veldra {

JsonTypeError::JsonTypeError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

namespace json {

namespace {

thread_local std::vector<const char *> records;

// What a value should have been, as the error says it.
enum class Want { number, text, boolean, object, list };

QString wanted(Want w)
{
    switch (w) {
    case Want::number: return QStringLiteral("a number");
    case Want::text: return QStringLiteral("a text");
    case Want::boolean: return QStringLiteral("true or false");
    case Want::object: return QStringLiteral("an object");
    case Want::list: break;
    }
    return QStringLiteral("a list");
}

// A null list element is "not an object"; a null or absent entry is "missing".
[[noreturn]] void typeError(const QString &key, Want expected, const QJsonValue &v, bool element = false)
{
    const QString field = records.empty() ? key : QLatin1String(records.back()) + QLatin1Char('.') + key;
    const QString what = !element && (v.isUndefined() || v.isNull()) ? QStringLiteral("is missing")
                                                       : QStringLiteral("is not ") + wanted(expected);
    throw JsonTypeError(QStringLiteral("Unexpected reply from the service: %1 %2.").arg(field, what));
}

[[noreturn]] void typeError(const char *key, Want expected, const QJsonValue &v)
{
    typeError(QLatin1String(key), expected, v);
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

Record::Record(const char *name) { records.push_back(name); }
Record::~Record() { records.pop_back(); }

QJsonObject object(const QJsonValue &value, const char *what)
{
    if (!value.isObject())
        typeError(what, Want::object, value);
    return value.toObject();
}

qint64 requiredInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        typeError(key, Want::number, v);
    return truncated(v.toDouble());
}

std::optional<qint64> optInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        typeError(key, Want::number, v);
    return truncated(v.toDouble());
}

std::optional<double> optDouble(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        typeError(key, Want::number, v);
    return v.toDouble();
}

QString requiredString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        typeError(key, Want::text, v);
    return v.toString();
}

std::optional<QString> optString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        typeError(key, Want::text, v);
    return v.toString();
}

std::optional<bool> optBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return std::nullopt;
    if (!v.isBool())
        typeError(key, Want::boolean, v);
    return v.toBool();
}

QJsonArray optArray(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return {};
    if (!v.isArray())
        typeError(key, Want::list, v);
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
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonValue item = items.at(i);
        if (!item.isObject())
            typeError(QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i), Want::object, item, true);
        out.append(item.toObject());
    }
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

namespace {

// A cursor over the text of a date, reading fixed-width digit runs.
struct DateCursor {
    const QChar *p;
    const QChar *end;

    bool atEnd() const { return p == end; }
    bool peek(char c) const { return p != end && *p == QLatin1Char(c); }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++p;
        return true;
    }
    // Exactly n digits; false (and nothing consumed) otherwise.
    bool digits(int n, int &out)
    {
        if (end - p < n)
            return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char16_t c = p[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c - u'0');
        }
        p += n;
        out = v;
        return true;
    }
    void skipSpaces()
    {
        while (p != end && p->isSpace())
            ++p;
    }
};

} // namespace

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    // Hand-written rather than a regular expression: records carry many dates and this is hot.
    DateCursor c{text.constData(), text.constData() + text.size()};
    c.skipSpaces();
    int sign = 1;
    if (c.take('-'))
        sign = -1;
    else
        c.take('+');
    int year = 0, month = 0, day = 0;
    if (!c.digits(4, year))
        return std::nullopt;
    // Expanded years have up to six digits.
    for (int extra = 0; extra < 2; ++extra) {
        int d = 0;
        if (!c.digits(1, d))
            break;
        year = year * 10 + d;
    }
    year *= sign;
    if (!c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    int hh = 0, mm = 0, ss = 0, ms = 0;
    if (c.peek('T') || c.peek(' ')) {
        const QChar *save = c.p;
        ++c.p;
        if (!c.digits(2, hh)) {
            // A lone trailing blank is not a time.
            c.p = save;
        } else {
            const bool colon = c.take(':');
            if (c.digits(2, mm)) {
                const bool colon2 = c.take(':');
                if (c.digits(2, ss)) {
                    if (c.take('.') || c.take(',')) {
                        int fracDigits = 0;
                        int d = 0;
                        while (c.digits(1, d)) {
                            if (fracDigits < 3)
                                ms = ms * 10 + d;
                            ++fracDigits;
                            if (fracDigits > 9)
                                return std::nullopt;
                        }
                        if (fracDigits == 0)
                            return std::nullopt;
                        for (int i = fracDigits; i < 3; ++i)
                            ms *= 10;
                    }
                } else if (colon2) {
                    return std::nullopt;
                }
            } else if (colon) {
                return std::nullopt;
            }
        }
    }
    if (hh > 24 || mm > 59 || ss > 59 || (hh == 24 && (mm || ss || ms)))
        return std::nullopt;

    c.skipSpaces();
    std::optional<int> offsetSeconds;
    if (c.take('Z') || c.take('z')) {
        offsetSeconds = 0;
    } else if (c.peek('+') || c.peek('-')) {
        const int zsign = c.take('-') ? -1 : (c.take('+'), 1);
        int oh = 0, om = 0;
        if (!c.digits(2, oh))
            return std::nullopt;
        if (c.take(':')) {
            if (!c.digits(2, om))
                return std::nullopt;
        } else {
            c.digits(2, om);
        }
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = zsign * (oh * 3600 + om * 60);
    }
    c.skipSpaces();
    if (!c.atEnd())
        return std::nullopt;

    const QTime time = hh == 24 ? QTime(0, 0) : QTime(hh, mm, ss, ms);
    const QDate onDay = hh == 24 ? date.addDays(1) : date;
    if (!offsetSeconds) {
        const QDateTime local(onDay, time, Qt::LocalTime);
        return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    }
    // Through UTC: converting from a fixed offset costs far more in Qt 6.4.
    const QDateTime utc = QDateTime(onDay, time, Qt::UTC).addSecs(-*offsetSeconds);
    if (!utc.isValid())
        return std::nullopt;
    return utc.toLocalTime();
}

std::optional<QDateTime> date(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return parseIsoDate(textOf(value));
}

} // namespace json
} // namespace veldra
