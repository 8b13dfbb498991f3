#pragma once

#include "http_types.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <optional>

namespace veldra::devserver {

namespace json {
// Epoch seconds (or NULL) as ISO 8601 UTC text (or null).
QJsonValue time(const QVariant &epochSeconds);
QJsonValue text(const QVariant &value);
QJsonValue integer(const QVariant &value);
// ISO 8601 with or without zone; without a zone it is local time.
std::optional<QDateTime> parseDateTime(const QString &text);
qint64 now();
// Paging figures of a list answer.
QJsonObject meta(qint64 page, qint64 perPage, qint64 total);
} // namespace json

// Reads request fields by kind and gathers the failures into one 422 answer.
class Validator {
public:
    explicit Validator(QJsonObject body) : m_body(std::move(body)) {}

    bool present(const QString &key) const { return m_body.contains(key); }
    bool isNull(const QString &key) const { return m_body.value(key).isNull(); }
    const QJsonObject &body() const { return m_body; }

    // Absent or null give none; a non-text fails; the text is trimmed.
    std::optional<QString> optText(const QString &key, int maxLength = 255, bool trim = true);
    // Absent, null or blank fail with "The … field is required.".
    QString requiredText(const QString &key, int maxLength = 255, bool trim = true);
    std::optional<qint64> optInt(const QString &key);
    std::optional<qint64> requiredInt(const QString &key);
    std::optional<QString> optChoice(const QString &key, const QStringList &choices);
    std::optional<QDateTime> optDateTime(const QString &key);

    void fail(const QString &key, const QString &text);
    bool hasError(const QString &key) const { return m_errors.contains(key); }
    void throwIfFailed() const;

    static QString label(const QString &key);

private:
    QJsonObject m_body;
    QMap<QString, QStringList> m_errors;
    QStringList m_order;
};

} // namespace veldra::devserver
