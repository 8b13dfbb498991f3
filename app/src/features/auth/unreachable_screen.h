#pragma once

#include "core/graph/provider_container.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace veldra {

// Shown in place of the sign-in form while a stored session waits for the service to answer:
// the session is kept, the controller keeps asking, and the route guard moves on once it is
// confirmed or refused.
class UnreachableScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString kMessage = QStringLiteral("Cannot reach the Veldra server. Check your connection.");

    explicit UnreachableScreen(graph::ProviderContainer &graph, QWidget *parent = nullptr);

    QLabel *message() const { return m_message; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    QPushButton *otherAccountButton() const { return m_otherAccount; }

private:
    void tryAgain();

    graph::ProviderContainer &m_graph;
    QLabel *m_message;
    QPushButton *m_tryAgain;
    QPushButton *m_otherAccount;
};

} // namespace veldra
