#include "models/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <limits>

namespace veldra {

JsonTypeError::JsonTypeError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

namespace json {

struct Document {
    simdjson::padded_string bytes;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // A body that is not JSON, as text.
    QString text;
    // Records read from this parse (readOnce). Values are read on the thread that parsed them.
    struct Kept {
        std::uintptr_t reader;
        size_t at; // the object's place on the tape
        std::shared_ptr<const void> record;
    };
    mutable std::unordered_multimap<uint64_t, Kept> memo;
};

using Element = simdjson::dom::element;
static_assert(sizeof(Element) == 16 && alignof(Element) <= 8 && std::is_trivially_copyable_v<Element>,
              "json::Value keeps a simdjson element in 16 opaque bytes");

struct Access {
    static Element element(const Value &v)
    {
        Element e;
        std::memcpy(static_cast<void *>(&e), v.m_element, sizeof e);
        return e;
    }
    static Value make(std::shared_ptr<const Document> doc, Element e)
    {
        Value v;
        v.m_doc = std::move(doc);
        std::memcpy(v.m_element, static_cast<const void *>(&e), sizeof e);
        v.m_kind = Value::Kind::element;
        return v;
    }
    static Value text(QString text)
    {
        auto doc = std::make_shared<Document>();
        doc->text = std::move(text);
        Value v;
        v.m_doc = std::move(doc);
        v.m_kind = Value::Kind::text;
        return v;
    }
    static Value null()
    {
        Value v;
        v.m_kind = Value::Kind::null;
        return v;
    }
    static bool isElement(const Value &v) { return v.m_kind == Value::Kind::element; }
    static const std::shared_ptr<const Document> &doc(const Object &o) { return o.m_doc; }
    static const std::shared_ptr<const Document> &doc(const Value &v) { return v.m_doc; }
    // The member under key, last one first; none when absent.
    static std::optional<Element> find(const Object &o, std::string_view key)
    {
        for (qsizetype i = o.m_members.size() - 1; i >= 0; --i) {
            const Object::Member &m = o.m_members[i];
            // Keys of one length often differ at once: the first byte spares most calls to memcmp.
            if (m.key.size() == key.size() && (key.empty() || m.key.front() == key.front())
                && std::memcmp(m.key.data(), key.data(), key.size()) == 0) {
                Element e;
                std::memcpy(static_cast<void *>(&e), m.element, sizeof e);
                return e;
            }
        }
        return std::nullopt;
    }
    static void gather(Object &o, const Value &v)
    {
        simdjson::dom::object object;
        if (!isElement(v) || element(v).get(object) != simdjson::SUCCESS)
            return;
        o.m_doc = v.m_doc;
        for (const simdjson::dom::key_value_pair field : object) {
            Object::Member m{field.key, {}};
            std::memcpy(m.element, static_cast<const void *>(&field.value), sizeof field.value);
            o.m_members.append(m);
        }
    }
};

namespace {

using simdjson::dom::element_type;

bool isNumberType(element_type t)
{
    return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

bool isElementOf(const Value &v, element_type t) { return Access::isElement(v) && Access::element(v).type() == t; }

// A JSON object or array parsed into a document of its own; none when simdjson refuses the text.
std::optional<Value> parseContainer(QByteArrayView bytes)
{
    auto doc = std::make_shared<Document>();
    doc->bytes = simdjson::padded_string(bytes.data(), size_t(bytes.size()));
    if (doc->parser.parse(doc->bytes).get(doc->root) != simdjson::SUCCESS)
        return std::nullopt;
    const element_type t = doc->root.type();
    if (t != element_type::OBJECT && t != element_type::ARRAY)
        return std::nullopt;
    const Element root = doc->root;
    return Access::make(std::move(doc), root);
}

Value fromQt(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined: return {};
    case QJsonValue::Null: return Access::null();
    case QJsonValue::Object:
        return parseContainer(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)).value_or(Value());
    case QJsonValue::Array:
        return parseContainer(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)).value_or(Value());
    case QJsonValue::String:
    case QJsonValue::Double:
    case QJsonValue::Bool:
        break;
    }
    // A scalar goes through a one-element array, the only way Qt writes one.
    const std::optional<Value> wrapped =
        parseContainer(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    if (!wrapped)
        return {};
    const QList<Value> items = wrapped->elements();
    return items.isEmpty() ? Value() : items.first();
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

Value::Value(const QJsonValue &value) : Value(fromQt(value)) {}
Value::Value(const QJsonObject &object) : Value(fromQt(QJsonValue(object))) {}
Value::Value(const QJsonArray &array) : Value(fromQt(QJsonValue(array))) {}

Value Value::parse(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return Access::null();
    if (std::optional<Value> parsed = parseContainer(bytes))
        return std::move(*parsed);
    // Text simdjson refuses but Qt reads (big integers, raw control characters, a byte order
    // mark) reads as Qt reads it, through Qt's own writing of it.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray())) {
        if (std::optional<Value> parsed = parseContainer(doc.toJson(QJsonDocument::Compact)))
            return std::move(*parsed);
    }
    return Access::text(QString::fromUtf8(bytes));
}

bool Value::isNull() const { return m_kind == Kind::null || isElementOf(*this, element_type::NULL_VALUE); }
bool Value::isObject() const { return isElementOf(*this, element_type::OBJECT); }
bool Value::isArray() const { return isElementOf(*this, element_type::ARRAY); }
bool Value::isString() const { return m_kind == Kind::text || isElementOf(*this, element_type::STRING); }

bool Value::isNumber() const
{
    return Access::isElement(*this) && isNumberType(Access::element(*this).type());
}

bool Value::isBool() const { return isElementOf(*this, element_type::BOOL); }

QString Value::toString() const
{
    if (m_kind == Kind::text)
        return m_doc->text;
    std::string_view text;
    if (!Access::isElement(*this) || Access::element(*this).get(text) != simdjson::SUCCESS)
        return {};
    return fromUtf8(text);
}

double Value::toDouble() const
{
    // Every number as a double, the way QJsonValue gives it.
    double d = 0;
    if (!Access::isElement(*this) || Access::element(*this).get(d) != simdjson::SUCCESS)
        return 0;
    return d;
}

bool Value::toBool() const
{
    bool b = false;
    if (!Access::isElement(*this) || Access::element(*this).get(b) != simdjson::SUCCESS)
        return false;
    return b;
}

Value Value::value(const char *key) const { return Object(*this).value(key); }

QList<Value> Value::elements() const
{
    simdjson::dom::array array;
    if (!Access::isElement(*this) || Access::element(*this).get(array) != simdjson::SUCCESS)
        return {};
    QList<Value> out;
    out.reserve(qsizetype(array.size()));
    for (const Element item : array)
        out.append(Access::make(m_doc, item));
    return out;
}

QJsonValue Value::toQt() const
{
    switch (m_kind) {
    case Kind::undefined: return QJsonValue(QJsonValue::Undefined);
    case Kind::null: return QJsonValue(QJsonValue::Null);
    case Kind::text: return m_doc->text;
    case Kind::element: break;
    }
    const Element e = Access::element(*this);
    switch (e.type()) {
    case element_type::OBJECT:
    case element_type::ARRAY: {
        const std::string text = simdjson::minify(e);
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    case element_type::STRING: return toString();
    case element_type::BOOL: return toBool();
    case element_type::NULL_VALUE: return QJsonValue(QJsonValue::Null);
    case element_type::INT64: {
        int64_t i = 0;
        if (e.get(i) != simdjson::SUCCESS)
            break;
        return qint64(i);
    }
    case element_type::UINT64:
    case element_type::DOUBLE: break;
    }
    return toDouble();
}

Object::Object(const Value &value) { Access::gather(*this, value); }

Value Object::value(std::string_view key) const
{
    const std::optional<Element> e = Access::find(*this, key);
    return e ? Access::make(m_doc, *e) : Value();
}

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

// A null or absent entry is "missing"; a null list element is "not an object".
[[noreturn]] void typeError(const QString &key, Want expected, bool missing)
{
    const QString field = records.empty() ? key : QLatin1String(records.back()) + QLatin1Char('.') + key;
    const QString what = missing ? QStringLiteral("is missing") : QStringLiteral("is not ") + wanted(expected);
    throw JsonTypeError(QStringLiteral("Unexpected reply from the service: %1 %2.").arg(field, what));
}

[[noreturn]] void typeError(std::string_view key, Want expected, bool missing)
{
    typeError(QLatin1String(key.data(), qsizetype(key.size())), expected, missing);
}

// A member as the accessors see it: absent, null, or an element of some kind.
struct Slot {
    std::optional<Element> element;

    bool absent() const { return !element || element->type() == element_type::NULL_VALUE; }
    element_type type() const { return element ? element->type() : element_type::NULL_VALUE; }
    bool isNumber() const
    {
        return element && isNumberType(element->type());
    }
};

double doubleOf(const Element &e)
{
    double d = 0;
    return e.get(d) == simdjson::SUCCESS ? d : 0;
}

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

QString numberText(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 17);
}

} // namespace

Record::Record(const char *name) { records.push_back(name); }
Record::~Record() { records.pop_back(); }

Value object(const Value &value, const char *what)
{
    if (!value.isObject())
        typeError(std::string_view(what), Want::object, value.isAbsent());
    return value;
}

qint64 integer(const Value &value, std::string_view what)
{
    if (!value.isNumber())
        typeError(what, Want::number, value.isAbsent());
    return truncated(value.toDouble());
}

qint64 requiredInt(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (!m.isNumber())
        typeError(key, Want::number, m.absent());
    return truncated(doubleOf(*m.element));
}

std::optional<double> optDouble(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (m.absent())
        return std::nullopt;
    if (!m.isNumber())
        typeError(key, Want::number, false);
    return doubleOf(*m.element);
}

std::optional<qint64> optInt(const Object &o, std::string_view key)
{
    const std::optional<double> d = optDouble(o, key);
    return d ? std::optional<qint64>(truncated(*d)) : std::nullopt;
}

QString requiredString(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    std::string_view text;
    if (!m.element || m.element->get(text) != simdjson::SUCCESS)
        typeError(key, Want::text, m.absent());
    return fromUtf8(text);
}

std::optional<QString> optString(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (m.absent())
        return std::nullopt;
    std::string_view text;
    if (m.element->get(text) != simdjson::SUCCESS)
        typeError(key, Want::text, m.absent());
    return fromUtf8(text);
}

std::optional<bool> optBool(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (m.absent())
        return std::nullopt;
    bool b = false;
    if (m.element->get(b) != simdjson::SUCCESS)
        typeError(key, Want::boolean, m.absent());
    return b;
}

QList<Value> optArray(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (m.absent())
        return {};
    if (m.type() != element_type::ARRAY)
        typeError(key, Want::list, m.absent());
    return Access::make(Access::doc(o), *m.element).elements();
}

std::optional<Value> objectOrNone(const Object &o, std::string_view key)
{
    const Slot m{Access::find(o, key)};
    if (m.element && m.type() == element_type::OBJECT)
        return Access::make(Access::doc(o), *m.element);
    return std::nullopt;
}

QList<Value> objectList(const Object &o, std::string_view key)
{
    const QList<Value> items = optArray(o, key);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).isObject())
            typeError(QStringLiteral("%1[%2]").arg(QLatin1String(key.data(), qsizetype(key.size()))).arg(i),
                      Want::object, false);
    }
    return items;
}

