/*
 * Lists the keyboard shortcuts a user has and shows them in a dialog. One table of section keys
 * feeds both the lookup from digit to location and the "Go to" entries, so the two can't disagree.
 * Permissions are applied while the list is built; the dialog lays out whatever entries it is
 * given and binds no keys itself.
 */
#include "app/shortcuts_dialog.h"

#include "core/permissions.h"
#include "models/user.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/primitives.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace veldra {

namespace {

struct SectionKey {
    int digit;
    permissions::Section section;
    const char *label;
    const char *location;
};

// Digits must be unique, since the lookup takes the first match, and stay within 0 to 9 for the
// key arithmetic in shortcutsFor.
constexpr SectionKey kSections[] = {
    {1, permissions::Section::chats, "Chats", "/chats"},
    {2, permissions::Section::tasks, "Tasks", "/tasks"},
    {3, permissions::Section::dashboard, "Dashboard", "/dashboard"},
    {4, permissions::Section::settings, "Settings", "/settings"},
};

} // namespace

// Returns a null string for a digit outside the table, such as 5. The user's role is not
// considered here.
QString sectionForDigit(int digit)
{
    for (const SectionKey &s : kSections)
        if (s.digit == digit)
            return QString::fromLatin1(s.location);
    return {};
}

// Order here is display order. Five entries are unconditional, so a user who sees two sections and
// may not create tasks gets 2 + 0 + 5 = 7.
QList<ShortcutEntry> shortcutsFor(const User &user)
{
    QList<ShortcutEntry> out;
    for (const SectionKey &s : kSections) {
        // Qt's digit keys are consecutive: Key_0 plus 2 is Key_2, giving Ctrl+2 for Tasks.
        if (permissions::maySee(user, s.section))
            out.append({QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + s.digit)),
                        QStringLiteral("Go to %1").arg(QLatin1String(s.label))});
    }
    if (permissions::mayCreateTask(user))
        out.append({QKeySequence(Qt::CTRL | Qt::Key_N), QStringLiteral("New task")});
    out.append({QKeySequence(Qt::CTRL | Qt::Key_K), QStringLiteral("Search workspace")});
    out.append({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), QStringLiteral("Mark all notifications as read")});
    out.append({QKeySequence(Qt::Key_Escape), QStringLiteral("Close the open panel or dialog")});
    out.append({QKeySequence(Qt::ALT | Qt::Key_Left), QStringLiteral("Back from a task")});
    out.append({QKeySequence(Qt::CTRL | Qt::Key_Slash), QStringLiteral("Keyboard shortcuts")});
    return out;
}

ShortcutsDialog::ShortcutsDialog(const QList<ShortcutEntry> &entries, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("shortcutsDialog"));
    setWindowTitle(QStringLiteral("Keyboard shortcuts"));
    // The dialog frees itself on closing, so it must be created with new and not be used through a
    // plain pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    column->addWidget(styledLabel(QStringLiteral("Keyboard shortcuts"), TextRole::headlineSmall, this));
    column->addSpacing(16);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    int row = 0;
    for (const ShortcutEntry &e : entries) {
        const QString keys = e.keys.toString(QKeySequence::NativeText);
        auto *key = textLabel(keys, AppType::font(13, 600), palette::color(palette::ink), this);
        key->setObjectName(QStringLiteral("shortcutKeys"));
        auto *what = styledLabel(e.action, TextRole::bodyLarge, this);
        what->setObjectName(QStringLiteral("shortcutAction"));
        // Read as one line: what it does, then the keys.
        what->setAccessibleName(a11y::joined({e.action, keys}));
        grid->addWidget(key, row, 0);
        grid->addWidget(what, row, 1);
        ++row;
    }
    // Spare width goes to the actions, keeping the keys column narrow.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addSpacing(20);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    AppTheme::setVariant(close, QStringLiteral("filled"));
    // Buttons in a QDialog are auto-default otherwise, and Enter would press this one.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(close, 0, Qt::AlignRight);
    close->setFocus(Qt::OtherFocusReason);
}

} // namespace veldra
