/*
 * Builds the admin settings page: a header with the invite button, count chips, a tab strip and
 * the chosen tab's content. The screen follows the current user and replaces the content when
 * admin rights or the tab change; without the right a lock card stands there instead. In the users
 * tab, the search field, filters and page buttons write to the shared user query, and the table is
 * redrawn when the users provider delivers a value. Row actions are made by the screen and handed
 * down through the tab to each row, which calls them with the account it currently shows.
 */
#include "features/settings/settings_screen.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/format.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/directory/directory_controller.h"
#include "features/settings/user_form.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/columns_layout.h"
#include "widgets/filter_dropdown.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/ruled_row.h"
#include "widgets/snack_bar.h"
#include "widgets/stat_card.h"
#include "widgets/tab_strip.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>

#include <array>
#include <functional>

namespace veldra {

namespace {

// Column shares of the users table: Staff, Department, Role, Status, Last Seen; then the menu.
constexpr std::array<int, 5> kUserColumns{4, 2, 2, 2, 2};
// Shared by the header's empty last column, the rows' menu column and the menu button itself, so
// that the header's titles stay above their cells.
constexpr int kMenuColumnWidth = 40;
// The header and the rows must use the same side padding, or their column shares would divide
// different widths.
constexpr int kRowPaddingH = 16;

using UsersValue = graph::AsyncValue<Paginated<User>>;
using DepartmentsValue = graph::AsyncValue<QList<Department>>;

void setTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// A table cell that takes its share of the row whatever its content asks for.
QWidget *cell(QWidget *parent, QLayout *content)
{
    auto *w = new QWidget(parent);
    // Ignoring the size hint leaves the width to the stretch factors alone. Otherwise a long text
    // would widen its column in one row and the rows would no longer line up.
    w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The 8 on the right keeps a text off the next column. This overwrites margins the caller set
    // on the layout earlier.
    content->setContentsMargins(0, 0, 8, 0);
    w->setLayout(content);
    return w;
}

// Layouts take margins and spacing from the style by default; starting at zero means that callers
// state every gap they want.
QHBoxLayout *hbox()
{
    auto *l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// ---- role badge --------------------------------------------------------------------------

struct RoleLook {
    QRgb tone;
    QRgb background;
    // Points to a string literal, so copies of the struct need no ownership.
    const char *icon;
};

// Staff leaves the switch and takes the final return, which also covers a value outside the three.
// With no default label, compilers can warn here when a role is added to the enum.
RoleLook roleLook(UserRole role)
{
    switch (role) {
    case UserRole::admin:
        return {palette::brand, palette::brandTint, "outlined/shield"};
    case UserRole::manager:
        return {palette::warning, palette::warningTint, "outlined/workspace_premium"};
    case UserRole::staff:
        break;
    }
    return {palette::muted, palette::neutralTint, "round/code"};
}

// Sets every part that depends on the role, because rows are reused for changed accounts and
// nothing of the former role may remain.
void showRole(StatusPill *badge, UserRole role)
{
    const RoleLook look = roleLook(role);
    badge->setLabel(roleLabel(role));
    badge->setTone(palette::color(look.tone));
    badge->setBackground(palette::color(look.background));
    badge->setIcon(QString::fromLatin1(look.icon));
}

void showStatus(StatusPill *pill, const User &user)
{
    const bool active = user.isActive();
    pill->setLabel(active ? QStringLiteral("Active") : QStringLiteral("Inactive"));
    pill->setTone(palette::color(active ? palette::success : palette::subtle));
    pill->setBackground(palette::color(active ? palette::successTint : palette::neutralTint));
}

// An invalid QVariant stands for "no filter". It is also the value of the "All" entries, and the
// dropdown handlers turn it back into an empty optional.
QVariant departmentValue(const std::optional<qint64> &id) { return id ? QVariant(*id) : QVariant(); }
QVariant roleValue(const std::optional<QString> &role) { return role ? QVariant(*role) : QVariant(); }

// ---- users table -------------------------------------------------------------------------

RuledRow *userHeaderRow(QWidget *parent)
{
    auto *strip = new RuledRow(palette::color(palette::neutralTint), false, parent);
    strip->setObjectName(QStringLiteral("userHeaderRow"));
    auto *l = new ColumnsLayout(QMargins(kRowPaddingH, 10, kRowPaddingH, 10));
    const QStringList titles{QStringLiteral("Staff"), QStringLiteral("Department"), QStringLiteral("Role"),
                             QStringLiteral("Status"), QStringLiteral("Last Seen")};
    // Titles and shares are paired by index, so a new title needs a share in kUserColumns and a
    // matching column in UserRow.
    for (int i = 0; i < titles.size(); ++i)
        l->addColumn(styledLabel(titles[i].toUpper(), TextRole::labelSmall, strip), kUserColumns[i]);
    // An empty column as wide as the rows' menu button; without it the five shares would be spread
    // over 40 more pixels than in the rows.
    l->addColumn(new QWidget(strip), 0, ColumnsLayout::Fit::fill, kMenuColumnWidth);
    strip->setLayout(l);
    return strip;
}

// What a row's menu does. Both functions must be set: the row calls them unchecked, and calling an
// empty std::function throws.
struct RowActions {
    std::function<void(const User &)> edit;
    std::function<void(const User &)> toggle;
};

// One account of the page, updated in place when its data changes.
class UserRow : public RuledRow {
public:
    // Creates the parts with placeholder looks and leaves the filling to setUser(), so a new row
    // and an updated one go through the same code. The order of the columns matters, since
    // painting finds its cells by index.
    UserRow(const User &user, RowActions actions, QWidget *parent)
        : RuledRow(std::nullopt, true, parent), m_actions(std::move(actions)), m_user(user)
    {
        setObjectName(QStringLiteral("userRow"));
        a11y::setRole(this, QAccessible::ListItem);
        // Texts are painted by the row itself: a page has many rows, and a widget per text made
        // showing a page slow.
        m_columns = new ColumnsLayout(QMargins(kRowPaddingH, 12, kRowPaddingH, 12));
        auto *l = m_columns;
        const QFontMetrics nameMetrics(nameFont());
        const QFontMetrics smallMetrics(smallFont());
        // Height of the name line, a gap of 2 and the email line: heights of 18 and 14 give 34.
        // The painted columns ask for this height, and paintEvent() centres the two lines with it.
        m_textHeight = nameMetrics.height() + 2 + smallMetrics.height();

        auto *staff = hbox();
        m_avatar = AppAvatar::forUser(user, 34, false, this);
        staff->addWidget(m_avatar, 0, Qt::AlignVCenter);
        // The space right of the avatar stays free of widgets; paintEvent() draws the name and
        // email there.
        staff->addStretch(1);
        l->addColumn(staff, kUserColumns[0]);
        // Reserves a cell without a widget. Department is cell 1 and last seen is cell 4, the
        // numbers paintEvent() uses.
        l->addPainted(kUserColumns[1], m_textHeight);

        m_role = new StatusPill(QString(), palette::color(palette::muted), std::nullopt, QString(), false, false, this);
        m_role->setObjectName(QStringLiteral("roleBadge"));
        l->addColumn(m_role, kUserColumns[2], ColumnsLayout::Fit::start);

        m_status = new StatusPill(QString(), palette::color(palette::success), std::nullopt, QString(), true, false, this);
        m_status->setObjectName(QStringLiteral("statusPill"));
        l->addColumn(m_status, kUserColumns[3], ColumnsLayout::Fit::start);

        l->addPainted(kUserColumns[4], m_textHeight);

        m_menuButton = new QToolButton(this);
        m_menuButton->setObjectName(QStringLiteral("userMenu"));
        m_menuButton->setIcon(Icons::icon(QStringLiteral("round/more_horiz"), palette::color(palette::muted)));
        m_menuButton->setIconSize(QSize(18, 18));
        m_menuButton->setFixedSize(kMenuColumnWidth, kMenuColumnWidth);
        // A click opens the menu at once; the button has no action of its own.
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
        m_menuButton->setCursor(Qt::PointingHandCursor);
        // The button's own actions: the toolkit builds their menu only when it opens.
        m_edit = new QAction(QStringLiteral("Edit"), m_menuButton);
        m_edit->setData(QStringLiteral("edit"));
        m_toggle = new QAction(m_menuButton);
        m_toggle->setData(QStringLiteral("toggle"));
        // Reads m_user when triggered, not when connected, so that after setUser() the action gets
        // the account as last updated.
        connect(m_edit, &QAction::triggered, this, [this] { m_actions.edit(m_user); });
        connect(m_toggle, &QAction::triggered, this, [this] { m_actions.toggle(m_user); });
        m_menuButton->addAction(m_edit);
        m_menuButton->addAction(m_toggle);
        l->addColumn(m_menuButton, 0, ColumnsLayout::Fit::centre, kMenuColumnWidth);

        setLayout(l);
        // Must follow the creation of the avatar, pills, actions and button, all of which it
        // touches.
        setUser(user);
    }

    qint64 userId() const { return m_user.id; }

    // Brings every part of the row up to date with the account. The constructor calls it once, and
    // showPage() calls it again for each row it keeps.
    void setUser(const User &user)
    {
        m_user = user;
        m_avatar->setUser(user);
        // The properties are the store for the painted texts: paintEvent() reads them back, and so
        // does the accessible name below. They must be set before that name is joined.
        setProperty("name", user.name);
        setProperty("email", user.email);
        setProperty("department", user.department ? user.department->name : QStringLiteral("—"));
        // The relative time is worked out here and kept as text, so repainting alone does not
        // change it.
        setProperty("lastSeen", user.isOnline() ? QStringLiteral("Online") : Fmt::relative(user.lastSeenAt));
        showRole(m_role, user.role);
        showStatus(m_status, user);
        // The entry names what the click will do, so it is the opposite of the present status.
        m_toggle->setText(user.isActive() ? QStringLiteral("Deactivate account") : QStringLiteral("Activate account"));
        // The painted texts, as a screen reader reads the row.
        a11y::setName(this, a11y::joined({user.name, user.email, property("department").toString(), m_role->label(),
                                          m_status->label(), property("lastSeen").toString()}));
        a11y::setName(m_menuButton, QStringLiteral("More actions for %1").arg(user.name));
        // The painted texts have no widget of their own to notice a change, so the row has to ask
        // for a repaint.
        update();
    }

    // While the account's status is changing, it cannot be changed again.
    void setToggling(bool toggling) { m_toggle->setEnabled(!toggling); }

protected:
    // The base class paints first, so that the row's own drawing lies under the texts. Name and
    // email share cell 0 with the avatar; the role and status cells hold widgets and are left
    // alone here.
    void paintEvent(QPaintEvent *e) override
    {
        RuledRow::paintEvent(e);
        QPainter p(this);
        const auto line = [&p](const QRect &r, const QString &text, const QFont &font, const QColor &color) {
            p.setFont(font);
            p.setPen(color);
            // Plain text, one line, cut with an ellipsis.
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
        };
        const int nameHeight = QFontMetrics(nameFont()).height();
        const int smallHeight = QFontMetrics(smallFont()).height();
        QRect staff = m_columns->cell(0);
        // Skips the avatar's 34 and a gap of 12: a cell starting at 16 has its text starting at
        // 62. The 34 must match the size given to the avatar in the constructor.
        staff.setLeft(staff.left() + 34 + 12);
        staff.setRight(staff.right() - 8);
        // Centres the pair of lines in the cell: with a cell 40 high and text 34 high, the name
        // starts 3 below the cell's top.
        const int top = staff.top() + (staff.height() - m_textHeight) / 2;
        line(QRect(staff.left(), top, staff.width(), nameHeight), property("name").toString(), nameFont(),
             palette::color(palette::brand));
        // Starts below the name by its height and the same gap of 2 that m_textHeight includes;
        // the two must change together.
        line(QRect(staff.left(), top + nameHeight + 2, staff.width(), smallHeight), property("email").toString(),
             smallFont(), AppType::color(TextRole::bodySmall));
        // Ends 8 short of the cell, like the widgets made by cell(), so that an elided text does
        // not touch the next column.
        line(m_columns->cell(1).adjusted(0, 0, -8, 0), property("department").toString(),
             AppType::font(TextRole::bodySmall), palette::color(palette::brand));
        line(m_columns->cell(4).adjusted(0, 0, -8, 0), property("lastSeen").toString(), smallFont(),
             AppType::color(TextRole::bodySmall));
    }

private:
    // Used both for measuring in the constructor and for painting. With different fonts in the two
    // places the lines would no longer fill m_textHeight.
    static QFont nameFont() { return AppType::font(TextRole::titleSmall); }
    static QFont smallFont() { return AppType::font(11, AppType::font(TextRole::bodySmall).weight()); }

    RowActions m_actions;
    // The account last given to setUser(); the menu actions pass it on.
    User m_user;
    // Owned by the row as its layout, and kept here because painting asks it where the cells are.
    ColumnsLayout *m_columns;
    int m_textHeight = 0;
    AppAvatar *m_avatar;
    StatusPill *m_role;
    StatusPill *m_status;
    QToolButton *m_menuButton;
    QAction *m_edit;
    QAction *m_toggle;
};

QToolButton *pageButton(const QString &objectName, const QString &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    QIcon i = Icons::icon(icon, palette::color(palette::ink));
    b->setIcon(i);
    b->setIconSize(QSize(20, 20));
    b->setCursor(Qt::PointingHandCursor);
    // Lets both Tab and a click give the button focus.
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// The accounts table with its search field, filters and page buttons. The controls do not touch
// the rows: they change the user query, and the bindings at the end of the constructor bring the
// resulting states back into the widgets.
class UsersTab : public AppCard {
public:
    UsersTab(graph::ProviderContainer &graph, RowActions actions, QWidget *parent)
        : AppCard(nullptr, 0, parent), m_graph(graph), m_actions(std::move(actions))
    {
        setObjectName(QStringLiteral("usersTab"));
        // Set once here rather than on every row: the row menus' entries are 48 high.
        setStyleSheet(QStringLiteral("QToolButton#userMenu::menu-indicator { image: none; width: 0; }"
                                     "QMenu::item { padding: 15px 24px 15px 16px; }"));
        auto *l = contentLayout();
        l->setSpacing(0);

        auto *toolbar = hbox();
        toolbar->setContentsMargins(16, 16, 16, 16);
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("userSearch"));
        m_search->setPlaceholderText(QStringLiteral("Search by name, email, or department..."));
        m_search->setAccessibleName(QStringLiteral("Search users"));
        a11y::setDecorative(m_search->addAction(Icons::icon(QStringLiteral("round/search"), palette::color(palette::subtle)),
                                                QLineEdit::LeadingPosition));
        m_search->setFixedHeight(40);
        // Takes away the vertical padding so that the text fits the fixed height of 40. Both
        // states are listed, so that focus does not move the text.
        m_search->setStyleSheet(QStringLiteral("QLineEdit { padding-top: 0; padding-bottom: 0; }"
                                               "QLineEdit:focus { padding-top: 0; padding-bottom: 0; }"));
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            // Sent as typed; every change starts again from the first page.
            m_graph.set(userQueryProvider, m_graph.read(userQueryProvider).copyWith(1, text));
        });
        toolbar->addWidget(m_search, 1);
        toolbar->addSpacing(12);
        m_departments = new FilterDropdown(QStringLiteral("departmentFilter"), [this](const QVariant &v) {
            // The "All" entry arrives as an invalid value and becomes an empty optional. The page
            // goes back to 1, because a later page, say 4, may not exist in the narrowed list.
            const std::optional<qint64> id = v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
            m_graph.set(userQueryProvider, m_graph.read(userQueryProvider).copyWith(1, std::nullopt, id));
        }, this);
        m_departments->setAccessibleName(QStringLiteral("Department"));
        // Stays hidden until the departments have loaded, since there would be nothing to choose;
        // showDepartmentFilter() brings it up.
        m_departments->hide();
        toolbar->addWidget(m_departments);
        toolbar->addSpacing(8);
        m_roles = new FilterDropdown(QStringLiteral("roleFilter"), [this](const QVariant &v) {
            const std::optional<QString> role = v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
            m_graph.set(userQueryProvider, m_graph.read(userQueryProvider).copyWith(1, std::nullopt, std::nullopt, role));
        }, this);
        m_roles->setAccessibleName(QStringLiteral("Role"));
        FilterDropdown::Entries roles{{QVariant(), QStringLiteral("All Roles")}};
        for (UserRole r : kUserRoles)
            roles.append({roleWire(r), roleLabel(r)});
        // Starts on "All Roles"; the query binding below sets the role that the query holds.
        m_roles->setEntries(roles, QVariant());
        toolbar->addWidget(m_roles);
        l->addLayout(toolbar);
        l->addWidget(new Divider(Qt::Horizontal, this));

        // Shows one of three pages at a time: loading, error or the list. The filters are outside
        // it, so they stay usable in each state.
        m_body = new QStackedWidget(this);
        m_loading = new LoadingBlock(260, m_body);
        m_error = new ErrorBlock(QString(), true, m_body);
        connect(m_error, &ErrorBlock::retry, this, [this] { m_graph.invalidate(usersProvider); });
        m_list = new QWidget(m_body);
        a11y::setRole(m_list, QAccessible::List);
        m_list->setAccessibleName(QStringLiteral("Users"));
        auto *list = new QVBoxLayout(m_list);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        list->addWidget(userHeaderRow(m_list));
        list->addWidget(new Divider(Qt::Horizontal, m_list));
        // Holds the account rows and nothing else, so that a row's index in this layout equals its
        // index in the page's data. The header, dividers and empty state belong to the outer
        // layout.
        m_rows = new QVBoxLayout;
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        list->addLayout(m_rows);
        // Part of the list page, not a page of the stack, so the header and the footer stay
        // visible when nothing matches.
        m_empty = new EmptyState(QStringLiteral("outlined/person_search"), QStringLiteral("No users found"), QString(), m_list);
        m_empty->setObjectName(QStringLiteral("usersEmpty"));
        m_empty->hide();
        list->addWidget(m_empty);
        list->addWidget(new Divider(Qt::Horizontal, m_list));

        auto *footer = hbox();
        footer->setContentsMargins(16, 10, 12, 10);
        m_showing = styledLabel(QString(), TextRole::bodySmall, m_list);
        m_showing->setObjectName(QStringLiteral("usersShowing"));
        footer->addWidget(m_showing);
        footer->addStretch(1);
        m_previous = pageButton(QStringLiteral("previousPage"), QStringLiteral("round/chevron_left"), m_list);
        m_previous->setAccessibleName(QStringLiteral("Previous page"));
        m_previous->setToolTip(QStringLiteral("Previous page"));
        connect(m_previous, &QToolButton::clicked, this, [this] { turnPage(-1); });
        footer->addWidget(m_previous);
        m_pageLabel = styledLabel(QString(), TextRole::bodySmall, m_list);
        m_pageLabel->setObjectName(QStringLiteral("usersPage"));
        footer->addSpacing(4);
        footer->addWidget(m_pageLabel);
        footer->addSpacing(4);
        m_next = pageButton(QStringLiteral("nextPage"), QStringLiteral("round/chevron_right"), m_list);
        m_next->setAccessibleName(QStringLiteral("Next page"));
        m_next->setToolTip(QStringLiteral("Next page"));
        connect(m_next, &QToolButton::clicked, this, [this] { turnPage(1); });
        footer->addWidget(m_next);
        list->addLayout(footer);

        m_body->addWidget(m_loading);
        m_body->addWidget(m_error);
        m_body->addWidget(m_list);
        l->addWidget(m_body);

        // The bindings come after all widgets have been made, because their callbacks use them.
        graph::bind(m_graph, departmentsProvider, this, [this](const DepartmentsValue &v) { showDepartmentFilter(v); });
        // Brings the query back into the dropdowns, so that they also show a filter set from
        // elsewhere.
        graph::bind(m_graph, userQueryProvider, this, [this](const UserQuery &q) {
            m_departments->setValue(departmentValue(q.departmentId));
            m_roles->setValue(roleValue(q.role));
        });
        graph::bind(m_graph, usersProvider, this, [this](const UsersValue &v) {
            v.when([this] { m_body->setCurrentWidget(m_loading); },
                   [this](const QString &error) {
                       m_error->setMessage(error);
                       m_body->setCurrentWidget(m_error);
                   },
                   [this](const Paginated<User> &page) { showPage(page); });
        });
        // Covers rows that already exist when a status change starts or ends; showPage() does the
        // same for rows it adds or updates later.
        graph::bind(m_graph, directoryControllerProvider, this, [this](const DirectoryAdminState &s) {
            for (UserRow *row : std::as_const(m_rowById))
                row->setToggling(s.toggling.contains(row->userId()));
        });
    }

private:
    void showDepartmentFilter(const DepartmentsValue &v)
    {
        // The value is dereferenced below, which needs the data state. While loading or after an
        // error the filter is hidden.
        if (v.kind() != DepartmentsValue::Kind::data) {
            m_departments->hide();
            return;
        }
        FilterDropdown::Entries entries{{QVariant(), QStringLiteral("All Departments")}};
        for (const Department &d : *v.value())
            entries.append({d.id, d.name});
        // The selection is read from the query again, because the entries are replaced as a whole.
        m_departments->setEntries(entries, departmentValue(m_graph.read(userQueryProvider).departmentId));
        m_departments->show();
    }

