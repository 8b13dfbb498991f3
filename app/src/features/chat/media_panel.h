#pragma once

#include "models/message.h"

#include <QList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace veldra {

class ChatImageLoader;
class EmptyState;

namespace chat {

struct SharedItem {
    MessageAttachment attachment;
    QString sender; // "" when the message names none
    QDateTime sentAt;
};

struct SharedMedia {
    QList<SharedItem> pictures;
    QList<SharedItem> files; // voice notes included
};

// The attachments of the loaded messages, newest first; pending messages are left out.
SharedMedia sharedMedia(const QList<Message> &messages);

// The side panel of a thread's shared files: a grid of its pictures, then its files (name,
// size, sender, date). A picture or a file is activated by a click, Enter or Space.
class MediaPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    MediaPanel(ChatImageLoader &loader, QWidget *parent = nullptr);
    void setMessages(const QList<Message> &messages);
    const SharedMedia &media() const { return m_media; }

signals:
    void pictureActivated(const veldra::chat::SharedItem &item);
    void fileActivated(const veldra::chat::SharedItem &item);
    void closed();

private:
    void rebuild();

    ChatImageLoader &m_loader;
    SharedMedia m_media;
    QStringList m_shownKeys;
    QStackedWidget *m_stack;
    EmptyState *m_empty;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
};

} // namespace chat
} // namespace veldra
