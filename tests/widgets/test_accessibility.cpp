/*
 * Runs the real app window in process and checks what a screen reader and a keyboard user get from
 * it. A data-driven test brings the window to a named screen through `open()`, walks the
 * accessible tree of each shown window, then focuses the keyboard stops one by one and compares
 * pictures taken before and after. Three further tests look closely at the focus ring, spoken
 * notices and the selected state, and also reach their screens through `open()` where they need
 * one. One app instance and the `signedIn` flag live across all the tests, so `open()` first
 * closes what an earlier test left up and signs in or out as the target needs.
 */
#include "app/app_shell.h"
#include "core/graph/async.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "features/chat/media_panel.h"
#include "features/chat/thread_pane.h"
#include "features/media/picture_viewer.h"
#include "features/search/search_field.h"
#include "features/search/workspace_search.h"
#include "features/notifications/notifications_panel.h"
#include "features/settings/settings_screen.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"
#include "widgets/primitives.h"

#include "support/app_fixture.h"
#include "support/await.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace veldra;

namespace {

// Roles that say nothing about what a control does: a screen reader calls them "filler" or "panel".
bool genericRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::NoRole:
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Grouping:
    case QAccessible::Window:
        return true;
    default:
        return false;
    }
}

// What a keyboard or a screen reader user can act on.
bool interactive(QAccessibleInterface *node)
{
    // Being focusable is enough, whatever the role, so a focusable custom widget with a bare
    // `Client` role still counts and is then caught by `genericRole()`. The role list below adds
    // controls that can be acted on without taking the focus.
    const QAccessible::State s = node->state();
    if (s.focusable)
        return true;
    switch (node->role()) {
    case QAccessible::Button:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface *node)
{
    // An accessible node need not be backed by a QObject, in which case `object()` is null and "?"
    // stands in for the class and object name. The role is printed in hex to match the values in
    // Qt's enum: a button reads as 2b.
    QObject *o = node->object();
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(o ? QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('#') + o->objectName() : QStringLiteral("?"),
             node->text(QAccessible::Name))
        .arg(int(node->role()), 0, 16);
}

// Every visible interactive node under root without a name or with a generic role.
void walk(QAccessibleInterface *node, QStringList &faults, int depth = 0)
{
    // A null child ends the branch quietly. The depth limit keeps a tree that loops back on itself
    // from recursing without end.
    if (!node || depth > 60)
        return;
    // Returning here drops the whole subtree, so controls on a hidden page are not held to the
    // rules.
    if (node->state().invisible)
        return;
    // The root at depth 0 is the window itself, not a control in it, so it is walked through but
    // not judged. The two checks are independent: a nameless focusable pane adds two entries to
    // `faults`.
    if (depth > 0 && interactive(node)) {
        if (node->text(QAccessible::Name).trimmed().isEmpty())
            faults << QStringLiteral("no name: ") + describe(node);
        if (genericRole(node->role()))
            faults << QStringLiteral("generic role: ") + describe(node);
    }
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), faults, depth + 1);
}

// Widgets given a role whose interface reports another one: the role was given too late.
QStringList rolesNotTaken(QWidget *window)
{
    QStringList out;
    QList<QWidget *> all = window->findChildren<QWidget *>();
    // `findChildren()` leaves out the widget it is called on, so the window is added by hand to
    // have its own role checked too.
    all.prepend(window);
    for (QWidget *w : all) {
        const auto role = a11y::givenRole(w);
        if (!role || !w->isVisible())
            continue;
        QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
        // Three ways to fail share one message: no interface at all, an interface that does not
        // take given roles, or one that answers with a different role. Widgets that were never
        // given a role were skipped above.
        if (!i || !a11y::takesRole(w) || i->role() != *role)
            out << QStringLiteral("role not taken: %1#%2 has %3, was given %4")
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                       .arg(i ? int(i->role()) : -1, 0, 16)
                       .arg(int(*role), 0, 16);
    }
    return out;
}

QList<QWidget *> shownWindows()
{
    // The list is a copy, so callers may close windows while going through it. Menus are left out,
    // which keeps them from being walked as screens.
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->inherits("QMenu"))
            out << w;
    return out;
}