    // Does no range check of its own; it relies on showPage() disabling the button that would
    // leave the range.
    void turnPage(int step)
    {
        const UserQuery q = m_graph.read(userQueryProvider);
        m_graph.set(userQueryProvider, q.copyWith(q.page + step));
    }

    // Rows are kept by account id and updated in place; only new accounts get new rows.
    void showPage(const Paginated<User> &page)
    {
        // Collects the rows of the new page. take() removes each reused row from the old map, so
        // what remains there has left the page: going from accounts 1, 2, 3 to 2, 3, 4 reuses 2
        // and 3, creates 4 and leaves 1 to be removed.
        QHash<qint64, UserRow *> kept;
        const DirectoryAdminState state = m_graph.read(directoryControllerProvider);
        for (int i = 0; i < page.data.size(); ++i) {
            const User &u = page.data[i];
            UserRow *row = m_rowById.take(u.id);
            if (row) {
                row->setUser(u);
                // A kept row is taken out before it is inserted at i. Positions before i are
                // already final, so the layout ends up in the page's order even when accounts have
                // changed places.
                m_rows->removeWidget(row);
            } else {
                row = new UserRow(u, m_actions, m_list);
            }
            // A new row starts with its toggle enabled, so a status change already under way has
            // to be applied here.
            row->setToggling(state.toggling.contains(u.id));
            m_rows->insertWidget(i, row);
            kept.insert(u.id, row);
        }
        // Later, not now: the row's menu may be open, and the row would go from under it.
        for (UserRow *gone : std::as_const(m_rowById)) {
            m_rows->removeWidget(gone);
            // deleteLater() waits for the event loop; until then the row would still be visible,
            // though no layout places it any more.
            gone->hide();
            gone->deleteLater();
        }
        m_rowById = kept;
        m_empty->setVisible(page.data.isEmpty());

        m_showing->setText(QStringLiteral("Showing %1 of %2").arg(page.data.size()).arg(page.total));
        m_pageLabel->setText(QStringLiteral("%1 / %2").arg(page.currentPage).arg(page.lastPage));
        m_pageLabel->setAccessibleName(QStringLiteral("Page %1 of %2").arg(page.currentPage).arg(page.lastPage));
        // The rows' menus in the order the rows show, between the filters and the page buttons.
        QWidget *previous = m_roles;
        // Each setTabOrder() call puts one widget directly after another, so the chain must be
        // built in display order. New and moved rows make this necessary for every page.
        for (int i = 0; i < m_rows->count(); ++i) {
            if (QWidget *row = m_rows->itemAt(i)->widget())
                if (auto *menu = row->findChild<QToolButton *>(QStringLiteral("userMenu"))) {
                    QWidget::setTabOrder(previous, menu);
                    previous = menu;
                }
        }
        // With no rows, previous is still the role filter, and the chain goes from there straight
        // to the page buttons.
        QWidget::setTabOrder(previous, m_previous);
        QWidget::setTabOrder(m_previous, m_next);
        // On page 1 of 3 only "next" is enabled, on page 3 of 3 only "previous", and with a single
        // page neither.
        m_previous->setEnabled(page.currentPage >= 2);
        m_next->setEnabled(page.currentPage < page.lastPage);
        // Switched last, so that the list comes into view already filled.
        m_body->setCurrentWidget(m_list);
    }

