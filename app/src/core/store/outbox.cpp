/*
 * Holds unsent writes in a list ordered by seq and mirrors each one as a JSON record through the
 * local copy. load merges the records of an earlier run into that list, add appends to it, and
 * replay works from its front, dropping an item once it is delivered or refused. The list can
 * change at every co_await, so the coroutines work on copies and look items up again by seq. They
 * also hold a weak reference to m_alive and touch no member after a wait until it still locks.
 */
#include "core/store/outbox.h"

#include "core/api_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace veldra::store {

namespace {
const QString kKind = QStringLiteral("outbox");
} // namespace

QByteArray OutboxItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seq"), seq);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("target"), target);
    o.insert(QStringLiteral("text"), text);
    if (!files.isEmpty())
        o.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    o.insert(QStringLiteral("written"), written.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("may_have_arrived"), mayHaveArrived);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Text that is not JSON parses to an empty object, so seq reads as 0 and the check at the end
// turns it away. Missing "files" reads as an empty list, which is how toJson stores an item
// without files.
std::optional<OutboxItem> OutboxItem::fromJson(const QByteArray &json)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    OutboxItem item;
    item.seq = o.value(QStringLiteral("seq")).toInteger();
    item.kind = o.value(QStringLiteral("kind")).toString();
    item.target = o.value(QStringLiteral("target")).toInteger();
    item.text = o.value(QStringLiteral("text")).toString();
    for (const QJsonValue &f : o.value(QStringLiteral("files")).toArray())
        item.files << f.toString();
    item.written = QDateTime::fromString(o.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
    item.mayHaveArrived = o.value(QStringLiteral("may_have_arrived")).toBool();
    if (item.seq <= 0 || item.kind.isEmpty() || item.target <= 0 || !item.written.isValid())
        return std::nullopt;
    return item;
}

// With an item written at 12:00:00, a match at 12:04:00 is 240 seconds off and counts; one at
// 11:54:00 is 360 off and does not. The validity check matters because secsTo gives 0 for an
// invalid date, which would pass as a perfect match.
bool isTheSame(const OutboxItem &item, qint64 myUserId, qint64 senderId, const QString &text, const QDateTime &at)
{
    return senderId == myUserId && text.trimmed() == item.text.trimmed() && at.isValid()
           && std::abs(at.secsTo(item.written)) <= kSameWindowSecs;
}

Outbox::Outbox(std::shared_ptr<LocalCopy> copy) : m_copy(std::move(copy)) {}

// Pads to twelve digits, so 42 becomes "000000000042" and ids sort as text in the order of their
// numbers.
QString Outbox::idOf(qint64 seq) { return QString::number(seq).rightJustified(12, QLatin1Char('0')); }

QCoro::Task<> Outbox::load()
{
    std::weak_ptr<bool> alive = m_alive;
    const auto kept = m_copy->current();
    if (!kept)
        co_return;
    QList<OutboxItem> found;
    const QStringList ids = co_await kept->ids(kKind);
    for (const QString &id : ids) {
        const auto record = co_await kept->read(kKind, id);
        if (!alive.lock())
            co_return;
        if (!record)
            continue;
        if (auto item = OutboxItem::fromJson(record->value))
            found << *item;
    }
    if (!alive.lock())
        co_return;
    // Written before anything of this run: they go first, in their own order.
    for (const OutboxItem &item : std::as_const(m_items)) {
        // An item added during the reads above may be in both lists; its seq keeps it from being
        // listed twice.
        if (std::none_of(found.begin(), found.end(), [&](const OutboxItem &f) { return f.seq == item.seq; }))
            found << item;
    }
    // The store lists ids by when they were last opened, so the written order has to be restored
    // here.
    std::sort(found.begin(), found.end(), [](const OutboxItem &a, const OutboxItem &b) { return a.seq < b.seq; });
    m_items = found;
    // New numbers must follow the kept ones: with 7 and 9 loaded, the next item gets 10.
    for (const OutboxItem &item : std::as_const(m_items))
        m_next = std::max(m_next, item.seq + 1);
    emit changed();
}

QList<OutboxItem> Outbox::waitingFor(const QString &kind, qint64 target) const
{
    QList<OutboxItem> out;
    for (const OutboxItem &item : m_items) {
        if (item.kind == kind && item.target == target)
            out << item;
    }
    return out;
}

OutboxItem Outbox::add(QString kind, qint64 target, QString text, bool mayHaveArrived, QStringList files)
{
    OutboxItem item{m_next++, std::move(kind), target, std::move(text), std::move(files), QDateTime::currentDateTimeUtc(), mayHaveArrived};
    m_items << item;
    m_copy->keep(kKind, idOf(item.seq), item.toJson());
    emit changed();
    return item;
}

void Outbox::cancel(qint64 seq)
{
    forget(seq);
    emit changed();
}

// Emits nothing itself; callers emit changed afterwards.
void Outbox::forget(qint64 seq)
{
    m_items.removeIf([seq](const OutboxItem &i) { return i.seq == seq; });
    m_copy->drop(kKind, idOf(seq));
}

QCoro::Task<> Outbox::replay()
{
    if (m_replaying)
        co_return;
    m_replaying = true;
    std::weak_ptr<bool> alive = m_alive;
    while (!m_items.isEmpty()) {
        OutboxItem item = m_items.first();
        // An unknown kind yields a sender with an empty send. The loop then stops rather than
        // skips, since later items must not overtake this one.
        const auto sender = m_senders.value(item.kind);
        if (!sender.send)
            break;
        enum class Outcome { delivered, refused, away } outcome = Outcome::away;
        QString error;
        try {
            bool there = false;
            if (item.mayHaveArrived && sender.alreadyThere)
                there = co_await sender.alreadyThere(item);
            if (!there)
                co_await sender.send(item);
            outcome = Outcome::delivered;
        } catch (const OutboxRefusal &r) {
            outcome = Outcome::refused;
            error = r.error;
        } catch (const ApiException &e) {
            const auto status = e.statusCode();
            // A 422 is refused and leaves the queue; a 503, or a failure with no status, stays
            // away and the item waits for another replay.
            if (status && *status >= 400 && *status < 500) {
                outcome = Outcome::refused;
                error = e.message();
            }
        } catch (...) {
            // An answer that does not read: the service took it, whatever it said.
            outcome = Outcome::delivered;
        }
        if (!alive.lock())
            co_return;
        // Cancelled meanwhile: nothing more to do with it.
        const bool stillHere = std::any_of(m_items.begin(), m_items.end(), [&](const OutboxItem &i) { return i.seq == item.seq; });
        if (outcome == Outcome::away) {
            // The send may have reached the service: the next try asks first.
            if (stillHere && !item.mayHaveArrived) {
                // The local item is a copy, so the flag is set on the list's own entry and stored
                // again, which lets it outlast a restart.
                for (OutboxItem &i : m_items) {
                    if (i.seq == item.seq) {
                        i.mayHaveArrived = true;
                        m_copy->keep(kKind, idOf(i.seq), i.toJson());
                    }
                }
            }
            break;
        }
        forget(item.seq);
        emit changed();
        if (outcome == Outcome::refused)
            emit refused(item, error);
        else
            emit delivered(item);
    }
    m_replaying = false;
}

} // namespace veldra::store
