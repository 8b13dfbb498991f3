#include "file_service.h"

#include "database.h"

namespace veldra::devserver {

void FileService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/files/{name}"), Access::Public, [this](Request &r) { return serve(r); });
}

void FileService::store(Database &db, const QString &name, const QByteArray &mime, const QByteArray &data)
{
    db.exec(QStringLiteral("INSERT OR REPLACE INTO files(name, mime, data) VALUES (?, ?, ?)"), {name, QString::fromLatin1(mime), data});
}

Response FileService::serve(Request &request)
{
    const auto row = m_db.row(QStringLiteral("SELECT mime, data FROM files WHERE name = ?"), {request.params.value(QStringLiteral("name"))});
    if (!row)
        throw ApiError::notFound(QStringLiteral("File"));
    Response r;
    r.contentType = row->value(QStringLiteral("mime")).toByteArray();
    r.body = row->value(QStringLiteral("data")).toByteArray();
    r.extraHeaders.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=3600")));
    r.extraHeaders.append(qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
    return r;
}

} // namespace veldra::devserver
