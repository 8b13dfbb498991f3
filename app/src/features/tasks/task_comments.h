#pragma once

#include "core/graph/provider_container.h"
#include "models/task.h"
#include "widgets/primitives.h"

#include <QStringList>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veldra {

struct TaskWorkState;

// The task's discussion: its comments, revision notes set apart, and a field to post a new one
// through the task's controller. A new version of the task replaces the list only; the field
// keeps its text and focus.
class TaskComments : public SectionCard {
    Q_OBJECT
public:
    TaskComments(graph::ProviderContainer &graph, const Task &task, QWidget *parent = nullptr);

    void setTask(const Task &task);
    bool isSending() const;
    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildList();
    void fitField();
    void showWork(const TaskWorkState &state);
    void send();

    graph::ProviderContainer &m_graph;
    Task m_task;
    quint64 m_postsSeen = 0;
    QStringList m_shown; // what the list last showed, to rebuild it only on change
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QPlainTextEdit *m_field;
    QPushButton *m_send;
};

} // namespace veldra
