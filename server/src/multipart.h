#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace veldra::devserver {

struct MultipartPart {
    QByteArray name;
    QByteArray fileName; // empty for a plain field
    QByteArray contentType;
    QByteArray data;
};

// Splits a multipart/form-data body; the boundary may be quoted (QHttpMultiPart quotes it).
// Throws ApiError 400 when the body does not follow the boundary it declares.
QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body);
// Only the text fields, as an object of strings.
QJsonObject parseMultipartFields(const QByteArray &contentType, const QByteArray &body);

} // namespace veldra::devserver
