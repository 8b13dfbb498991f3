/*
 * Shows the settings screen against a scripted server and checks the user list with its filters
 * and paging, status changes, the department cards and the admin-only gate. init() fills role,
 * users, lastPage, total and patchReply, and the handler reads them at each request, so a test
 * steers a reply by changing a field before the request goes out. openScreen() logs in and shows
 * the screen; tests then wait for listShown() before they touch rows. What the screen sent is read
 * back from the server's request log.
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/directory/directory_repository.h"
#include "features/settings/settings_screen.h"
#include "theme/app_theme.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"
#include "widgets/stat_card.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace veldra;
using test::ScriptedServer;

namespace {

using Pairs = QList<std::pair<QString, QString>>;

// The email's local part is the name in lower case with dots for spaces, so "Dana Reyes" gives
// dana.reyes. Department and last-seen keys are left out, and callers insert them where a test
// needs them.
QJsonObject user(int id, const QString &name, const QString &role, const QString &status = QStringLiteral("active"))
{
    QJsonObject o{{"id", id}, {"name", name}, {"email", name.toLower().replace(' ', '.') + "@orvanta.example"},
                  {"role", role}, {"status", status}};
    return o;
}

QByteArray bodyOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject departmentJson(int id, const QString &name, int count)
{
    return {{"id", id}, {"name", name}, {"users_count", count}};
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    // Role given to the signed-in user by the login reply. It is read when login happens, so it
    // must be set before openScreen().
    QString role;
    QJsonArray users;
    // Sent as paging data whatever the length of users, so a test can claim five pages while four
    // rows are delivered.
    qint64 lastPage = 1;
    qint64 total = 0;
    ScriptedServer::Response patchReply;

    // Blocks until the login has finished. The handler answers every login alike, so the
    // credentials don't matter and role alone decides who is signed in.
    void signIn()
    {
        test::await(h->graph->controller(authControllerProvider).login("someone@orvanta.example", "pw"));
    }
    // Takes the path without the API prefix and compares it whole, so "/users" does not count a
    // request to "/users/5". Results are in the order of the server's log.
    QList<ScriptedServer::Request> requests(const QByteArray &method, const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == "/api/v1" + path)
                out << r;
        return out;
    }
    // The order of the pairs is kept, and tests compare it too. There must have been at least one
    // list request, as last() on an empty list is not allowed.
    Pairs lastUsersQuery() const { return requests("GET", "/users").last().query; }
    // The "Showing" label stands for a loaded list. isVisible() also needs the window to be shown,
    // so this is false before openScreen() has run.
    static bool listShown(SettingsScreen &s)
    {
        auto *label = s.findChild<QLabel *>("usersShowing");
        return label && label->isVisible();
    }
    static QToolButton *button(SettingsScreen &s, const char *name) { return s.findChild<QToolButton *>(name); }
    // Looks the action up by its data value and not its text, because the toggle's text changes
    // with the user's status.
    static QAction *menuEntry(QWidget *row, const QString &value)
    {
        for (QAction *a : row->findChild<QToolButton *>("userMenu")->actions())
            if (a->data().toString() == value)
                return a;
        return nullptr;
    }
    // Rows are found by their "name" property, so two users with the same name could not be told
    // apart. Null when the user is not listed.
    static QWidget *row(SettingsScreen &s, const QString &name)
    {
        for (QWidget *r : s.findChildren<QWidget *>("userRow"))
            if (r->property("name").toString() == name)
                return r;
        return nullptr;
    }
    // The screen, signed in, with the first page on screen.
    std::unique_ptr<SettingsScreen> openScreen()
    {
        // Login comes before the screen is built, since what the screen shows depends on the role.
        // The list may still be loading on return, so callers wait for it.
        signIn();
        auto s = std::make_unique<SettingsScreen>(*h->graph);
        s->resize(1280, 800);
        s->show();
        return s;
    }

private slots:
    void init()
    {
        // The last-seen texts are worked out against this time: 09:59 is a minute ago and reads
        // "Online", 07:00 reads "3 hr ago".
        Clock::setFixed(QDateTime(QDate(2025, 3, 2), QTime(10, 0)));
        role = QStringLiteral("admin");
        QJsonObject dana = user(5, "Dana Reyes", "manager");
        dana.insert("department_id", 2);
        dana.insert("department", departmentJson(2, "Finance", 3));
        dana.insert("last_seen_at", "2025-03-02T09:59:00");
        QJsonObject sam = user(6, "Sam Ortiz", "staff", "inactive");
        sam.insert("last_seen_at", "2025-03-02T07:00:00");
        // Covers each status the screen has to handle: two active users, one inactive and one
        // suspended. Only Dana has a department.
        users = {user(1, "Ada Admin", "admin"), dana, sam, user(7, "Kim Lowe", "staff", "suspended")};
        lastPage = 1;
        total = 4;
        // Names Sam whichever user was patched. The toggle test looks at the request and the
        // reload that follows, so the reply's content is not what it checks.
        patchReply = ScriptedServer::reply(200, bodyOf({{"data", user(6, "Sam Ortiz", "staff")}}));
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, bodyOf({{"token", "tok"}, {"user", user(1, "Ada Admin", role)}}));
            if (r.method == "GET" && r.path == "/api/v1/users") {
                // The requested page is echoed as current_page, with 1 when none was asked for, so
                // the pager follows what the screen requested.
                QString page = "1";
                for (const auto &[k, v] : r.query)
                    if (k == "page")
                        page = v;
                return ScriptedServer::reply(200, bodyOf({{"data", users},
                                                        {"meta", QJsonObject{{"current_page", page.toInt()},
                                                                             {"last_page", lastPage},
                                                                             {"total", total}}}}));
            }
            if (r.method == "GET" && r.path == "/api/v1/departments") {
                QJsonArray list;
                // Seven departments with ids 1 to 7 and counts 0 to 6, so "Dept 3" has id 3 and
                // two staff. Seven is one more than the number of card colours.
                for (int i = 0; i < 7; ++i)
                    list.append(departmentJson(i + 1, QStringLiteral("Dept %1").arg(i + 1), i));
                return ScriptedServer::reply(200, bodyOf({{"data", list}}));
            }
            if (r.method == "PATCH" && r.path.startsWith("/api/v1/users/"))
                return patchReply;
            // Any request not handled above fails, so a call to an unexpected path does not pass
            // for a success.
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        // Each test's screen is a local and is already gone by now. The harness goes before the
        // server it talks to.
        h.reset();
        server.reset();
        Clock::reset();
    }

    void filtersStartAgainFromPageOneAndKeepTheOthers()
    {
        lastPage = 5;
        total = 120;
        // Search "ann", department 3, no role, page 3. It is stored before the screen is built, so
        // the first request already carries it.
        h->graph->set(userQueryProvider, UserQuery{"ann", 3, std::nullopt, 3});
        auto s = openScreen();
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        QCOMPARE(s->findChild<QLabel *>("usersPage")->text(), QStringLiteral("3 / 5"));
        // Page 3 of 5 has a neighbour on both sides, so both buttons are enabled.
        QVERIFY(button(*s, "previousPage")->isEnabled());
        QVERIFY(button(*s, "nextPage")->isEnabled());
        // The search field is not filled from the stored query.
        QCOMPARE(s->findChild<QLineEdit *>("userSearch")->text(), QString());

        auto *roles = s->findChild<QComboBox *>("roleFilter");
        QCOMPARE(roles->currentText(), QStringLiteral("All Roles"));
        roles->setCurrentIndex(roles->findText("Manager"));
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is emitted by hand to stand for that choice.
        emit roles->activated(roles->currentIndex());
        QVERIFY(test::waitFor([&] { return lastUsersQuery().contains({"role", "manager"}); }));
        // The search and department are kept, and the page falls from 3 to 1 because the new
        // filter makes a different list.
        QCOMPARE(lastUsersQuery(), (Pairs{{"search", "ann"}, {"department_id", "3"}, {"role", "manager"},
                                          {"page", "1"}, {"per_page", "25"}}));

        auto *departments = s->findChild<QComboBox *>("departmentFilter");
        // The departments come from their own request and the filter stays hidden until they are
        // in, so it may appear later than the user list.
        QVERIFY(test::waitFor([&] { return departments->isVisible(); }));
        QCOMPARE(departments->currentText(), QStringLiteral("Dept 3"));
        QCOMPARE(departments->itemText(0), QStringLiteral("All Departments"));
        departments->setCurrentIndex(0);
        emit departments->activated(0);
        // "All Departments" removes the key from the query rather than sending a blank value, so
        // the wait is for its absence.
        QVERIFY(test::waitFor([&] { return !lastUsersQuery().contains({"department_id", "3"}); }));
        QCOMPARE(lastUsersQuery(), (Pairs{{"search", "ann"}, {"role", "manager"}, {"page", "1"}, {"per_page", "25"}}));

        // Typing searches at once, from page 1, with the filters kept.
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        // Moves to page 2 first; otherwise the return to page 1 after typing would prove nothing.
        QTest::mouseClick(button(*s, "nextPage"), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return lastUsersQuery().contains({"page", "2"}); }));
        // The field started out blank, so one key makes the search "b". It replaces the stored
        // "ann" and is not added to it.
        QTest::keyClicks(s->findChild<QLineEdit *>("userSearch"), "b");
        QVERIFY(test::waitFor([&] { return lastUsersQuery().contains({"search", "b"}); }));
        QCOMPARE(lastUsersQuery(), (Pairs{{"search", "b"}, {"role", "manager"}, {"page", "1"}, {"per_page", "25"}}));

        // A new visit of the tab shows an empty field while the list keeps the earlier search.
        s->setTab(SettingsScreen::departmentsTab);
        s->setTab(SettingsScreen::usersTab);
        QCOMPARE(s->findChild<QLineEdit *>("userSearch")->text(), QString());
        QCOMPARE(h->graph->read(userQueryProvider).search, QStringLiteral("b"));
    }

    void pageOneOfOneAndTheRows()
    {
        auto s = openScreen();
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        // The first number is the rows delivered and the second is the server's total.
        QCOMPARE(s->findChild<QLabel *>("usersShowing")->text(), QStringLiteral("Showing 4 of 4"));
        QCOMPARE(s->findChild<QLabel *>("usersPage")->text(), QStringLiteral("1 / 1"));
        QVERIFY(!button(*s, "previousPage")->isEnabled());
        QVERIFY(!button(*s, "nextPage")->isEnabled());
        // The two chips depend on different requests, so both are awaited before their values are
        // read.
        QVERIFY(test::waitFor([&] { return s->staffChip()->isVisible() && s->departmentsChip()->isVisible(); }));
        QCOMPARE(s->staffChip()->value(), QStringLiteral("4"));
        QCOMPARE(s->departmentsChip()->value(), QStringLiteral("7"));

        struct Expect {
            const char *name, *department, *role, *status, *seen, *toggle;
        };
        // The status and the toggle go together: a suspended user is shown as "Inactive" and is
        // offered activation, just like an inactive one. A user without a department gets a dash.
        const Expect expected[] = {
            {"Ada Admin", "—", "Admin", "Active", "", "Deactivate account"},
            {"Dana Reyes", "Finance", "Manager", "Active", "Online", "Deactivate account"},
            {"Sam Ortiz", "—", "Staff", "Inactive", "3 hr ago", "Activate account"},
            {"Kim Lowe", "—", "Staff", "Inactive", "", "Activate account"},
        };
        for (const Expect &e : expected) {
            QWidget *r = row(*s, e.name);
            QVERIFY2(r, e.name);
            // The table holds plain char literals, and the dash is not ASCII, so they are decoded
            // as UTF-8 before comparing.
            QCOMPARE(r->property("department").toString(), QString::fromUtf8(e.department));
            QCOMPARE(r->findChild<StatusPill *>("roleBadge")->label(), QString::fromUtf8(e.role));
            QCOMPARE(r->findChild<StatusPill *>("statusPill")->label(), QString::fromUtf8(e.status));
            QCOMPARE(r->property("lastSeen").toString(), QString::fromUtf8(e.seen));
            QCOMPARE(menuEntry(r, "toggle")->text(), QString::fromUtf8(e.toggle));
        }
    }

    void toggleSendsTheOppositeStatusAndReloads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("active") << "Dana Reyes" << "/users/5" << QByteArray(R"({"status":"inactive"})");
        QTest::newRow("inactive") << "Sam Ortiz" << "/users/6" << QByteArray(R"({"status":"active"})");
        // A suspended user is sent "active": anything but an active account is switched on.
        QTest::newRow("suspended") << "Kim Lowe" << "/users/7" << QByteArray(R"({"status":"active"})");
    }
    void toggleSendsTheOppositeStatusAndReloads()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        auto s = openScreen();
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        // Counted before the click, so the check below can ask for exactly one more load.
        const int loads = requests("GET", "/users").size();
        QWidget *r = row(*s, name);
        menuEntry(r, "toggle")->trigger();
        QVERIFY(test::waitFor([&] { return requests("PATCH", path).size() == 1; }));
        QCOMPARE(requests("PATCH", path)[0].body, body);
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == loads + 1; }));
        // The row was updated in place, not rebuilt.
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        QCOMPARE(row(*s, name), r);
    }

    void failedToggleShowsItsErrorAndTheTrueStatus()
    {
        // A refusal with a message of its own, which the screen must show in the snack bar word
        // for word.
        patchReply = ScriptedServer::reply(422, R"({"message":"You cannot deactivate your own account.","errors":{"status":["You cannot deactivate your own account."]}})");
        auto s = openScreen();
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        const int loads = requests("GET", "/users").size();
        menuEntry(row(*s, "Ada Admin"), "toggle")->trigger();
        QVERIFY(test::waitFor([&] { return SnackBar::current(s.get()) != nullptr; }));
        QCOMPARE(SnackBar::current(s.get())->text(), QStringLiteral("You cannot deactivate your own account."));
        // The list is loaded again after a failure as well. users was not changed, so the reload
        // brings back "Active" and the row ends up with the server's status.
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == loads + 1; }));
        QCOMPARE(row(*s, "Ada Admin")->findChild<StatusPill *>("statusPill")->label(), QStringLiteral("Active"));
    }

    void aFailedListOffersTryAgain()
    {
        auto s = openScreen();
        QVERIFY(test::waitFor([&] { return listShown(*s); }));
        // The id is text where a number is expected, so the reply arrives with status 200 and the
        // failure comes from reading it.
        users = {QJsonObject{{"id", "seven"}}};
        // Changing the stored query is what starts another load, and that load meets the broken
        // list.
        h->graph->set(userQueryProvider, UserQuery{}.copyWith(2));
        // The block is looked up once, before it is shown, so it has to exist in the screen while
        // hidden.
        auto *error = s->findChild<ErrorBlock *>();
        QVERIFY(test::waitFor([&] { return error->isVisible(); }));
        QVERIFY(!error->message().isEmpty());
        QVERIFY(!s->staffChip()->isVisible());
        users = {user(1, "Ada Admin", "admin")};
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] {
            // One row is delivered now, while total is still 4 from init(), hence "1 of 4".
            return listShown(*s) && s->findChild<QLabel *>("usersShowing")->text() == QStringLiteral("Showing 1 of 4");
        }));
    }

    void departmentCardsRepeatTheColoursAfterSix()
    {
        auto s = openScreen();
        s->setTab(SettingsScreen::departmentsTab);
        QVERIFY(!s->inviteButton()->isVisible());
        QVERIFY(test::waitFor([&] { return s->findChildren<QWidget *>("departmentCard").size() == 7; }));
        const auto tiles = s->findChildren<QLabel *>("departmentTile");
        // With six colours the seventh card, index 6, is back at the first one. The next check
        // makes sure that neighbours differ, so a single colour for all would not pass.
        QCOMPARE(tiles[6]->property("tone").value<QColor>(), tiles[0]->property("tone").value<QColor>());
        QVERIFY(tiles[1]->property("tone").value<QColor>() != tiles[0]->property("tone").value<QColor>());
        // Index 2 is "Dept 3", whose count is 2.
        QCOMPARE(s->findChildren<QLabel *>("departmentStaff")[2]->text(), QStringLiteral("2 staff"));
    }

    void onlyAnAdminSeesTheContent_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("admin") << "admin";
        QTest::newRow("manager") << "manager";
    }
    void onlyAnAdminSeesTheContent()
    {
        QFETCH(QString, who);
        role = who;
        auto s = openScreen();
        const bool admin = who == "admin";
        for (auto tab : {SettingsScreen::usersTab, SettingsScreen::departmentsTab, SettingsScreen::rolesTab}) {
            s->setTab(tab);
            QCOMPARE(s->content()->objectName() == "adminOnly", !admin);
            // The invite button needs both an admin and the users tab; either one alone leaves it
            // hidden.
            QCOMPARE(s->inviteButton()->isVisible(), admin && tab == SettingsScreen::usersTab);
            // The tab bar stays for everyone: a manager can switch tabs but gets the same notice
            // in each.
            QVERIFY(s->findChild<QWidget *>("settingsTabs")->isVisible());
        }
        // The loop ends on the roles tab, so the content checked from here on is that tab's: the
        // notice for a manager, the permission table for an admin.
        if (!admin) {
            auto *empty = s->content()->findChild<EmptyState *>();
            QCOMPARE(empty->title(), QStringLiteral("Admin Only"));
            QCOMPARE(empty->message(), QStringLiteral("Only an Admin can access these settings."));
        } else {
            QCOMPARE(s->findChildren<QWidget *>("permissionRow").size(), 6);
            // findChild() returns the first permission row, which must show exactly one denied
            // mark.
            QCOMPARE(s->findChild<QWidget *>("permissionRow")->findChildren<QLabel *>("denied").size(), 1);
        }
    }
};

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