// Grabs the band around a widget (3 px out, 3 px in) from its window, as painted.
QImage band(QWidget *w)
{
    // The picture is taken from the window, not from the widget, because the ring is painted
    // partly outside the widget's own rectangle and `w->grab()` would cut that off. A 100x36
    // button gives a 106x42 image, with the button's top left corner at (3, 3).
    QWidget *window = w->window();
    const QRect box(w->mapTo(window, QPoint(0, 0)), w->size());
    return window->grab(box.adjusted(-3, -3, 3, 3)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels that differ on the ring's band, outside the widget's inside well away from its edge
// (a caret or a text change inside is not a ring).
int changedOnBorder(const QImage &a, const QImage &b)
{
    // Pictures of different sizes cannot be compared pixel by pixel. The widget changed size on
    // focus, which is taken as a visible change, so the full area is returned and passes the
    // threshold.
    if (a.size() != b.size())
        return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Six pixels from the image's edge cover the 3 px outside the widget and the first 3
            // px inside it. In a 106x42 image the pixels with x from 6 to 99 and y from 6 to 35
            // are ignored.
            const bool nearEdge = x < 6 || y < 6 || x >= a.width() - 6 || y >= a.height() - 6;
            if (nearEdge && a.pixel(x, y) != b.pixel(x, y))
                ++changed;
        }
    }
    return changed;
}

// Whether the ring is 2 px wide or more on every side where it shows (a list's edge may hide a
// side): pixels changed across the edge at the middle of each side; a 1 px border changes one.
bool ringIsWide(const QImage &a, const QImage &b)
{
    // Agrees with `changedOnBorder()`: a change of size already shows the focus, so there is no
    // width to measure.
    if (a.size() != b.size())
        return true;
    const int w = a.width(), h = a.height();
    // Counts the changed pixels on a six pixel line that starts at the image's edge and runs
    // inwards, crossing the widget's edge halfway. `dx` and `dy` give the direction, one of them
    // being 0.
    auto across = [&](int x0, int y0, int dx, int dy) {
        int changed = 0;
        for (int i = 0; i < 6; ++i) {
            const int x = x0 + i * dx, y = y0 + i * dy;
            if (x >= 0 && y >= 0 && x < w && y < h && a.pixel(x, y) != b.pixel(x, y))
                ++changed;
        }
        return changed;
    };
    const int counts[] = {across(w / 2, 0, 0, 1), across(w / 2, h - 1, 0, -1), across(0, h / 2, 1, 0), across(w - 1, h / 2, -1, 0)};
    // A count of 0 is a side where the ring is hidden and is accepted, while a count of 1 on any
    // side fails. Counts of {2, 2, 0, 2} pass, {2, 1, 2, 2} fail, and {0, 0, 0, 0} fail because no
    // side shows a ring.
    return std::none_of(std::begin(counts), std::end(counts), [](int n) { return n == 1; })
           && std::any_of(std::begin(counts), std::end(counts), [](int n) { return n >= 2; });
}

} // namespace

// Every screen's accessible tree, walked in process, and every keyboard stop's focus ring.
class AccessibilityTest : public test::AppFixture {
    Q_OBJECT

    bool signedIn = false;

    AppShell *shell() { return app->findChild<AppShell *>(); }
    // Takes the first visible dialog among the top-level windows, or null. `open()` relies on the
    // null to wait for a dialog to appear, which works only because `closeExtras()` has rejected
    // the older ones first.
    static QDialog *dialog()
    {
        for (QWidget *w : shownWindows())
            if (auto *d = qobject_cast<QDialog *>(w))
                return d;
        return nullptr;
    }

    void closeExtras()
    {
        for (QWidget *w : shownWindows())
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        if (auto *panel = app->findChild<NotificationsPanel *>())
            panel->dismiss();
        if (auto *viewer = media::PictureViewer::current(app.get()))
            viewer->close();
        // The field's text and the search results are held in different places, the widget and the
        // graph's provider, so both are cleared. Otherwise the results of an earlier search could
        // still be there when the next screen opens.
        if (auto *search = app->findChild<WorkspaceSearchField *>()) {
            search->clear();
            harness->graph->controller(workspaceSearchProvider).clear();
        }
        // Lets the event loop run, so that what the closing calls posted is handled before the
        // next screen is opened.
        QTest::qWait(10);
    }

    ThreadPane *thread() { return app->findChild<ThreadPane *>(); }

