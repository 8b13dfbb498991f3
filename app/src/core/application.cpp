#include "core/application.h"

#include "core/graph/async.h"

namespace veldra {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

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
