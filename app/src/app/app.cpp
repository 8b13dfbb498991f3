#include "app/app.h"

#include "core/graph/async.h"
#include "core/navigation.h"
#include "features/auth/auth_controller.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace veldra {

VeldraApp::VeldraApp(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setWindowTitle(QStringLiteral("Veldra"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(graph.read(routerProvider)->view());

    QPointer<VeldraApp> self = this;
    QTimer::singleShot(0, this, [self] {
        if (self)
            spawn(self->m_graph.controller(authControllerProvider).bootstrap());
    });
}

} // namespace veldra
