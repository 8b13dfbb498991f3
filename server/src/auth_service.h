#pragma once

#include "login_throttle.h"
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
    struct Attempt {
        QString email;
        QString peer;
        std::optional<QString> device;
        std::optional<qint64> userId; // none for an unknown address
        QString storedHash;
    };
    // Checks the password of an attempt the throttle admitted, off the event thread.
    Response check(Attempt attempt, const QString &password);
    // Back on the event thread once the password has been checked; `rehashed` is a stronger
    // hash of the same password when the stored one is weaker than new ones.
    Response finishLogin(const Attempt &attempt, bool matches, const QString &rehashed);
    // Every admitted attempt ends here exactly once; waiting attempts are then admitted or
    // refused as the limits now allow.
    void settle(const Attempt &attempt, LoginThrottle::Outcome outcome);
    // A read for an attempt in flight: one that fails takes the attempt back, so it cannot
    // hold the limit for good.
    std::optional<QVariantMap> rowFor(const Attempt &attempt, const QString &sql, const QVariantList &binds);
    static Response refusal(qint64 waitSeconds);
    Response logout(Request &request);
    Response forgot(Request &request);
    Response me(Request &request);

    Database &m_db;
    Records &m_records;
    LoginThrottle m_throttle;
    struct Waiting {
        Attempt attempt;
        QString password;
        Response::Resume resume;
    };
    QList<Waiting> m_waiting; // in arrival order
};

} // namespace veldra::devserver
