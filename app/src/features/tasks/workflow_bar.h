#pragma once

#include "core/graph/provider_container.h"
#include "models/task.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace veldra {

class FlowLayout;

struct TaskWorkState;

// The moves the signed-in user may make on a task (see permissions::actionsFor). The task's
// controller sends them; the bar draws its buttons, disables them while a move runs, and shows
// a refusal in a snack bar.
class WorkflowBar : public QWidget {
    Q_OBJECT
public:
    WorkflowBar(graph::ProviderContainer &graph, const Task &task, QWidget *parent = nullptr);

    // Shows another version of the task; the busy flag stays.
    void setTask(const Task &task);
    // A move of this task is under way.
    bool isBusy() const;
    QList<QPushButton *> buttons() const { return m_buttons; }
    // The line shown when no button is offered ("" when there are buttons or no user).
    QString line() const;

    // The reason dialog: the text exactly as typed, or nothing when it was cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> askNote(QWidget *parent);

private:
    void rebuild();
    void showWork(const TaskWorkState &state);
    void enableButtons();
    QCoro::Task<> returnForRevision();

    graph::ProviderContainer &m_graph;
    Task m_task;
    quint64 m_refusalSeen = 0;
    QStringList m_shown; // the buttons or line last built, to rebuild only on change
    QWidget *m_buttonsHost;
    FlowLayout *m_flow;
    QLabel *m_line;
    QList<QPushButton *> m_buttons;
};

} // namespace veldra
