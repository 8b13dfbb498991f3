#pragma once

#include <QDateTime>

namespace veldra {

// The one source of "now" for ages, deadlines, presence and grouping, so tests can pin it.
class Clock {
public:
    static QDateTime now();
    // Pins now() to the given instant until reset(); tests only.
    static void setFixed(const QDateTime &instant);
    static void reset();
};

} // namespace veldra
