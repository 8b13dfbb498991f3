/*
 * Signs users in and out with bearer tokens, resolves a request's token to its user and records
 * password reset requests. A sign-in first meets a throttle that refuses it, admits it or leaves
 * it waiting. An admitted one looks up the account in check(), hashes in a deferred step and ends
 * in finishLogin(). The outcome goes back through settle(), which then asks the throttle again
 * about the waiting attempts, so a path that drops an admitted attempt without settling it would
 * also hold those up. The database receives only digests of tokens.
 */
#include "auth_service.h"

#include "database.h"
#include "json_helpers.h"
#include "passwords.h"
#include "realtime_server.h"
#include "records.h"

#include <QDateTime>

#include <cstdio>

namespace veldra::devserver {
namespace {

// Used for an unknown address and a wrong password alike, so the answer does not tell which it
// was.
const QString kBadCredentials = QStringLiteral("These credentials do not match our records.");

bool plausibleEmail(const QString &email)
{
    // A rough check: "a@b" passes, while "@b" (index 0) and "a@" (index 1 of size 2) fail.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at > 0 && at < email.size() - 1 && !email.contains(QLatin1Char(' '));
}

} // namespace

void AuthService::registerRoutes(Router &router)
{
    // logout and me read request.user(), so their routes need Access::SignedIn; login and forgot
    // work without a user.
    router.add("POST", QStringLiteral("/api/v1/auth/login"), Access::Public, [this](Request &r) { return login(r); });
    router.add("POST", QStringLiteral("/api/v1/auth/logout"), Access::SignedIn, [this](Request &r) { return logout(r); });
    router.add("POST", QStringLiteral("/api/v1/auth/password/forgot"), Access::Public, [this](Request &r) { return forgot(r); });
    router.add("GET", QStringLiteral("/api/v1/me"), Access::SignedIn, [this](Request &r) { return me(r); });
}

std::optional<Actor> AuthService::authenticate(const Request &request)
{
    const QByteArray header = request.header("authorization").trimmed();
    if (!header.toLower().startsWith("bearer "))
        return std::nullopt;
    // The scheme is matched in lower case, but the token is cut from the original header, past the
    // 7 characters of "bearer ", because its case matters to the digest.
    const QString token = QString::fromLatin1(header.mid(7).trimmed());
    if (token.isEmpty() || token.size() > 200)
        return std::nullopt;
    // The status is checked on every request, so deactivating a user shuts out their existing
    // tokens without deleting them.
    const auto row = m_db.row(QStringLiteral(
        "SELECT t.id AS token_id, u.id, u.role, u.department_id FROM tokens t JOIN users u ON u.id = t.user_id "
        "WHERE t.token_hash = ? AND u.status = 'active'"), {passwords::tokenDigest(token)});
    if (!row)
        return std::nullopt;
    Actor actor;
    actor.id = row->value(QStringLiteral("id")).toLongLong();
    actor.role = row->value(QStringLiteral("role")).toString();
    actor.tokenId = row->value(QStringLiteral("token_id")).toLongLong();
    // A null would convert to 0 and look like a real id, so the field is left alone instead.
    if (!row->value(QStringLiteral("department_id")).isNull())
        actor.departmentId = row->value(QStringLiteral("department_id")).toLongLong();
    const qint64 now = json::now();
    m_db.exec(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"), {now, actor.id});
    m_db.exec(QStringLiteral("UPDATE tokens SET last_used_at = ? WHERE id = ?"), {now, actor.tokenId});
    return actor;
}

Response AuthService::login(Request &request)
{
    Validator v(request.input());
    const QString email = v.requiredText(QStringLiteral("email"));
    const QString password = v.requiredText(QStringLiteral("password"), 1024, false);
    const auto device = v.optText(QStringLiteral("device_name"));
    // Thrown before the throttle is asked, so a malformed request does not use up an attempt.
    v.throwIfFailed();

    const Attempt attempt{.email = email, .peer = request.peer, .device = device};
    const auto decision = m_throttle.admit(attempt.email, attempt.peer, QDateTime::currentMSecsSinceEpoch());
    switch (decision.verdict) {
    case LoginThrottle::Verdict::Refused:
        return refusal(decision.retryAfterSeconds);
    case LoginThrottle::Verdict::Admitted:
        return check(attempt, password);
    case LoginThrottle::Verdict::Waiting:
        break;
    }
    // Nothing is answered yet. The resume callback is kept with the attempt until a later settle()
    // gets a verdict other than Waiting for it.
    return Response::queued([this, attempt, password](Response::Resume resume) {
        m_waiting.append({attempt, password, std::move(resume)});
    });
}

// Expects an attempt the throttle has admitted. userId stays empty for an unknown address, and
// that is what fails the match later.
Response AuthService::check(Attempt attempt, const QString &password)
{
    const auto user = rowFor(attempt, QStringLiteral("SELECT id, password_hash FROM users WHERE email = ?"), {attempt.email});
    if (user) {
        attempt.userId = user->value(QStringLiteral("id")).toLongLong();
        attempt.storedHash = user->value(QStringLiteral("password_hash")).toString();
    } else {
        // Unknown addresses check a hash too, so the answer takes as long as for an account.
        attempt.storedHash = passwords::dummyHash();
    }
    // The outer step only hashes; the database and the throttle are left to the step it returns.
    return Response::later([this, attempt, password]() -> Response::Finish {
        // verify() must stay on the left: with userId first, an unknown address would skip the
        // hashing and be answered sooner.
        const bool matches = passwords::verify(password, attempt.storedHash) && attempt.userId;
        // The clear password is needed for a new hash and is not passed on to finishLogin(), so
        // the rehash happens here. An empty string means none is due.
        const QString rehashed = matches && passwords::needsRehash(attempt.storedHash) ? passwords::hash(password) : QString();
        return [this, attempt, matches, rehashed] { return finishLogin(attempt, matches, rehashed); };
    });
}

// A lookup for an admitted attempt. If the database throws, the attempt is withdrawn before the
// exception goes on, as no later step would settle it.
std::optional<QVariantMap> AuthService::rowFor(const Attempt &attempt, const QString &sql, const QVariantList &binds)
{
    try {
        return m_db.row(sql, binds);
    } catch (...) {
        settle(attempt, LoginThrottle::Outcome::Withdrawn);
        throw;
    }
}

Response AuthService::refusal(qint64 waitSeconds)
{
    const QString text = waitSeconds == 1 ? QStringLiteral("Too many sign-in attempts. Please try again in 1 second.")
                                          : QStringLiteral("Too many sign-in attempts. Please try again in %1 seconds.").arg(waitSeconds);
    Response r = Response::message(text, 429);
    r.extraHeaders.append({QByteArrayLiteral("Retry-After"), QByteArray::number(waitSeconds)});
    return r;
}

void AuthService::settle(const Attempt &attempt, LoginThrottle::Outcome outcome)
{
    // Reported first, because the verdicts for the waiting attempts below depend on this outcome.
    m_throttle.settle(attempt.email, attempt.peer, outcome, QDateTime::currentMSecsSinceEpoch());
    // Room for waiting attempts now, or a failure that fills the limit and refuses them.
    for (qsizetype i = 0; i < m_waiting.size();) {
        const Waiting &next = m_waiting.at(i);
        const auto decision = m_throttle.admit(next.attempt.email, next.attempt.peer, QDateTime::currentMSecsSinceEpoch());
        if (decision.verdict == LoginThrottle::Verdict::Waiting) {
            // The scan goes on past an attempt that must still wait, since one behind it may have
            // another address or peer.
            ++i;
            continue;
        }
        // Moved out before resuming, as removal invalidates next. The index stays: with A, B, C
        // and i = 0, taking A puts B at 0.
        const Waiting waiting = m_waiting.takeAt(i);
        // An admitted attempt starts at check(), not login(), because the admit() above has
        // already counted it.
        if (decision.verdict == LoginThrottle::Verdict::Refused)
            waiting.resume([this, wait = decision.retryAfterSeconds] { return refusal(wait); });
        else
            waiting.resume([this, attempt = waiting.attempt, password = waiting.password] { return check(attempt, password); });
    }
}

Response AuthService::finishLogin(const Attempt &attempt, bool matches, const QString &rehashed)
{
    if (!matches) {
        settle(attempt, LoginThrottle::Outcome::Failed);
        throw ApiError::invalid(QStringLiteral("email"), kBadCredentials);
    }
    // The status is read after the hashing, so a deactivation in the meantime counts, as does a
    // deleted row. Only someone who gave the right password learns that the account is
    // deactivated.
    const auto user = rowFor(attempt, QStringLiteral("SELECT status FROM users WHERE id = ?"), {*attempt.userId});
    const bool active = user && user->value(QStringLiteral("status")).toString() == QLatin1String("active");
    // An inactive account withdraws the attempt: the password was right, so it is not a failure,
    // but nobody was signed in either.
    settle(attempt, active ? LoginThrottle::Outcome::Succeeded : LoginThrottle::Outcome::Withdrawn);
    if (!active)
        throw ApiError::invalid(QStringLiteral("email"), QStringLiteral("This account has been deactivated."));

    const qint64 userId = *attempt.userId;
    if (!rehashed.isEmpty()) {
        // Only if nobody changed the password meanwhile.
        m_db.exec(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?"),
                  {rehashed, userId, attempt.storedHash});
    }
    // The clear token exists only here and in the response; a client that loses it has to sign in
    // again.
    const QString token = passwords::newToken();
    const qint64 now = json::now();
    m_db.insert(QStringLiteral("INSERT INTO tokens(user_id, token_hash, device_name, created_at, last_used_at) VALUES (?, ?, ?, ?, ?)"),
                {userId, passwords::tokenDigest(token), orNull(attempt.device), now, now});
    m_db.exec(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"), {now, userId});
    return Response::json({{QStringLiteral("token"), token}, {QStringLiteral("user"), m_records.user(userId)}});
}

Response AuthService::logout(Request &request)
{
    // Removes only the token this request came with, so the user's other sessions stay signed in.
    m_db.exec(QStringLiteral("DELETE FROM tokens WHERE id = ?"), {request.user().tokenId});
    RealtimeServer::tokensRevoked(request.user().id);
    return Response::message(QStringLiteral("Signed out."));
}

Response AuthService::forgot(Request &request)
{
    Validator v(request.input());
    const auto email = v.optText(QStringLiteral("email"));
    // An error already recorded for the field is kept. Otherwise a missing or empty address is
    // reported as required, and one like "a@" as invalid.
    if (!v.hasError(QStringLiteral("email")) && (!email || !plausibleEmail(*email)))
        v.fail(QStringLiteral("email"), email && !email->isEmpty() ? QStringLiteral("The email field must be a valid email address.")
                                                               : QStringLiteral("The email field is required."));
    v.throwIfFailed();
    // Same answer whether or not the address is known, so it reveals no accounts.
    const auto user = m_db.row(QStringLiteral("SELECT id FROM users WHERE email = ? AND status = 'active'"), {*email});
    if (user) {
        const QString token = passwords::newToken();
        m_db.insert(QStringLiteral("INSERT INTO password_resets(user_id, token_hash, created_at) VALUES (?, ?, ?)"),
                    {user->value(QStringLiteral("id")), passwords::tokenDigest(token), json::now()});
        // No mail leaves a development service; only the request is logged, never the token.
        std::fprintf(stderr, "veldra-devserver: password reset requested for user %lld\n",
                     user->value(QStringLiteral("id")).toLongLong());
    }
    return Response::message(QStringLiteral("We have emailed your password reset link."));
}

Response AuthService::me(Request &request)
{
    // authenticate() loads only ids and the role, so the profile is read here, through the same
    // call that fills the sign-in answer.
    return Response::data(m_records.user(request.user().id));
}

} // namespace veldra::devserver
