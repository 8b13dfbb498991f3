#pragma once

#include "core/graph/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace veldra {

// Holds a section screen that exists only while a user is signed in, so that nothing is
// requested before the session is known and nothing of a session outlives it.
class SessionGate : public QWidget {
    Q_OBJECT
public:
    // `build` makes the screen inside the gate it is given: a whole screen moved into the gate
    // afterwards would take the app's style sheet a second time.
    SessionGate(graph::ProviderContainer &graph, std::function<QWidget *(QWidget *gate)> build, QWidget *parent = nullptr);

    QWidget *screen() const { return m_screen; }

private:
    std::function<QWidget *(QWidget *)> m_build;
    QPointer<QWidget> m_screen;
    QVBoxLayout *m_layout;
};

} // namespace veldra
