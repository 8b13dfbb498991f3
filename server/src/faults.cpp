/*
 * Keeps a list of fault rules in memory and finds the one that applies to a request path. The HTTP
 * server asks match before handling a request, while control edits the list and report shows its
 * size.
 */
#include "faults.h"

#include "json_helpers.h"
#include "passwords.h"

namespace veldra::devserver {

std::optional<Faults::Rule> Faults::match(const QString &path) const
{
    if (!m_enabled)
        return std::nullopt;
    std::optional<Rule> best;
    for (const Rule &rule : m_rules) {
        // The longest matching prefix wins whatever the order of adding: with rules for "/api" and
        // "/api/v1/users", the path "/api/v1/users/7" gets the second.
        if (path.startsWith(rule.prefix) && (!best || rule.prefix.size() > best->prefix.size()))
            best = rule;
    }
    return best;
}

Response Faults::control(const Request &request)
{
    Validator v(request.input());
    if (v.body().value(QStringLiteral("clear")).toBool(false)) {
        m_rules.clear();
        return Response::json({{QStringLiteral("rules"), 0}});
    }
    const QString prefix = v.requiredText(QStringLiteral("path_prefix"), 500);
    const auto mode = v.optChoice(QStringLiteral("mode"), {QStringLiteral("slow"), QStringLiteral("html500"), QStringLiteral("drop")});
    if (!mode && !v.hasError(QStringLiteral("mode")))
        v.fail(QStringLiteral("mode"), QStringLiteral("The mode field is required."));
    const auto delay = v.optInt(QStringLiteral("delay_ms"));
    if (delay && (*delay < 0 || *delay > 600000))
        v.fail(QStringLiteral("delay_ms"), QStringLiteral("The delay ms field must be between 0 and 600000."));
    v.throwIfFailed();
    // Reading *mode relies on throwIfFailed having stopped a missing mode. Without a delay, "slow"
    // waits 2000 ms and the other modes 0.
    Rule rule{prefix.startsWith(QLatin1Char('/')) ? prefix : QLatin1Char('/') + prefix, *mode,
              int(delay.value_or(*mode == QLatin1String("slow") ? 2000 : 0))};
    // Dropping an equal prefix first makes a repeated call replace its rule.
    m_rules.removeIf([&](const Rule &r) { return r.prefix == rule.prefix; });
    m_rules.append(rule);
    return Response::json({{QStringLiteral("rules"), int(m_rules.size())}});
}

Response Faults::report() const
{
    return Response::json({{QStringLiteral("rules"), int(m_rules.size())},
                           {QStringLiteral("password_checks"), passwords::checksRun()}});
}

} // namespace veldra::devserver
