/*
 * Shows the connection message with two ways on: asking the controller to retry, or abandoning the
 * stored session. Both spawn a coroutine on the auth controller and navigate nowhere themselves.
 * While a retry runs, its disabled button serves as the busy state.
 */
#include "features/auth/unreachable_screen.h"

#include "core/graph/async.h"
#include "features/auth/auth_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/primitives.h"
#include "widgets/veldra_logo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veldra {

UnreachableScreen::UnreachableScreen(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setObjectName(QStringLiteral("unreachableScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::color(palette::canvas));
    setPalette(pal);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(24, 24, 24, 24);
    page->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    page->addLayout(column);
    page->addStretch(1);

    column->addWidget(new VeldraLogo(40), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    m_message = textLabel(kMessage, AppType::font(TextRole::bodyLarge), palette::color(palette::ink));
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    column->addSpacing(20);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_otherAccount = new QPushButton(QStringLiteral("Sign in with another account"));
    m_otherAccount->setObjectName(QStringLiteral("otherAccountButton"));
    AppTheme::setVariant(m_otherAccount, QStringLiteral("text"));
    actions->addWidget(m_otherAccount);
    m_tryAgain = new QPushButton(QStringLiteral("Try again"));
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    AppTheme::setVariant(m_tryAgain, QStringLiteral("filled"));
    m_tryAgain->setDefault(true);
    actions->addWidget(m_tryAgain);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(m_tryAgain, &QPushButton::clicked, this, &UnreachableScreen::tryAgain);
    // Nothing on this screen is touched after the spawn, so no QPointer is needed here.
    connect(m_otherAccount, &QPushButton::clicked, this,
            [this] { spawn(m_graph.controller(authControllerProvider).abandonStoredSession()); });
}

void UnreachableScreen::tryAgain()
{
    // The button's enabled state doubles as the in-progress flag, which keeps retries from
    // overlapping.
    if (!m_tryAgain->isEnabled())
        return;
    m_tryAgain->setEnabled(false);
    // The retry may end with this screen gone, so the coroutine gets a guarded pointer and not a
    // raw one.
    QPointer<UnreachableScreen> self = this;
    // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
    // once tryAgain() returns, while parameters are kept in the coroutine's frame. The controller
    // is held by reference and must outlive the retry.
    auto run = [](QPointer<UnreachableScreen> self, AuthController &auth) -> QCoro::Task<> {
        co_await auth.retry();
        // Still here: the service has not answered yet.
        if (self)
            self->m_tryAgain->setEnabled(true);
    };
    spawn(run(self, m_graph.controller(authControllerProvider)));
}

} // namespace veldra
