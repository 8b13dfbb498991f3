#pragma once

#include <QDateTime>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <exception>
#include <memory>
#include <cstdint>
#include <optional>
#include <string_view>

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

// A value in a reply's JSON. Replies are parsed by simdjson, far faster than QJsonDocument; a
// value is a light view into that parse and keeps it alive while the value lives, so read what
// you need and let it go. Qt JSON (live events, records built in code) converts implicitly, at
// the cost of a copy.
namespace json {

struct Document;

class Value {
public:
    // Absent, like a key an object does not have.
    Value() = default;
    Value(const QJsonValue &value);
    Value(const QJsonObject &object);
    Value(const QJsonArray &array);

    // A reply's body: an object or array when the bytes are one, otherwise the text (null when
    // empty). Anything QJsonDocument accepts reads as it did there: the last of a repeated key,
    // integers beyond 64 bits, unescaped control characters.
    static Value parse(QByteArrayView bytes);

    bool isUndefined() const { return m_kind == Kind::undefined; }
    bool isNull() const;
    // Absent or null: what every reader treats as "not given".
    bool isAbsent() const { return isUndefined() || isNull(); }
    bool isObject() const;
    bool isArray() const;
    bool isString() const;
    bool isNumber() const;
    bool isBool() const;

    QString toString() const;
    double toDouble() const;
    bool toBool() const;

    // An object's member (the last one when the key repeats, as QJsonObject keeps it); absent when
    // there is none or this is not an object.
    Value value(const char *key) const;
    // An array's elements; empty for anything else.
    QList<Value> elements() const;

    QJsonValue toQt() const;

private:
    enum class Kind : unsigned char { undefined, null, element, text };

    std::shared_ptr<const Document> m_doc;
    // A simdjson DOM element of m_doc, kept opaque so that only json_read.cpp needs its header.
    alignas(8) unsigned char m_element[16] = {};
    Kind m_kind = Kind::undefined;

    friend struct Access;
};

// The memo behind readOnce: records kept per object of a parsed reply, for as long as that
// reply's parse lives. memoFind gives the kept record, or none and then the summary to keep one
// under; the summary stays empty for anything but such an object, which is never kept.
const void *memoFind(const Value &value, std::uintptr_t reader, std::optional<std::uint64_t> &summary);
void memoStore(const Value &value, std::uintptr_t reader, std::uint64_t summary, std::shared_ptr<const void> record);

// Reads a record once per distinct text of it in one reply, and copies it for every repeat: a
// page of tasks names the same few people dozens of times (creators, assignees, authors, who
// moved a status). For readers whose record depends on the text alone (not on the clock): the same
// text then reads to the same record, so only the work is saved. A record that fails to read is
// read again, and fails again, wherever it repeats.
template <typename T>
T readOnce(const Value &value, T (*read)(const Value &))
{
    const auto reader = reinterpret_cast<std::uintptr_t>(read);
    std::optional<std::uint64_t> summary;
    if (const void *hit = memoFind(value, reader, summary))
        return *static_cast<const T *>(hit);
    T record = read(value);
    if (summary)
        memoStore(value, reader, *summary, std::make_shared<const T>(record));
    return record;
}

// An object's members, gathered once: a record's reader looks up a dozen keys or more, and a
// look-up here is a short scan of a flat list instead of a walk through the parse. A value that
// is not an object has no members.
class Object {
public:
    explicit Object(const Value &value);

    // The member under key (the last one when the key repeats); absent when there is none.
    Value value(std::string_view key) const;

private:
    struct Member {
        std::string_view key;
        alignas(8) unsigned char element[16];
    };

    std::shared_ptr<const Document> m_doc;
    QVarLengthArray<Member, 24> m_members;

    friend struct Access;
};

// Strict readers for the records: absent or null gives the default (or none), a value of
// another kind throws JsonTypeError whose text names the record and the key, in words a user of
// the app reads: "Unexpected reply from the service: task.id is not a number."
//
// Every record's reader names its record first, for as long as it reads:
//
//     Task Task::fromJson(const json::Value &value)
//     {
//         const json::Record record("task");
//         const json::Object json(value);
//         ...
//
// Readers nest (a task reads its users); errors name the innermost record being read. Outside
// any record the key stands alone ("data is not an object").

class Record {
public:
    explicit Record(const char *name);
    ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// The value itself when it is an object.
Value object(const Value &value, const char *what = "value");
// The value as a whole number (a fraction is cut off); errors name it by what.
qint64 integer(const Value &value, std::string_view what);

qint64 requiredInt(const Object &o, std::string_view key);
std::optional<qint64> optInt(const Object &o, std::string_view key);
std::optional<double> optDouble(const Object &o, std::string_view key);
QString requiredString(const Object &o, std::string_view key);
std::optional<QString> optString(const Object &o, std::string_view key);
std::optional<bool> optBool(const Object &o, std::string_view key);
// The elements of the list under key; absent or null gives an empty list.
QList<Value> optArray(const Object &o, std::string_view key);
// The object under key, or none when the value is anything but an object (never throws).
std::optional<Value> objectOrNone(const Object &o, std::string_view key);
// The list under key whose every element must be an object; absent or null gives an empty list.
QList<Value> objectList(const Object &o, std::string_view key);
// The list under key with every element in its text form; absent or null gives an empty list.
QStringList textList(const Object &o, std::string_view key);

// Lenient ISO 8601: the value's text form as a date, optionally a time after "T" or a blank,
// optional fraction, optional "Z" or offset (none means local time). Gives local time or none.
std::optional<QDateTime> date(const Value &value);
std::optional<QDateTime> parseIsoDate(const QString &text);

// A JSON value's text form: texts as they are, numbers without a needless ".0", true/false, "null".
QString textOf(const Value &value);
QString textOf(const QJsonValue &value);

} // namespace json
} // namespace veldra
