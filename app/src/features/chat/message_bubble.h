#pragma once

#include "models/message.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace veldra {

class ChatImageLoader;

namespace chat {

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
    bool operator==(const ItemLook &) const = default;
};

ItemLook lookOf(const Message &m, bool mine, bool showSender, bool divider);

// One message: the day divider when it starts a day, the sender's name, the bubble with its
// attachments, text, time and (for the sender's own) delivery state.
class MessageItem : public QWidget {
public:
    MessageItem(qint64 id, QWidget *parent);
    void set(ChatImageLoader &loader, const Message &m, const ItemLook &look);

private:
    QVBoxLayout *m_layout;
    ItemLook m_look;
    bool m_built = false;
};

} // namespace chat

} // namespace veldra
