/*
 * Cuts a multipart body into parts by searching for the boundary named in the content type, then
 * reads each part's name, file name and type from its headers. parseMultipart does the scanning
 * and throws on broken framing; parseMultipartFields runs it and keeps the text fields. The part
 * data is copied out byte for byte, so binary content survives.
 */
#include "multipart.h"

#include "http_types.h"

namespace veldra::devserver {
namespace {

// The lookup lowers the header's spelling but not the wanted name, so callers must pass name in
// lower case.
QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        const int eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

ApiError malformed() { return ApiError(400, QStringLiteral("The multipart body is malformed.")); }

} // namespace

QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray boundary = parameter(contentType, "boundary");
    // A missing boundary arrives here as an empty array, which would make the delimiter a bare
    // "--".
    if (boundary.isEmpty() || boundary.size() > 200)
        throw malformed();
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    // Text before the first delimiter is skipped.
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
        // The line break before a delimiter belongs to the delimiter, so it stays out of the data;
        // an empty part matches right at headerEnd + 4.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            throw malformed();
        MultipartPart part;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const int colon = trimmed.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = parameter(value, "name");
                part.fileName = parameter(value, "filename");
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        // Steps over the line break, so pos is on the delimiter again as the top of the loop
        // expects.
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
