#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;
class Records;

// People and departments: the user list, invitations and edits by administrators.
class DirectoryService {
public:
    DirectoryService(Database &db, Records &records) : m_db(db), m_records(records) {}
    void registerRoutes(Router &router);

private:
    Response users(Request &request);
    Response createUser(Request &request);
    Response updateUser(Request &request);
    Response departments(Request &request);

    Database &m_db;
    Records &m_records;
};

} // namespace veldra::devserver
