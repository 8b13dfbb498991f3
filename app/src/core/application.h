#pragma once

#include <QApplication>

namespace veldra {

// The app's QApplication: an error escaping any event handler (a timer, a signal handler, a
// widget event) ends in the uncaught-error line and the event loop carries on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    // The cell graphs hung on the application object go first, while it is still whole: their
    // clean-ups stop timers, close sockets and post events.
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace veldra
