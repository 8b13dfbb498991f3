/*
 * Connects the outbox to chat in both directions. addChatSenders registers, per item kind, the
 * coroutine that performs the send and, for messages, the check for one already stored; it also
 * routes refused messages back to the composer. waitingMessage turns an item still in the outbox
 * into a Message the thread can draw. Files are held only as paths, so each step describes them
 * afresh and copes with one that has gone.
 */
#include "features/chat/message_outbox.h"

#include "core/providers.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/composer_store.h"

#include <QFileInfo>

namespace veldra {

namespace {

// Far below the ids of a send in flight (minus its time in ms), so the two never meet.
constexpr qint64 kWaitingIdBase = -(qint64(1) << 52);

QCoro::Task<> sendMessage(std::shared_ptr<ChatRepository> repo, store::OutboxItem item)
{
    // Every path is described before anything is sent, so one missing file refuses the whole
    // message rather than sending part of it.
    QList<chat::OutgoingFile> files;
    for (const QString &path : std::as_const(item.files)) {
        const auto file = chat::describeFile(path);
        if (!file)
            throw store::OutboxRefusal{QStringLiteral("%1 is no longer there").arg(QFileInfo(path).fileName())};
        files << *file;
    }
    co_await repo->send(item.target, item.text, std::move(files));
}

// The duplicate rule against the conversation's latest messages as the service has them now.
QCoro::Task<bool> messageThere(std::shared_ptr<ChatRepository> repo, qint64 me, store::OutboxItem item)
{
    const QList<Message> latest = co_await repo->messages(item.target);
    for (const Message &m : latest) {
        // A message without a sender can't match, and an absent body compares as empty text, as in
        // a message of files only.
        if (m.senderId && store::isTheSame(item, me, *m.senderId, m.body.value_or(QString()), m.createdAt))
            co_return true;
    }
    co_return false;
}

QCoro::Task<> sendRead(std::shared_ptr<ChatRepository> repo, store::OutboxItem item)
{
    co_await repo->markRead(item.target);
}

} // namespace

void addChatSenders(store::Outbox &outbox, graph::Ref &ref)
{
    const auto repo = ref.watch(chatRepositoryProvider);
    const auto user = ref.read(currentUserProvider);
    const qint64 me = user ? user->id : 0;
    outbox.setSender(kChatMessageItem,
                     store::OutboxSender{.send = [repo](store::OutboxItem item) { return sendMessage(repo, item); },
                                         .alreadyThere = [repo, me](store::OutboxItem item) { return messageThere(repo, me, item); }});
    outbox.setSender(kChatReadItem, store::OutboxSender{.send = [repo](store::OutboxItem item) { return sendRead(repo, item); }});
    const auto composers = ref.read(chat::composerStoreProvider);
    QObject::connect(&outbox, &store::Outbox::refused, composers.get(), [composers, me](const store::OutboxItem &item, const QString &) {
        if (item.kind != kChatMessageItem || me == 0)
            return;
        QList<chat::OutgoingFile> files;
        // A file that is gone is left out here instead of thrown on, so the text and the remaining
        // files still reach the composer.
        for (const QString &path : item.files) {
            if (const auto file = chat::describeFile(path))
                files << *file;
        }
        composers->giveBack(me, item.target, item.text, files);
    });
}

Message waitingMessage(const store::OutboxItem &item, const std::shared_ptr<const User> &me)
{
    Message m;
    // Each item gets its own negative id: seq 3 gives -4503599627370499.
    m.id = kWaitingIdBase - item.seq;
    if (me) {
        m.senderId = me->id;
        m.sender = *me;
    }
    m.body = item.text;
    m.createdAt = item.written.toLocalTime();
    m.pending = true;
    m.outboxSeq = item.seq;
    for (qsizetype i = 0; i < item.files.size(); ++i) {
        MessageAttachment a;
        // Placeholder ids count down from -1, so two files get -1 and -2.
        a.id = -(i + 1);
        a.fileName = QFileInfo(item.files.at(i)).fileName();
        if (const auto file = chat::describeFile(item.files.at(i))) {
            a.fileType = file->mimeType;
            a.fileSize = file->size;
        }
        m.attachments.append(a);
    }
    return m;
}

} // namespace veldra
