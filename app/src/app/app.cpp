#include "app/app.h"

#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "features/auth/auth_controller.h"
#include "features/notifications/desktop_notifications.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace veldra {

VeldraApp::VeldraApp(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setWindowTitle(QStringLiteral("Veldra"));
    // Before any widget is asked for its accessible interface.
    a11y::install();
    FocusRing::install();
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(graph.read(routerProvider)->view());

    // Desktop notifications for the whole run: they look at this window and bring it forward; the
    // listener keeps their per-session controller following the signed-in user.
    graph.set(appWindowProvider, QPointer<QWidget>(this));
    graph::bind(graph, desktopNotificationsProvider, this, [](const DesktopNotificationsState &) {});

    QPointer<VeldraApp> self = this;
    QTimer::singleShot(0, this, [self] {
        if (self)
            spawn(self->m_graph.controller(authControllerProvider).bootstrap());
    });
}

} // namespace veldra
