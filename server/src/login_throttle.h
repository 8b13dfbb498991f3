#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace veldra::devserver {

// Counts failed sign-ins in a sliding window, per account and per client address, so password
// guessing slows to a trickle. Times are epoch milliseconds, passed in for testability.
class LoginThrottle {
public:
    struct Limits {
        int perAccount = 5;
        int perAddress = 20;
        qint64 windowMs = 60'000;
    };
    LoginThrottle() = default;
    explicit LoginThrottle(Limits limits) : m_limits(limits) {}

    // Seconds to wait before trying again, when either limit is reached.
    std::optional<qint64> retryAfter(const QString &account, const QString &address, qint64 nowMs);
    void failed(const QString &account, const QString &address, qint64 nowMs);
    // A sign-in that worked clears its account's count (not its address's).
    void succeeded(const QString &account);

private:
    using Log = QHash<QString, QList<qint64>>;
    std::optional<qint64> wait(Log &log, const QString &key, int limit, qint64 nowMs);
    void prune(Log &log, qint64 nowMs);

    Limits m_limits;
    Log m_accounts;
    Log m_addresses;
};

} // namespace veldra::devserver