QStringList textList(const Object &o, std::string_view key)
{
    const QList<Value> items = optArray(o, key);
    QStringList out;
    out.reserve(items.size());
    for (const Value &item : items)
        out.append(textOf(item));
    return out;
}

QString textOf(const Value &value)
{
    if (value.isString())
        return value.toString();
    if (value.isNumber())
        return numberText(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isObject() || value.isArray())
        return textOf(value.toQt());
    return QStringLiteral("null");
}

QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Double: return numberText(value.toDouble());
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

// A cursor over the text of a date, reading fixed-width digit runs: over QChars, or over bytes
// known to be ASCII (a reply's text, read without making a QString of it first).
template <typename Ch>
struct DateCursor {
    const Ch *p;
    const Ch *end;

    static char16_t code(QChar c) { return c.unicode(); }
    static char16_t code(char c) { return char16_t(static_cast<unsigned char>(c)); }
    static bool isSpace(QChar c) { return c.isSpace(); }
    // The ASCII characters QChar::isSpace accepts.
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    bool atEnd() const { return p == end; }
    bool peek(char c) const { return p != end && code(*p) == char16_t(c); }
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
            const char16_t c = code(p[i]);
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
        while (p != end && isSpace(*p))
            ++p;
    }
};

// Hand-written rather than a regular expression: records carry many dates and this is hot.
template <typename Ch>
std::optional<QDateTime> readIsoDate(DateCursor<Ch> c)
{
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
        const Ch *save = c.p;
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
    // Straight from the instant: in Qt 6.4 a fixed offset, or even a detour through a UTC
    // QDateTime, costs far more than this one conversion to local time.
    constexpr qint64 unixEpochDay = 2440588;
    const qint64 msecs = (onDay.toJulianDay() - unixEpochDay) * 86400000
        + time.msecsSinceStartOfDay() - qint64(*offsetSeconds) * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

} // namespace

