#pragma once

#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace veldra {

namespace graph {
class ProviderContainer;
}

class StatChip;
class TabStrip;

// The administration page: the staff directory (search, filters, paging, editing, activation),
// the departments and the fixed table of what each role may do. Only admins see the tabs' content.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { usersTab, departmentsTab, rolesTab };

    explicit SettingsScreen(graph::ProviderContainer &graph, QWidget *parent = nullptr);

    Tab currentTab() const { return m_tab; }
    void setTab(Tab tab);

    QPushButton *inviteButton() const { return m_invite; }
    StatChip *staffChip() const { return m_staffChip; }
    StatChip *departmentsChip() const { return m_departmentsChip; }
    // The selected tab's content, or the "Admin Only" card.
    QWidget *content() const { return m_content; }

private:
    void showContent();
    void refreshInvite();

    graph::ProviderContainer &m_graph;
    Tab m_tab = usersTab;
    bool m_isAdmin = false;
    QPushButton *m_invite;
    StatChip *m_staffChip;
    StatChip *m_departmentsChip;
    TabStrip *m_tabs;
    QWidget *m_contentSlot;
    QWidget *m_content = nullptr;
};

} // namespace veldra