    // Held by reference, so the container has to outlive the tab.
    graph::ProviderContainer &m_graph;
    RowActions m_actions;
    QLineEdit *m_search;
    FilterDropdown *m_departments;
    FilterDropdown *m_roles;
    QStackedWidget *m_body;
    LoadingBlock *m_loading;
    ErrorBlock *m_error;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    // The rows of the page on show, by account id. The widgets belong to m_list; the map exists to
    // find them again.
    QHash<qint64, UserRow *> m_rowById;
    EmptyState *m_empty;
    QLabel *m_showing;
    QLabel *m_pageLabel;
    QToolButton *m_previous;
    QToolButton *m_next;
};

// ---- departments -------------------------------------------------------------------------

class DepartmentCard : public AppCard {
public:
    // Builds the card once from the department's data. It has no update path; DepartmentsTab makes
    // new cards when the list changes.
    DepartmentCard(const Department &d, const QColor &color, QWidget *parent) : AppCard(nullptr, 16, parent)
    {
        setObjectName(QStringLiteral("departmentCard"));
        // A fixed width lets the flow layout place equal cards side by side, while long names and
        // descriptions wrap and add height.
        setFixedWidth(280);
        auto *l = contentLayout();
        l->setSpacing(0);
        auto *tile = new QLabel(this);
        tile->setObjectName(QStringLiteral("departmentTile"));
        tile->setFixedSize(36, 36);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(Icons::pixmap(QStringLiteral("outlined/apartment"), 18, color));
        QColor fill = color;
        fill.setAlphaF(0.14);
        // The tile is the icon's colour at 14 percent opacity. HexArgb is needed because the
        // default colour name drops the alpha, which would give a solid tile that hides the icon.
        tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(fill.name(QColor::HexArgb)));
        tile->setProperty("tone", color);
        l->addWidget(tile);
        l->addSpacing(12);
        auto *name = styledLabel(d.name, TextRole::titleMedium, this);
        name->setObjectName(QStringLiteral("departmentName"));
        // Without this, QLabel guesses the format, and a name containing tags would be shown as
        // rich text instead of as typed.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        l->addWidget(name);
        // A missing or empty description adds neither the label nor its gap, so no hole is left
        // above the staff count.
        if (d.description && !d.description->isEmpty()) {
            l->addSpacing(4);
            auto *description = styledLabel(*d.description, TextRole::bodySmall, this);
            description->setTextFormat(Qt::PlainText);
            description->setWordWrap(true);
            l->addWidget(description);
        }
        l->addSpacing(12);
        // A department that comes without a count reads "0 staff".
        auto *staff = textLabel(QStringLiteral("%1 staff").arg(d.usersCount.value_or(0)),
                                [] {
                                    QFont f = AppType::font(TextRole::bodySmall);
                                    f.setWeight(QFont::DemiBold);
                                    return f;
                                }(),
                                palette::color(palette::muted), this);
        staff->setObjectName(QStringLiteral("departmentStaff"));
        l->addWidget(staff);
        // Takes up spare height, so that the texts stay at the top when a card is taller than its
        // content.
        l->addStretch(1);
    }
};

