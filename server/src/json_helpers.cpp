/*
 * Converts between stored values and JSON, and checks the fields of a request body. The
 * Validator's readers don't throw on a bad field: they record the failure through fail() and
 * return none or an empty string. A caller therefore reads all its fields first, then calls
 * throwIfFailed(), and only after that relies on the values. That order is what lets one 422
 * answer name every bad field at once.
 */
#include "json_helpers.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace veldra::devserver {
namespace json {

// NULL stays null rather than becoming 0, which would read as 1970-01-01T00:00:00Z.
QJsonValue time(const QVariant &epochSeconds)
{
    if (epochSeconds.isNull() || !epochSeconds.isValid())
        return QJsonValue::Null;
    return QDateTime::fromSecsSinceEpoch(epochSeconds.toLongLong(), Qt::UTC).toString(Qt::ISODate);
}

QJsonValue text(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QJsonValue::Null;
    return value.toString();
}

QJsonValue integer(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QJsonValue::Null;
    return value.toLongLong();
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    // The pattern checks the shape only; whether the date exists is left to Qt. "2024-02-30"
    // passes here and is turned down by the parsing below.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    const QString trimmed = text.trimmed();
    if (!shape.match(trimmed).hasMatch())
        return std::nullopt;
    QString normalised = trimmed;
    // The text is already trimmed, so the one space the pattern allows is the separator between
    // date and time.
    normalised.replace(QLatin1Char(' '), QLatin1Char('T'));
    // Qt reads at most milliseconds: cut longer fractions.
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    // ".123456" becomes ".123"; fractions of up to three digits don't match and stay as they are.
    normalised.replace(longFraction, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(normalised, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

QJsonObject meta(qint64 page, qint64 perPage, qint64 total)
{
    // The division rounds up: 41 rows at 20 per page give (41 + 19) / 20 = 3. An empty list still
    // has page 1 as its last page. perPage must not be 0.
    return {{QStringLiteral("current_page"), page},
            {QStringLiteral("last_page"), std::max<qint64>(1, (total + perPage - 1) / perPage)},
            {QStringLiteral("per_page"), perPage},
            {QStringLiteral("total"), total}};
}

} // namespace json

// Turns a key such as "due_date" into "due date" for use in messages.
QString Validator::label(const QString &key)
{
    QString out = key;
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    return out;
}

// The map sorts by key, so m_order separately keeps the order in which fields first failed.
void Validator::fail(const QString &key, const QString &text)
{
    if (!m_errors.contains(key))
        m_order.append(key);
    m_errors[key].append(text);
}

void Validator::throwIfFailed() const
{
    if (m_errors.isEmpty())
        return;
    // The headline is the first message of the field that failed first, and the rest are only
    // counted: three messages in all give "(and 2 more errors)", two give "(and 1 more error)".
    QString message = m_errors.value(m_order.first()).first();
    int more = 0;
    for (const auto &list : m_errors)
        more += list.size();
    more -= 1;
    if (more > 0)
        message += QStringLiteral(" (and %1 more error%2)").arg(more).arg(more == 1 ? "" : "s");
    throw ApiError(422, message, m_errors);
}

// The length is measured after trimming, in UTF-16 units. An empty string counts as a value and is
// returned, not turned into none.
std::optional<QString> Validator::optText(const QString &key, int maxLength, bool trim)
{
    const QJsonValue value = m_body.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        fail(key, QStringLiteral("The %1 field must be a string.").arg(label(key)));
        return std::nullopt;
    }
    const QString text = trim ? value.toString().trimmed() : value.toString();
    if (text.size() > maxLength) {
        fail(key, QStringLiteral("The %1 field must not be greater than %2 characters.").arg(label(key)).arg(maxLength));
        return std::nullopt;
    }
    return text;
}

QString Validator::requiredText(const QString &key, int maxLength, bool trim)
{
    const QJsonValue value = m_body.value(key);
    // Blankness is judged on trimmed text even when trim is false, so spaces alone never satisfy a
    // required field. Text that is too long is recorded by optText and comes back empty.
    if (value.isString() && !value.toString().trimmed().isEmpty())
        return optText(key, maxLength, trim).value_or(QString());
    if (value.isUndefined() || value.isNull() || value.isString())
        fail(key, QStringLiteral("The %1 field is required.").arg(label(key)));
    else
        fail(key, QStringLiteral("The %1 field must be a string.").arg(label(key)));
    return {};
}

std::optional<qint64> Validator::optInt(const QString &key)
{
    const QJsonValue value = m_body.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15) {
        fail(key, QStringLiteral("The %1 field must be an integer.").arg(label(key)));
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

std::optional<qint64> Validator::requiredInt(const QString &key)
{
    const QJsonValue value = m_body.value(key);
    // Checked here because optInt takes absent and null as a legitimate none and would record no
    // failure.
    if (value.isUndefined() || value.isNull()) {
        fail(key, QStringLiteral("The %1 field is required.").arg(label(key)));
        return std::nullopt;
    }
    return optInt(key);
}

std::optional<QString> Validator::optChoice(const QString &key, const QStringList &choices)
{
    // Text over 64 characters fails with the length message, and the choices are then not
    // consulted.
    const auto text = optText(key, 64);
    if (text && !choices.contains(*text)) {
        fail(key, QStringLiteral("The selected %1 is invalid.").arg(label(key)));
        return std::nullopt;
    }
    return text;
}

// None can mean absent or failed; hasError() tells which. An empty string is present but no date,
// so it fails.
std::optional<QDateTime> Validator::optDateTime(const QString &key)
{
    const auto text = optText(key, 64);
    if (!text)
        return std::nullopt;
    const auto parsed = json::parseDateTime(*text);
    if (!parsed)
        fail(key, QStringLiteral("The %1 field must be a valid date.").arg(label(key)));
    return parsed;
}

} // namespace veldra::devserver
