#pragma once

#include "models/message.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace veldra {

class ChatImageLoader;
class VoicePlayer;

namespace chat {

class ChatText;

// What a message's row draws, so a row is rebuilt only when that changes.
struct ItemLook {
    QString body;
    QStringList attachments;
    QString time;
    QString status;
    QString sender;
    bool mine = false;
    bool showSender = false;
    QString day; // empty: no divider above
    int upload = -1; // the own pending message's files: how much has gone out, 0 to 100
    qint64 outboxSeq = 0; // waits in the outbox
    bool operator==(const ItemLook &) const = default;
};

ItemLook lookOf(const Message &m, bool mine, bool showSender, bool divider);

// One message: the day divider when it starts a day, the sender's name, the bubble with its
// attachments, text, time and (for the sender's own) delivery state.
class MessageItem : public QWidget {
public:
    MessageItem(qint64 id, QWidget *parent);
    // `voice` plays the voice notes (none leaves them at rest).
    void set(ChatImageLoader &loader, VoicePlayer *voice, const Message &m, const ItemLook &look);
    // Found text in the body, as (start, length); `current` is the match the reader is at, or -1.
    void setMarks(const QList<std::pair<int, int>> &marks, int current);
    // Where the match at `index` (of those set above) is drawn in the item, to bring it into view.
    QRect markRect(int index) const;
    // Called with the outbox place of a waiting message whose "Cancel" was pressed.
    std::function<void(qint64)> onCancelWaiting;

private:
    void describe(const Message &m, const ItemLook &look);

    QVBoxLayout *m_layout;
    ChatText *m_body = nullptr;
    QLabel *m_upload = nullptr; // the pending message's percentage
    QList<std::pair<int, int>> m_marks;
    int m_current = -1;
    ItemLook m_look;
    bool m_built = false;
};

} // namespace chat

} // namespace veldra
