#pragma once

#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_find.h"
#include "models/message.h"
#include "widgets/keyed_rows.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace veldra {

namespace chat {
class Composer;
class MediaPanel;
class MessageItem;
}

namespace graph {
class ProviderContainer;
}

class AppAvatar;
class VoicePlayer;
class ElidedLabel;
class EmptyState;
class LoadingBlock;
class Spinner;

// Whether two local times fall on the same calendar day.
bool sameDay(const QDateTime &a, const QDateTime &b);
// A channel's title as the screens show it: "#", lower case, "-" for every blank.
QString channelTitle(const QString &title);

// The selected conversation: header, messages by day, error strip and composer. Built for one
// conversation; the chat screen makes a new one when the selection changes.
class ThreadPane : public QWidget {
    Q_OBJECT
public:
    ThreadPane(graph::ProviderContainer &graph, qint64 conversationId, qint64 viewerId, QWidget *parent = nullptr);
    ~ThreadPane() override;

    qint64 conversationId() const { return m_conversationId; }

    // The composer's send action: ignored for blank text and while a send is in flight (the text
    // then stays); otherwise the field is cleared and a text that fails to send comes back.
    void send();

    chat::Composer *composer() const { return m_composer; }
    QPlainTextEdit *field() const;
    QPushButton *sendButton() const;
    QLabel *errorStrip() const { return m_error; }
    QScrollArea *messageList() const { return m_scroll; }
    // "n new messages" over the composer while unseen messages wait below the visible part.
    QPushButton *newMessagesPill() const { return m_newPill; }
    // The list shows its end (within a line of it).
    bool isAtEnd() const;
    // The page of the message area that shows now: loading block, empty state or list.
    QWidget *currentBody() const;
    // The row above the oldest loaded message: a spinner while older ones load, the error with
    // "Try again", or the conversation's beginning; hidden otherwise.
    QWidget *historyRow() const { return m_historyRow; }
    // The divider above the message `messageId` where older messages were not loaded; null when
    // there is none.
    QPushButton *gapButton(qint64 messageId) const;

    // The header's search: the find bar under the header, its matches in the loaded messages and
    // the one the reader is at (-1 for none).
    void openFind();
    void closeFind();
    chat::ThreadFindBar *findBar() const { return m_findBar; }
    const QList<chat::FindMatch> &findMatches() const { return m_findMatches; }
    int currentFindMatch() const { return m_findCurrent; }
    void findNext();
    void findPrevious();
    // The header's media button: the side panel of the thread's pictures and files.
    void toggleMedia();
    chat::MediaPanel *mediaPanel() const { return m_media; }
    // The header's more button: its menu, built when opened.
    QMenu *buildMoreMenu();
    // The conversation as a further page of the list has it, for one the first page does not hold.
    void setListedConversation(const Conversation &conversation);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setConversation(const std::optional<Conversation> &conversation);
    void setThread(const MessageThreadState &state);
    void syncMessages(const QList<Message> &messages);
    void showHistory();
    QWidget *gapRow(qint64 messageId);
    // Lays the list out now, so that row positions and the scroll range are current.
    void settleList();
    // Puts the row the reader looked at back where it stood in the view.
    void restoreAnchor();
    // Asks for older messages when the top of the list is within a screen of the visible part.
    void loadOlderSoon();
    // How far beyond the visible part rows are kept as widgets.
    int windowMargin() const;
    // Builds the rows the view nears, and lets go of those far from it, when it moved enough.
    void rewindowSoon();
    // The row of a message, built first when it stood far from the view.
    chat::MessageItem *rowOf(qint64 messageId);
    void markRows();
    void scrollToEndSoon();
    void scrollToEnd();
    // The user can see the thread now: shown, in the active window, not minimised, not under the
    // picture viewer.
    bool canSee();
    // Marks read what waits unseen once the end is in sight; otherwise shows the pill.
    void updateSeen();
    void placePill();
    void announce(int arrivals);
    QCoro::Task<> runSend(QString text, QList<chat::OutgoingFile> files);
    void refind();
    void showFindMatch();
    void showMoreMenu();

    graph::ProviderContainer &m_graph;
    qint64 m_conversationId;
    qint64 m_viewerId;
    std::optional<Conversation> m_conversation;
    std::optional<Conversation> m_listed;
    MessageThreadState m_state;

    QWidget *m_headerLeading;
    QString m_headerLeadingKey;
    ElidedLabel *m_title;
    QLabel *m_subtitle;
    QStackedWidget *m_body;
    QHBoxLayout *m_middle; // the message area and the media panel beside it
    LoadingBlock *m_loading;
    EmptyState *m_empty;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    KeyedRows<chat::MessageItem> m_rows; // message id -> its row, reused while the id stays
    QWidget *m_historyRow;
    Spinner *m_historySpinner;
    QLabel *m_historyText;
    QPushButton *m_historyRetry;
    QHash<qint64, QWidget *> m_gapRows; // by the id of the message below the divider
    // The rows far from the view are not widgets: spacers stand for them, sized by what each row
    // measured when it was last built.
    static constexpr int kGapHeight = 56;
    QWidget *m_topSpacer;
    QWidget *m_bottomSpacer;
    QWidget *m_keptSpacer; // beside the focused row when that stands outside the window
    QHash<qint64, int> m_heights;
    int m_windowTop = 0;
    int m_windowBottom = 0;
    bool m_rowsAbove = false;
    bool m_rowsBelow = false;
    bool m_rewindowQueued = false;
    std::optional<qint64> m_forcedRow;
    bool m_olderQueued = false;
    // Away from the end: the row at the top of the view and its distance from the view's top,
    // kept while rows come above it until the reader scrolls.
    QPointer<QWidget> m_anchor;
    int m_anchorOffset = 0;
    bool m_restoring = false;
    QLabel *m_error;
    chat::Composer *m_composer;
    std::shared_ptr<VoicePlayer> m_voice;
    chat::ThreadFindBar *m_findBar;
    QPointer<QWidget> m_findButton; // the header's search, where the focus goes back on closing
    QList<chat::FindMatch> m_findMatches;
    int m_findCurrent = -1;
    chat::MediaPanel *m_media = nullptr;
    QWidget *m_moreButton;
    QPropertyAnimation *m_scrollAnimation = nullptr;
    QPushButton *m_newPill;
    // Follow the end when the content grows: the list was at its end.
    bool m_pinned = true;
};

} // namespace veldra
