#pragma once

#include <QObject>
#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QDBusServiceWatcher;
class QSystemTrayIcon;

namespace veldra {

// What one desktop notification says, as plain text.
struct DesktopNotice {
    QString summary;
    QString body;
    // A freedesktop category such as "im.received"; empty for none.
    QString category;
};

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Every call is asynchronous: without a bus
// or a service nothing shows and nothing waits. On Windows a balloon of the notification area,
// one at a time (a newer notice takes the place of the one shown). Lives on the UI thread.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using Ticket = quint64;

    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";
    // Notices kept for their click; the oldest goes first, as some services never say "closed".
    static constexpr int maxTracked = 64;

    // On the session bus, connected at first use.
    explicit DesktopNotifier(QObject *parent = nullptr);
#ifndef Q_OS_WIN
    // On the given bus.
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);
#endif
    ~DesktopNotifier() override;

    // Shows the notice with an "Open" default action; onActivated runs when the user clicks it.
    Ticket notify(DesktopNotice notice, std::function<void()> onActivated);
    // Takes the notice off the screen, also when the service has not answered yet.
    void withdraw(Ticket ticket);

    // The notices the service has shown and not yet closed.
    int shownCount() const;
    // Whether notices wait for the service's first answer.
#ifdef Q_OS_WIN
    bool waiting() const { return false; }
#else
    bool waiting() const { return m_asking; }
#endif

#ifdef Q_OS_WIN
    // The notification area's icon the balloons come from, once one was shown.
    QSystemTrayIcon *trayIcon() const { return m_tray; }

private:
    struct Entry {
        DesktopNotice notice;
        std::function<void()> onActivated;
    };
    void onMessageClicked();

    QSystemTrayIcon *m_tray = nullptr;
    Ticket m_next = 1;
    // The notice on screen; 0 for none.
    Ticket m_shown = 0;
    std::optional<Entry> m_current;
#else
private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);
    void onOwnerChanged();

private:
    struct Entry {
        DesktopNotice notice;
        std::function<void()> onActivated;
        uint id = 0; // the service's; 0 until it answers
        bool withdrawn = false;
    };

    std::optional<QDBusConnection> bus();
    void askCapabilities(QDBusConnection bus);
    void send(Ticket ticket);
    void forget(Ticket ticket);
    Ticket ticketFor(uint id) const;

    std::optional<QDBusConnection> m_bus;
    bool m_lazyBus;
    bool m_signalsConnected = false;
    QDBusServiceWatcher *m_watcher = nullptr;
    // The service's capabilities once asked; notices wait for them (markup or not).
    std::optional<QStringList> m_capabilities;
    bool m_asking = false;
    QList<Ticket> m_waiting;
    Ticket m_next = 1;
    std::map<Ticket, Entry> m_entries;
#endif
};

// The body for a service that reads markup: the text shown as written.
QString escapeNotificationMarkup(const QString &text);

} // namespace veldra
