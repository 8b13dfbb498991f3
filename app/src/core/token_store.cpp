/*
 * Keeps the bearer token in memory and mirrors it to the system keychain. KeychainStore turns each
 * QtKeychain job into a coroutine: it builds the job, waits for it in a shared helper with a time
 * limit, and turns an error into an exception. TokenStore sits on top, changes its in-memory copy
 * without waiting where it can, and catches store exceptions, so a broken keychain costs
 * persistence and not the session. An empty item name skips the store altogether.
 */
#include "core/token_store.h"

#include <QDebug>
#include <QPointer>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <stdexcept>

namespace veldra {

namespace {

// Runs a keychain job to its end within the time limit; jobs can hang without a session bus.
QCoro::Task<QKeychain::Error> run(QKeychain::Job *job, int timeLimitMs)
{
    // By default a job schedules its own deletion once finished. Here the guard below is its one
    // owner, which also covers a job that never finishes.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Deletion waits for the event loop, so the caller can still read the job's text or error
    // right after this coroutine returns, but not after another wait.
    std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job *)> owner(job, [](QKeychain::Job *j) { j->deleteLater(); });
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeLimitMs));
    if (!done)
        throw std::runtime_error("the secure store did not answer in time");
    co_return job->error();
}

[[noreturn]] void fail(QKeychain::Job *job)
{
    throw std::runtime_error(job->errorString().toStdString());
}

} // namespace

KeychainStore::KeychainStore(QString service, int timeLimitMs) : m_service(std::move(service)), m_timeLimitMs(timeLimitMs) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const auto error = co_await run(job, m_timeLimitMs);
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        fail(job);
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    if (co_await run(job, m_timeLimitMs) != QKeychain::NoError)
        fail(job);
}

QCoro::Task<> KeychainStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const auto error = co_await run(job, m_timeLimitMs);
    // A missing entry is already the wanted result, so removing twice succeeds.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        fail(job);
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

QCoro::Task<std::optional<QString>> TokenStore::load()
{
    if (m_item.isEmpty()) {
        m_token.reset();
        co_return std::nullopt;
    }
    try {
        m_token = co_await m_store->read(m_item);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("TokenStore.load failed, starting signed out: ") + textOf(e);
        m_token.reset();
    }
    // A copy: QCoro moves from any non-const lvalue given to co_return, members included.
    co_return std::optional<QString>(m_token);
}

QCoro::Task<> TokenStore::save(QString token)
{
    // Set before the wait, so requests can use the token while the write is pending or after it
    // has failed.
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
