/*
 * Keeps entries in a map behind coroutine calls that first wait delayMs, then throw if their
 * failure flag is set, and only then touch the map. The flags are looked at after the wait, so a
 * test may change them while a call is under way.
 */
#pragma once

#include "core/token_store.h"

#include <QMap>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace veldra::test {

// An in-memory secure store that can be told to fail or to take its time.
class MemoryStore : public SecureStore {
public:
    QMap<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failDeletes = false;
    int delayMs = 0;
    int reads = 0;
    int writes = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_await pause();
        if (failReads)
            throw std::runtime_error("store locked");
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await pause();
        // Counted after the wait and before the failure check: a refused write counts, a waiting
        // one not yet.
        ++writes;
        if (failWrites)
            throw std::runtime_error("store is read-only");
        entries.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        co_await pause();
        if (failDeletes)
            throw std::runtime_error("store is read-only");
        entries.remove(key);
    }

private:
    QCoro::Task<> pause()
    {
        if (delayMs > 0) {
            QTimer t;
            t.setSingleShot(true);
            t.start(delayMs);
            co_await t;
        }
    }
};

} // namespace veldra::test
