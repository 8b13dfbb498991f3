#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace veldra {

// The workspace service this run talks to, or why the configured address was refused.
struct ServiceConfig {
    QUrl apiBaseUrl;   // the origin with /api/v1
    QUrl realtimeUrl;  // ws(s)://host[:port][/path]; the connection adds /app/<key>
    QString realtimeKey;
    // scheme://host[:port], what a stored token is bound to.
    QString origin;
    // The build's own address: its token keeps the item it always had.
    bool builtIn = false;
    // Where the address came from ("VELDRA_SERVER", "user settings", "system settings", "built-in").
    QString source;

    // Set when the address was refused: the address as given and why. Nothing above is set then,
    // and nothing may be sent anywhere.
    QString refusedAddress;
    QString refusal;

    bool usable() const { return refusal.isEmpty(); }
};

// The settings keys, read from the user's and then the system's settings of the app.
inline constexpr const char *kServerUrlSetting = "server/url";
inline constexpr const char *kRealtimeUrlSetting = "server/realtime_url";
inline constexpr const char *kRealtimeKeySetting = "server/realtime_key";
inline constexpr const char *kSettingsOrganization = "Orvanta";
inline constexpr const char *kSettingsApplication = "Veldra";

// Everything the address may come from. The first of environment, user settings and system
// settings that names a server wins as a whole (its realtime address and key go with it);
// otherwise the built-in address.
struct ServiceConfigSources {
    QHash<QString, QString> environment; // VELDRA_SERVER, VELDRA_REALTIME_URL, VELDRA_REALTIME_KEY
    QVariantMap userSettings;            // the keys above
    QVariantMap systemSettings;
    QString builtInBaseUrl;
    QString builtInRealtimeUrl;
    QString builtInRealtimeKey;

    // The build's defaults and nothing else.
    static ServiceConfigSources builtIn();
};

// Pure: picks the source, checks it (https/wss, plain http/ws for a loopback host only, an origin
// without user info, path, query or fragment) and derives what was not given.
ServiceConfig resolveServiceConfig(const ServiceConfigSources &sources);

// Reads the process environment and the app's user and system settings, now.
ServiceConfigSources readServiceConfigSources();

// The configuration of this run: read and resolved on first use, then fixed. A refusal is
// logged once, with its reason.
const ServiceConfig &serviceConfig();

} // namespace veldra
