#include "app/app.h"

#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/composer_store.h"
#include "features/media/picture_viewer.h"
#include "features/tasks/comment_outbox.h"
#include "features/notifications/desktop_notifications.h"
#include "features/tasks/tasks_screen.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/first_paint.h"
#include "widgets/focus_ring.h"

#include <QCloseEvent>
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
    // Nothing of a user outlives their session over the sign-in screen.
    graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &user) {
        if (!user)
            media::PictureViewer::endSession(this);
    });
    // The local copy follows the session for the whole run; once it is open, what an earlier run
    // left waiting in the outbox is read and sent.
    graph::bind(graph, localStoreProvider, this, [this](const graph::AsyncValue<std::shared_ptr<store::LocalStore>> &v) {
        if (v.hasValue() && *v.value())
            QTimer::singleShot(0, this, [this] { m_graph.read(outboxProvider); });
    });

    // What the first frame does not need, done once it is on screen, while the secure store looks
    // for a stored session and the window has nothing else to do: the fonts are registered, and as
    // a restored session lands on the board, the board is warmed up if the store has not answered.
    auto *afterFirstFrame = new FirstPaint(this, FirstPaint::Where::onScreen, [&graph] {
        AppTheme::ensureResources();
        if (graph.read(authControllerProvider).kind == AuthState::Kind::unknown)
            TasksScreen::warmUp();
    });
    afterFirstFrame->setObjectName(QStringLiteral("afterFirstFrame"));

    QPointer<VeldraApp> self = this;
    QTimer::singleShot(0, this, [self] {
        if (self)
            spawn(self->m_graph.controller(authControllerProvider).bootstrap());
    });
}

void VeldraApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window around the view (the host's, or the view itself) is the one that closes.
    window()->installEventFilter(this);
}

bool VeldraApp::eventFilter(QObject *watched, QEvent *event)
{
    // Quitting with a voice note or files in a composer asks first.
    if (event->type() == QEvent::Close && watched == window() && m_graph.read(currentUserProvider)
        && !chat::confirmDiscard(window(), *m_graph.read(chat::composerStoreProvider))) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veldra
