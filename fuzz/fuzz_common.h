#pragma once
// Shared by the fuzz targets: the reply body as the API client decodes it, and the rule that
// a reader may fail only with its own error type.

#include "core/clock.h"
#include "models/json_read.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace veldra::fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A successful reply's body as the API client reads it.
inline json::Value replyBody(const QByteArray &raw) { return json::Value::parse(raw); }

// An error reply's body as the API client keeps it for its error: JSON object or array when the
// bytes parse as one, otherwise the text (null when empty).
inline QJsonValue errorBody(const QByteArray &raw)
{
    if (raw.isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject())
            return doc.object();
        if (doc.isArray())
            return doc.array();
    }
    return QString::fromUtf8(raw);
}

// The "data" object of a single-record reply, as the repositories read it.
inline json::Value dataObject(const json::Value &body)
{
    return json::object(json::object(body, "body").value("data"), "data");
}

// Anything but JsonTypeError escaping a reader is a finding: libFuzzer reports it and stops.
template <class Read>
void readRecord(Read &&read)
{
    try {
        read();
    } catch (const JsonTypeError &) {
    }
}

// A fixed "now", so ages and deadlines do not depend on when the fuzzer runs.
inline void pinClock()
{
    Clock::setFixed(QDateTime(QDate(2026, 3, 29), QTime(1, 30), QTimeZone::utc()));
}

} // namespace veldra::fuzz
