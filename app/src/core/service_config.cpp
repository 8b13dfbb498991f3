/*
 * Works out which service the app talks to: API address, realtime address and realtime key.
 * readServiceConfigSources() collects the raw values, resolveServiceConfig() decides from those
 * alone, and serviceConfig() does both once and keeps the result. The first source that names a
 * server is used, in the order environment, user settings, system settings, then the built-in
 * values. An address that fails its check ends the resolution with a refusal; the next source is
 * not tried in its place.
 */
#include "core/service_config.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>

#include <optional>
#include <variant>

#ifndef VELDRA_API_BASE_URL
#define VELDRA_API_BASE_URL "https://localhost/api/v1"
#endif
#ifndef VELDRA_REALTIME_URL
#define VELDRA_REALTIME_URL "wss://localhost"
#endif
#ifndef VELDRA_REALTIME_KEY
#define VELDRA_REALTIME_KEY "veldra"
#endif

namespace veldra {

namespace {

// What one source says; an empty string means it does not set that value.
struct Given {
    QString source;
    QString server;
    QString realtimeUrl;
    QString realtimeKey;
};

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Checks an address against the rule: the secure scheme anywhere, the plain one on this
// machine only. Returns the parsed URL or why it cannot be used.
std::variant<QUrl, QString> checked(const QString &text, QLatin1String secure, QLatin1String plain, bool originOnly)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (text.contains(space))
        return QStringLiteral("it contains white space");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("it is not a valid address");
    // QUrl gives the scheme in lower case, so "HTTPS" passes as well.
    const QString scheme = url.scheme();
    if (scheme != secure && scheme != plain)
        return QStringLiteral("only %1:// (or %2:// for this machine) can be used").arg(secure, plain);
    if (url.host().isEmpty())
        return QStringLiteral("it names no host");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("it must not carry a user name or password");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("it must not carry a query or a fragment");
    // A lone "/" is accepted, since originOf() removes it. Any other path would be lost without
    // notice when the API path is put after the origin.
    if (originOnly && !url.path().isEmpty() && url.path() != QLatin1String("/"))
        return QStringLiteral("it must be the service's origin, without a path");
    if (scheme == plain && !isLoopback(url.host()))
        return QStringLiteral("plain %1:// is allowed only for a loopback host").arg(plain);
    return url;
}

QString originOf(const QUrl &url)
{
    QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    // The default port is left out so that equal origins are equal as text: https with port 443
    // and https with no port give the same string, which the comparison with the built-in origin
    // relies on.
    const int defaultPort = (url.scheme() == QLatin1String("https")) ? 443 : 80;
    if (origin.port() == defaultPort)
        origin.setPort(-1);
    return origin.toString(QUrl::FullyEncoded);
}

ServiceConfig refused(const Given &given, const QString &address, const QString &reason)
{
    // Only the source, the address and the reason are set; the service addresses keep their
    // defaults.
    ServiceConfig config;
    config.source = given.source;
    config.refusedAddress = address;
    config.refusal = reason;
    return config;
}

// A missing key gives an empty string. A list of several parts has to be joined, because its
// toString() is empty and the source would be passed over as if it named no server.
QString text(const QVariantMap &settings, const char *key)
{
    const QVariant v = settings.value(QString::fromLatin1(key));
    // An INI value with a comma reads as a list.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

Given fromSettings(const QString &source, const QVariantMap &settings)
{
    return {source, text(settings, kServerUrlSetting), text(settings, kRealtimeUrlSetting), text(settings, kRealtimeKeySetting)};
}

} // namespace

ServiceConfigSources ServiceConfigSources::builtIn()
{
    ServiceConfigSources sources;
    sources.builtInBaseUrl = QStringLiteral(VELDRA_API_BASE_URL);
    sources.builtInRealtimeUrl = QStringLiteral(VELDRA_REALTIME_URL);
    sources.builtInRealtimeKey = QStringLiteral(VELDRA_REALTIME_KEY);
    return sources;
}

ServiceConfig resolveServiceConfig(const ServiceConfigSources &sources)
{
    const QLatin1String https("https"), http("http"), wss("wss"), ws("ws");
    // The built-in address may have a path, so it is not held to a bare origin. If it fails the
    // check, its origin stays empty and the failure matters only when no source names a server.
    const auto builtInBase = checked(sources.builtInBaseUrl, https, http, false);
    const QString builtInOrigin = std::holds_alternative<QUrl>(builtInBase) ? originOf(std::get<QUrl>(builtInBase)) : QString();

    std::optional<Given> chosen;
    for (const Given &candidate :
         {Given{QStringLiteral("VELDRA_SERVER"), sources.environment.value(QStringLiteral("VELDRA_SERVER")),
                sources.environment.value(QStringLiteral("VELDRA_REALTIME_URL")),
                sources.environment.value(QStringLiteral("VELDRA_REALTIME_KEY"))},
          fromSettings(QStringLiteral("user settings"), sources.userSettings),
          fromSettings(QStringLiteral("system settings"), sources.systemSettings)}) {
        // The server alone decides, and values are not mixed between these sources: a realtime
        // address or key set without a server beside it has no effect.
        if (!candidate.server.isEmpty()) {
            chosen = candidate;
            break;
        }
    }

    ServiceConfig config;
    if (!chosen) {
        // The build's own pair, checked by the same rule as any other.
        const Given given{QStringLiteral("built-in"), sources.builtInBaseUrl, sources.builtInRealtimeUrl,
                          sources.builtInRealtimeKey};
        if (const auto *reason = std::get_if<QString>(&builtInBase))
            return refused(given, given.server, *reason);
        config.apiBaseUrl = std::get<QUrl>(builtInBase);
        config.origin = builtInOrigin;
        chosen = given;
    } else {
        const auto server = checked(chosen->server, https, http, true);
        if (const auto *reason = std::get_if<QString>(&server))
            return refused(*chosen, chosen->server, *reason);
        config.origin = originOf(std::get<QUrl>(server));
        config.apiBaseUrl = QUrl(config.origin + QStringLiteral("/api/v1"));
        // The built-in address keeps the realtime endpoint it was built with, unless told otherwise.
        if (chosen->realtimeUrl.isEmpty() && config.origin == builtInOrigin)
            chosen->realtimeUrl = sources.builtInRealtimeUrl;
    }
    config.source = chosen->source;
    // A configured server with the same origin as the built-in one counts as built in too,
    // whichever source named it.
    config.builtIn = !builtInOrigin.isEmpty() && config.origin == builtInOrigin;

    if (chosen->realtimeUrl.isEmpty()) {
        // Same host and port, the matching socket scheme.
        QUrl derived(config.origin);
        // For example, https on port 8443 becomes wss on port 8443.
        derived.setScheme(derived.scheme() == https ? QStringLiteral("wss") : QStringLiteral("ws"));
        config.realtimeUrl = derived;
    } else {
        // A path is allowed here, unlike for a configured server.
        const auto realtime = checked(chosen->realtimeUrl, wss, ws, false);
        if (const auto *reason = std::get_if<QString>(&realtime))
            return refused(*chosen, chosen->realtimeUrl, *reason);
        config.realtimeUrl = std::get<QUrl>(realtime);
    }

    config.realtimeKey = chosen->realtimeKey.isEmpty() ? sources.builtInRealtimeKey : chosen->realtimeKey;
    // The key becomes a path segment of the connection URL, where a "/" or "?" would change the
    // address. An empty key fails as well, as at least one character is needed.
    static const QRegularExpression keyShape(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!keyShape.match(config.realtimeKey).hasMatch())
        return refused(*chosen, config.realtimeKey, QStringLiteral("a realtime key holds letters, digits, '-' and '_' only"));
    return config;
}

ServiceConfigSources readServiceConfigSources()
{
    ServiceConfigSources sources = ServiceConfigSources::builtIn();
    for (const char *name : {"VELDRA_SERVER", "VELDRA_REALTIME_URL", "VELDRA_REALTIME_KEY"}) {
        // A variable set to nothing is recorded too, but resolves like an unset one.
        if (qEnvironmentVariableIsSet(name))
            sources.environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    auto read = [](QSettings::Scope scope) {
        // With fallbacks on, a system value would show up in the user scope and be reported under
        // the wrong source.
        QSettings settings(QSettings::NativeFormat, scope, QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kSettingsApplication));
        // The user's settings alone: the system's are a source of their own, further down.
        settings.setFallbacksEnabled(false);
        QVariantMap values;
        for (const char *key : {kServerUrlSetting, kRealtimeUrlSetting, kRealtimeKeySetting}) {
            if (settings.contains(QString::fromLatin1(key)))
                values.insert(QString::fromLatin1(key), settings.value(QString::fromLatin1(key)));
        }
        return values;
    };
    sources.userSettings = read(QSettings::UserScope);
    sources.systemSettings = read(QSettings::SystemScope);
    return sources;
}

const ServiceConfig &serviceConfig()
{
    // Resolved on the first call and kept for the life of the process, so later changes to
    // settings or environment need a restart, and the warning appears once at most.
    static const ServiceConfig config = [] {
        ServiceConfig c = resolveServiceConfig(readServiceConfigSources());
        // All three texts go in through a single arg() call, so a "%2" inside the address is not
        // taken for a placeholder.
        if (!c.usable())
            qWarning().noquote() << QStringLiteral("The workspace address from %1 cannot be used (%2): %3")
                                        .arg(c.source, c.refusal, c.refusedAddress);
        return c;
    }();
    return config;
}

} // namespace veldra
