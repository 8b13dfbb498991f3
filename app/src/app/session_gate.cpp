#include "app/session_gate.h"

#include "core/graph/bind.h"
#include "features/auth/auth_controller.h"

#include <QVBoxLayout>

namespace veldra {

SessionGate::SessionGate(graph::ProviderContainer &graph, std::function<QWidget *(QWidget *)> build, QWidget *parent)
    : QWidget(parent), m_build(std::move(build)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &user) {
        m_signedIn = user != nullptr;
        follow();
    });
}

bool SessionGate::event(QEvent *e)
{
    if (e->type() == QEvent::ParentChange)
        follow();
    return QWidget::event(e);
}

void SessionGate::follow()
{
    if (m_signedIn && !m_screen) {
        // Made once the gate is in place: made before and moved in with it, the whole screen
        // would have the app's style sheet resolved a second time.
        if (!parentWidget())
            return;
        m_screen = m_build(this);
        m_layout->addWidget(m_screen);
    } else if (!m_signedIn && m_screen) {
        QWidget *gone = m_screen;
        m_screen = nullptr;
        // Left in place until deleted: taken out of the gate, all of it would have the app's
        // style sheet resolved again first.
        m_layout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
}

} // namespace veldra