// Shows the departments as a grid of cards. Each change of the provider's value clears the layout
// and builds a single widget for the state: loading block, error or grid.
class DepartmentsTab : public QWidget {
public:
    DepartmentsTab(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("departmentsTab"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        graph::bind(graph, departmentsProvider, this, [this, l](const DepartmentsValue &v) {
            clearLayout(l);
            v.when([this, l] { l->addWidget(new LoadingBlock(200, this)); },
                   [this, l](const QString &error) { l->addWidget(new ErrorBlock(error, false, this)); },
                   [this, l](const QList<Department> &departments) {
                       auto *grid = new QWidget(this);
                       grid->setObjectName(QStringLiteral("departmentGrid"));
                       auto *flow = new FlowLayout(grid, 14, 14);
                       // The colour follows the position in the list and starts over at the end of
                       // the palette: with eight colours, card 8 would get the same one as card 0.
                       for (int i = 0; i < departments.size(); ++i)
                           flow->addWidget(new DepartmentCard(
                               departments[i], palette::color(palette::avatarColors[i % palette::avatarColors.size()]), grid));
                       l->addWidget(grid);
                   });
        });
    }
};

// ---- roles -------------------------------------------------------------------------------

struct Permission {
    const char *text;
    // One flag for each role column, in the order in which the table shows them.
    bool admin, manager, staff;
};

// Text and ticks for display; changing a flag here changes the mark, not what a role may do. The
// size has to follow the list: too many entries do not compile, and too few leave a row with a
// blank text.
constexpr std::array<Permission, 6> kPermissions{{
    {"View all department tasks", true, true, false},
    {"Create & assign tasks", true, true, false},
    {"Approve / return tasks", true, true, false},
    {"Start & complete tasks", true, true, true},
    {"Manage users & departments", true, false, false},
    {"Post messages in channels", true, true, true},
}};

QWidget *centred(QWidget *child, QWidget *parent)
{
    auto *l = hbox();
    l->addStretch(1);
    l->addWidget(child);
    l->addStretch(1);
    auto *w = cell(parent, l);
    // cell() has just set a right margin of 8, which would push the child 4 left of the centre, so
    // it is cleared afterwards.
    l->setContentsMargins(0, 0, 0, 0);
    return w;
}

// A fixed table of what each role may do, built once from kPermissions and bound to no provider.
class RolesTab : public AppCard {
public:
    explicit RolesTab(QWidget *parent) : AppCard(nullptr, 0, parent)
    {
        setObjectName(QStringLiteral("rolesTab"));
        auto *l = contentLayout();
        l->setSpacing(0);

        auto *header = new RuledRow(palette::color(palette::neutralTint), false, this);
        auto *hl = hbox();
        hl->setContentsMargins(kRowPaddingH, 10, kRowPaddingH, 10);
        auto *first = hbox();
        first->addWidget(styledLabel(QStringLiteral("PERMISSION"), TextRole::labelSmall, header));
        first->addStretch(1);
        // The shares are 4 to 1 to 1 to 1: of 700 pixels the text gets 400 and each role 100. The
        // rows below use the same shares and padding, which keeps the marks under their titles.
        hl->addWidget(cell(header, first), 4);
        for (const char *role : {"ADMIN", "MANAGER", "STAFF"})
            hl->addWidget(centred(styledLabel(QString::fromLatin1(role), TextRole::labelSmall, header), header), 1);
        header->setLayout(hl);
        l->addWidget(header);
        l->addWidget(new Divider(Qt::Horizontal, this));

        for (const Permission &p : kPermissions) {
            auto *row = new RuledRow(std::nullopt, true, this);
            row->setObjectName(QStringLiteral("permissionRow"));
            auto *rl = hbox();
            rl->setContentsMargins(kRowPaddingH, 14, kRowPaddingH, 14);
            auto *text = hbox();
            auto *label = styledLabel(QString::fromUtf8(p.text), TextRole::bodyMedium, row);
            label->setObjectName(QStringLiteral("permissionText"));
            text->addWidget(label);
            text->addStretch(1);
            rl->addWidget(cell(row, text), 4);
            // The order must match the titles in the header: admin, manager, staff.
            for (bool yes : {p.admin, p.manager, p.staff}) {
                QLabel *mark = yes ? iconLabel(QStringLiteral("round/check_circle"), 18, palette::color(palette::success), row)
                                   : iconLabel(QStringLiteral("round/remove"), 18, palette::color(palette::subtle), row);
                mark->setObjectName(yes ? QStringLiteral("allowed") : QStringLiteral("denied"));
                rl->addWidget(centred(mark, row), 1);
            }
            row->setLayout(rl);
            l->addWidget(row);
        }
    }
};

// The page's content, centred and at most 1180 wide, inside margins of 28, 22, 28 and 32.
class CentredPage : public QWidget {
public:
    static constexpr int kMaxWidth = 1180;
    CentredPage()
    {
        auto *l = new QVBoxLayout(this);
        l->setSpacing(0);
        l->setContentsMargins(28, 22, 28, 32);
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        // Splits the width beyond 1180 between both sides, but never goes below 28: a width of
        // 1400 gives margins of 110, while 1000 would give -90 and so gets 28.
        const int side = qMax(28, (width() - kMaxWidth) / 2);
        layout()->setContentsMargins(side, 22, side, 32);
        QWidget::resizeEvent(e);
    }
};

AppCard *adminOnlyCard(QWidget *parent)
{
    auto *card = new AppCard(new EmptyState(QStringLiteral("outlined/lock"), QStringLiteral("Admin Only"),
                                            QStringLiteral("Only an Admin can access these settings.")),
                             16, parent);
    card->setObjectName(QStringLiteral("adminOnly"));
    return card;
}

} // namespace