    // The conversation that holds every kind of message: pictures, a voice note, a file.
    bool openShowcaseThread()
    {
        // Starts from the conversation list, whatever was open before. The row is then picked by
        // its accessible name, so the test data must hold a visible conversation with that name;
        // without one the result is false.
        router().go(QStringLiteral("/chats"));
        if (!test::waitFor([&] { return shows("conversationRow") && noLoading(app.get()); }))
            return false;
        for (QWidget *row : app->findChildren<QWidget *>(QStringLiteral("conversationRow"))) {
            if (row->isVisible() && row->accessibleName().contains(QLatin1String("Priya"))) {
                QTest::mouseClick(row, Qt::LeftButton);
                // `thread()` is tested first because the pane may not exist yet. Waiting for a
                // visible picture message as well keeps the test from going on with a pane whose
                // messages are still to come.
                return test::waitFor([&] { return thread() && shows("messageImage") && noLoading(app.get()); });
            }
        }
        return false;
    }

    void ensureSignedIn()
    {
        // Signing in happens once and is then shared by the tests that follow. The flag is cleared
        // only where `open()` logs out, so a sign-out done any other way must clear it too.
        if (signedIn)
            return;
        signIn(QStringLiteral("admin@orvanta.example"));
        signedIn = true;
    }

    static bool noLoading(QWidget *root)
    {
        // Also true when no loading block was made yet, so on its own it does not prove that
        // content has arrived. That is why the board and the chats are awaited together with a
        // card or a row that must be visible.
        for (auto *b : root->findChildren<LoadingBlock *>())
            if (b->isVisible())
                return false;
        return true;
    }

    bool shows(const char *objectName)
    {
        // Several widgets may carry the same object name, for example on a page that is hidden, so
        // one visible match is enough and hidden ones are passed over.
        for (auto *w : app->findChildren<QWidget *>(QString::fromLatin1(objectName)))
            if (w->isVisible())
                return true;
        return false;
    }

    qint64 someTaskId()
    {
        // Returns from the first card found, visible or not. With no card the result is 0, which
        // the "task detail" branch reads as "not there yet" and keeps waiting on.
        for (auto *w : app->findChildren<QWidget *>(QStringLiteral("taskCard")))
            return w->property("taskId").toLongLong();
        return 0;
    }

