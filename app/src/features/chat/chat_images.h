#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QNetworkReply;

namespace veldra {

// Pictures of chat attachments: fetched through the app's network stack, decoded off the UI
// thread, kept in a small in-memory cache. A picture that failed is not asked for again until
// the failures are forgotten (when a thread opens).
class ChatImageLoader : public QObject {
    Q_OBJECT
public:
    // Pictures wider than a bubble's content are decoded at that width.
    static constexpr int kMaxWidth = 436;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    static constexpr int kCacheKb = 24 * 1024;

    explicit ChatImageLoader(std::shared_ptr<ApiClient> api, QObject *parent = nullptr);
    ~ChatImageLoader() override;

    using Done = std::function<void(const QImage &)>;
    // Calls done once with the picture, or a null image when it cannot be had, for as long as
    // receiver lives; at once when the answer is already known.
    void load(const QString &url, QObject *receiver, Done done);

    // The next load of a picture that failed asks the network again.
    void forgetFailures() { m_failed.clear(); }

    // What is already known, without asking the network.
    bool hasFailed(const QString &url) const { return m_failed.contains(url); }
    const QImage *cached(const QString &url) const { return m_images.object(url); }
    // Requests sent so far, for the benchmark and tests.
    int requestsSent() const { return m_requests; }

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Done done;
    };
    void fetch(const QString &url);
    void finish(const QString &url, const QImage &image);

    std::shared_ptr<ApiClient> m_api;
    QCache<QString, QImage> m_images;
    QSet<QString> m_failed;
    QHash<QString, QList<Waiter>> m_waiting;
    int m_requests = 0;
};

// The session's picture cache.
inline const graph::Provider<std::shared_ptr<ChatImageLoader>> chatImageLoaderProvider{
    [](graph::Ref &ref) { return std::make_shared<ChatImageLoader>(ref.watch(apiClientProvider)); },
    {.name = "chatImageLoaderProvider", .perSession = true}};

} // namespace veldra
