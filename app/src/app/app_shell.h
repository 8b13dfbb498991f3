#pragma once

#include "core/graph/provider_container.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QStackedLayout;

namespace veldra {

struct User;
class NotificationsPanel;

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

    // Opens the notifications panel under the bell (or returns the one already open); none while
    // nobody is signed in.
    NotificationsPanel *openNotifications();
    // Opens the "Keyboard shortcuts" dialog for the signed-in user (or returns the open one).
    QDialog *showShortcuts();

private:
    void showUser(const std::shared_ptr<const User> &user);
    void updateActive(bool animate = true);

    graph::ProviderContainer &m_graph;
    QPointer<QWidget> m_content;
    QStackedLayout *m_stack;
    QWidget *m_progress;
    QPointer<QWidget> m_main;
    std::shared_ptr<const User> m_user;
    QPointer<QWidget> m_bell;
    QPointer<NotificationsPanel> m_panel;
};

} // namespace veldra
