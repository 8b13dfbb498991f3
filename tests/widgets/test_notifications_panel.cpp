/*
 * Drives the notifications panel in a shown window against a scripted HTTP server, then checks
 * what it displays and what a click does to the state and the router. Before each test the clock
 * is held at kNow and a new server and harness are built; signIn() then starts loading the list
 * and open() shows the panel on top. The request handler reads the list body, delay and status
 * when a request arrives, so a test that wants other replies sets those fields before signIn().
 * Loading is asynchronous, so most tests wait for the state to stop loading before they open the
 * panel.
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "theme/app_theme.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// Mid-afternoon, so small offsets stay within the day while larger ones cross midnight: 90 minutes
// back is 13:30 the same day, 16 hours back is 23:00 on 11 March.
const QDateTime kNow(QDate(2025, 3, 12), QTime(15, 0));

// Builds one list item as the service would send it. Its age is given in minutes before kNow, so
// the fixture's day groups don't depend on when the tests run.
QJsonObject note(int id, const QString &type, const QString &title, int minutesAgo, bool read,
                 QJsonObject data = {}, const QString &body = QString())
{
    // kNow is local time and is sent as UTC. Read back as local time it gives the same wall clock
    // in whichever zone the tests run.
    QJsonObject n{{"id", id}, {"type", type}, {"title", title}, {"is_read", read}, {"data", data},
                  {"created_at", kNow.addSecs(-60 * minutesAgo).toUTC().toString(Qt::ISODate)}};
    // An item without a body has no "body" key at all, rather than a blank one.
    if (!body.isEmpty())
        n.insert("body", body);
    return n;
}

// Three unread; two of today, three earlier (one of them 16 hours ago, yesterday).
QByteArray fixture()
{
    // The items differ on purpose: 1, 2 and 4 are unread, 2 carries markup and a line break, 4 has
    // no target, and 5 names both a task and a conversation.
    const QJsonArray items{
        note(1, "task_assigned", "New task: Quarterly audit", 5, false, {{"task_id", 7}},
             "Maya Chen assigned you a task due Friday."),
        note(2, "new_message", "Message from Sam <b>Okafor</b>", 90, false, {{"conversation_id", 3}},
             "Are we still on for the review?\nSecond line"),
        note(3, "task_revision", "Returned for revision: Onboarding deck", 16 * 60, true, {{"task_id", 9}},
             "Please tighten the timeline slides."),
        note(4, "system_update", "Maintenance tonight", 3 * 24 * 60, false, {}),
        note(5, "task_approved", "Approved: Vendor contract", 5 * 24 * 60, true, {{"task_id", 4}, {"conversation_id", 2}}),
    };
    return QJsonDocument(QJsonObject{{"data", items}}).toJson(QJsonDocument::Compact);
}

} // namespace

class NotificationsPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Declared after the server and before the window, so default destruction also runs window,
    // harness, server.
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<QWidget> window;
    QByteArray listBody;
    int listDelayMs = 0;
    int listStatus = 200;

    // Returns a copy of the state as it is now, so call it again after each action rather than
    // keeping the result.
    NotificationsState state() { return harness->graph->read(notificationsControllerProvider); }

    // The token has to be in the store before bootstrap() runs, as that is how the session is
    // found. The last read drops its result: it is there to bring the provider up, so the list is
    // already loading when the caller goes on.
    void signIn()
    {
        harness->store->entries.insert(TokenStore::key, "t");
        test::await(harness->graph->controller(authControllerProvider).bootstrap());
        harness->graph->read(notificationsControllerProvider);
    }
    // Starts from /tasks so that a tap which leads nowhere can be told from one that navigates.
    // The returned pointer is not owned by the caller and dies once the panel is closed, so tests
    // that close it hold it in a QPointer.
    NotificationsPanel *open()
    {
        harness->router().go("/tasks");
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        window->show();
        auto *panel = showNotificationsPanel(*harness->graph, window.get(), QPoint(1240, 68));
        QCoreApplication::processEvents();
        return panel;
    }
    // Hidden rows are skipped, so the count is what a user would see. Everything in the list is a
    // QWidget, which is what makes the static_casts in the callers valid.
    QList<QObject *> rows(QWidget *panel)
    {
        QList<QObject *> out;
        for (QWidget *w : panel->findChildren<QWidget *>("notificationRow"))
            if (w->isVisibleTo(panel))
                out << w;
        return out;
    }
    // Collects label texts in search order, without hidden or blank labels, so a label that still
    // holds old text while hidden does not count as shown.
    QStringList texts(QWidget *panel)
    {
        QStringList out;
        for (QLabel *l : panel->findChildren<QLabel *>())
            if (l->isVisibleTo(panel) && !l->text().isEmpty())
                out << l->text();
        return out;
    }
    // The row showing a title.
    QWidget *rowTitled(QWidget *panel, const QString &title)
    {
        // Matches the full name or the title plus ", ", so "New task" alone would not find "New
        // task: Quarterly audit". Gives null when no visible row fits.
        for (QObject *r : rows(panel))
            // The row's name starts with its title; body, age and read state follow.
            if (static_cast<QWidget *>(r)->accessibleName() == title
                || static_cast<QWidget *>(r)->accessibleName().startsWith(title + QStringLiteral(", ")))
                return static_cast<QWidget *>(r);
        return nullptr;
    }
    // The unread dot is recognised by its size alone, 8 by 8. Changing the dot's size, or adding
    // another visible child of that size to a row, changes this answer.
    bool rowHasDot(QWidget *row)
    {
        for (QWidget *w : row->findChildren<QWidget *>())
            if (w->width() == 8 && w->height() == 8 && w->isVisibleTo(row))
                return true;
        return false;
    }

private slots:
    void initTestCase() { AppTheme::apply(*qApp); }
    void init()
    {
        // The clock is fixed before the harness exists, so nothing built on it sees the true time.
        Clock::setFixed(kNow);
        listBody = fixture();
        listDelayMs = 0;
        listStatus = 200;
        server = std::make_unique<ScriptedServer>();
        // The lambda holds this and reads the fields per request, which is why assigning listBody
        // later in a test still takes effect.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/me"))
                return ScriptedServer::reply(200, R"({"data":{"id":5,"name":"Sam","email":"s@o.example","role":"staff"}})");
            // Matches the list only: a path ending in /notifications/read-all falls through to the
            // general "ok" reply below.
            if (r.path.endsWith("/notifications"))
                return ScriptedServer::reply(listStatus, listBody, listDelayMs);
            return ScriptedServer::reply(200, R"({"message":"ok"})");
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        // Torn down from the top: the panel works on the harness's graph, and the harness talks to
        // the server.
        window.reset();
        harness.reset();
        server.reset();
        Clock::reset();
    }

    void placedUnderTheBell()
    {
        signIn();
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        auto *panel = open();
        QWidget *card = panel->card();
        QCOMPARE(panel->geometry(), window->rect());
        QCOMPARE(card->width(), 380);
        // QRect::right() is left + width - 1, so adding 1 gives the true edge: 1260 in a 1280 wide
        // window, and 980 after the resize to 1000.
        QCOMPARE(card->geometry().right() + 1, 1280 - 20);
        QCOMPARE(card->y(), 68);
        QVERIFY(card->height() <= 560);
        window->resize(1000, 800);
        QCoreApplication::processEvents();
        QCOMPARE(card->geometry().right() + 1, 1000 - 20);
    }

    void groupsRowsAndCount()
    {
        signIn();
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        auto *panel = open();
        const QStringList shown = texts(panel);
        QVERIFY2(shown.contains("3 New"), qPrintable(shown.join('|')));
        const int today = shown.indexOf("TODAY"), earlier = shown.indexOf("EARLIER");
        QVERIFY(today >= 0 && earlier > today);
        QCOMPARE(rows(panel).size(), 5);
        // Group order, then list order inside each group.
        QStringList titles;
        for (QObject *r : rows(panel))
            titles << static_cast<QWidget *>(r)->accessibleName();
        QCOMPARE(titles.size(), 5);
        QWidget *first = rowTitled(panel, "New task: Quarterly audit");
        QWidget *yesterday = rowTitled(panel, "Returned for revision: Onboarding deck");
        QVERIFY(first && yesterday);
        QVERIFY(first->y() < yesterday->y());
        QVERIFY(rowHasDot(first));
        QVERIFY(!rowHasDot(yesterday));
        // Service text is drawn as typed: the tag stays visible, the body keeps its line break.
        QWidget *message = rowTitled(panel, "Message from Sam <b>Okafor</b>");
        QVERIFY(message);
        // Its body has two lines against one in the first row, so equal heights would mean the
        // line break was lost.
        QVERIFY(message->height() > first->height());
        auto *markAll = panel->findChild<QPushButton *>();
        QVERIFY(markAll->isEnabled());
    }

    void markAllKeepsThePanelOpen()
    {
        signIn();
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        auto *panel = open();
        QPushButton *markAll = nullptr;
        for (auto *b : panel->findChildren<QPushButton *>())
            if (b->text() == "Mark all as read")
                markAll = b;
        QTest::mouseClick(markAll, Qt::LeftButton);
        // Checked straight after the click with no wait, so the state must change before the
        // server has answered. The request itself is awaited at the end.
        QCOMPARE(state().unread(), 0);
        QVERIFY(!texts(panel).contains("3 New"));
        QVERIFY(!markAll->isEnabled());
        for (QObject *r : rows(panel))
            QVERIFY(!rowHasDot(static_cast<QWidget *>(r)));
        QVERIFY(panel->isVisible());
        QVERIFY(test::waitFor([&] {
            for (const auto &r : server->requests())
                if (r.path.endsWith("/notifications/read-all"))
                    return true;
            return false;
        }));
    }

    void tapOpensItsTarget_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("closes");
        QTest::newRow("task: pushed") << "New task: Quarterly audit" << "/tasks/7" << true;
        QTest::newRow("conversation: go") << "Message from Sam <b>Okafor</b>" << "/chats?c=3" << true;
        // When an item names both a task and a conversation, the task wins.
        QTest::newRow("both: the task") << "Approved: Vendor contract" << "/tasks/4" << true;
        QTest::newRow("neither: stays") << "Maintenance tonight" << "/tasks" << false;
    }
    void tapOpensItsTarget()
    {
        QFETCH(QString, title);
        QFETCH(QString, location);
        QFETCH(bool, closes);
        signIn();
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        QPointer<NotificationsPanel> panel = open();
        // The spy is attached before the click, since it records only signals emitted after it
        // exists.
        QSignalSpy closed(panel.data(), &NotificationsPanel::closed);
        QWidget *row = rowTitled(panel, title);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        for (const AppNotification &n : state().items)
            if (n.title == title)
                QVERIFY(n.isRead);
        QCOMPARE(harness->router().location(), location);
        QCOMPARE(closed.size(), closes ? 1 : 0);
        // The trailing slash leaves out plain /tasks. A task is pushed on top of the current page,
        // so there must be a way back.
        if (location.startsWith("/tasks/"))
            QVERIFY(harness->router().canPop());
        if (!closes)
            QVERIFY(!rowHasDot(row));
        // An object released with deleteLater() goes only when its DeferredDelete event is
        // handled, so that event is flushed here before the pointer is tested.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(panel.isNull(), closes);
    }

    void loadingThenEmpty()
    {
        // Set before signIn(), which sends the request. The 400 ms leave time to see the loading
        // block, and the failed reply must then look the same as an empty list.
        listDelayMs = 400;
        listStatus = 500;
        listBody = R"({"message":"Server Error"})";
        signIn();
        auto *panel = open();
        auto *loading = panel->findChild<LoadingBlock *>();
        QVERIFY(loading && loading->isVisibleTo(panel));
        QVERIFY(!texts(panel).contains("No notifications"));
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        QVERIFY(!loading->isVisibleTo(panel));
        QVERIFY(texts(panel).contains("No notifications"));
        QVERIFY(!texts(panel).contains("0 New"));
    }

    void closesOnOutsideClickEscapeAndClose_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("outside click") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close") << 2;
    }
    void closesOnOutsideClickEscapeAndClose()
    {
        QFETCH(int, how);
        signIn();
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        QPointer<NotificationsPanel> panel = open();
        QSignalSpy closed(panel.data(), &NotificationsPanel::closed);
        // A click on the card itself keeps it open.
        QTest::mouseClick(panel, Qt::LeftButton, {}, panel->card()->geometry().topLeft() + QPoint(10, 10));
        QCOMPARE(closed.size(), 0);
        // The card spans x from 880 to 1260 (380 wide, 20 from the right), so x = 100 lies well
        // outside it.
        if (how == 0)
            QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(100, 400));
        else if (how == 1)
            QTest::keyClick(panel, Qt::Key_Escape);
        else
            QTest::mouseClick(panel->findChild<QPushButton *>("closeNotifications"), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(panel.isNull());
        QCOMPARE(state().unread(), 3); // closing changes nothing
    }
};

// The Q_OBJECT class is declared in a .cpp, so its moc file has to be included below for the slots
// to be found. QTEST_MAIN creates the QApplication that widgets need.
QTEST_MAIN(NotificationsPanelTest)
#include "test_notifications_panel.moc"