    // Brings the window to the named screen; false when it does not get there.
    bool open(const QString &screen)
    {
        closeExtras();
        // Qt gives the keyboard focus only to widgets of the active window, so the main window is
        // activated again after a dialog or a panel had it.
        QApplication::setActiveWindow(app.get());
        if (screen == QLatin1String("sign-in") || screen == QLatin1String("reset password")) {
            if (signedIn) {
                // The logout is started and not awaited here. Its outcome is seen through the
                // login screen becoming visible, which the wait below checks.
                spawn(harness->graph->controller(authControllerProvider).logout());
                signedIn = false;
            }
            if (!test::waitFor([&] { return app->findChild<LoginScreen *>() && app->findChild<LoginScreen *>()->isVisible(); }))
                return false;
            if (screen == QLatin1String("sign-in"))
                return true;
            app->findChild<LoginScreen *>()->forgotButton()->click();
            return test::waitFor([&] { return dialog() != nullptr; });
        }
        ensureSignedIn();
        if (screen == QLatin1String("board")) {
            router().go(QStringLiteral("/tasks"));
            return test::waitFor([&] { return shows("taskCard") && noLoading(app.get()); });
        }
        if (screen == QLatin1String("task form")) {
            router().go(QStringLiteral("/tasks"));
            if (!test::waitFor([&] { return shows("newTaskButton"); }))
                return false;
            app->findChild<QPushButton *>(QStringLiteral("newTaskButton"))->click();
            return test::waitFor([&] { return dialog() && noLoading(dialog()); });
        }
        if (screen == QLatin1String("task detail")) {
            router().go(QStringLiteral("/tasks"));
            if (!test::waitFor([&] { return someTaskId() != 0; }))
                return false;
            router().push(QStringLiteral("/tasks/%1").arg(someTaskId()));
            // The slash at the end matters: "/tasks" is the board and does not match, while
            // "/tasks/17" does, so the wait cannot end on the page it started from.
            return test::waitFor([&] { return router().location().startsWith(QLatin1String("/tasks/")) && noLoading(app.get()); })
                   && test::waitFor([&] { return noLoading(app.get()); });
        }
        if (screen == QLatin1String("chats")) {
            router().go(QStringLiteral("/chats"));
            return test::waitFor([&] { return shows("conversationRow") && noLoading(app.get()); });
        }
        if (screen == QLatin1String("dashboard")) {
            router().go(QStringLiteral("/dashboard"));
            // The chart need not be there: a dashboard that has finished loading at its own
            // address is accepted without it.
            return test::waitFor([&] { return shows("completionByAssignee") || (noLoading(app.get()) && router().location() == QLatin1String("/dashboard")); })
                   && test::waitFor([&] { return noLoading(app.get()); });
        }
        if (screen.startsWith(QLatin1String("settings"))) {
            router().go(QStringLiteral("/settings"));
            if (!test::waitFor([&] { return app->findChild<SettingsScreen *>() != nullptr; }))
                return false;
            auto *settings = app->findChild<SettingsScreen *>();
            // The tab is chosen by the last word of the screen's name, and any name that ends in
            // neither "users" nor "departments" opens the roles tab. A new settings screen needs
            // its own case here, or it would test the roles again.
            settings->setTab(screen.endsWith(QLatin1String("users")) ? SettingsScreen::usersTab
                             : screen.endsWith(QLatin1String("departments")) ? SettingsScreen::departmentsTab
                                                                             : SettingsScreen::rolesTab);
            return test::waitFor([&] { return noLoading(app.get()); });
        }
        if (screen == QLatin1String("user form")) {
            router().go(QStringLiteral("/settings"));
            if (!test::waitFor([&] { return app->findChild<SettingsScreen *>() != nullptr; }))
                return false;
            app->findChild<SettingsScreen *>()->setTab(SettingsScreen::usersTab);
            // The tab is switched first, and the click waits until its invite button can be seen,
            // as a user would.
            if (!test::waitFor([&] { return app->findChild<SettingsScreen *>()->inviteButton()->isVisible(); }))
                return false;
            app->findChild<SettingsScreen *>()->inviteButton()->click();
            return test::waitFor([&] { return dialog() && noLoading(dialog()); });
        }
        if (screen == QLatin1String("notifications panel")) {
            router().go(QStringLiteral("/tasks"));
            // The condition does the opening itself: it is called again until the shell exists and
            // `openNotifications()` returns true. The "keyboard shortcuts" branch works the same
            // way.
            if (!test::waitFor([&] { return shell() && shell()->openNotifications(); }))
                return false;
            return test::waitFor([&] { return noLoading(app.get()) && shows("notificationRow"); });
        }
        if (screen == QLatin1String("thread"))
            return openShowcaseThread();
        if (screen == QLatin1String("find bar")) {
            if (!openShowcaseThread())
                return false;
            thread()->openFind();
            QTest::keyClicks(thread()->findBar()->field(), QStringLiteral("the"));
            // Read straight after typing, with no wait, so the count has to be filled in while the
            // key events are handled.
            return !thread()->findBar()->countLabel()->text().isEmpty();
        }
        if (screen == QLatin1String("media panel")) {
            if (!openShowcaseThread())
                return false;
            // Toggled only when the panel is not showing, since a second toggle on an open panel
            // would take it away. The panel may also not have been made yet, hence the null check.
            if (!thread()->mediaPanel() || !thread()->mediaPanel()->isVisible())
                thread()->toggleMedia();
            return test::waitFor([&] { return shows("mediaPicture") && shows("mediaFile"); });
        }
        if (screen == QLatin1String("picture viewer")) {
            if (!openShowcaseThread())
                return false;
            for (QWidget *image : app->findChildren<QWidget *>(QStringLiteral("messageImage"))) {
                // A picture scrolled out of the list is still `isVisible()`, but its visible
                // region is empty and a user could not click it. The first one really on show is
                // clicked and the rest are left alone.
                if (image->isVisible() && !image->visibleRegion().isEmpty()) {
                    QTest::mouseClick(image, Qt::LeftButton);
                    break;
                }
            }
            return test::waitFor([&] {
                auto *viewer = media::PictureViewer::current(app.get());
                // Any state other than loading ends the wait, so the viewer's controls are not
                // checked while it is still changing.
                return viewer && viewer->state() != media::PictureViewer::State::loading;
            });
        }
        if (screen == QLatin1String("search popup")) {
            router().go(QStringLiteral("/tasks"));
            auto *field = app->findChild<WorkspaceSearchField *>();
            if (!field)
                return false;
            field->setFocus(Qt::ShortcutFocusReason);
            QTest::keyClicks(field, QStringLiteral("re"));
            return test::waitFor([&] {
                // Rows alone are not enough: while a search is still running they may be replaced,
                // and the widgets about to be checked would go with them.
                return field->popup() && field->popup()->isVisible() && !field->popup()->rows().isEmpty()
                       && !harness->graph->read(workspaceSearchProvider).searching();
            });
        }
        if (screen == QLatin1String("keyboard shortcuts")) {
            router().go(QStringLiteral("/tasks"));
            return test::waitFor([&] { return shell() && shell()->showShortcuts(); });
        }
        // A name that no branch knows ends up here and fails the test, rather than passing on
        // whatever screen is open.
        return false;
    }

private slots:
    void initTestCase()
    {
        // The theme is applied before the window is made, so widgets are built and painted with it
        // from the start. The ring's colour and width are measured on those pixels.
        AppTheme::apply(*qApp);
        startApp(QSize(1440, 900));
        QApplication::setActiveWindow(app.get());
    }
    void cleanupTestCase() { stopApp(); }

