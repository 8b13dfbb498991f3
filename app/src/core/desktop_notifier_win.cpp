#include "core/desktop_notifier.h"

#ifdef Q_OS_WIN
#include "core/graph/async.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

namespace veldra {

QString escapeNotificationMarkup(const QString &text)
{
    return text.toHtmlEscaped();
}

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier()
{
    // The icon leaves the notification area with the app, not when Windows next looks.
    if (m_tray)
        m_tray->hide();
}

DesktopNotifier::Ticket DesktopNotifier::notify(DesktopNotice notice, std::function<void()> onActivated)
{
    const Ticket ticket = m_next++;
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return ticket;
    if (!m_tray) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = QIcon(QStringLiteral(":/branding/veldra_mark.svg"));
        m_tray = new QSystemTrayIcon(icon, this);
        m_tray->setToolTip(QApplication::applicationDisplayName());
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::onMessageClicked);
    }
    m_tray->show();
    // Balloons are plain text; the category has no counterpart.
    m_tray->showMessage(notice.summary, notice.body, QSystemTrayIcon::Information);
    m_current = Entry{std::move(notice), std::move(onActivated)};
    m_shown = ticket;
    return ticket;
}

void DesktopNotifier::withdraw(Ticket ticket)
{
    if (ticket == 0 || ticket != m_shown)
        return;
    // A balloon has no call of its own to close it: it goes with its icon.
    m_shown = 0;
    m_current.reset();
    if (m_tray)
        m_tray->hide();
}

int DesktopNotifier::shownCount() const
{
    return m_shown != 0 ? 1 : 0;
}

void DesktopNotifier::onMessageClicked()
{
    if (!m_current || !m_current->onActivated)
        return;
    // A copy: the callback may withdraw its own notice.
    const auto activated = m_current->onActivated;
    try {
        activated();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

} // namespace veldra
#endif
