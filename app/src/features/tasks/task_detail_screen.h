#pragma once

#include "core/graph/provider_container.h"

#include <QWidget>

class QStackedWidget;

namespace veldra {

class ErrorBlock;
class LoadingBlock;

// One task in full: its place in the workflow, the actions the user may take, the discussion,
// its details and status history. The title comes from the route, so it shows before the task.
class TaskDetailScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStackWidth = 720;
    static constexpr int kMaxContentWidth = 900;

    TaskDetailScreen(graph::ProviderContainer &graph, qint64 taskId, QWidget *parent = nullptr);

    qint64 taskId() const { return m_id; }
    // Whether the details stand beside the main column (false until the task has loaded).
    bool columnsSideBySide() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void goBack();

    graph::ProviderContainer &m_graph;
    qint64 m_id;
    QStackedWidget *m_body;
    ErrorBlock *m_error;
    QWidget *m_detail = nullptr;
    QWidget *m_back = nullptr;
};

} // namespace veldra
