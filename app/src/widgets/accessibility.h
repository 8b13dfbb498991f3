#pragma once

#include <QAccessible>
#include <QString>

#include <optional>

class QAction;
class QWidget;

// What assistive technology hears of widgets that compose or paint their own content: a role,
// a state and a value beside the widget's accessible name. Widgets built from plain QWidgets
// (cards, rows, sidebar items) call these instead of each shipping an interface class.
namespace veldra::a11y {

// Installs the interface factory that serves the calls below; once per run, before any
// accessible interface is asked for (the app root does it).
void install();

// The role a screen reader gives the widget; without one a plain QWidget reads as a "filler".
// Give it before anything makes the widget's interface: before a text, a name, a parent that
// is shown, or the widget's own show; a stock Qt control (QPushButton) has an interface of its
// own and takes none. Debug builds assert that the role takes.
void setRole(QWidget *widget, QAccessible::Role role);
// Whether the widget's interface is the one that reads the role given above.
bool takesRole(QWidget *widget);
// The role given with setRole, if any.
std::optional<QAccessible::Role> givenRole(const QWidget *widget);
// Selected (a section, a tab, the open conversation) and checked states; a change is reported.
void setSelected(QWidget *widget, bool selected);
// A value between 0 and 1, read out as a percentage (progress bars).
void setValue(QWidget *widget, double fraction);
// Sets the accessible name and reports the change when it differs.
void setName(QWidget *widget, const QString &name);

// A picture inside a control (a field's leading icon): a graphic, not a button to stop on.
void setDecorative(QAction *action);
// A count with its noun as read aloud: "1 comment", "3 comments".
QString counted(qint64 n, const QString &singular, const QString &plural);

// Speaks text without moving the focus: the source's name becomes the text, an alert is raised
// on it, and a notification with the text shows under it (errors, snack bars, a failed sign-in).
void announce(QWidget *source, const QString &text);
// The notification alone, for a host whose own name stays (the thread's "2 new messages").
// Screen readers on Linux speak a notification that shows; Qt does not pass alerts on there.
// The notification is removed a few seconds after the last saying.
void notify(QWidget *host, const QString &text);

// Names joined as a screen reader reads a row: ", " between the parts, empty parts left out.
QString joined(const QStringList &parts);

} // namespace veldra::a11y
