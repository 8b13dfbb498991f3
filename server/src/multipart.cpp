#include "multipart.h"

#include "http_types.h"

#include <QHash>
#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace veldra::devserver {
namespace {

bool isSeparator(char c)
{
    return c != '\0' && std::strchr("()<>@,;:\\\"/[]?={} \t", c) != nullptr;
}

// The parameters after a header's first value ("form-data; name=...; filename=..."), names in
// lower case, the first of each kept. Values are tokens or quoted strings; a quoted string may
// hold ";" and escaped quotes. A backslash before an ordinary character is a backslash: some
// senders do not escape the ones of a Windows path.
QHash<QByteArray, QByteArray> parameters(const QByteArray &header)
{
    QHash<QByteArray, QByteArray> out;
    const qsizetype n = header.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && (header[i] == ' ' || header[i] == '\t'))
            ++i;
    };
    // The value before the first parameter.
    while (i < n && header[i] != ';')
        ++i;
    while (i < n) {
        ++i; // the ';'
        skipBlanks();
        const qsizetype nameStart = i;
        while (i < n && header[i] != '=' && header[i] != ';')
            ++i;
        const QByteArray name = header.mid(nameStart, i - nameStart).trimmed().toLower();
        if (i >= n || header[i] == ';')
            continue; // a parameter without a value
        ++i; // the '='
        skipBlanks();
        QByteArray value;
        if (i < n && header[i] == '"') {
            ++i;
            while (i < n && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < n && isSeparator(header[i + 1]))
                    ++i;
                value += header[i];
                ++i;
            }
            if (i < n)
                ++i; // the closing quote
            while (i < n && header[i] != ';')
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && header[i] != ';')
                ++i;
            value = header.mid(start, i - start).trimmed();
        }
        if (!name.isEmpty() && !out.contains(name))
            out.insert(name, value);
    }
    return out;
}

// An extended value, charset'language'percent-encoded, as UTF-8; nothing when it does not read.
std::optional<QByteArray> extendedValue(const QByteArray &value)
{
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QByteArray charset = value.left(first).trimmed().toLower();
    const QByteArray decoded = QByteArray::fromPercentEncoding(value.mid(second + 1));
    if (charset == "utf-8") {
        QStringDecoder check(QStringDecoder::Utf8);
        const QString text = check.decode(decoded);
        if (check.hasError())
            return std::nullopt;
        return decoded;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(decoded).toUtf8();
    return std::nullopt;
}

ApiError malformed() { return ApiError(400, QStringLiteral("The multipart body is malformed.")); }

} // namespace

QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray boundary = parameters(contentType).value("boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        throw malformed();
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        throw malformed();
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break; // closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            throw malformed();
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            throw malformed();
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            throw malformed();
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const int colon = trimmed.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                const QHash<QByteArray, QByteArray> params = parameters(value);
                part.name = params.value("name");
                // The extended form, where given and readable, is the name the sender meant.
                const auto extended = params.contains("filename*") ? extendedValue(params.value("filename*")) : std::nullopt;
                part.fileName = extended ? *extended : params.value("filename");
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        pos = next + 2;
    }
    return parts;
}

QJsonObject parseMultipartFields(const QByteArray &contentType, const QByteArray &body)
{
    QJsonObject out;
    for (const MultipartPart &part : parseMultipart(contentType, body)) {
        // Parts with a file name are left out; when a name repeats, the last value replaces the
        // earlier ones.
        if (part.fileName.isEmpty() && !part.name.isEmpty())
            out.insert(QString::fromUtf8(part.name), QString::fromUtf8(part.data));
    }
    return out;
}

} // namespace veldra::devserver