    void screens_namedWithVisibleFocus_data()
    {
        // Each name must match a branch in `open()`. The two signed-out screens come first, while
        // the app has not signed in yet, which saves a logout; any order works, since `open()`
        // signs in or out as needed.
        QTest::addColumn<QString>("screen");
        for (const char *s : {"sign-in", "reset password", "board", "task form", "task detail", "chats", "dashboard",
                              "settings users", "settings departments", "settings roles", "user form",
                              "notifications panel", "keyboard shortcuts", "thread", "find bar", "media panel",
                              "picture viewer", "search popup"})
            QTest::newRow(s) << QString::fromLatin1(s);
    }

    // Every control a user can reach has a name and a role that says what it is, and every
    // keyboard stop shows that it has the focus: its border looks different focused.
    void screens_namedWithVisibleFocus()
    {
        QFETCH(QString, screen);
        QVERIFY2(open(screen), qPrintable(screen));
        QStringList faults;
        // A dialog does not hide the main window from this loop: both are top-level and visible,
        // so both are walked.
        for (QWidget *w : shownWindows()) {
            walk(QAccessible::queryAccessibleInterface(w), faults);
            faults << rolesNotTaken(w);
        }
        // Checked before the focus part, so `faults` is empty from here on and can be used again
        // for missing rings.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

        QWidget *top = dialog() ? static_cast<QWidget *>(dialog()) : app.get();
        // The viewer covers the window: its own controls are the keyboard's stops.
        QWidget *scope = media::PictureViewer::current(app.get()) ? media::PictureViewer::current(app.get()) : top;
        // `hasFocus()` is true only in the active window. Without this the stops of a dialog would
        // be skipped below and `checked` would stay 0.
        QApplication::setActiveWindow(top);
        int checked = 0;
        // Guarded: a page left a moment ago is deleted during the waits below.
        const QList<QWidget *> all = scope->findChildren<QWidget *>();
        for (const QPointer<QWidget> w : QList<QPointer<QWidget>>(all.cbegin(), all.cend())) {
            // Leaves out what Tab cannot reach or what is clipped away completely. The ring is
            // itself a widget in the window and is no stop of its own.
            if (!w || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->visibleRegion().isEmpty()
                || w->inherits("veldra::FocusRing"))
                continue;
            // The focus is taken away first, so that the first picture shows no ring. If the
            // widget already had the focus, both pictures would be the same and a good ring would
            // be reported as missing.
            if (QWidget *f = QApplication::focusWidget())
                f->clearFocus();
            // Brought into its list's view, as moving there by Tab does.
            for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
                if (auto *list = qobject_cast<QScrollArea *>(p)) {
                    // Scrolling has to come before the first picture: a list that moved between
                    // the two would change the pixels and pass for a ring. Only the nearest scroll
                    // area is moved.
                    list->ensureWidgetVisible(w, 8, 8);
                    break;
                }
            }
            QTest::qWait(1);
            if (!w)
                continue;
            const QImage before = band(w);
            w->setFocus(Qt::TabFocusReason);
            QTest::qWait(1);
            // A widget that hands the focus on to another, or loses it during the wait, is not a
            // stop itself and is neither counted nor reported.
            if (!w || !w->hasFocus())
                continue;
            const QImage after = band(w);
            ++checked;
            // At least a quarter of the ring's length must change, 2 px wide where it shows.
            const int needed = (w->width() + w->height()) / 2;
            if (changedOnBorder(before, after) < needed || !ringIsWide(before, after))
                faults << QStringLiteral("%1#%2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->accessibleName());
        }
        // With no stop checked the fault list would be empty and the test would pass without
        // having looked at anything.
        QVERIFY2(checked > 0, "no keyboard stop on the screen");
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("no visible focus: ") + faults.join(QStringLiteral("; "))));
    }

    // The ring is the shared one, in the brand colour and 2 px wide, and a click draws none.
    void focusRing_keyboardOnly()
    {
        QVERIFY(open(QStringLiteral("board")));
        auto *button = app->findChild<QPushButton *>(QStringLiteral("newTaskButton"));
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(FocusRing::target(), button);
        const QImage img = band(button);
        // The band's outer 2 px carry the brand colour along the top edge's middle.
        QCOMPARE(QColor(img.pixel(img.width() / 2, 2)), QColor(0x1E, 0x40, 0xAF));
        QCOMPARE(QColor(img.pixel(img.width() / 2, 1)), QColor(0x1E, 0x40, 0xAF));
        // Setting the focus on a widget that already has it does nothing, so without this the
        // mouse reason would never be delivered.
        button->clearFocus();
        button->setFocus(Qt::MouseFocusReason);
        QCOMPARE(FocusRing::target(), nullptr);
    }

    // What reaches a screen reader on Linux is a notification that shows (Qt drops alerts there):
    // each saying shows one again, and a notification alone leaves its host's name as it was.
    void announcements_showANotification()
    {
        QWidget host;
        auto *banner = new QLabel(QStringLiteral("Sign-in error"), &host);
        host.setAccessibleName(QStringLiteral("Messages"));
        host.show();
        // Looks at direct children only. The banner is a child of the host, so a deeper search
        // from the host would find the banner's notice and mistake it for the host's own.
        auto notice = [](QWidget *w) {
            for (auto *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                QAccessibleInterface *i = QAccessible::queryAccessibleInterface(child);
                if (i && i->role() == QAccessible::Notification)
                    return child;
            }
            // The cast gives both returns the same type, which a lambda with a deduced return type
            // requires; a bare `nullptr` would not compile.
            return static_cast<QWidget *>(nullptr);
        };
        struct ShowCounter : QObject {
            int shown = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // Adds 1 for a show event and 0 for any other. Returning false lets the event go
                // on to the widget, so counting does not alter what is tested.
                shown += e->type() == QEvent::Show;
                return false;
            }
        } counter;

        // Unlike `notify()` further down, `announce()` also makes the text the accessible name of
        // the widget it is called on, here the banner.
        a11y::announce(banner, QStringLiteral("These credentials do not match our records."));
        QCOMPARE(banner->accessibleName(), QStringLiteral("These credentials do not match our records."));
        QWidget *first = notice(banner);
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->accessibleName(), QStringLiteral("These credentials do not match our records."));
        QVERIFY(!first->accessibleName().isEmpty() && first->rect().isEmpty()); // heard, not seen
        // Installed after the first announcement, so that one's show is not counted and the
        // expected count of 1 belongs to the second alone.
        first->installEventFilter(&counter);
        a11y::announce(banner, QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QCOMPARE(notice(banner), first); // the same one, shown anew with the new text
        QCOMPARE(counter.shown, 1);
        QCOMPARE(first->accessibleName(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));

        a11y::notify(&host, QStringLiteral("2 new messages"));
        QCOMPARE(host.accessibleName(), QStringLiteral("Messages"));
        QVERIFY(notice(&host) && notice(&host)->isVisible());
        QCOMPARE(notice(&host)->accessibleName(), QStringLiteral("2 new messages"));

        // Once read, the notices go: no zero-size child keeps an old text under its host.
        QTRY_VERIFY_WITH_TIMEOUT(!notice(banner) && !notice(&host), 15000);
        // This search goes through all levels, so it covers the notices of both the host and the
        // banner inside it.
        QVERIFY(host.findChildren<QWidget *>(QStringLiteral("veldraA11yNotice")).isEmpty());
        // Notifying again after the clean-up shows that a host whose notice has gone can still get
        // a new one.
        a11y::notify(&host, QStringLiteral("3 new messages"));
        QCOMPARE(notice(&host)->accessibleName(), QStringLiteral("3 new messages"));
    }

    // The find bar's "n of m" is heard as it changes, the focus staying in its field.
    void findBarCount_isSaid()
    {
        QVERIFY(open(QStringLiteral("find bar")));
        chat::ThreadFindBar *bar = thread()->findBar();
        // Gives the text of the visible notice directly under the bar, or an empty string when
        // there is none. An empty result cannot match by accident, because the label is checked to
        // hold text first.
        auto said = [bar] {
            for (QWidget *child : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                QAccessibleInterface *i = QAccessible::queryAccessibleInterface(child);
                if (i && i->role() == QAccessible::Notification && child->isVisible())
                    return child->accessibleName();
            }
            return QString();
        };
        QVERIFY(!bar->countLabel()->text().isEmpty());
        QCOMPARE(said(), bar->countLabel()->text());
        // Return moves on to the next match, so the count must now start with "2 of ". The open
        // thread therefore needs at least two matches for the typed word.
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(said(), bar->countLabel()->text());
        QVERIFY(bar->countLabel()->text().startsWith(QLatin1String("2 of ")));
        QVERIFY(bar->field()->hasFocus());
        // `closeExtras()` does not close the find bar, so the test does it itself and leaves the
        // thread as it found it.
        thread()->closeFind();
    }

    // A tab, a section and a conversation say which one is chosen, with a role that says what
    // they are: the role has to be given before Qt makes the widget's interface.
    void selectedStates_reported()
    {
        // Both helpers ask the interface again on each call, so a check after a click reads the
        // state of that moment and not a stored one.
        auto state = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->state(); };
        auto role = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->role(); };

        QVERIFY(open(QStringLiteral("settings users")));
        auto *settings = app->findChild<SettingsScreen *>();
        const QList<QPushButton *> tabs = settings->findChildren<QPushButton *>(QStringLiteral("settingsTab"));
        QCOMPARE(tabs.size(), 3);
        for (QPushButton *tab : tabs)
            QCOMPARE(role(tab), QAccessible::PageTab);
        // `open()` chose the users tab, so the first button found must be the selected one. The
        // click on the second then has to move the selection, not just add to it.
        QVERIFY(state(tabs[0]).selectable && state(tabs[0]).selected);
        QVERIFY(!state(tabs[1]).selected);
        QTest::mouseClick(tabs[1], Qt::LeftButton);
        QVERIFY(state(tabs[1]).selected && !state(tabs[0]).selected);

        // The sidebar's active section.
        QWidget *active = nullptr;
        QWidget *other = nullptr;
        for (QWidget *item : app->findChildren<QWidget *>(QStringLiteral("navItem"))) {
            if (item->accessibleName() == QLatin1String("Settings"))
                active = item;
            else if (item->accessibleName().startsWith(QLatin1String("Tasks")))
                other = item;
        }
        QVERIFY(active && other);
        QVERIFY(state(active).selected);
        QVERIFY(!state(other).selected);

        // The open conversation's row, and only that one.
        QVERIFY(open(QStringLiteral("chats")));
        QList<QWidget *> rows;
        for (QWidget *row : app->findChildren<QWidget *>(QStringLiteral("conversationRow")))
            if (row->isVisible())
                rows << row;
        QVERIFY(rows.size() >= 2);
        QTest::mouseClick(rows[1], Qt::LeftButton);
        // Opening a conversation may finish after the click has returned, so the state is polled
        // here, while the settings tabs above are checked at once.
        QTRY_VERIFY(state(rows[1]).selected);
        QCOMPARE(role(rows[1]), QAccessible::ListItem);
        QVERIFY(!state(rows[0]).selected);
        // Clicking back to the first row tests the change in both directions: a row has to lose
        // the selected state as well as gain it.
        QTest::mouseClick(rows[0], Qt::LeftButton);
        QTRY_VERIFY(state(rows[0]).selected);
        QVERIFY(!state(rows[1]).selected);
    }
};

// Supplies a `main()` that makes the QApplication and runs the private slots. The class is
// declared in a .cpp file, so its generated moc code has to be included below it.
QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
