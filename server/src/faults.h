#pragma once

#include "http_types.h"

#include <optional>

namespace veldra::devserver {

// Test-only misbehaviour for chosen paths: slow answers, HTML 500s, dropped connections.
// Exists only when the service was started with --faults.
class Faults {
public:
    explicit Faults(bool enabled) : m_enabled(enabled) {}
    bool enabled() const { return m_enabled; }

    struct Rule {
        QString prefix;
        QString mode; // "slow", "html500" or "drop"
        int delayMs = 0;
    };
    std::optional<Rule> match(const QString &path) const;
    // POST /__faults: {"path_prefix", "mode", "delay_ms"} adds a rule, {"clear": true} removes all.
    Response control(const Request &request);
    // GET /__faults: {"rules", "password_checks"}, the passwords hashed since start.
    Response report() const;

private:
    bool m_enabled;
    QList<Rule> m_rules;
};

} // namespace veldra::devserver
