#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;

// Stored attachment files, served at /files/{name} (like a public storage link).
class FileService {
public:
    explicit FileService(Database &db) : m_db(db) {}
    void registerRoutes(Router &router);

    static void store(Database &db, const QString &name, const QByteArray &mime, const QByteArray &data);

private:
    Response serve(Request &request);
    Database &m_db;
};

} // namespace veldra::devserver
