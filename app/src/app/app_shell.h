#pragma once

#include "core/graph/provider_container.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace veldra {

struct User;

// The frame around every workspace section: sidebar, top bar, and the section below.
class AppShell : public QWidget {
    Q_OBJECT
public:
    // content is the shell navigator's page area; the shell places it under the top bar.
    AppShell(graph::ProviderContainer &graph, QWidget *content, QWidget *parent = nullptr);

    // The sidebar's navigation labels, in order, for the signed-in user (empty while none).
    QStringList navigationLabels() const;
    // The label of the active item, or empty.
    QString activeItem() const;

private:
    void showUser(const std::shared_ptr<const User> &user);
    void updateActive();

    graph::ProviderContainer &m_graph;
    QPointer<QWidget> m_content;
    QStackedLayout *m_stack;
    QWidget *m_progress;
    QPointer<QWidget> m_main;
    std::shared_ptr<const User> m_user;
};

} // namespace veldra
