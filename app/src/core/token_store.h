#pragma once

#include "core/service_config.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veldra {

// A per-user secret store. Every operation throws std::runtime_error (with the store's own
// text) when it fails; a missing entry reads as none.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The operating system's secure store through QtKeychain, without any insecure fallback.
class KeychainStore : public SecureStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("veldra"), int timeLimitMs = 10000);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    int m_timeLimitMs;
};

// The signed-in user's bearer token: in memory for requests, and in the secure store so a later
// start signs in again. Never fails its callers; store failures are logged and swallowed.
class TokenStore {
public:
    // The item of the built-in service, as it has always been named.
    static constexpr const char *key = "veldra.token";

    // The item for a service: the built-in one keeps `key`, any other carries its origin, so a
    // token is only ever offered to the service that issued it. None for a refused address.
    static QString itemFor(const ServiceConfig &service);

    // An empty item keeps the token in memory only: nothing is read, written or removed.
    explicit TokenStore(std::shared_ptr<SecureStore> store, QString item = QString::fromLatin1(key));

    // The secure store the token is kept in, for what is kept beside it.
    const std::shared_ptr<SecureStore> &secureStore() const { return m_store; }
    // Whether the token is kept beyond this run at all (no item: memory only).
    bool keepsToken() const { return !m_item.isEmpty(); }

    // The in-memory token, read by requests at send time.
    const std::optional<QString> &token() const { return m_token; }

    // Starts reading the stored token for the next load() to take, so that the secure store can
    // answer while the window is being made. A save or clear in between drops it.
    void prefetch();
    QCoro::Task<std::optional<QString>> load();
    QCoro::Task<> save(QString token);
    QCoro::Task<> clear();

private:
    std::shared_ptr<SecureStore> m_store;
    QString m_item;
    std::optional<QString> m_token;
    std::optional<QCoro::Task<std::optional<QString>>> m_prefetched;
};

} // namespace veldra
