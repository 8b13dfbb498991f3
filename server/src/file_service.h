#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;

// Attachment files. Stored in the store's files folder under names generated here (the name a
// client gave is kept only in the attachment's record) and served at /api/v1/files/{name} to
// those who may see a message or task that carries them.
class FileService {
public:
    explicit FileService(Database &db) : m_db(db) {}
    void registerRoutes(Router &router);

    // Writes the bytes under a new name and records their type and size; returns the name.
    static QString store(Database &db, const QByteArray &mime, const QByteArray &data);
    // A copy of a stored file under a new name, so each attachment has a file of its own.
    static QString copy(Database &db, const QString &name);
    // Takes back what store() wrote, for a request that failed after storing.
    static void discard(Database &db, const QString &name);

private:
    Response serve(Request &request);
    bool maySee(const QString &name, const Actor &actor);
    Database &m_db;
};

} // namespace veldra::devserver
