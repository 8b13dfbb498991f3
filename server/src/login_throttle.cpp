#include "login_throttle.h"

namespace veldra::devserver {
namespace {

constexpr qsizetype kPruneAbove = 10'000;

} // namespace

std::optional<qint64> LoginThrottle::retryAfter(const QString &account, const QString &address, qint64 nowMs)
{
    const auto a = wait(m_accounts, account.toLower(), m_limits.perAccount, nowMs);
    const auto b = wait(m_addresses, address, m_limits.perAddress, nowMs);
    if (!a && !b)
        return std::nullopt;
    return std::max(a.value_or(0), b.value_or(0));
}

void LoginThrottle::failed(const QString &account, const QString &address, qint64 nowMs)
{
    // Keys are chosen by the client: keep the tables from growing without bound.
    if (m_accounts.size() > kPruneAbove)
        prune(m_accounts, nowMs);
    if (m_addresses.size() > kPruneAbove)
        prune(m_addresses, nowMs);
    m_accounts[account.toLower()].append(nowMs);
    m_addresses[address].append(nowMs);
}

void LoginThrottle::succeeded(const QString &account) { m_accounts.remove(account.toLower()); }

std::optional<qint64> LoginThrottle::wait(Log &log, const QString &key, int limit, qint64 nowMs)
{
    const auto it = log.find(key);
    if (it == log.end())
        return std::nullopt;
    QList<qint64> &times = it.value();
    times.removeIf([&](qint64 t) { return t <= nowMs - m_limits.windowMs; });
    if (times.isEmpty()) {
        log.erase(it);
        return std::nullopt;
    }
    if (times.size() < limit)
        return std::nullopt;
    // Free again once enough of the oldest failures have left the window.
    const qint64 freeAt = times.at(times.size() - limit) + m_limits.windowMs;
    return std::max<qint64>(1, (freeAt - nowMs + 999) / 1000);
}

void LoginThrottle::prune(Log &log, qint64 nowMs)
{
    for (auto it = log.begin(); it != log.end();) {
        it.value().removeIf([&](qint64 t) { return t <= nowMs - m_limits.windowMs; });
        it = it.value().isEmpty() ? log.erase(it) : std::next(it);
    }
}

} // namespace veldra::devserver
