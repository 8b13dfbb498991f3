/*
 * Answers with the system's local time unless an instant has been pinned in a function-local
 * static, which is then returned in local time.
 */
#include "core/clock.h"

#include <optional>

namespace veldra {

namespace {
std::optional<QDateTime> &fixed()
{
    static std::optional<QDateTime> instant;
    return instant;
}
} // namespace

QDateTime Clock::now()
{
    return fixed() ? fixed()->toLocalTime() : QDateTime::currentDateTime();
}

void Clock::setFixed(const QDateTime &instant) { fixed() = instant; }

void Clock::reset() { fixed().reset(); }

} // namespace veldra