std::optional<QDateTime> parseIsoDate(const QString &text)
{
    return readIsoDate(DateCursor<QChar>{text.constData(), text.constData() + text.size()});
}

namespace {

// An object's stretch of simdjson's tape (its layout is documented in simdjson's tape.md): one
// word per value, brace and key, a number's bits in the word after it, a text's offset into the
// string buffer, where its length comes first.
struct TapeSpan {
    const uint64_t *tape;
    const uint8_t *strings;
    size_t at;
    size_t length;
};

TapeSpan spanOf(Element e)
{
    // A dom::element is a tape_ref and nothing else; the opaque copy above depends on it too.
    static_assert(sizeof(simdjson::internal::tape_ref) == sizeof(Element)
                  && std::is_trivially_copyable_v<simdjson::internal::tape_ref>);
    simdjson::internal::tape_ref ref;
    std::memcpy(static_cast<void *>(&ref), static_cast<const void *>(&e), sizeof ref);
    return {ref.doc->tape.get(), ref.doc->string_buf.get(), ref.json_index, ref.after_element() - ref.json_index};
}

char kindAt(const TapeSpan &s, size_t i) { return char(s.tape[s.at + i] >> 56); }

bool hasNumberAfter(char kind) { return kind == 'l' || kind == 'u' || kind == 'd'; }

// Cheap to take, and equal for equal content: the reader, the span's length and its numbers
// (records carry ids). Texts are left to sameContent.
uint64_t summaryOf(std::uintptr_t reader, const TapeSpan &s)
{
    uint64_t h = std::hash<uint64_t>{}(uint64_t(reader) ^ (uint64_t(s.length) << 48));
    for (size_t i = 0; i < s.length; ++i) {
        if (hasNumberAfter(kindAt(s, i))) {
            ++i;
            h = (h ^ s.tape[s.at + i]) * 0x100000001b3ull;
        }
    }
    return h;
}

size_t textOffset(const TapeSpan &s, size_t i) { return size_t(s.tape[s.at + i] & simdjson::internal::JSON_VALUE_MASK); }

// Word by word: the same kinds in the same order give the same nesting, so a brace's own word
// (tape positions, different for equal objects) is never compared. Texts are compared as one
// stretch of the string buffer: each at the same place in it on both sides, and the same bytes
// over the whole stretch, lengths included.
bool sameContent(const TapeSpan &a, const TapeSpan &b)
{
    if (a.length != b.length)
        return false;
    bool anyText = false;
    size_t baseA = 0, baseB = 0;
    qint64 lowest = 0, highest = 0;
    for (size_t i = 0; i < a.length; ++i) {
        const char kind = kindAt(a, i);
        if (kind != kindAt(b, i))
            return false;
        if (kind == '"') {
            const size_t offsetA = textOffset(a, i), offsetB = textOffset(b, i);
            if (!anyText) {
                anyText = true;
                baseA = offsetA;
                baseB = offsetB;
            }
            const qint64 place = qint64(offsetA) - qint64(baseA);
            if (place != qint64(offsetB) - qint64(baseB))
                return false;
            lowest = std::min(lowest, place);
            highest = std::max(highest, place);
        } else if (hasNumberAfter(kind)) {
            ++i;
            if (a.tape[a.at + i] != b.tape[b.at + i])
                return false;
        }
    }
    if (!anyText)
        return true;
    // Texts never overlap in the buffer, so the one placed last ends the stretch. Its lengths
    // are compared first, so that nothing past b's own texts is read.
    uint32_t lastLength = 0, lastLengthB = 0;
    std::memcpy(&lastLength, a.strings + baseA + highest, sizeof lastLength);
    std::memcpy(&lastLengthB, b.strings + baseB + highest, sizeof lastLengthB);
    if (lastLength != lastLengthB)
        return false;
    const size_t stretch = size_t(highest - lowest) + sizeof lastLength + lastLength;
    return std::memcmp(a.strings + baseA + lowest, b.strings + baseB + lowest, stretch) == 0;
}

} // namespace

