#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QString>

namespace veldra {

struct User;

// One keyboard shortcut as the "Keyboard shortcuts" dialog lists it.
struct ShortcutEntry {
    QKeySequence keys;
    QString action;
    bool operator==(const ShortcutEntry &) const = default;
};

// The shortcuts a user has: the section keys only for the sections the role may see, "New task"
// only where the user may create tasks.
QList<ShortcutEntry> shortcutsFor(const User &user);

// The section a Ctrl+digit shortcut goes to: 1 Chats, 2 Tasks, 3 Dashboard, 4 Settings.
QString sectionForDigit(int digit);

// A modal list of the user's shortcuts; Escape or "Close" closes it.
class ShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    ShortcutsDialog(const QList<ShortcutEntry> &entries, QWidget *parent);
};

} // namespace veldra
