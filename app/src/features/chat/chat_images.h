#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "features/media/attachment_download.h"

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
// the failures are forgotten (when a thread opens); one that got no answer is forgotten, and
// offered again, as soon as the service answers again.
class ChatImageLoader : public QObject {
    Q_OBJECT
public:
    // Pictures wider than a bubble's content are decoded at that width, taller ones than
    // kMaxHeight at that height, the picture's shape kept.
    static constexpr int kMaxWidth = 436;
    static constexpr int kMaxHeight = 4096;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    // The decoded pictures kept: three screen heights of bubble-wide pictures, which is what a
    // thread shows with some scrolling either way, and no more.
    static int cacheKbFor(int screenHeight) { return 3 * kMaxWidth * screenHeight * 4 / 1024; }

    // tokens: pictures on the service's own origin are fetched with the session's token.
    explicit ChatImageLoader(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens = {},
                             std::shared_ptr<Downloads> downloads = {}, QObject *parent = nullptr);
    ~ChatImageLoader() override;

    using Done = std::function<void(const QImage &)>;
    // Calls done once with the picture, or a null image when it cannot be had, for as long as
    // receiver lives; at once when the answer is already known.
    void load(const QString &url, QObject *receiver, Done done);

    // A picture at full size for the viewer, or fitted into bound when larger; decoded off the UI
    // thread and not cached. A null image when it cannot be had.
    struct Full {
        QImage image;
        QSize original; // the picture's own size
    };
    static constexpr qint64 kMaxFullBytes = 64 * 1024 * 1024;
    static constexpr int kFullAllocationMb = 320; // an 8000 x 8000 picture decodes whole first
    void loadFull(const QString &url, QSize bound, QObject *receiver, std::function<void(const Full &)> done);
    // What both loads do with the bytes, on whatever thread calls it: the picture, turned as its
    // camera meant, fitted into bound (its shape kept) when larger.
    static Full decodeFull(const QByteArray &bytes, QSize bound);

    // The next load of a picture that failed asks the network again.
    void forgetFailures()
    {
        m_failed.clear();
        m_unanswered.clear();
    }

    // What is already known, without asking the network.
    bool hasFailed(const QString &url) const { return m_failed.contains(url); }
    const QImage *cached(const QString &url) const { return m_images.object(url); }
    // Requests sent so far, for the benchmark and tests.
    int requestsSent() const { return m_requests; }
    // The session's downloads, for the file cards and pictures of the thread it draws.
    const std::shared_ptr<Downloads> &downloads() const { return m_downloads; }

signals:
    // The service answers again: a picture that got no answer may be asked for once more.
    void askAgain(const QString &url);

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Done done;
    };
    // Fetches url (a web address, at most maxBytes) and decodes it into bound off the UI thread;
    // done gets a null image when it cannot be had, and whether the service never answered.
    void fetch(const QString &url, qint64 maxBytes, QSize bound, std::function<void(const Full &, bool unanswered)> done);
    QNetworkReply *request(const QUrl &address);
    void finish(const QString &url, const QImage &image, bool unanswered);
    void serviceBack();

    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<Downloads> m_downloads;
    QCache<QString, QImage> m_images;
    QSet<QString> m_failed;
    QSet<QString> m_unanswered; // among the failed: no answer came
    std::function<void()> m_offServiceBack;
    QHash<QString, QList<Waiter>> m_waiting;
    int m_requests = 0;
};

// The session's picture cache.
inline const graph::Provider<std::shared_ptr<ChatImageLoader>> chatImageLoaderProvider{
    [](graph::Ref &ref) {
        return std::make_shared<ChatImageLoader>(ref.watch(apiClientProvider), ref.watch(tokenStoreProvider),
                                                 ref.watch(downloadsProvider));
    },
    {.name = "chatImageLoaderProvider", .perSession = true}};

} // namespace veldra