const void *memoFind(const Value &value, std::uintptr_t reader, std::optional<uint64_t> &summary)
{
    summary.reset();
    if (!isElementOf(value, element_type::OBJECT))
        return nullptr;
    const TapeSpan span = spanOf(Access::element(value));
    summary = summaryOf(reader, span);
    const auto [first, last] = Access::doc(value)->memo.equal_range(*summary);
    for (auto it = first; it != last; ++it) {
        const Document::Kept &kept = it->second;
        if (kept.reader == reader && sameContent({span.tape, span.strings, kept.at, span.length}, span))
            return kept.record.get();
    }
    return nullptr;
}

void memoStore(const Value &value, std::uintptr_t reader, uint64_t summary, std::shared_ptr<const void> record)
{
    auto &memo = Access::doc(value)->memo;
    // Objects alike in all but their texts share a summary; past a few, they are read each time,
    // so that a reply of thousands of them is not compared pairwise.
    constexpr size_t kMostAlike = 8;
    if (memo.count(summary) >= kMostAlike)
        return;
    memo.emplace(summary, Document::Kept{reader, spanOf(Access::element(value)).at, std::move(record)});
}

std::optional<QDateTime> date(const Value &value)
{
    if (value.isAbsent())
        return std::nullopt;
    if (isElementOf(value, element_type::STRING)) {
        const std::string_view text(Access::element(value));
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return readIsoDate(DateCursor<char>{text.data(), text.data() + text.size()});
    }
    return parseIsoDate(textOf(value));
}

} // namespace json
} // namespace veldra
