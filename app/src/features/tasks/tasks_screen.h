#pragma once

#include "models/task.h"

#include <QList>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace veldra {

namespace graph {
class ProviderContainer;
}

class EmptyState;
class ErrorBlock;
class LoadingBlock;
class PageHeader;

// The landing screen: every task of the current filter in five status columns, with the search
// field, the overdue switch and, for managers and administrators, the button that creates a task.
class TasksScreen : public QWidget {
    Q_OBJECT
public:
    // Left to right.
    static constexpr std::array<TaskStatus, 5> kColumns{TaskStatus::assigned, TaskStatus::inProgress,
                                                         TaskStatus::completed, TaskStatus::revision,
                                                         TaskStatus::approved};

    explicit TasksScreen(graph::ProviderContainer &graph, QWidget *parent = nullptr);
    ~TasksScreen() override;

    // Builds and draws two cards off screen and drops them, so that the fonts, glyphs, icons and
    // code a board's first paint needs are ready when its list arrives. For idle time only: it
    // holds the event loop for a few milliseconds.
    static void warmUp();

    // Reloads the board and keeps the columns on screen until the new list arrives.
    void refresh();

    QLineEdit *searchField() const { return m_search; }
    QPushButton *overdueChip() const { return m_overdue; }
    QPushButton *newTaskButton() const { return m_newTask; }
    QToolButton *refreshButton() const { return m_refresh; }
    // The page of the body that shows now: the loading block, the error block, the empty state
    // or the board.
    QWidget *currentBody() const;
    LoadingBlock *loadingBlock() const { return m_loading; }
    ErrorBlock *errorBlock() const { return m_error; }
    EmptyState *emptyState() const { return m_empty; }
    QScrollArea *board() const { return m_board; }
    // One status column (in kColumns order): its header, cards and foot.
    QWidget *column(int index) const { return m_columns.value(index); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showTasks(const QList<Task> &tasks);
    void placeTasks(const QList<Task> &tasks);
    void orderTabs();
    // The cards the columns left for after the first paint, from `column` on.
    void buildPending(int column);
    void openTask(qint64 id);
    // A column's further pages, when the board's first page showed that more exist.
    void loadColumn(int index);
    void fetchColumn(int index, qint64 page);
    void showColumn(int index);

    graph::ProviderContainer &m_graph;
    PageHeader *m_header;
    QLineEdit *m_search;
    QPushButton *m_overdue;
    QPushButton *m_newTask;
    QToolButton *m_refresh;
    QStackedWidget *m_body;
    LoadingBlock *m_loading;
    ErrorBlock *m_error;
    EmptyState *m_empty;
    QScrollArea *m_board;
    QList<QWidget *> m_columns; // one per status, in kColumns order
    // A list that arrived while the screen was not on show, placed a turn of the event loop later.
    std::optional<QList<Task>> m_unshown;
    struct Pages;
    std::unique_ptr<Pages> m_pages;
};

} // namespace veldra
