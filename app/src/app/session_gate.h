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
    // `build` makes the screen inside the gate it is given, once the gate has its place: a whole
    // screen moved afterwards would have the app's style sheet resolved a second time.
    SessionGate(graph::ProviderContainer &graph, std::function<QWidget *(QWidget *gate)> build, QWidget *parent = nullptr);

    QWidget *screen() const { return m_screen; }

protected:
    bool event(QEvent *e) override;

private:
    void follow();
    bool m_signedIn = false;
    std::function<QWidget *(QWidget *)> m_build;
    QPointer<QWidget> m_screen;
    QVBoxLayout *m_layout;
};

} // namespace veldra