// Builds the fixed parts first and binds to the providers last, because the callbacks fill the
// chips and the content slot. The tab's content itself is made by showContent(), not here.
SettingsScreen::SettingsScreen(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setObjectName(QStringLiteral("settingsScreen"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto *scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Makes the page follow the width of the view, which is what leads CentredPage to work out its
    // margins again.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(scroll);

    auto *page = new CentredPage;
    auto *column = new QWidget(page);
    page->layout()->addWidget(column);
    // The cast holds because CentredPage installs a QVBoxLayout. The stretch keeps the column at
    // the top when the content is shorter than the view.
    static_cast<QVBoxLayout *>(page->layout())->addStretch(1);
    scroll->setWidget(page);

    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    m_invite = new QPushButton(QStringLiteral("Invite User"), this);
    m_invite->setObjectName(QStringLiteral("inviteUser"));
    AppTheme::setVariant(m_invite, QStringLiteral("filled"));
    m_invite->setIcon(Icons::icon(QStringLiteral("outlined/person_add"), palette::color(palette::white)));
    m_invite->setIconSize(QSize(18, 18));
    m_invite->setCursor(Qt::PointingHandCursor);
    // Hidden until the user's rights are known; refreshInvite() decides from then on.
    m_invite->hide();
    connect(m_invite, &QPushButton::clicked, this, [this] { showUserForm(m_graph, this); });
    l->addWidget(new PageHeader(QStringLiteral("Operations • Organization Management"), QStringLiteral("Admin Settings"),
                                QStringLiteral("Manage users, departments, and roles across the Orvanta workspace."),
                                {m_invite}, column));
    l->addSpacing(24);

    auto *chips = new QWidget(column);
    chips->setObjectName(QStringLiteral("settingsChips"));
    auto *flow = new FlowLayout(chips, 12, 12);
    m_staffChip = new StatChip(QStringLiteral("outlined/groups"), QString(), QStringLiteral("Staff"), chips);
    m_staffChip->setObjectName(QStringLiteral("staffChip"));
    m_departmentsChip = new StatChip(QStringLiteral("outlined/apartment"), QString(), QStringLiteral("Departments"), chips);
    m_departmentsChip->setObjectName(QStringLiteral("departmentsChip"));
    flow->addWidget(m_staffChip);
    flow->addWidget(m_departmentsChip);
    m_staffChip->hide();
    m_departmentsChip->hide();
    l->addWidget(chips);
    l->addSpacing(24);

    // The index becomes a Tab by a plain cast, so the titles must stand in the order of the Tab
    // values.
    m_tabs = new TabStrip({QStringLiteral("Users"), QStringLiteral("Departments"), QStringLiteral("Roles & Permissions")},
                          m_tab, [this](int index) { setTab(Tab(index)); }, column);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    for (QPushButton *b : m_tabs->buttons())
        b->setObjectName(QStringLiteral("settingsTab"));
    l->addWidget(m_tabs);
    l->addSpacing(16);

    // A lasting place in the column, so that replacing a tab's content does not disturb the parts
    // around it.
    m_contentSlot = new QWidget(column);
    auto *slot = new QVBoxLayout(m_contentSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_contentSlot);

    graph::bind(m_graph, usersProvider, this, [this](const UsersValue &v) {
        // The former total stays during a refresh, so the chip does not vanish each time the list
        // is loaded again.
        const bool shown = v.kind() == UsersValue::Kind::data || v.isRefreshing();
        if (shown)
            m_staffChip->setValue(QString::number(v.value()->total));
        m_staffChip->setVisible(shown);
    });
    graph::bind(m_graph, departmentsProvider, this, [this](const DepartmentsValue &v) {
        const bool shown = v.kind() == DepartmentsValue::Kind::data;
        if (shown)
            m_departmentsChip->setValue(QString::number(v.value()->size()));
        m_departmentsChip->setVisible(shown);
    });
    graph::bind(m_graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &user) {
        const bool admin = user && permissions::mayAdministerUsers(*user);
        // Other changes to the user, such as a new name, do not rebuild the tab and so do not lose
        // a typed search. The test of m_content lets the first call build something even if the
        // flag already matches.
        if (admin == m_isAdmin && m_content)
            return;
        m_isAdmin = admin;
        showContent();
    });
}

void SettingsScreen::setTab(Tab tab)
{
    if (tab == m_tab)
        return;
    // Set before showContent(), which reads it to choose the content.
    m_tab = tab;
    m_tabs->setSelected(int(tab));
    showContent();
}

// Needs both the right and the users tab. showContent() calls it, and that runs after a change of
// either.
void SettingsScreen::refreshInvite() { m_invite->setVisible(m_isAdmin && m_tab == usersTab); }

// A tab's content is built anew each time it is shown: the search field starts empty again.
void SettingsScreen::showContent()
{
    refreshInvite();
    // The old content goes before the new is made, and every branch below assigns m_content again,
    // so the slot holds one widget at a time.
    delete m_content;
    if (!m_isAdmin) {
        m_content = adminOnlyCard(m_contentSlot);
    } else if (m_tab == usersTab) {
        // The actions may run on after the screen is gone, since a request can outlast it. The
        // QPointer then reads as null and the uses below are skipped.
        QPointer<SettingsScreen> self = this;
        graph::ProviderContainer *graph = &m_graph;
        RowActions actions{
            [self, graph](const User &user) {
                if (self)
                    showUserForm(*graph, self, &user);
            },
            [self, graph](const User &user) {
                auto owner = graph->controller(directoryControllerProvider).shared_from_this();
                // The lambda captures nothing and takes all it needs as parameters: a coroutine
                // keeps copies of its parameters, while captures would die with the temporary
                // lambda at the first suspension. Holding owner keeps the controller alive until
                // the request ends.
                spawn([](std::shared_ptr<DirectoryController> owner, User user, QPointer<SettingsScreen> self) -> QCoro::Task<> {
                    try {
                        co_await owner->toggleActive(std::move(user));
                    } catch (const ApiException &e) {
                        // Checked after the wait, because the screen may have been closed in the
                        // meantime; the message is then dropped.
                        if (self)
                            SnackBar::show(self, e.message());
                    }
                }(owner, user, self));
            }};
        m_content = new UsersTab(m_graph, std::move(actions), m_contentSlot);
    } else if (m_tab == departmentsTab) {
        m_content = new DepartmentsTab(m_graph, m_contentSlot);
    } else {
        m_content = new RolesTab(m_contentSlot);
    }
    m_contentSlot->layout()->addWidget(m_content);
}

} // namespace veldra
