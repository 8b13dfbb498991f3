#pragma once

#include <QApplication>

namespace veldra {

// The app's QApplication: an error escaping any event handler (a timer, a signal handler, a
// widget event) ends in the uncaught-error line and the event loop carries on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace veldra
