#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QDBusServiceWatcher;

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
// or a service nothing shows and nothing waits. Lives on the UI thread.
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
    // On the given bus.
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // Shows the notice with an "Open" default action; onActivated runs when the user clicks it.
    Ticket notify(DesktopNotice notice, std::function<void()> onActivated);
    // Takes the notice off the screen, also when the service has not answered yet.
    void withdraw(Ticket ticket);

    // The notices the service has shown and not yet closed.
    int shownCount() const;
    // Whether notices wait for the service's first answer.
    bool waiting() const { return m_asking; }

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
};

// The body for a service that reads markup: the text shown as written.
QString escapeNotificationMarkup(const QString &text);

} // namespace veldra
