#include "features/chat/chat_images.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

namespace veldra {

namespace {

// Runs on a pool thread: touches nothing but its arguments.
QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(64);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > ChatImageLoader::kMaxWidth)
        reader.setScaledSize(size.scaled(ChatImageLoader::kMaxWidth, size.height(), Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

ChatImageLoader::ChatImageLoader(std::shared_ptr<ApiClient> api, QObject *parent)
    : QObject(parent), m_api(std::move(api))
{
    m_images.setMaxCost(kCacheKb);
}

ChatImageLoader::~ChatImageLoader() = default;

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
    const bool started = m_waiting.contains(url);
    m_waiting[url].append(Waiter{receiver, std::move(done)});
    if (!started)
        fetch(url);
}

void ChatImageLoader::fetch(const QString &url)
{
    const QUrl address(url);
    // Only web addresses: a service must not make the app read local files.
    if (!address.isValid() || (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https"))) {
        QMetaObject::invokeMethod(this, [this, url] { finish(url, QImage()); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(20000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    ++m_requests;
    QNetworkReply *reply = m_api->network()->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxBytes || total > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 400) {
            finish(url, QImage());
            return;
        }
        const QByteArray bytes = reply->readAll();
        auto promise = std::make_shared<QPromise<QImage>>();
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url] {
            watcher->deleteLater();
            const QFuture<QImage> future = watcher->future();
            finish(url, future.resultCount() > 0 ? future.result() : QImage());
        });
        watcher->setFuture(promise->future());
        promise->start();
        QThreadPool::globalInstance()->start([promise, bytes] {
            promise->addResult(decode(bytes));
            promise->finish();
        });
    });
}

void ChatImageLoader::finish(const QString &url, const QImage &image)
{
    if (image.isNull())
        m_failed.insert(url);
    else
        m_images.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &w : waiters) {
        if (w.receiver)
            w.done(image);
    }
}

} // namespace veldra
