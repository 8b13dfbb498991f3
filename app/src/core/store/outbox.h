#pragma once

#include "core/store/local_copy.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veldra::store {

// Something written while the service could not be reached, waiting to be sent.
struct OutboxItem {
    qint64 seq = 0;     // the order it was written in
    QString kind;       // what it is, which decides how it is sent ("task-comment")
    qint64 target = 0;  // the task or conversation it goes to
    QString text;
    QStringList files;  // paths of the files that go with it, read when it is sent
    QDateTime written;  // UTC
    // A send went out and its answer was lost: the service may hold it already.
    bool mayHaveArrived = false;

    QByteArray toJson() const;
    static std::optional<OutboxItem> fromJson(const QByteArray &json);
};

// The duplicate rule for an item whose answer was lost: the service already holds it when it has
// one by the same sender with the same text (both trimmed), written within kSameWindowSecs
// before or after the item was written. Clocks differ, so the window goes both ways.
inline constexpr qint64 kSameWindowSecs = 5 * 60;
bool isTheSame(const OutboxItem &item, qint64 myUserId, qint64 senderId, const QString &text, const QDateTime &at);

// Thrown by a sender for an item that can never go as it is (a file of it is gone): handled as a
// refusal by the service.
struct OutboxRefusal {
    QString error;
};

// How one kind of item is sent.
struct OutboxSender {
    // Sends the item; throws ApiException when the service or the way to it fails.
    std::function<QCoro::Task<>(OutboxItem)> send;
    // Whether the service holds the item already (the duplicate rule); throws when it cannot tell.
    std::function<QCoro::Task<bool>(OutboxItem)> alreadyThere;
};

// The signed-in user's waiting writes, kept in the local copy so that they survive quitting, and
// sent in the order written, each once, when the service answers again. A refused item (4xx) is
// not kept: it goes back to whoever wrote it.
class Outbox : public QObject {
    Q_OBJECT
public:
    explicit Outbox(std::shared_ptr<LocalCopy> copy);

    void setSender(const QString &kind, OutboxSender sender) { m_senders.insert(kind, std::move(sender)); }
    // What the copy holds of an earlier run, added before anything written since.
    QCoro::Task<> load();

    const QList<OutboxItem> &items() const { return m_items; }
    QList<OutboxItem> waitingFor(const QString &kind, qint64 target) const;
    OutboxItem add(QString kind, qint64 target, QString text, bool mayHaveArrived, QStringList files = {});
    void cancel(qint64 seq);

    // Sends what waits, oldest first; stops at the first item the service does not answer for,
    // so that the order holds. One replay at a time.
    QCoro::Task<> replay();

signals:
    void changed();
    // The service refused a waiting item, with its text.
    void refused(const veldra::store::OutboxItem &item, const QString &error);
    void delivered(const veldra::store::OutboxItem &item);

private:
    void forget(qint64 seq);
    static QString idOf(qint64 seq);

    std::shared_ptr<LocalCopy> m_copy;
    QHash<QString, OutboxSender> m_senders;
    QList<OutboxItem> m_items;
    qint64 m_next = 1;
    bool m_replaying = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace veldra::store

Q_DECLARE_METATYPE(veldra::store::OutboxItem)
