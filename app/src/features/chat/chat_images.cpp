/*
 * Fetches pictures over HTTP, decodes them on a pool thread and hands them to callbacks on the
 * loader's own thread. load() serves bounded pictures from a cache and merges requests for the
 * same URL, while loadFull() goes straight to fetch() and stores nothing. Failures are remembered
 * so that they are not requested again; those that got no HTTP answer are also noted separately,
 * and serviceBack() clears them and asks for them anew.
 */
#include "features/chat/chat_images.h"

#include "core/downloads.h"
#include "core/service_status.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>

namespace veldra {

ChatImageLoader::ChatImageLoader(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens,
                                 std::shared_ptr<Downloads> downloads, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_tokens(std::move(tokens)), m_downloads(std::move(downloads))
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The limit is in kilobytes, the same unit finish() uses for each picture's cost. With no
    // primary screen, a height of 1080 is assumed.
    m_images.setMaxCost(cacheKbFor(screen ? screen->geometry().height() : 1080));
    if (m_api)
        m_offServiceBack = whenServiceBack(*m_api, [this] { serviceBack(); });
}

ChatImageLoader::~ChatImageLoader()
{
    // Ends the subscription, whose callback holds a bare this.
    if (m_offServiceBack)
        m_offServiceBack();
}

void ChatImageLoader::serviceBack()
{
    // The set is emptied before the loop because a receiver of askAgain may call load() at once,
    // and a new failure may then add to it. Each URL leaves m_failed before its signal, or load()
    // would answer with a null image again.
    const QSet<QString> again = std::exchange(m_unanswered, {});
    for (const QString &url : again) {
        m_failed.remove(url);
        emit askAgain(url);
    }
}

// A cached picture or a known failure is answered before this returns, so done must be ready to
// run inside the call. Otherwise it runs later, from finish().
void ChatImageLoader::load(const QString &url, QObject *receiver, Done done)
{
    if (const QImage *image = m_images.object(url)) {
        done(*image);
        return;
    }
    if (m_failed.contains(url)) {
        done(QImage());
        return;
    }
    // Must be read before the append, since m_waiting[url] creates the entry. If three callers ask
    // for one URL, the first starts the fetch and the other two just join the list.
    const bool started = m_waiting.contains(url);
    m_waiting[url].append(Waiter{receiver, std::move(done)});
    if (!started)
        fetch(url, kMaxBytes, QSize(kMaxWidth, kMaxHeight),
              [this, url](const Full &full, bool unanswered) { finish(url, full.image, unanswered); });
}

QNetworkReply *ChatImageLoader::request(const QUrl &address)
{
    QNetworkRequest request(address);
    // Twenty seconds without any data moving aborts the request.
    request.setTransferTimeout(20000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The token goes only to the service's own origin; other hosts get a plain request. With
    // redirects left manual, a 302 comes back as the final answer and fetch() counts it as a
    // failure.
    if (m_tokens && downloads::sameOrigin(address, m_api->baseUrl())) {
        if (const auto token = m_tokens->token()) {
            request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
            // A request carrying the token is not followed anywhere: it must not reach another origin.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        }
    }
    return m_api->network()->get(request);
}

namespace {

bool isWebAddress(const QUrl &address)
{
    return address.isValid() && (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"));
}

} // namespace

// Decodes the picture, shrunk to fit bound if larger, and returns it with its unshrunk size as
// shown. Undecodable bytes give an empty Full.
ChatImageLoader::Full ChatImageLoader::decodeFull(const QByteArray &bytes, QSize bound)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(ChatImageLoader::kFullAllocationMb);
    reader.setAutoTransform(true);
    // The size as shown: a picture the camera turned has its sides swapped.
    QSize size = reader.size();
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    if (size.isValid() && (size.width() > bound.width() || size.height() > bound.height())) {
        // A strip of 4000x2 fitted into 1000x1000 would come out 1000x0, so each side is raised to
        // at least 1.
        QSize scaled = size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // The reader scales before it rotates, so the size is turned back. Stored 4000x3000 and
        // shown as 3000x4000, a picture bound to 1000x1000 becomes 750x1000 as shown and is
        // requested as 1000x750.
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Some formats cannot tell their size before decoding; they are not scaled, and the decoded
    // size is reported.
    return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), size.isValid() ? size : image.size()};
}

void ChatImageLoader::loadFull(const QString &url, QSize bound, QObject *receiver, std::function<void(const Full &)> done)
{
    // A null receiver, or one destroyed meanwhile, means done is not called.
    QPointer<QObject> guard = receiver;
    fetch(url, kMaxFullBytes, bound, [guard, done = std::move(done)](const Full &full, bool) {
        if (guard)
            done(full);
    });
}

void ChatImageLoader::fetch(const QString &url, qint64 maxBytes, QSize bound,
                            std::function<void(const Full &, bool unanswered)> done)
{
    const QUrl address(url);
    // Only web addresses: a service must not make the app read local files.
    if (!isWebAddress(address)) {
        // Queued so that done runs after fetch() has returned, as it does for a real request.
        QMetaObject::invokeMethod(this, [done] { done({}, false); }, Qt::QueuedConnection);
        return;
    }
    ++m_requests;
    QNetworkReply *reply = request(address);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // The total is -1 while the length is unknown, so the received count is checked as well.
        // Aborting makes the reply finish with an error, which the handler below reports as a
        // failure.
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, bound, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError || status.toInt() >= 300) {
            // Without a status code no HTTP answer arrived, so the URL counts as unanswered and
            // may be retried; a 404 was an answer and is not.
            done({}, !status.isValid());
            return;
        }
        const QByteArray bytes = reply->readAll();
        auto promise = std::make_shared<QPromise<Full>>();
        auto *watcher = new QFutureWatcher<Full>(this);
        // Connected before setFuture(), so that a quick finish is not missed. The watcher brings
        // the result back to this object's thread.
        connect(watcher, &QFutureWatcher<Full>::finished, this, [watcher, done] {
            watcher->deleteLater();
            const QFuture<Full> future = watcher->future();
            done(future.resultCount() > 0 ? future.result() : Full{}, false);
        });
        watcher->setFuture(promise->future());
        promise->start();
        // Runs on a pool thread: touches nothing but its arguments.
        QThreadPool::globalInstance()->start([promise, bytes, bound] {
            promise->addResult(decodeFull(bytes, bound));
            promise->finish();
        });
    });
}

void ChatImageLoader::finish(const QString &url, const QImage &image, bool unanswered)
{
    if (image.isNull()) {
        m_failed.insert(url);
        if (unanswered)
            m_unanswered.insert(url);
    } else
        m_images.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    // The outcome is stored and the list taken out before any callback runs, so a waiter that
    // calls load() again finds a settled result and does not alter the list being walked.
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &w : waiters) {
        if (w.receiver)
            w.done(image);
    }
}

} // namespace veldra
