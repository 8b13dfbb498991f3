#pragma once

#include "core/graph/async_value.h"
#include "features/chat/thread_pane.h"
#include "models/message.h"
#include "widgets/keyed_rows.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace veldra {

namespace graph {
class ProviderContainer;
}

namespace chat {
class ComposerStore;
}

class EmptyState;
class ErrorBlock;
class LivePill;
class LoadingBlock;
class Spinner;

// The preview line of a conversation row.
QString conversationPreview(const Conversation &conversation);
// The conversations whose title for the viewer holds the search text, in either case.
QList<Conversation> matchingConversations(const QList<Conversation> &all, const QString &search, qint64 viewerId);

// The chat section: the conversation list on the left, the selected thread on the right.
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(graph::ProviderContainer &graph, std::optional<qint64> conversationId, QWidget *parent = nullptr);
    ~ChatScreen() override;

    // The route's "c": a decimal integer, or none for anything else.
    static std::optional<qint64> conversationFromQuery(const QString &c);

    // The route's conversation for the current location: a new one is selected, none keeps the
    // current selection.
    void setRouteConversation(std::optional<qint64> conversationId);
    // Selects a conversation and writes it into the address.
    void select(qint64 conversationId);

    std::optional<qint64> selectedId() const { return m_selected; }
    QLineEdit *searchField() const { return m_search; }
    ThreadPane *threadPane() const { return m_pane; }
    QWidget *currentList() const;
    // Shown under the search field while a search covers only the loaded part of a longer list.
    QLabel *searchNote() const { return m_searchNote; }

private:
    void setConversations(const graph::AsyncValue<QList<Conversation>> &value);
    void showRows();
    void showThread();
    // Further pages of 50 as the list's end comes into view.
    void checkNearEnd();
    void loadMore();
    void showFoot();
    // A long list: rows only around the view.
    QWidget *makeRow();
    void layoutHeights();
    void placeWindow();
    void step(QWidget *from, qint64 id, int delta);

    graph::ProviderContainer &m_graph;
    std::shared_ptr<chat::ComposerStore> m_composers;
    std::optional<qint64> m_selected;
    qint64 m_viewerId = 0;
    QList<Conversation> m_conversations;
    QList<Conversation> m_firstPage;
    struct MorePages;
    std::unique_ptr<MorePages> m_more;
    QLabel *m_searchNote;
    QWidget *m_listFoot;
    Spinner *m_moreSpinner;
    QPushButton *m_moreRetry;
    bool m_loaded = false;

    QLineEdit *m_search;
    QLabel *m_count;
    LivePill *m_live;
    QLabel *m_serverIcon;
    QLabel *m_serverState;
    QStackedWidget *m_listStack;
    LoadingBlock *m_loading;
    ErrorBlock *m_error;
    EmptyState *m_noMatch;
    QScrollArea *m_listScroll;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_channelsLabel;
    QLabel *m_directLabel;
    KeyedRows<QWidget> m_rows; // conversation id -> its row, reused while the id stays
    // A long list: what it shows in order (a group's label or a conversation of m_shown), the
    // top of each entry and the whole height last.
    struct Entry {
        QLabel *label = nullptr;
        qsizetype shown = -1;
    };
    bool m_windowed = false;
    bool m_placing = false;
    QList<Conversation> m_shown;
    QList<Entry> m_entries;
    QList<int> m_tops;
    int m_rowHeight = 60;
    std::pair<qsizetype, qsizetype> m_window{-1, -1}; // the entries made, as last placed

    QStackedWidget *m_threadArea;
    QWidget *m_noSelection;
    QPointer<ThreadPane> m_pane;
};

} // namespace veldra
