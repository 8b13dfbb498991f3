/*
 * Decides whether a sign-in attempt may have its password checked now, later or not yet. Each
 * attempt is counted in two tables, by account and by address, and must fit both limits. Every
 * admitted attempt has to be settled once with the same account and address, or its in-flight
 * count stays and keeps using up room.
 */
#include "login_throttle.h"

#include <algorithm>

namespace veldra::devserver {
namespace {

// Table size above which admit() first sweeps out idle entries.
constexpr qsizetype kPruneAbove = 10'000;

} // namespace

LoginThrottle::Decision LoginThrottle::admit(const QString &account, const QString &address, qint64 nowMs)
{
    // Case is folded so that "Ann" and "ann" share one limit; settle() must fold the same way to
    // find the entry.
    const QString key = account.toLower();
    // This goes before taken(), because refusalSeconds() also drops expired failures that taken()
    // would otherwise count. The longer of the two waits is reported.
    const qint64 wait = std::max(refusalSeconds(m_accounts, key, m_limits.perAccount, nowMs),
                                 refusalSeconds(m_addresses, address, m_limits.perAddress, nowMs));
    if (wait > 0)
        return {Verdict::Refused, wait};
    if (taken(m_accounts, key) >= m_limits.perAccount || taken(m_addresses, address) >= m_limits.perAddress)
        return {Verdict::Waiting};
    // Keys are chosen by the client: keep the tables from growing without bound.
    if (m_accounts.size() > kPruneAbove)
        prune(m_accounts, nowMs);
    if (m_addresses.size() > kPruneAbove)
        prune(m_addresses, nowMs);
    ++m_accounts[key].inFlight;
    ++m_addresses[address].inFlight;
    return {Verdict::Admitted};
}

void LoginThrottle::settle(const QString &account, const QString &address, Outcome outcome, qint64 nowMs)
{
    const QString key = account.toLower();
    // Only the account's failures are cleared. Those of the address stay, so one good sign-in
    // doesn't reset the count for guesses at other accounts.
    if (outcome == Outcome::Succeeded) {
        if (const auto it = m_accounts.find(key); it != m_accounts.end())
            it->failures.clear();
    }
    release(m_accounts, key, outcome == Outcome::Failed, nowMs);
    release(m_addresses, address, outcome == Outcome::Failed, nowMs);
}

qint64 LoginThrottle::refusalSeconds(Log &log, const QString &key, int limit, qint64 nowMs)
{
    const auto it = log.find(key);
    if (it == log.end())
        return 0;
    QList<qint64> &times = it->failures;
    times.removeIf([&](qint64 t) { return t <= nowMs - m_limits.windowMs; });
    if (times.size() < limit)
        return 0;
    // Free again once enough of the oldest failures have left the window.
    const qint64 freeAt = times.at(times.size() - limit) + m_limits.windowMs;
    // Rounded up to whole seconds. With a limit of 5, a 60,000 ms window, and failures at 0, 1000,
    // 2000, 3000 and 4000, a call at 10,000 finds freeAt 60,000 and returns 50.
    return std::max<qint64>(1, (freeAt - nowMs + 999) / 1000);
}

int LoginThrottle::taken(const Log &log, const QString &key) const
{
    const auto it = log.constFind(key);
    return it == log.cend() ? 0 : int(it->failures.size()) + it->inFlight;
}

void LoginThrottle::release(Log &log, const QString &key, bool failed, qint64 nowMs)
{
    const auto it = log.find(key);
    if (it == log.end())
        return;
    it->inFlight = std::max(0, it->inFlight - 1);
    if (failed)
        it->failures.append(nowMs);
    // An entry with nothing left to count is dropped at once, so ordinary successes leave nothing
    // behind.
    if (it->inFlight == 0 && it->failures.isEmpty())
        log.erase(it);
}

void LoginThrottle::prune(Log &log, qint64 nowMs)
{
    for (auto it = log.begin(); it != log.end();) {
        it->failures.removeIf([&](qint64 t) { return t <= nowMs - m_limits.windowMs; });
        it = it->inFlight == 0 && it->failures.isEmpty() ? log.erase(it) : std::next(it);
    }
}

} // namespace veldra::devserver
