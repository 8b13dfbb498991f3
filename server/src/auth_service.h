#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;
class Records;

// Sign-in, sign-out, password reset requests, /me and the bearer-token check.
class AuthService {
public:
    AuthService(Database &db, Records &records) : m_db(db), m_records(records) {}
    void registerRoutes(Router &router);
    // The user behind the request's bearer token, if it is valid and the account active.
    std::optional<Actor> authenticate(const Request &request);

private:
    Response login(Request &request);
    Response logout(Request &request);
    Response forgot(Request &request);
    Response me(Request &request);

    Database &m_db;
    Records &m_records;
};

} // namespace veldra::devserver
