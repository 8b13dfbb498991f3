#pragma once

#include "core/graph/provider_container.h"
#include "models/app_notification.h"

#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace veldra {

// The panel's two groups, each in the list's order. "Today": less than 24 whole hours old (or in
// the future) and on now's day of the month; everything else is "Earlier".
struct NotificationGroups {
    QList<AppNotification> today;
    QList<AppNotification> earlier;
};
NotificationGroups groupNotifications(const QList<AppNotification> &items, const QDateTime &now);

// Where a tap on a notification leads: its task (pushed over the current screen), else its
// conversation (the chat section replaces the location), else nowhere.
struct NotificationTarget {
    enum class Kind { none, pushTask, goConversation };
    Kind kind = Kind::none;
    QString location;
    bool operator==(const NotificationTarget &) const = default;
};
// Throws JsonTypeError when the data's task or conversation id is not a number.
NotificationTarget notificationTarget(const AppNotification &n);

// The floating notifications card over a transparent barrier that covers the window: a click
// outside the card, Escape, "Close" or a navigating tap closes it (and deletes it).
class NotificationsPanel : public QWidget {
    Q_OBJECT
public:
    NotificationsPanel(graph::ProviderContainer &graph, QWidget *window, QPoint anchor);
    ~NotificationsPanel() override;

    QWidget *card() const { return m_card; }
    // True once, when the first notifications arrive and the focus has not moved since opening:
    // the first row should take it.
    bool takeFirstFocus();

public slots:
    void dismiss();

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void place();

    QWidget *m_card;
    QPointer<QWidget> m_returnTo;
    bool m_firstFocus = true;
    QPoint m_anchor;
    bool m_closing = false;
};

// Shows the panel over `context`'s window with its top at the anchor's height (window
// coordinates) and its right edge 20 from the window's right edge; the anchor's x is not used.
// The panel emits closed() when it goes.
NotificationsPanel *showNotificationsPanel(graph::ProviderContainer &graph, QWidget *context, QPoint anchor);

} // namespace veldra
