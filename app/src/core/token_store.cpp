#include "core/token_store.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qt6keychain/keychain.h>

#include <stdexcept>
#include <utility>

namespace veldra {

namespace {

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Every keychain job runs on this one thread. libsecret's loading, its key exchange and its D-Bus
// replies then run beside the window instead of on its thread, and a restored session's read
// starts without waiting for the first frame. QtKeychain's job queue belongs to the thread that
// first uses it, which is why no job may start anywhere else.
class KeychainThread {
public:
    static QObject *context()
    {
        if (!s_running) {
            s_running = new KeychainThread;
            qAddPostRoutine(stop);
        }
        return s_running->m_context;
    }

private:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }

    // With the application: its jobs are abandoned, and a thread stuck in a blocking call is left
    // to the process's exit rather than destroyed while running.
    static void stop()
    {
        KeychainThread *running = std::exchange(s_running, nullptr);
        running->m_thread.quit();
        if (running->m_thread.wait(QDeadlineTimer(2000)))
            delete running;
    }

    static inline KeychainThread *s_running = nullptr;
    QThread m_thread;
    QObject *m_context = new QObject;
};

// Settled once, by the job's end or by the caller's time limit, whichever comes first.
struct Pending {
    QMutex lock;
    QPromise<Outcome> promise;
    bool settled = false;

    void settle(Outcome outcome)
    {
        QMutexLocker locked(&lock);
        if (settled)
            return;
        settled = true;
        promise.start();
        promise.addResult(std::move(outcome));
        promise.finish();
    }
};

struct Request {
    enum class Kind { read, write, remove } kind;
    QString service;
    QString key;
    QString value;
};

QKeychain::Job *makeJob(const Request &request)
{
    switch (request.kind) {
    case Request::Kind::read: {
        auto *job = new QKeychain::ReadPasswordJob(request.service);
        job->setKey(request.key);
        return job;
    }
    case Request::Kind::write: {
        auto *job = new QKeychain::WritePasswordJob(request.service);
        job->setKey(request.key);
        job->setTextData(request.value);
        return job;
    }
    case Request::Kind::remove:
        break;
    }
    auto *job = new QKeychain::DeletePasswordJob(request.service);
    job->setKey(request.key);
    return job;
}

// Runs the request's job on the keychain thread to its end within the time limit; jobs can hang
// without a session bus.
QFuture<Outcome> start(Request request, int timeLimitMs)
{
    auto pending = std::make_shared<Pending>();
    QFuture<Outcome> future = pending->promise.future();
    QMetaObject::invokeMethod(KeychainThread::context(), [pending, request = std::move(request)] {
        QKeychain::Job *job = makeJob(request);
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [pending, job] {
            Outcome outcome{job->error(), job->errorString(), {}};
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                outcome.text = read->textData();
            pending->settle(std::move(outcome));
            job->deleteLater();
        });
        job->start();
    });
    QTimer::singleShot(timeLimitMs, [pending] {
        pending->settle({QKeychain::OtherError, QStringLiteral("the secure store did not answer in time"), {}});
    });
    return future;
}

[[noreturn]] void fail(const Outcome &outcome)
{
    throw std::runtime_error(outcome.errorString.toStdString());
}

} // namespace

KeychainStore::KeychainStore(QString service, int timeLimitMs) : m_service(std::move(service)), m_timeLimitMs(timeLimitMs) {}

// Each job's future is named before it is awaited: GCC 12 destroys some temporaries of an awaited
// expression twice.
QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    const QFuture<Outcome> job = start({Request::Kind::read, m_service, key, {}}, m_timeLimitMs);
    const Outcome outcome = co_await job;
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        fail(outcome);
    co_return outcome.text;
}

QCoro::Task<> KeychainStore::write(QString key, QString value)
{
    const QFuture<Outcome> job = start({Request::Kind::write, m_service, key, value}, m_timeLimitMs);
    const Outcome outcome = co_await job;
    if (outcome.error != QKeychain::NoError)
        fail(outcome);
}

QCoro::Task<> KeychainStore::remove(QString key)
{
    const QFuture<Outcome> job = start({Request::Kind::remove, m_service, key, {}}, m_timeLimitMs);
    const Outcome outcome = co_await job;
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        fail(outcome);
}

TokenStore::TokenStore(std::shared_ptr<SecureStore> store, QString item) : m_store(std::move(store)), m_item(std::move(item)) {}

QString TokenStore::itemFor(const ServiceConfig &service)
{
    // The empty item makes TokenStore work in memory only.
    if (!service.usable())
        return {};
    return service.builtIn ? QString::fromLatin1(key) : QString::fromLatin1(key) + QLatin1Char('@') + service.origin;
}

namespace {
QString textOf(const std::exception &e) { return QString::fromUtf8(e.what()); }
} // namespace

void TokenStore::prefetch()
{
    if (!m_item.isEmpty() && !m_prefetched)
        m_prefetched.emplace(m_store->read(m_item));
}

QCoro::Task<std::optional<QString>> TokenStore::load()
{
    if (m_item.isEmpty()) {
        m_token.reset();
        co_return std::nullopt;
    }
    try {
        QCoro::Task<std::optional<QString>> read = m_prefetched ? std::move(*m_prefetched) : m_store->read(m_item);
        m_prefetched.reset();
        m_token = co_await read;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("TokenStore.load failed, starting signed out: ") + textOf(e);
        m_token.reset();
    }
    // A copy: QCoro moves from any non-const lvalue given to co_return, members included.
    co_return std::optional<QString>(m_token);
}

QCoro::Task<> TokenStore::save(QString token)
{
    m_prefetched.reset();
    m_token = token;
    if (m_item.isEmpty())
        co_return;
    try {
        co_await m_store->write(m_item, token);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("TokenStore.save failed; continuing with an in-memory session: ")
                                  + textOf(e);
    }
}

QCoro::Task<> TokenStore::clear()
{
    m_prefetched.reset();
    m_token.reset();
    if (m_item.isEmpty())
        co_return;
    try {
        co_await m_store->remove(m_item);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("TokenStore.clear failed: ") + textOf(e);
    }
}

} // namespace veldra
