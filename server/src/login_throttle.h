#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace veldra::devserver {

// Limits sign-in attempts per account and per client address, so password guessing slows to a
// trickle. Recent failures (a sliding window) and attempts still being checked ("in flight")
// both count, so a burst sent side by side never has more passwords hashed at once than the
// limit admits; the rest wait for those to settle instead of being refused while only the
// in-flight ones fill the limit. Times are epoch milliseconds, passed in for testability.
class LoginThrottle {
public:
    struct Limits {
        int perAccount = 5;
        int perAddress = 20;
        qint64 windowMs = 60'000;
    };
    LoginThrottle() = default;
    explicit LoginThrottle(Limits limits) : m_limits(limits) {}

    enum class Verdict {
        Admitted, // counted in flight until settle()
        Waiting,  // only in-flight attempts fill the limit: ask again once one settles
        Refused,  // recent failures alone fill the limit
    };
    struct Decision {
        Verdict verdict;
        qint64 retryAfterSeconds = 0; // for Refused
    };
    Decision admit(const QString &account, const QString &address, qint64 nowMs);

    enum class Outcome {
        Failed,    // becomes a recorded failure
        Succeeded, // clears the account's failures; the attempt is taken back
        Withdrawn, // neither: the attempt is taken back (the check itself could not be done)
    };
    void settle(const QString &account, const QString &address, Outcome outcome, qint64 nowMs);

private:
    struct Entry {
        QList<qint64> failures;
        int inFlight = 0;
    };
    using Log = QHash<QString, Entry>;
    // Seconds until the failures alone leave room, or 0 when they do.
    qint64 refusalSeconds(Log &log, const QString &key, int limit, qint64 nowMs);
    int taken(const Log &log, const QString &key) const;
    void release(Log &log, const QString &key, bool failed, qint64 nowMs);
    void prune(Log &log, qint64 nowMs);

    Limits m_limits;
    Log m_accounts;
    Log m_addresses;
};

} // namespace veldra::devserver
