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

// The moves the signed-in user may make on a task: start and complete for the assignee, approve
// and return for a reviewer, each only when the service lists its target status.
class WorkflowBar : public QWidget {
    Q_OBJECT
public:
    WorkflowBar(graph::ProviderContainer &graph, const Task &task, QWidget *parent = nullptr);

    // Shows another version of the task; the busy flag stays.
    void setTask(const Task &task);
    bool isBusy() const { return m_busy; }
    QList<QPushButton *> buttons() const { return m_buttons; }
    // The line shown when no button is offered ("" when there are buttons or no user).
    QString line() const;

    // The reason dialog: the text exactly as typed, or nothing when it was cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> askNote(QWidget *parent);

private:
    void rebuild();
    void setBusy(bool busy);
    QCoro::Task<> run(QString action, std::optional<QString> note = std::nullopt);
    QCoro::Task<> returnForRevision();

    graph::ProviderContainer &m_graph;
    Task m_task;
    bool m_busy = false;
    QStringList m_shown; // the buttons or line last built, to rebuild only on change
    QWidget *m_buttonsHost;
    FlowLayout *m_flow;
    QLabel *m_line;
    QList<QPushButton *> m_buttons;
};

} // namespace veldra
