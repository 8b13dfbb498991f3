#pragma once

#include "core/graph/providers.h"
#include "features/chat/outgoing_files.h"
#include "models/message.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veldra {

// How far back the loaded thread reaches.
enum class ThreadHistory {
    more,      // older messages may exist
    loading,   // the page before the oldest loaded is on its way
    failed,    // that page failed: `historyError` says why; asking again retries
    beginning, // nothing older exists
    ended,     // the service answered with messages already shown: no way further back
};

// One open conversation: its messages, the first load, a send in flight and the last error.
struct MessageThreadState {
    QList<Message> messages; // oldest first
    bool loading = true;
    bool sending = false;
    std::optional<QString> error;
    // Messages of others that came from elsewhere (live or caught up) since the thread was last
    // marked read: nobody has seen them yet.
    int unseen = 0;
    // How much of the send in flight has gone out, 0 to 100, while it carries files; else -1.
    int upload = -1;
    ThreadHistory history = ThreadHistory::more;
    QString historyError;
    // Messages above which older ones are missing: a catch-up stopped at its bound or by a
    // failure before it met what was already shown. Oldest first.
    QList<qint64> gaps;
    bool fillingGap = false;
    // Why the last attempt to fill a gap failed; cleared by the next attempt.
    std::optional<QString> gapError;

    struct Changes {
        std::optional<QList<Message>> messages;
        std::optional<bool> loading;
        std::optional<bool> sending;
        // Left out keeps the error; given, even as none (`clearError`), replaces it.
        std::optional<std::optional<QString>> error;
        std::optional<int> unseen;
        std::optional<int> upload;
        std::optional<ThreadHistory> history;
        std::optional<QString> historyError;
        std::optional<QList<qint64>> gaps;
        std::optional<bool> fillingGap;
        std::optional<std::optional<QString>> gapError;
    };
    // The value for Changes::error that removes the error.
    static std::optional<std::optional<QString>> clearError() { return std::optional<QString>(); }

    MessageThreadState copyWith(Changes changes) const;
};

// What became of a send.
enum class SendOutcome {
    ignored, // blank, or another send was in flight: nothing changed
    stored,
    failed,  // the state's error says why
    waiting, // the service could not be reached: it waits in the outbox
};

// Owns one conversation's thread: loads it, marks it read, sends optimistically and takes the
// conversation's realtime messages. What arrives from elsewhere is marked read only once the
// pane says it was seen.
class MessageThreadController : public graph::Controller<MessageThreadState> {
public:
    // Starts the first load and subscribes to the conversation's channel.
    MessageThreadController(graph::Ref ref, qint64 conversationId);
    ~MessageThreadController() override;

    qint64 conversationId() const { return m_conversationId; }

    // Shows the message at once as pending and swaps in the stored one when the service answers.
    // Never throws; a failure removes the pending message and sets the error. A send refused
    // because the session expired hands its text to the kept typing of the conversation's
    // composer first, so its user finds it there after signing in again.
    // Files go with the text; a message may be files only.
    QCoro::Task<SendOutcome> send(QString text, QList<chat::OutgoingFile> files = {});

    // The newest message is on screen: when something arrived unseen, marks the conversation read
    // and then reloads the conversation list, so its unread badges follow. Nothing otherwise.
    void markSeen();
    // Marks the conversation read on the service whatever waits unseen (the thread's menu).
    void markAllRead();

    // Takes the waiting message out of the outbox and the thread.
    void cancelWaiting(qint64 outboxSeq);

    // Unsubscribes once; no state change is delivered afterwards.
    void dispose();

    // The service answers again: the first load and the history page that failed for want of it
    // load again, as if asked. Called by the controller's own hook; nothing when none failed so.
    void serviceBack();

    // After the realtime link came back: fetches the latest page, and the pages before it until
    // they meet what the thread already holds, and merges in what is not in the thread yet, by
    // creation time and id, the pending message last. Past kCatchUpBound messages, or when a later
    // page fails, it stops and leaves a gap above what it brought. The first load, when still
    // running, brings it anyway; a catch-up already running is not doubled.
    QCoro::Task<> catchUp();
    static constexpr int kCatchUpBound = 300;

    // History: the page of messages before the oldest loaded one, put above it. Does nothing while
    // a page is on its way or once the start (or a service that ignores the cursor) was met; after
    // a failure it tries again.
    QCoro::Task<> loadOlder();
    // Fills the gap above the message `gapId` the same way a catch-up goes; when it is still not
    // closed (the bound again, a failure), a gap stays above what came.
    QCoro::Task<> loadGap(qint64 gapId);

    // The realtime channel and event the controller listens on.
    static QString channelFor(qint64 conversationId);
    static constexpr const char *kMessageEvent = "message.sent";
    // Where the conversation's composer keeps its typing across an expired session.
    static QString draftKey(qint64 conversationId);

private:
    QCoro::Task<> load();
    void subscribe();
    void onRealtimeMessage(const QJsonObject &data);
    void startMarkRead();
    QCoro::Task<> markRead();
    // Appends what came from elsewhere; counts the messages of others among it as unseen.
    void arrived(QList<Message> messages, std::optional<QList<qint64>> gaps = std::nullopt);
    void update(MessageThreadState::Changes changes);
    // The thread's waiting stand-ins follow what the outbox holds for the conversation.
    void followOutbox();
    void showWaiting();

    graph::Ref m_ref;
    qint64 m_conversationId;
    std::function<void()> m_unsubscribe;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_catchingUp = false;
    // The first load or the history page failed unanswered: the service's return asks again.
    bool m_loadUnanswered = false;
    bool m_olderUnanswered = false;
    // Seen while a gap was open: the read mark waits until the gap is filled, since marking reads
    // the whole conversation, the messages not shown as well.
    bool m_readOwed = false;
    QList<QMetaObject::Connection> m_outboxLinks;
};

// One thread controller per open conversation, by id; dropped when no pane watches it. Not
// per-session: a session's end takes its panes, and with them the controllers.
inline const graph::ControllerProvider<MessageThreadController> messageThreadProvider{
    [](graph::Ref &ref) {
        auto controller = std::make_shared<MessageThreadController>(ref, ref.arg());
        std::weak_ptr<MessageThreadController> weak = controller;
        ref.onDispose([weak] {
            if (auto c = weak.lock())
                c->dispose();
        });
        return controller;
    },
    {.name = "messageThreadProvider", .autoDispose = true}};

} // namespace veldra
