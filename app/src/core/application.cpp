#include "core/application.h"

#include "core/graph/async.h"
#include "core/graph/provider_container.h"

namespace veldra {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

Application::~Application()
{
    // Left to QObject, they would go after QApplication's own teardown.
    qDeleteAll(findChildren<graph::ProviderContainer *>(Qt::FindDirectChildrenOnly));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
    return false;
}

} // namespace veldra
