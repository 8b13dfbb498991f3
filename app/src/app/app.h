#pragma once

#include "core/graph/provider_container.h"

#include <QWidget>

namespace veldra {

// The root view: the app frame around the router's pages. The bootstrap of the session starts
// right after the first build, never during it.
class VeldraApp : public QWidget {
    Q_OBJECT
public:
    // The graph must outlive the view; installAppRouter must have been called on it.
    explicit VeldraApp(graph::ProviderContainer &graph, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    graph::ProviderContainer &m_graph;
};

} // namespace veldra
