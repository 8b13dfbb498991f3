#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace veldra {

// A record whose JSON does not have the kinds the reader expects.
class JsonTypeError : public std::exception {
public:
    explicit JsonTypeError(QString message);
    const char *what() const noexcept override { return m_utf8.constData(); }
    QString message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Strict readers for the records: absent or null gives the default (or none), a value of
// another kind throws JsonTypeError whose text names the record and the key, in words a user of
// the app reads: "Unexpected reply from the service: task.id is not a number."
//
// Every record's reader names its record first, for as long as it reads:
//
//     Task Task::fromJson(const QJsonObject &json)
//     {
//         const json::Record record("task");
//         ...
//
// Readers nest (a task reads its users); errors name the innermost record being read. Outside
// any record the key stands alone ("data is not an object").
namespace json {

class Record {
public:
    explicit Record(const char *name);
    ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

QJsonObject object(const QJsonValue &value, const char *what = "value");

qint64 requiredInt(const QJsonObject &o, const char *key);
std::optional<qint64> optInt(const QJsonObject &o, const char *key);
std::optional<double> optDouble(const QJsonObject &o, const char *key);
QString requiredString(const QJsonObject &o, const char *key);
std::optional<QString> optString(const QJsonObject &o, const char *key);
std::optional<bool> optBool(const QJsonObject &o, const char *key);
// Absent or null gives an empty array.
QJsonArray optArray(const QJsonObject &o, const char *key);
// The object under key, or none when the value is anything but an object (never throws).
std::optional<QJsonObject> objectOrNone(const QJsonObject &o, const char *key);
// The list under key whose every element must be an object; absent or null gives an empty list.
QList<QJsonObject> objectList(const QJsonObject &o, const char *key);
// The list under key with every element in its text form; absent or null gives an empty list.
QStringList textList(const QJsonObject &o, const char *key);

// Lenient ISO 8601: the value's text form as a date, optionally a time after "T" or a blank,
// optional fraction, optional "Z" or offset (none means local time). Gives local time or none.
std::optional<QDateTime> date(const QJsonValue &value);
std::optional<QDateTime> parseIsoDate(const QString &text);

// A JSON value's text form: texts as they are, numbers without a needless ".0", true/false, "null".
QString textOf(const QJsonValue &value);

} // namespace json
} // namespace veldra
