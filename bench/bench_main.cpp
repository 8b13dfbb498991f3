// Prints the performance figures: start-up against a bare Qt window, decoding a 100-task page,
// painting screens from their replies and a live message from its event, resident memory, a large
// download against curl, the picture viewer over a large picture, and the CPU an idle signed-in
// client uses with its live link up.
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "core/downloads.h"
#include "core/navigation.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "core/store/local_copy.h"
#include "core/store/local_store.h"
#include "core/store/store_providers.h"
#include "features/auth/local_copy_session.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_images.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/media/attachment_download.h"
#include "features/media/picture_viewer.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/search/search_field.h"
#include "features/search/workspace_search.h"
#include "features/directory/directory_repository.h"
#include "features/settings/settings_screen.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "first_frame.h"
#include "platform.h"
#include "models/paginated.h"
#include "models/task.h"
#include "platform/system_events.h"
#include "theme/app_theme.h"

#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/live_service.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"
#include "support/silent_relay.h"
#include "support/stall_probe.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QNetworkReply>
#include <QTest>
#include <QVBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace veldra;

namespace {

// Takes the vector by value, so sorting here leaves the caller's samples in the order they were
// measured. With an even count it returns the upper of the two middle values: of four samples it
// gives index 2, the third smallest. With no samples it returns 0, so a figure that prints 0 may
// mean that no run succeeded.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Name and email are built from the id and everything else is fixed, so the same id yields the
// same person wherever a page mentions it. Callers that need rows with different text must pass
// different ids.
QJsonObject userObject(int id)
{
    return QJsonObject{{"id", id},
                       {"name", QStringLiteral("Person %1").arg(id)},
                       {"email", QStringLiteral("p%1@orvanta.example").arg(id)},
                       {"role", "staff"},
                       {"status", "active"},
                       {"department_id", 1},
                       {"department", QJsonObject{{"id", 1}, {"name", "Engineering"}}},
                       {"last_seen_at", "2026-12-15T09:30:00Z"}};
}

// The content depends on nothing but the loop counters, so each call returns the same bytes and
// figures from separate runs can be compared. The callers count on exactly 100 tasks:
// benchSectionChange waits for 100 visible cards, and benchDecoding stops when another number is
// read.
QByteArray hundredTasks()
{
    static const char *statuses[] = {"assigned", "in_progress", "completed", "approved", "revision"};
    static const char *priorities[] = {"low", "medium", "high", "urgent"};
    QJsonArray tasks;
    // The remainders spread the values evenly. Task 1 is "in_progress" (1 % 5) and task 5 is
    // "assigned", which puts 20 tasks in each status and 25 in each priority. The 14 multiples of
    // 7 are overdue.
    for (int i = 1; i <= 100; ++i) {
        // Comment ids are i * 10 + c, so task 1 has 10 to 12 and task 2 has 20 to 22. They stay
        // unique across the page as long as a task has at most ten of them, and the same holds for
        // the history ids below.
        QJsonArray comments, history;
        for (int c = 0; c < 3; ++c)
            comments.append(QJsonObject{{"id", i * 10 + c},
                                        {"comment", "Looks good, one more pass on the totals please."},
                                        {"is_revision_note", c == 2},
                                        {"created_at", "2026-12-14T10:00:00Z"},
                                        {"user", userObject(c + 2)}});
        // The entries chain: nothing to assigned, assigned to in_progress, in_progress to
        // completed. The first has a null old status, so the decoder meets a missing value in each
        // task. The times carry a +01:00 offset, where other fields end in Z and the deadline has
        // no zone at all, so three time forms are read.
        for (int h = 0; h < 3; ++h)
            history.append(QJsonObject{{"id", i * 10 + h},
                                       {"old_status", h ? QJsonValue(statuses[h - 1]) : QJsonValue()},
                                       {"new_status", statuses[h]},
                                       {"changed_by", userObject(h + 1)},
                                       {"changed_at", "2026-12-13T08:00:00+01:00"}});
        // The assignee is i % 20 + 2, which gives ids 2 to 21; the creator, id 1, is therefore
        // never the assignee.
        tasks.append(QJsonObject{
            {"id", i},
            {"title", QStringLiteral("Task number %1 with a realistic title").arg(i)},
            {"description", "Coordinate with the other departments before starting."},
            {"status", statuses[i % 5]},
            {"priority", priorities[i % 4]},
            {"is_overdue", i % 7 == 0},
            {"deadline", "2026-12-20T17:00:00"},
            {"department_id", 1},
            {"creator", userObject(1)},
            {"assignee", userObject(i % 20 + 2)},
            {"created_at", "2026-12-01T09:00:00Z"},
            {"comments_count", 3},
            {"attachments_count", 1},
            {"allowed_transitions", QJsonArray{"in_progress"}},
            {"attachments", QJsonArray{QJsonObject{{"id", i}, {"url", "/files/a.png"}, {"file_name", "a.png"},
                                                   {"file_type", "image/png"}, {"file_size", 2048},
                                                   {"uploader", userObject(1)}}}},
            {"comments", comments},
            {"status_history", history}});
    }
    // The paging fields agree with the data: one page, 100 in total. Change them together with the
    // loop above, or the page will announce more tasks than it holds.
    return QJsonDocument(QJsonObject{{"data", tasks},
                                     {"meta", QJsonObject{{"current_page", 1}, {"last_page", 1}, {"total", 100}}}})
        .toJson(QJsonDocument::Compact);
}

// rssKb is -1 after a run whose report had no memory part. startup() then keeps the run's time but
// leaves it out of the memory median.
struct Startup {
    double ms = 0;
    long rssKb = 0;
};

// One start of a program to the frame it reports (see first_frame.h), in ms, with its resident
// set then; none when it reported nothing within 20 s.
std::optional<Startup> startOnce(const QString &program, const QHash<QString, QString> &extraEnv = {})
{
    // The clock runs from just before the process is launched until its first output can be read,
    // so launching, loading and the trip through the pipe are all included. The program must print
    // nothing before its frame report, since the first bytes to arrive stop the clock.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set before extraEnv is copied in, so a caller can replace the "1" with a widget name. That
    // is how "loginCard" and "taskCard" ask for the frame that shows a certain widget instead of
    // the first one.
    env.insert(QStringLiteral("VELDRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    // When nothing arrives within the limit, the process is killed and waited for, so it does not
    // run on and disturb the next measurement.
    if (!p.waitForReadyRead(20000)) {
        p.kill();
        p.waitForFinished();
        return std::nullopt;
    }
    // The time is taken before the text is read and parsed, so that work is not charged to the
    // program. The -1 stays unless a memory figure is found below.
    Startup result{t.nsecsElapsed() / 1e6, -1};
    const QByteArray line = p.readAll();
    // The marker is seven characters long, so at + 7 is the first digit: "rss-kb=41234" gives
    // 41234. The number has to be the last thing in the output, because toLong returns 0 when
    // other text follows it.
    const int at = line.indexOf("rss-kb=");
    if (at >= 0)
        result.rssKb = line.mid(at + 7).trimmed().toLong();
    // The program is expected to end by itself after reporting. One that has not done so in 5 s is
    // killed, but its result still counts, since the time was already taken.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
    return result;
}

// Runs that reported nothing are skipped, so the medians may rest on fewer than `runs` samples.
// When all of them fail, both fields are 0, which is why main tests the bare window's figures
// before it divides by them.
Startup startup(const QString &program, int runs, const QHash<QString, QString> &extraEnv = {})
{
    std::vector<double> times;
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        if (const auto run = startOnce(program, extraEnv)) {
            times.push_back(run->ms);
            // Only real readings go in; a -1 among them would pull the memory median down.
            if (run->rssKb >= 0)
                rss.push_back(run->rssKb);
        }
    }
    return {median(times), long(median(rss))};
}

// A service where Pat, a manager, signs in and the board lists `page`, answered after delayMs.
test::ScriptedServer::Handler boardService(const QByteArray &page, int delayMs = 0)
{
    // The page is captured by reference to avoid a copy, so the caller's byte array must live as
    // long as the server can still answer. The temporary passed by main's table lives until the
    // bench function returns, which is long enough.
    return [&page, delayMs](const test::ScriptedServer::Request &r) {
        // Paths are matched by their ending, so the handler does not depend on the prefix in the
        // base address. The "/auth/login" test looks for the sign-in and "/me" for the profile;
        // neither is delayed, so only the board is slow.
        if (r.path.endsWith("/auth/login"))
            return test::ScriptedServer::reply(200, R"({"token":"t","user":{"id":1,"name":"Pat","role":"manager"}})");
        if (r.path.endsWith("/me"))
            return test::ScriptedServer::reply(200, R"({"data":{"id":1,"name":"Pat","email":"pat@orvanta.example","role":"manager"}})");
        if (r.path.endsWith("/tasks"))
            return test::ScriptedServer::reply(200, page, delayMs);
        // Anything else the client asks for gets an empty list, so screens load without an error
        // and add next to no work of their own.
        return test::ScriptedServer::reply(200, R"({"data":[]})");
    };
}

// The longest time the event loop was kept from its work while the board reloads from a slow
// service and a sign-in is refused. The fault tests only catch a loop that is blocked outright;
// how short the stalls stay is this figure.
void benchStalls(const QByteArray &page)
{
    // The server is declared before the harness and the screen, so it is destroyed last and is
    // there for as long as they may call it.
    test::ScriptedServer server;
    server.setHandler(boardService(page, 300));
    test::Harness harness(server.baseUrl());
    test::await(harness.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    TasksScreen screen(*harness.graph);
    screen.resize(1280, 720);
    screen.show();
    // The first load is waited for outside the probe. What is measured afterwards is a reload with
    // cards already on screen, not the building of the screen.
    test::waitFor([&] { return harness.graph->read(taskBoardProvider).hasValue(); });
    test::StallProbe probe;
    std::vector<double> stalls;
    for (int i = 0; i < 7; ++i) {
        probe.start();
        harness.graph->invalidate(taskBoardProvider);
        test::waitFor([&] { return !harness.graph->read(taskBoardProvider).isLoading(); });
        // The reply has been taken in at this point, but layout and painting may still be queued.
        // These 20 ms let them run while the probe is on, so a slow paint counts as a stall.
        QTest::qWait(20);
        stalls.push_back(probe.stop());
    }
    // This client's address has nothing listening, so its sign-in fails. It is a separate harness,
    // which leaves the signed-in one untouched.
    test::Harness refused(test::ScriptedServer::unreachableUrl());
    probe.start();
    // Failure is the expected outcome here, so any exception is swallowed. Only how long the event
    // loop was held up while the refusal was handled is of interest.
    try {
        test::await(refused.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    } catch (...) {
    }
    QTest::qWait(20);
    const double refusedStall = probe.stop();
    std::printf("longest event-loop stall: board reload of 100 tasks answered after 300 ms (median of 7) %.1f ms, "
                "refused sign-in %.1f ms (goal < 50 ms)\n",
                median(stalls), refusedStall);
}

// Changing section with a full board: leaving it for the chats, and coming back to it with the
// list at hand, so its cards come with the screen. The longest stall of each change.
void benchSectionChange(const QByteArray &page)
{
    // boardService is used with its default delay of 0, because this bench measures the building
    // of screens and not the waiting for a slow service.
    test::ScriptedServer server;
    server.setHandler(boardService(page));
    test::Harness harness(server.baseUrl());
    // The router has to be installed in the graph before the app window is made, as the changes of
    // section below are made through it.
    installAppRouter(*harness.graph);
    test::await(harness.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    VeldraApp app(*harness.graph);
    app.resize(1280, 720);
    app.show();
    // findChildren also returns hidden cards, so each one is asked whether it is visible. Counting
    // them all could report the board as shown while it is still hidden behind the chats.
    const auto cardsShown = [&] {
        int shown = 0;
        for (QWidget *card : app.findChildren<QWidget *>(QStringLiteral("taskCard")))
            shown += card->isVisible();
        return shown;
    };
    test::waitFor([&] { return cardsShown() == 100; });
    // The cards are visible, but their first paint and follow-up work may still be pending.
    // Waiting keeps that out of the first measured change.
    QTest::qWait(100);
    const auto router = harness.graph->read(routerProvider);
    test::StallProbe probe;
    std::vector<double> leave, back;
    for (int i = 0; i < 7; ++i) {
        // Leaving and returning each get a probe run of their own, so a long stall in one
        // direction cannot hide in the other's figure.
        probe.start();
        router->go(QStringLiteral("/chats"));
        // There is no single sign that the chats are complete, so the probe watches a fixed 50 ms
        // after the change. The way back waits for all 100 cards first and then adds the same 50
        // ms for painting.
        QTest::qWait(50);
        leave.push_back(probe.stop());
        probe.start();
        router->go(QStringLiteral("/tasks"));
        test::waitFor([&] { return cardsShown() == 100; });
        QTest::qWait(50);
        back.push_back(probe.stop());
    }
    std::printf("longest event-loop stall changing section with a 100-task board (median of 7): leaving it for the chats "
                "%.1f ms, back to it with the list at hand %.1f ms (goal < 50 ms)\n",
                median(leave), median(back));
}

// The dashboard: from the summary reply arriving to the stat row, six assignee rows and the feed painted.
void benchDashboard()
{
    // Twelve people are sent, more than the six rows the dashboard paints, so the cost of taking
    // in the rest of the reply is part of the figure.
    QJsonArray people;
    for (int i = 1; i <= 12; ++i)
        people.append(QJsonObject{{"assignee_id", i}, {"assignee", QStringLiteral("Person Number %1").arg(i)},
                                  {"total", 10 + i}, {"approved", i}, {"overdue", i % 3}});
    // The numbers agree with each other. Open is 12 + 9 + 7 + 4 = 32, the four statuses other than
    // approved; the total is 52, and 20 approved out of 52 is the 38.46 sent as completion_rate.
    // Adjust them together.
    const QJsonObject counts{{"assigned", 12}, {"in_progress", 9}, {"completed", 7}, {"approved", 20},
                             {"revision", 4},  {"open", 32},       {"overdue", 6}};
    const QByteArray summary = QJsonDocument(QJsonObject{{"counts", counts}, {"completion_rate", 38.46},
                                                         {"created_in_period", 30}, {"approved_in_period", 11},
                                                         {"per_assignee", people}})
                                   .toJson(QJsonDocument::Compact);
    // Each fourth event carries a note, seven of the thirty (4, 8, up to 28); the others send
    // null. Both kinds of feed row are therefore built.
    static const char *statuses[] = {"assigned", "in_progress", "completed", "approved", "revision"};
    QJsonArray events;
    for (int i = 1; i <= 30; ++i)
        events.append(QJsonObject{{"id", i}, {"task_id", 100 + i}, {"task_title", "Prepare the quarterly audit pack"},
                                  {"old_status", "assigned"}, {"new_status", statuses[i % 5]},
                                  {"note", i % 4 == 0 ? QJsonValue("Please add the totals for March.") : QJsonValue()},
                                  {"actor", "Priya Shah"}, {"at", "2026-12-14T09:30:00Z"}});
    const QByteArray activity = QJsonDocument(QJsonObject{{"data", events}}).toJson(QJsonDocument::Compact);

    test::ScriptedServer server;
    // The handler captures everything by reference. summary and activity are declared before the
    // server, so they outlive it. The last branch answers the remaining requests with two
    // departments.
    server.setHandler([&](const test::ScriptedServer::Request &r) {
        test::ScriptedServer::Response resp;
        if (r.path.endsWith("/auth/login"))
            resp.body = R"({"token":"t","user":{"id":1,"name":"Pat","role":"manager"}})";
        else if (r.path.endsWith("/dashboard/summary"))
            resp.body = summary;
        else if (r.path.endsWith("/dashboard/activity"))
            resp.body = activity;
        else
            resp.body = R"({"data":[{"id":1,"name":"Engineering"},{"id":2,"name":"Design"}]})";
        return resp;
    });
    test::Harness h(server.baseUrl());
    test::await(h.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    std::vector<double> paint;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        bool arrived = false;
        // The listener is attached before the screen exists and ignores loading states. `arrived`
        // makes it react once, so a later change of the same value cannot restart the clock
        // halfway through a paint.
        const quint64 id = h.graph->listen(dashboardSummaryProvider, [&](const graph::AsyncValue<DashboardSummary> &v) {
            if (!v.isLoading() && !arrived) {
                arrived = true;
                t.start();
            }
        });
        {
            // Another department each time, so the figures are fetched anew and the body built from the reply.
            h.graph->set(dashboardDepartmentProvider, std::optional<qint64>(i + 1));
            // An arrival reported while the listener was attached or the department was changed
            // does not count. Clearing the flag here means the clock is started by a result that
            // comes in after this point.
            arrived = false;
            DashboardScreen screen(*h.graph);
            screen.resize(1280, 900);
            screen.show();
            test::waitFor([&] { return arrived; });
            // repaint() paints at once instead of queueing an update, so the time read on the next
            // line includes the finished paint.
            screen.repaint();
            paint.push_back(t.nsecsElapsed() / 1e6);
        }
        // The callback holds references to this round's t and arrived, so it has to be removed
        // before they go out of scope. The inner block has already destroyed the screen by now.
        h.graph->unlisten(graph::member(dashboardSummaryProvider).key(), id);
    }
    std::printf("dashboard reply to painted, 12 assignees and 30 events (median of 15): %.2f ms, best %.2f ms (goal <= 16 ms)\n",
                median(paint), *std::min_element(paint.begin(), paint.end()));
}

// A thread: from the reply of 30 messages (pictures, voice notes, text) arriving to the thread
// painted; then resident memory across many conversations opened in turn.
void benchChatThread()
{
    test::ScriptedServer server;
    QByteArray picture;
    {
        // One small generated picture serves all image addresses. Its content does not matter
        // here; it only has to be a valid PNG for the thread's pictures to finish loading.
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(0x1E, 0x40, 0xAF));
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // The address contains the port the server got, so it can only be built once the server
    // exists. The thread builder keeps a reference to it.
    const QString files = QStringLiteral("http://127.0.0.1:%1/files/").arg(server.port());
    // Conversations from 3000 on are short threads.
    auto thread = [&files](qint64 conversation) {
        // Builds a conversation's messages from its number alone, so the handler can answer for
        // any conversation without keeping state.
        QJsonArray messages;
        for (int i = 0, n = conversation >= 3000 ? 2 : 30; i < n; ++i) {
            QJsonArray attachments;
            // Six of the thirty messages carry a picture (1, 6, 11, 16, 21 and 26). The file name
            // uses i % 3, so a thread has three different addresses, and those same three recur in
            // the other threads.
            if (i % 5 == 1)
                attachments.append(QJsonObject{{"id", conversation * 100 + i}, {"url", files + QStringLiteral("p%1.png").arg(i % 3)}, {"file_name", "mockup.png"},
                                               {"file_type", "image/png"}, {"file_size", 40000}});
            // Six more (3, 8, 13, 18, 23 and 28) are voice notes, and those send a null body, so
            // rows without text are built too. A short thread stops at message 1 and has no voice
            // note.
            if (i % 5 == 3)
                attachments.append(QJsonObject{{"id", conversation * 100 + i}, {"url", files + "v.wav"}, {"file_type", "audio/wav"}, {"duration_seconds", 8}});
            // Senders rotate through ids 1, 2 and 3. Id 1 is the signed-in user, so a third of the
            // messages are the viewer's own.
            const int sender = i % 3 + 1;
            // Ids are conversation * 100 + i, which keeps them apart between threads as long as a
            // thread has fewer than 100 messages. The times rise with i over three days: message
            // 25 is dated 2026-12-12T09:25:00.
            messages.append(QJsonObject{
                {"id", conversation * 100 + i}, {"conversation_id", conversation}, {"sender_id", sender},
                {"sender", userObject(sender)}, {"body", i % 5 == 3 ? QJsonValue() : QJsonValue("Can we go through the figures before the review tomorrow?")},
                {"read_by", QJsonArray{1, 2}}, {"attachments", attachments},
                {"created_at", QStringLiteral("2026-12-%1T09:%2:00").arg(10 + i / 10).arg(i, 2, 10, QLatin1Char('0'))}});
        }
        return QJsonDocument(QJsonObject{{"data", messages}}).toJson(QJsonDocument::Compact);
    };
    // The method is checked for "/messages" because sending or marking may use the same ending.
    // What is not matched by a branch, such as marking a thread read, gets a plain "ok" message.
    server.setHandler([&](const test::ScriptedServer::Request &r) {
        test::ScriptedServer::Response resp;
        if (r.path.endsWith("/auth/login")) {
            resp.body = R"({"token":"t","user":{"id":1,"name":"Pat","role":"manager"}})";
        } else if (r.path.startsWith("/files/") && r.path.endsWith(".png")) {
            resp.body = picture;
            resp.contentType = "image/png";
        } else if (r.method == "GET" && r.path.endsWith("/messages")) {
            // section with -2, -2 picks the part before the last, so a path ending in
            // 1003/messages yields conversation 1003.
            resp.body = thread(r.path.section('/', -2, -2).toLongLong());
        } else if (r.path.endsWith("/conversations")) {
            resp.body = R"({"data":[]})";
        } else {
            resp.body = R"({"message":"ok"})";
        }
        return resp;
    });
    test::Harness h(server.baseUrl());
    test::await(h.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    std::vector<double> paint;
    long firstVisitKb = 0;
    const int visits = 40;
    for (int i = 0; i < visits; ++i) {
        // Each visit opens a different conversation, from 1000 to 1039, so no thread is painted
        // from state that an earlier visit left behind. The numbers stay below 3000 so that the
        // long threads are served.
        const qint64 conversation = 1000 + i;
        QElapsedTimer t;
        bool arrived = false;
        // The bench listens before the pane does, so its clock starts before the pane hears of the reply.
        const quint64 id = h.graph->listen(messageThreadProvider(conversation), [&](const MessageThreadState &s) {
            if (!s.loading && !arrived) {
                arrived = true;
                t.start();
            }
        });
        {
            // The pane lives in this inner block and is destroyed before the listener is removed.
            // Repeated visits therefore show what closing a thread leaves in memory.
            ThreadPane pane(*h.graph, conversation, 1);
            pane.resize(980, 660);
            pane.show();
            test::waitFor([&] { return arrived; });
            pane.repaint();
            // Only the first 15 of the 40 visits give paint samples. The others are there for the
            // memory figure.
            if (i < 15)
                paint.push_back(t.nsecsElapsed() / 1e6);
            // Let the pictures arrive, as a user would.
            test::waitFor([&] {
                for (auto *image : pane.findChildren<QWidget *>(QStringLiteral("messageImage")))
                    if (image->property("state") == QStringLiteral("loading"))
                        return false;
                return true;
            }, 3000);
        }
        // With the pane gone and this listener removed, nothing in the bench holds the thread's
        // state any more. The next line gives the graph up to a second to drop it before memory is
        // read or the next thread opened.
        h.graph->unlisten(messageThreadProvider(conversation).key(), id);
        test::waitFor([&] { return !h.graph->exists(messageThreadProvider(conversation)); }, 1000);
        // The baseline is read after the first thread has been opened and closed, so fonts, caches
        // and other one-time costs are already in it. What is reported as growth comes from the
        // later 39 visits.
        if (i == 0)
            firstVisitKb = FirstFrameReporter::residentKb();
    }
    std::printf("thread reply to painted, 30 messages with pictures and voice notes (median of 15): %.2f ms (goal <= 16 ms)\n",
                median(paint));
    std::printf("resident memory after %d threads opened in turn: %.1f MB above the first visit (goal <= 5 MB)\n", visits,
                (FirstFrameReporter::residentKb() - firstVisitKb) / 1024.0);

    // A message event for an open thread: from its frame text arriving to the message painted.
    // Each round opens a short thread, where the new message lands in view.
    auto client = h.graph->read(realtimeClientProvider);
    // These rounds reuse the signed-in harness from above and the same server, whose handler
    // returns two-message threads for conversations from 3000 on.
    std::vector<double> live;
    for (int k = 0; k < 15; ++k) {
        const qint64 open = 3000 + k;
        // The callback does nothing; listening is what keeps the thread's state alive until the
        // unlisten at the end of the round.
        const quint64 keep = h.graph->listen(messageThreadProvider(open), [](const MessageThreadState &) {});
        ThreadPane pane(*h.graph, open, 1);
        pane.resize(980, 660);
        pane.show();
        // Both messages of the short thread must have their widgets before the list of existing
        // items is taken. Otherwise a late one would be mistaken for the live message.
        test::waitFor([&] { return pane.findChildren<QWidget *>(QStringLiteral("messageItem")).size() >= 2; });
        QCoreApplication::processEvents();
        // Ids from 900000 on lie above the highest id in these threads (301401), and the time is
        // later than theirs, so the message belongs at the end. Its sender is person 2, not the
        // signed-in user.
        const QJsonObject message{{"id", 900000 + k}, {"conversation_id", open}, {"sender_id", 2}, {"sender", userObject(2)},
                                  {"body", QStringLiteral("Live note %1: the figures are in the shared folder.").arg(k)},
                                  {"read_by", QJsonArray{}}, {"attachments", QJsonArray{}}, {"created_at", "2026-12-10T09:40:00"}};
        // The payload is JSON text inside a JSON string, so it is encoded twice here and has to be
        // decoded twice after the clock starts. Both decodings are part of the figure.
        const QByteArray frame = QJsonDocument(QJsonObject{
            {"event", "message.sent"}, {"channel", MessageThreadController::channelFor(open)},
            {"data", QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))}}).toJson(QJsonDocument::Compact);
        // Taken before the event is delivered, so the new message's widget can be recognised as
        // the one that is not in this list.
        const QList<QWidget *> before = pane.findChildren<QWidget *>(QStringLiteral("messageItem"));
        QElapsedTimer t;
        t.start();
        // What the connection layer does with a frame: decode it and its data text, then deliver.
        const QJsonObject f = QJsonDocument::fromJson(frame).object();
        client->dispatch(f.value("channel").toString(), f.value("event").toString(),
                         QJsonDocument::fromJson(f.value("data").toString().toUtf8()).object());
        // Painted means on screen: laid out and shown in the list's view.
        test::waitFor([&] {
            for (QWidget *item : pane.findChildren<QWidget *>(QStringLiteral("messageItem")))
                if (!before.contains(item))
                    return !item->visibleRegion().isEmpty();
            return false;
        }, 2000);
        // Forces a complete paint after the item has become visible, so the sample ends with
        // pixels drawn and not with a paint still queued.
        pane.repaint();
        live.push_back(t.nsecsElapsed() / 1e6);
        h.graph->unlisten(messageThreadProvider(open).key(), keep);
    }
    // Each thread was marked read; let those answers in before the client goes.
    QNetworkAccessManager *network = h.graph->read(apiClientProvider)->network();
    // all_of is true for an empty list, so this returns straight away when no reply objects
    // remain. The 5 s limit keeps an unanswered request from holding up the figures.
    test::waitFor([&] {
        const auto replies = network->findChildren<QNetworkReply *>();
        return std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); });
    }, 5000);
    std::printf("message event to painted in view in an open thread (median of 15): %.2f ms (goal <= 16 ms)\n",
                median(live));
}

// The top bar's search against the reference service: from the last keystroke to the popup
// painted with the answer, the 200 ms of quiet included; beside it, the part from the request
// leaving to the popup painted.
void benchSearch()
{
    // The path of the service program is compiled in by the build. The variable is put in the
    // environment before the server object is made; keep that order here and in the other benches
    // that start the reference service.
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    test::DevServer service;
    test::Harness h(service.baseUrl());
    test::await(h.graph->controller(authControllerProvider).login("priya@orvanta.example", "veldra-demo"));
    // The conversation list is loaded first, so its request and its processing do not fall inside
    // the first timed search.
    test::waitFor([&] { return h.graph->read(conversationsProvider).hasValue(); });
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new WorkspaceSearchField(*h.graph, &window);
    column->addWidget(field, 0, Qt::AlignRight | Qt::AlignTop);
    window.resize(1280, 720);
    window.show();
    field->setFocus();
    // Seven words are used in turn over 15 rounds, so two rounds in a row never ask for the same
    // thing.
    const QStringList words = {"onboarding", "release", "design", "review", "budget", "campaign", "sam"};
    std::vector<double> total;
    std::vector<double> afterQuiet;
    for (int i = 0; i < 15; ++i) {
        const QString word = words.at(i % words.size());
        QTest::keyClick(field, Qt::Key_Escape);
        // All letters but the last are typed before the clock starts: for "release", "releas" goes
        // in here and the final "e" is the timed keystroke.
        QTest::keyClicks(field, word.chopped(1));
        QElapsedTimer t;
        qint64 sentAt = -1;
        // The serial is read after the earlier letters were typed. Only a state with a higher one
        // belongs to the search the last letter sets off, so older answers are not mistaken for
        // it.
        const quint64 serial = h.graph->read(workspaceSearchProvider).serial;
        // Notes the moment the newer search first reports that it is searching, which is when the
        // request goes out after the quiet time. Later states leave sentAt alone because it is no
        // longer negative.
        const quint64 id = h.graph->listen(workspaceSearchProvider, [&](const WorkspaceSearchState &s) {
            if (sentAt < 0 && s.serial > serial && s.searching())
                sentAt = t.nsecsElapsed();
        });
        t.start();
        QTest::keyClick(field, word.back().toLatin1());
        // All of it must hold: a newer search, no longer running, and its popup made and visible.
        // The answer alone would end the wait before there was anything to paint.
        test::waitFor([&] {
            const WorkspaceSearchState s = h.graph->read(workspaceSearchProvider);
            return s.serial > serial && !s.searching() && field->popup() && field->popup()->isVisible();
        });
        field->popup()->repaint();
        const qint64 done = t.nsecsElapsed();
        total.push_back(done / 1e6);
        // If no searching state was seen, sentAt is still -1 and is treated as 0. The sample is
        // then the full time from the keystroke, never longer than it.
        afterQuiet.push_back((done - qMax<qint64>(sentAt, 0)) / 1e6);
        h.graph->unlisten(graph::member(workspaceSearchProvider).key(), id);
    }
    std::printf("search keystroke to popup painted, reference service on loopback (median of 15): %.1f ms with the "
                "200 ms of quiet; request sent to popup painted %.2f ms\n",
                median(total), median(afterQuiet));
}

// The app's graph aimed at a local service and its live link, with the session kept in memory.
void aimAt(graph::ProviderContainer &graph, const QUrl &base, const RealtimeEndpoint &endpoint)
{
    // The overrides go in before the window or a controller reads the graph, so the whole app is
    // built on them. A store in memory means no session from the real secure store is picked up
    // and none is left there.
    graph::overrideProvider<std::shared_ptr<TokenStore>>(graph, tokenStoreProvider, [](graph::Ref &) {
        return std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>());
    });
    // The client asks the graph for the token store and so gets the one set above. base is
    // captured by value, because the provider may build the client after this function has
    // returned.
    graph::overrideProvider<std::shared_ptr<ApiClient>>(graph, apiClientProvider, [base](graph::Ref &ref) {
        return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), base);
    });
    // The endpoint is copied into the lambda and wrapped, so the provider holds a value even for a
    // default-made endpoint such as the one benchLarge passes.
    graph::overrideProvider<std::optional<RealtimeEndpoint>>(graph, realtimeEndpointProvider,
                                                              [endpoint](graph::Ref &) { return std::optional(endpoint); });
    installAppRouter(graph);
}

// Signed in with the live link up to the reference service and nothing happening: the CPU the
// process uses over a minute (pings only).
void benchIdleCpu()
{
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    // The service and the graph are declared outside the block below, so the window is destroyed
    // while both still exist.
    test::LiveService service;
    graph::ProviderContainer graph;
    aimAt(graph, service.apiBase(), service.endpoint());
    {
        VeldraApp window(graph);
        window.resize(1280, 720);
        window.show();
        test::await(graph.controller(authControllerProvider).login("sam@orvanta.example", test::LiveService::password));
        graph.read(routerProvider)->go(QStringLiteral("/chats"));
        // Without a live link the figure would describe another situation, so the bench says so
        // and prints no percentage.
        if (!test::waitFor([&] { return graph.read(realtimeClientProvider)->connected().value(); }, 15000)) {
            std::printf("idle CPU: the live link did not come up\n");
            return;
        }
        QTest::qWait(2000); // the first screens' loads and paints settle
        // Adds user and system time and converts to milliseconds: 1 s and 250,000 µs make 1250 ms.
        // RUSAGE_SELF covers all threads of this process but no child processes, so a service run
        // as a child is not charged to the client.
        const auto cpuMs = [] {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
        };
        const double cpuBefore = cpuMs();
        QElapsedTimer wall;
        wall.start();
        {
            // A plain event loop: QTest::qWait would wake every few milliseconds on its own.
            QEventLoop loop;
            // The timer fires once and ends the loop; it is the only wake-up the bench itself adds
            // during the minute.
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // The CPU time is read before anything is printed, so formatting the output is not
        // counted. As an example, 30 ms used over 60,000 ms is 0.05 %.
        const double used = cpuMs() - cpuBefore;
        std::printf("idle CPU signed in with the live link up, over %.0f s: %.2f %% (%.0f ms of CPU; goal 0.0 %%)\n",
                    wall.elapsed() / 1000.0, 100.0 * used / wall.elapsed(), used);
    }
    // The live client is shut down after the window is gone, so no widget is left to react to the
    // link closing.
    graph.read(realtimeClientProvider)->dispose();
}

// The live link's traffic through a relay that goes silent (no close, no reset), right after the
// link's last frame, the worst moment: from the silencing to a message written meanwhile shown in
// the open thread, with the shipped timings, without a system event and with one.
void benchDeadLink()
{
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    // The channel name tested below ends in this same number. Change both together, or the wait
    // for the subscription will run out.
    constexpr qint64 kGeneral = 1;
    // One full measurement with its own service, relay and client, so no connection state carries
    // over between runs. It returns nothing when the link did not come up or the message did not
    // show within 90 s.
    const auto once = [](const QString &event) -> std::optional<double> {
        test::LiveService service;
        test::SilentRelay relay(service.endpoint().url.port());
        // Only the live link is led through the relay, by replacing the port in a copy of the
        // endpoint. API calls still go straight to the service, so requests keep working after the
        // relay falls silent.
        RealtimeEndpoint endpoint = service.endpoint();
        endpoint.url.setPort(relay.port());
        graph::ProviderContainer graph;
        aimAt(graph, service.apiBase(), endpoint);
        std::optional<double> ms;
        {
            VeldraApp window(graph);
            window.resize(1280, 720);
            window.show();
            test::await(graph.controller(authControllerProvider).login("sam@orvanta.example", test::LiveService::password));
            graph.read(routerProvider)->go(QStringLiteral("/chats?c=%1").arg(kGeneral));
            // The cast gives null when the client has no connection layer of this type. `live` is
            // then false and the run yields no time.
            auto *layer = qobject_cast<RealtimeConnection *>(graph.read(realtimeClientProvider)->connectionLayer());
            // Both conditions matter. The thread must be loaded, or its first load could bring the
            // message in, and the channel must be subscribed, or there would be no working link to
            // lose.
            const bool live = layer && test::waitFor([&] {
                return !graph.read(messageThreadProvider(kGeneral)).loading
                       && layer->isSubscribed(QStringLiteral("private-conversation.1"));
            }, 15000);
            // A second client signed in as someone else writes the message directly to the
            // service. Signing in happens before the relay is silenced, so it adds nothing to the
            // time.
            test::Harness writer(service.apiBase());
            test::await(writer.graph->controller(authControllerProvider).login("mona@orvanta.example", test::LiveService::password));
            if (live) {
                // The current time in milliseconds makes the text differ from what the thread
                // already holds, so the exact comparison below can only match this message.
                const QString text = QStringLiteral("While the link was silent %1").arg(QDateTime::currentMSecsSinceEpoch());
                relay.silence();
                QElapsedTimer t;
                t.start();
                // The send is awaited first, so the message is already stored when a system event
                // is reported. Whatever the client does on that event can then find it.
                test::await(writer.graph->read(chatRepositoryProvider)->send(kGeneral, text));
                if (event == QLatin1String("resume"))
                    platform::SystemEvents::instance()->reportResume();
                else if (event == QLatin1String("network"))
                    platform::SystemEvents::instance()->reportNetworkChange(true);
                // The limit is well above the 20 s goal, so a slow recovery is still measured and
                // shows up as a bad figure instead of a missing one.
                const bool shown = test::waitFor([&] {
                    const auto messages = graph.read(messageThreadProvider(kGeneral)).messages;
                    return std::any_of(messages.begin(), messages.end(), [&](const Message &m) { return m.body == text; });
                }, 90000);
                window.repaint();
                if (shown)
                    ms = t.nsecsElapsed() / 1e6;
            }
        }
        // Shuts the client down after the window has been destroyed and while the relay and
        // service still exist, as they were declared before the graph.
        graph.read(realtimeClientProvider)->dispose();
        return ms;
    };
    // An empty event name stands for no signal at all; the other two select the matching report in
    // `once`.
    const std::pair<QString, QString> cases[] = {{QString(), QStringLiteral("without a system event (goal <= 20 s)")},
                                                 {QStringLiteral("resume"), QStringLiteral("after a resume signal (goal <= 3 s)")},
                                                 {QStringLiteral("network"), QStringLiteral("after a network-change signal (goal <= 3 s)")}};
    for (const auto &[event, label] : cases) {
        // Without a signal the client has to notice the silence through its own timers, which
        // takes longest, so that case is run three times and the others five.
        const int runs = event.isEmpty() ? 3 : 5;
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            if (const std::optional<double> ms = once(event))
                times.push_back(*ms);
        }
        // Tested before printing because max_element on an empty vector returns its end, which
        // must not be dereferenced. When only some runs failed, the printed count shows how many
        // the median rests on.
        if (times.empty()) {
            std::printf("dead link, silencing to message shown %s: not measured (the link did not come up)\n", qPrintable(label));
            continue;
        }
        std::printf("dead link, silencing to message shown %s (median of %zu): %.2f s (slowest %.2f s)\n", qPrintable(label),
                    times.size(), median(times) / 1000.0, *std::max_element(times.begin(), times.end()) / 1000.0);
    }
}

// A restored session: the real program started with a token for the reference service already in
// the secure store, from start to its first frame with task cards on the board, pair by pair
// against the bare window's start to its first frame.
void benchRestored(const QString &program, int runs)
{
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    // Held by a pointer so that it can be stopped halfway through the function, before the second
    // series of starts. The live link's port is passed as 0 and the real address is read back on
    // the next line.
    auto service = std::make_unique<test::DevServer>(QStringList{QStringLiteral("--realtime-port"), QStringLiteral("0")});
    const QUrl ws = service->realtimeUrl();
    const QString origin = service->baseUrl().toString(QUrl::RemovePath);
    // The key is the last part of the live link's path and is passed apart from the address, whose
    // path is removed. "taskCard" replaces the default "1" in startOnce, so the program reports
    // the frame that has cards on the board.
    const QHash<QString, QString> env{{QStringLiteral("VELDRA_SERVER"), origin},
                                      {QStringLiteral("VELDRA_REALTIME_URL"), ws.toString(QUrl::RemovePath)},
                                      {QStringLiteral("VELDRA_REALTIME_KEY"), ws.path().section(QLatin1Char('/'), -1)},
                                      {QStringLiteral("VELDRA_REPORT_FIRST_FRAME"), QStringLiteral("taskCard")}};
    // The session the program restores: signed in once, its token where the app keeps it.
    QString token;
    {
        // The signing-in client exists only in this block, so it is gone before the program is
        // started and measured.
        test::Harness signIn(service->baseUrl());
        test::await(signIn.graph->controller(authControllerProvider).login("admin@orvanta.example", "veldra-demo"));
        token = signIn.graph->read(tokenStoreProvider)->token().value_or(QString());
    }
    // The store item's name is worked out from the same settings the started program will receive.
    // If the two differed, the program would look under another name and come up at the sign-in
    // screen.
    ServiceConfigSources sources = ServiceConfigSources::builtIn();
    sources.environment = env;
    const QString item = TokenStore::itemFor(resolveServiceConfig(sources));
    // This is the user's real secure store, because the program runs as a separate process and
    // cannot see a store in memory. The entry is removed again near the end.
    KeychainStore keychain;
    // An empty token or item name is thrown as an error, so that case and a failing store end in
    // the same message and return.
    try {
        if (token.isEmpty() || item.isEmpty())
            throw std::runtime_error("no session to store");
        test::await(keychain.write(item, token));
    } catch (const std::exception &e) {
        std::printf("restored session: could not store the session (%s)\n", e.what());
        return;
    }
    // The three vectors grow together: index i in each of them belongs to the same pair of starts.
    std::vector<double> bare, restored, ratios;
    startOnce(QStringLiteral(VELDRA_BARE_PATH)); // warm-up
    startOnce(program, env);
    // Bare window and program are started in turn, so a slow spell of the machine affects both
    // halves of a pair. If either half fails, the whole pair is dropped.
    for (int i = 0; i < runs; ++i) {
        const auto b = startOnce(QStringLiteral(VELDRA_BARE_PATH));
        const auto v = startOnce(program, env);
        if (!b || !v)
            continue;
        bare.push_back(b->ms);
        restored.push_back(v->ms);
        // The ratio is taken per pair and the median afterwards. With pairs 100/200, 110/330 and
        // 120/240 ms the ratios are 2, 3 and 2, median 2, whereas dividing the medians, 240 by
        // 110, would give 2.18.
        ratios.push_back(v->ms / b->ms);
    }
    // The same start with the service stopped: the board comes from the copy the runs above kept.
    service.reset();
    // Separate vectors keep these starts apart from the earlier ones. The bare window is measured
    // again so that each start is still compared with a neighbour in time.
    std::vector<double> bareDown, down, ratiosDown;
    for (int i = 0; i < runs; ++i) {
        const auto b = startOnce(QStringLiteral(VELDRA_BARE_PATH));
        const auto v = startOnce(program, env);
        if (!b || !v)
            continue;
        bareDown.push_back(b->ms);
        down.push_back(v->ms);
        ratiosDown.push_back(v->ms / b->ms);
    }
    // The program's copy, as its own data folder and secure store keep it.
    const QString copies = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Veldra/offline");
    // Adds up the files directly in that folder, without subfolders. This has to come before
    // forget() below, which would leave nothing to weigh.
    qint64 copyBytes = 0;
    for (const QFileInfo &f : QDir(copies).entryInfoList(QDir::Files))
        copyBytes += f.size();
    // Takes the test session out of the secure store and discards the program's local copy, so a
    // later start of the program does not find them. Errors are ignored, because the figures are
    // already measured and should still be printed.
    try {
        test::await(keychain.remove(item));
        store::LocalCopy copy(std::make_shared<KeychainStore>(), origin, copies, store::CopyPolicy{});
        test::await(copy.forget());
    } catch (const std::exception &) {
    }
    // Tested first because the medians of an empty vector would print as 0 ms and look like a
    // result.
    if (restored.empty()) {
        std::printf("restored session: the board was never painted\n");
    } else {
        std::printf("restored session, start to the board's cards painted, reference service on loopback (median of %zu "
                    "pairs): bare window to first frame %.1f ms, Veldra %.1f ms, ratio %.2f (goal <= 3)\n",
                    restored.size(), median(bare), median(restored), median(ratios));
    }
    if (down.empty()) {
        std::printf("restored session with the service down: the board was never painted from the local copy\n");
        return;
    }
    std::printf("restored session with the service down, start to the board's cards painted from the local copy (median "
                "of %zu pairs): bare window to first frame %.1f ms, Veldra %.1f ms, ratio %.2f (goal <= 1.5); the copy "
                "for the admin's demo data %.1f kB\n",
                down.size(), median(bareDown), median(down), median(ratiosDown), copyBytes / 1024.0);
}

// The local copy under load: the longest stall of the UI thread while the board's answer is kept
// (its JSON written out there, the sealing and the file on the store's thread), and the file's size
// for a large workspace: a 100-task board and the latest 50 messages of 20 threads.
void benchLocalCopy(const QByteArray &page)
{
    // Declared before the store, so the folder is removed only after the store has been destroyed.
    QTemporaryDir dir;
    store::LocalStore kept(dir.filePath(QStringLiteral("copy.db")), store::LocalStore::newKey());
    // Parsed once and outside the timing. The loop measures writing the value out as JSON and
    // handing it over, not reading it.
    const json::Value body = json::Value::parse(page);
    std::vector<double> stalls, keeps;
    for (int i = 0; i < 15; ++i) {
        test::StallProbe probe;
        probe.start();
        QElapsedTimer t;
        t.start();
        kept.write(QStringLiteral("board"), QStringLiteral("default"),
                   QJsonDocument(body.toQt().toObject()).toJson(QJsonDocument::Compact));
        // Taken before flush() is awaited, so it covers only what the calling thread does itself.
        // The write to disk finishes while the probe is still running.
        keeps.push_back(t.nsecsElapsed() / 1e6);
        test::await(kept.flush());
        // The write-out runs before the probe's loop turns again, so it counts as a stall of its own.
        stalls.push_back(std::max(probe.stop(), keeps.back()));
    }
    // Each body is a 53-character sentence repeated four times, 212 characters, which is where
    // most of the thread's size comes from.
    QJsonArray messages;
    for (int m = 0; m < 50; ++m) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), m);
        o.insert(QStringLiteral("body"), QString(QStringLiteral("A message of an ordinary length, with a link or two. ")).repeated(4));
        o.insert(QStringLiteral("created_at"), QStringLiteral("2027-01-05T09:00:00.000000Z"));
        QJsonObject sender;
        sender.insert(QStringLiteral("id"), 4);
        sender.insert(QStringLiteral("name"), QStringLiteral("Sam Carter"));
        o.insert(QStringLiteral("sender"), sender);
        messages.append(o);
    }
    QJsonObject thread;
    thread.insert(QStringLiteral("data"), messages);
    const QByteArray threadJson = QJsonDocument(thread).toJson(QJsonDocument::Compact);
    // The same thread text is kept under 20 ids, 0 to 19. The size is what matters here, so the
    // content need not differ.
    for (int c = 0; c < 20; ++c)
        kept.write(QStringLiteral("thread"), QString::number(c), threadJson);
    // Writes are handed to the store's thread, so the size is asked for only after they have been
    // carried out.
    test::await(kept.flush());
    const qint64 bytes = test::await(kept.fileBytes());
    std::printf("local copy, keeping a 100-task board (median of 15): %.2f ms on the UI thread, longest stall while the "
                "store writes %.2f ms (goal < 16 ms); the copy of a 100-task board and 20 threads of 50 messages: %.0f kB (bound 50 MB)\n",
                median(keeps), median(stalls), bytes / 1024.0);
}

// Resident memory of the whole app signed in as the admin to the reference service (demo data)
// with the live link up: at the sign-in screen, after each section's first visit, and after each
// of five further rounds of every section.
void benchSections()
{
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    test::DevServer service({QStringLiteral("--realtime-port"), QStringLiteral("0")});
    graph::ProviderContainer graph;
    const QUrl ws = service.realtimeUrl();
    // The live address comes with the key as the last part of its path. Here it is split into the
    // two things an endpoint holds, the address without a path and the key.
    aimAt(graph, service.baseUrl(), {QUrl(ws.toString(QUrl::RemovePath)), ws.path().section(QLatin1Char('/'), -1)});
    const auto mb = [] { return FirstFrameReporter::residentKb() / 1024.0; };
    // Where the resident set is: mapped files (code, fonts) against private memory, and of that
    // what the heap holds in use and what it keeps free.
    const auto heapMb = [] {
        // mallinfo2 reports bytes and the status file kilobytes, hence the division by 1,048,576
        // for the heap figures and by 1024 for the others.
        const struct mallinfo2 m = mallinfo2();
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        long anon = 0, file = 0;
        // A line has the form "RssAnon:", blanks, the number and "kB". Both labels are eight
        // characters long, so mid(8) drops the label, trimming removes the blanks, and the first
        // word left is the number.
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("RssAnon:"))
                anon = line.mid(8).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("RssFile:"))
                file = line.mid(8).trimmed().split(' ').value(0).toLong();
        }
        return QStringLiteral("files %1 MB, private %2 MB, heap in use %3 MB, heap free %4 MB, large blocks %5 MB")
            .arg(file / 1024.0, 0, 'f', 1).arg(anon / 1024.0, 0, 'f', 1).arg(m.uordblks / 1048576.0, 0, 'f', 1)
            .arg(m.fordblks / 1048576.0, 0, 'f', 1).arg(m.hblkhd / 1048576.0, 0, 'f', 1);
    };
    routing::Router &router = *graph.read(routerProvider);
    {
        VeldraApp window(graph);
        window.resize(1280, 720);
        window.show();
        // The token store starts empty, so the app ends up at the sign-in page. Waiting for it
        // makes sure the first reading is taken on that screen.
        test::waitFor([&] { return router.location() == QStringLiteral("/login"); });
        QTest::qWait(500);
        std::printf("resident memory at the sign-in screen: %.1f MB (goal <= 44 MB): %s\n", mb(), qPrintable(heapMb()));
        test::await(graph.controller(authControllerProvider).login("admin@orvanta.example", "veldra-demo"));
        // The address, a value and no load in progress are all required, since a provider can
        // still hold its earlier value while it reloads. The lambda is used again as the wait for
        // each visit to the board.
        const auto boardLoaded = [&] {
            const auto board = graph.read(taskBoardProvider);
            return router.location() == QStringLiteral("/tasks") && board.hasValue() && !board.isLoading();
        };
        test::waitFor(boardLoaded);
        // The link is waited for as well, so its buffers and objects are part of the signed-in
        // figure and do not appear later as growth.
        test::waitFor([&] { return graph.read(realtimeClientProvider)->connected().value(); });
        QTest::qWait(500);
        std::printf("resident memory signed in as the admin, board of %lld tasks shown: %.1f MB (goal <= 56 MB): %s\n",
                    qlonglong(graph.read(taskBoardProvider).value()->size()), mb(), qPrintable(heapMb()));

        // The direct conversation with Priya, where the demo data keeps its pictures.
        router.go(QStringLiteral("/chats"));
        test::waitFor([&] {
            const auto v = graph.read(conversationsProvider);
            return v.hasValue() && !v.isLoading();
        });
        // Stays -1 when no matching conversation is found. The current user may be absent, so it
        // is tested before its id is used.
        qint64 pictures = -1;
        const auto me = graph.read(currentUserProvider);
        for (const Conversation &c : *graph.read(conversationsProvider).value()) {
            const auto other = me ? c.otherParticipant(me->id) : std::nullopt;
            if (c.isDirect() && other && other->name == QStringLiteral("Priya Shah"))
                pictures = c.id;
        }
        // Updated at each visit to the thread and printed later, so the reader can see that the
        // pictures really were there when memory was read.
        qsizetype shown = 0;
        // Waits for the messages first and then for the pictures. Until the messages are in, there
        // are no picture widgets to find, and the second wait would end at once.
        const auto openThread = [&](qint64 id) {
            router.go(QStringLiteral("/chats?c=%1").arg(id));
            test::waitFor([&] { return !graph.read(messageThreadProvider(id)).loading; });
            test::waitFor([&] {
                for (auto *image : window.findChildren<QWidget *>(QStringLiteral("messageImage")))
                    if (image->property("state") == QStringLiteral("loading"))
                        return false;
                return true;
            });
            shown = window.findChildren<QWidget *>(QStringLiteral("messageImage")).size();
        };
        // The pointer may be null when no shell is found; the notifications entry tests it before
        // use.
        auto *shell = window.findChild<AppShell *>();
        struct Section {
            const char *name;
            std::function<void()> visit;
        };
        // The visits capture the window, router and helpers of this block by reference, so the
        // table must not outlive the block. The name is used for the printout after a first visit.
        const Section sections[] = {
            {"board", [&] { router.go(QStringLiteral("/tasks")); test::waitFor(boardLoaded); }},
            {"thread with pictures", [&] { router.go(QStringLiteral("/chats")); openThread(pictures); }},
            {"dashboard", [&] { router.go(QStringLiteral("/dashboard")); }},
            {"settings", [&] { router.go(QStringLiteral("/settings")); }},
            // The bell's panel, over the page the user is on.
            {"notifications",
             [&] {
                 if (NotificationsPanel *panel = shell ? shell->openNotifications() : nullptr) {
                     // Gives the panel time to load and paint before it is closed, so the visit
                     // costs what a real look at it would.
                     QTest::qWait(600);
                     panel->dismiss();
                 }
             }},
        };
        std::vector<double> rounds;
        // Round 0 is the first visit to each section and is printed section by section. Rounds 1
        // to 5 are the five further ones, with one reading at the end of each.
        for (int round = 0; round < 6; ++round) {
            for (const Section &section : sections) {
                section.visit();
                QTest::qWait(1500); // its requests answered and painted, and what the last one freed given back
                if (round == 0)
                    std::printf("  after the %s: %.1f MB: %s\n", section.name, mb(), qPrintable(heapMb()));
            }
            rounds.push_back(mb());
            if (round > 0)
                std::printf("  after round %d: %.1f MB: %s\n", round, rounds.back(), qPrintable(heapMb()));
        }
        std::printf("resident memory after visiting every section once (the thread has %lld pictures): %.1f MB (goal <= 64 MB)\n",
                    qlonglong(shown), rounds.front());
        // rounds has six entries, and index 0 is not listed here. With 58, 61, 62, 62, 62, 62 MB
        // the growth per round is (62 - 58) / 5 = 0.8, while the last three rounds, counted from
        // rounds[2], give 0: caches that filled, not a leak.
        QString each;
        for (size_t i = 1; i < rounds.size(); ++i)
            each += QStringLiteral(" %1").arg(rounds[i], 0, 'f', 1);
        // The first rounds fill caches once; a leak would keep growing over the last ones too.
        std::printf("resident memory after each of five further rounds:%s MB; growth per round %.2f MB (goal 0), "
                    "over the last three rounds %.2f MB\n",
                    qPrintable(each), (rounds.back() - rounds.front()) / 5.0, (rounds.back() - rounds[2]) / 3.0);
    }
    graph.read(realtimeClientProvider)->dispose();
}

// A 50 MB attachment saved by the app's own download (streamed to disk, as the UI does) against
// curl on the same address with the same token, alternating; and how far the resident set grows
// while the app's download runs.
void benchDownload()
{
    // The exact size is also the test of success: both transfers compare what they received with
    // it, so a download that was cut short never gives a speed.
    constexpr qint64 kBytes = 50 * 1024 * 1024;
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    QTemporaryDir work;
    // The database path is chosen here because the service keeps uploaded files beside it, in a
    // folder with the same name plus ".files". That is where the stored copy is found further
    // down.
    const QString database = work.filePath(QStringLiteral("service.db"));
    test::DevServer service({QStringLiteral("--db"), database});
    test::Harness h(service.baseUrl());
    test::await(h.graph->controller(authControllerProvider).login("priya@orvanta.example", "veldra-demo"));

    // The file goes out the way the composer sends one. The service takes at most 20 MB per file,
    // so the stored copy is then grown to 50 MB in the service's file folder; it serves whatever
    // that file holds, with its length.
    const QString source = work.filePath(QStringLiteral("quarter-archive.zip"));
    {
        // The block closes the file, and so writes it out, before it is described and sent.
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(64 * 1024, 'x'));
    }
    auto repository = h.graph->read(chatRepositoryProvider);
    const QList<Conversation> conversations = test::await(repository->conversations());
    if (conversations.isEmpty()) {
        std::printf("download: the demo account has no conversation to post the file in\n");
        return;
    }
    const Message sent = test::await(repository->send(conversations.first().id, QStringLiteral("The archive for the review"),
                                                      {*chat::describeFile(source)}));
    // value(0) gives an empty attachment when the reply has none. The address is then empty too,
    // and the file name test below stops the bench.
    const QUrl url(sent.attachments.value(0).url);
    {
        // The stored file carries the name at the end of its address. It must already exist,
        // because opening a wrong name for writing would create a new file that the service never
        // serves.
        QFile stored(QDir(database + QStringLiteral(".files")).filePath(url.fileName()));
        if (url.fileName().isEmpty() || !stored.exists() || !stored.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::printf("download: the stored file was not found\n");
            return;
        }
        // Random bytes, so nothing on the way could make it smaller.
        QRandomGenerator random(18);
        // Left uninitialised because fillRange overwrites the whole block before it is used.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kBytes; written += block.size()) {
            // fillRange counts 32-bit numbers, not bytes, hence the division by 4: 262,144 numbers
            // fill one block of 1 MB. Fifty blocks give exactly kBytes.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            stored.write(block);
        }
    }
    // Emptying the path leaves scheme, host and port. The download is given this origin together
    // with the token.
    QUrl origin = service.baseUrl();
    origin.setPath(QString());
    const std::optional<QString> token = h.graph->read(tokenStoreProvider)->token();
    QNetworkAccessManager *network = h.graph->read(apiClientProvider)->network();

    // Milliseconds to the file saved whole, or -1; peakKb, when given, gets the highest resident
    // set seen while the bytes came in.
    auto app = [&](long *peakKb) -> double {
        // Each call saves into a temporary folder of its own that is removed on return, so runs do
        // not meet an earlier file and do not fill the disk.
        QTemporaryDir into;
        Download download(network, {.url = url, .fileName = QStringLiteral("quarter-archive.zip"), .folder = into.path(),
                                    .serviceOrigin = origin, .token = token});
        QEventLoop loop;
        QString saved;
        QObject::connect(&download, &Download::finished, &loop, [&](const QString &path) {
            saved = path;
            loop.quit();
        });
        QObject::connect(&download, &Download::failed, &loop, [&](const QString &message) {
            std::printf("download: the app's download failed: %s\n", qPrintable(message));
            loop.quit();
        });
        // Only the first transfer is watched. The timed ones pass a null pointer, so reading the
        // memory figure does not slow them down.
        if (peakKb) {
            // Emitted while the chunk just read is still held, so the highest point is seen.
            QObject::connect(&download, &Download::progress, &loop,
                             [peakKb] { *peakKb = std::max(*peakKb, FirstFrameReporter::residentKb()); });
        }
        // Ends the loop if neither signal comes. `saved` is then still empty and the result is -1.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        download.start();
        loop.exec();
        const double ms = t.nsecsElapsed() / 1e6;
        return !saved.isEmpty() && QFileInfo(saved).size() == kBytes ? ms : -1;
    };
    // curl's own transfer time (it leaves out starting the program), or -1.
    auto curl = [&]() -> double {
        QTemporaryDir into;
        QProcess p;
        // --fail turns an HTTP error into a failing exit code instead of a saved error page.
        // --write-out prints seconds and bytes: "0.125 52428800" means a complete file in 125 ms.
        p.start(QStringLiteral("curl"),
                {"--silent", "--show-error", "--fail", "--output", into.filePath(QStringLiteral("quarter-archive.zip")),
                 "--header", QStringLiteral("Authorization: Bearer %1").arg(token.value_or(QString())), "--write-out",
                 "%{time_total} %{size_download}", url.toString()});
        if (!p.waitForStarted(10000)) {
            std::printf("download: curl could not be started (is it installed?)\n");
            return -1;
        }
        // Covers a timeout, a crash and a failing exit code. Waiting for the start separately
        // above lets a curl that is not installed get its own message.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::printf("download: curl failed: %s\n", p.readAllStandardError().trimmed().constData());
            return -1;
        }
        const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
        return out.size() == 2 && out[1].toLongLong() == kBytes ? out[0].toDouble() * 1000 : -1;
    };

    // A first transfer of each: the service's file is read into the page cache, and the app's
    // download is watched for memory on its first run, when nothing has been allocated for it yet.
    if (curl() < 0)
        return;
    test::Harness::drain();
    const long beforeKb = FirstFrameReporter::residentKb();
    // Starts at the reading from before the download, so the reported growth cannot come out
    // negative.
    long peakKb = beforeKb;
    if (app(&peakKb) < 0)
        return;
    std::vector<double> appMs;
    std::vector<double> curlMs;
    // Taking turns exposes both to the same changes in the machine's load. One failed transfer
    // ends the bench, since a -1 in the samples would distort the median.
    for (int i = 0; i < 5; ++i) {
        curlMs.push_back(curl());
        appMs.push_back(app(nullptr));
        if (curlMs.back() < 0 || appMs.back() < 0)
            return;
    }
    // The transfer size as 50 MB. A median of 100 ms gives 50 / 0.1 = 500 MB/s; the ratio is above
    // 1 when the app is the faster one.
    const double mb = kBytes / (1024.0 * 1024.0);
    const double appSpeed = mb / (median(appMs) / 1000);
    const double curlSpeed = mb / (median(curlMs) / 1000);
    std::printf("download of a 50 MB attachment from the reference service on loopback (median of 5, alternating): "
                "Veldra %.0f MB/s, curl %.0f MB/s, ratio %.2f (goal >= 0.8)\n",
                appSpeed, curlSpeed, appSpeed / curlSpeed);
    std::printf("resident memory during the 50 MB download: grew %.1f MB at its peak (goal < 5 MB)\n",
                (peakKb - beforeKb) / 1024.0);
}

// A 4000 x 3000 photograph-sized JPEG with detail throughout: gradients, grain, shapes and text.
QByteArray largeJpeg()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    // The fixed seed makes the same picture on each run, so its size and the cost of painting it
    // do not change between measurements.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        // Treating the row as QRgb values is valid because Format_RGB32 stores 32 bits per pixel.
        // It avoids a setPixel call for each of the 12 million pixels.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One random value from 0 to 23 per pixel goes into both red and blue. Grain keeps the
            // JPEG from shrinking to almost nothing, as smooth areas would.
            const int grain = int(random.bounded(24));
            // The mask keeps each channel within 0 to 255 by wrapping: at x = 3999 red is 254 and
            // with a grain of 23 becomes 277, which wraps to 21. Blue stays between 68 and 211 and
            // never wraps.
            line[x] = qRgb((x * 255 / 4000 + grain) & 255, (y * 255 / 3000 + ((x ^ y) & 31)) & 255,
                           (128 + int(60 * std::sin(x / 37.0) * std::cos(y / 23.0)) + grain) & 255);
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The fill has an alpha of 90, so the shapes overlap translucently and leave the gradients and
    // grain visible beneath them.
    for (int i = 0; i < 400; ++i) {
        p.setPen(QPen(QColor::fromHsv(int(random.bounded(360)), 200, 220), 1 + random.bounded(6)));
        p.setBrush(QColor::fromHsv(int(random.bounded(360)), 120, 200, 90));
        p.drawEllipse(QPointF(random.bounded(4000), random.bounded(3000)), 20 + random.bounded(200), 20 + random.bounded(200));
    }
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(48);
    p.setFont(font);
    // The last of the 40 lines sits at 80 + 39 * 72 = 2888, inside the height of 3000, so all the
    // rows of text are in the picture.
    for (int row = 0; row < 40; ++row)
        p.drawText(40, 80 + row * 72, QStringLiteral("Stand layout, hall B, row %1: booths, screens and the way in").arg(row));
    // The painter has to be finished before the image is encoded; until then it is still active on
    // it.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// The picture viewer over a 1280 x 720 window: from asking it to show a 4000 x 3000 picture that
// is already decoded to its first paint done; beside it, from the decoded picture reaching a viewer
// that is open and showing "Loading…" to its paint.
void benchPictureViewer()
{
    const QByteArray jpeg = largeJpeg();
    // Decoded by the chat's picture loader, into the format it hands the viewer.
    const ChatImageLoader::Full full = ChatImageLoader::decodeFull(jpeg, QSize(4096, 4096));
    // References into `full`, which stays alive to the end of the function. The same decoded
    // picture is handed to the viewer in all 30 rounds, so no decoding is timed.
    const QImage &decoded = full.image;
    const QSize original = full.original;
    // The 4096 x 4096 limit is larger than the picture, so it should come out at full size. Any
    // other size, including the empty one of a failed decode, stops the bench.
    if (decoded.size() != QSize(4000, 3000)) {
        std::printf("picture viewer: the JPEG did not decode\n");
        return;
    }
    // No service is needed, because the viewer gets its picture from the callbacks below. The
    // harness is here to supply the downloads object.
    test::Harness h(test::ScriptedServer::unreachableUrl());
    const auto downloads = h.graph->read(downloadsProvider);
    QWidget window;
    window.resize(1280, 720);
    window.show();
    QTest::qWait(50);
    const media::PictureViewer::Picture picture{
        .file = {.url = QStringLiteral("https://files.orvanta.example/stand.jpg"), .fileName = QStringLiteral("stand.jpg"),
                 .mimeType = QStringLiteral("image/jpeg"), .size = jpeg.size()},
        .sender = QStringLiteral("Mona Lind"),
        .sentAt = QDateTime(QDate(2026, 12, 14), QTime(9, 30))};

    // Counts paints of the viewer; a paint is done when the dispatch that carried it returns.
    struct PaintCounter : QObject {
        // Returning false passes the event on, so the viewer still paints. Without that the filter
        // would swallow the paints it is meant to count.
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };
    auto waitForPaint = [](PaintCounter &counter, int atLeast) {
        // Gives up after 5 s so that a viewer which never paints ends in a message instead of a
        // hang. The count is compared once more after the loop, since it may have been reached
        // just as time ran out.
        QDeadlineTimer deadline(5000);
        while (counter.paints < atLeast && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return counter.paints >= atLeast;
    };
    // Lets the viewer that was just closed finish its pending work, so that it does not run inside
    // the next round's timing.
    auto settle = [] {
        QTest::qWait(30);
        test::Harness::drain();
    };

    std::vector<double> open;
    std::vector<double> handedOver;
    for (int i = 0; i < 15; ++i) {
        PaintCounter counter;
        QElapsedTimer t;
        t.start();
        // The callback answers with the decoded picture as soon as the viewer asks for it, so
        // nothing is waited for and the figure is the viewer's own work.
        media::PictureViewer *viewer = media::PictureViewer::open(
            &window, picture,
            [&](QSize, QObject *, std::function<void(const QImage &, QSize)> done) { done(decoded, original); }, downloads);
        viewer->installEventFilter(&counter);
        // A paint alone is not enough: the state must be `shown`, or the paint might have been the
        // one with the loading text.
        if (!waitForPaint(counter, 1) || viewer->state() != media::PictureViewer::State::shown) {
            std::printf("picture viewer: the picture was not painted\n");
            return;
        }
        open.push_back(t.nsecsElapsed() / 1e6);
        viewer->close();
        settle();
    }
    for (int i = 0; i < 15; ++i) {
        PaintCounter counter;
        std::function<void(const QImage &, QSize)> deliver;
        // Here the callback only stores `done`, so the viewer stays in its loading state until the
        // bench calls it. Both the viewer and the stored function are used in this round only.
        media::PictureViewer *viewer = media::PictureViewer::open(
            &window, picture, [&](QSize, QObject *, std::function<void(const QImage &, QSize)> done) { deliver = done; },
            downloads);
        viewer->installEventFilter(&counter);
        // The loading text is painted and the queue settled before the count is taken, so the next
        // paint counted is the one the picture causes.
        waitForPaint(counter, 1);
        settle();
        const int before = counter.paints;
        QElapsedTimer t;
        t.start();
        deliver(decoded, original);
        // One more paint than before the delivery is needed. The earlier paints of the loading
        // text are already in the count and would otherwise end the wait at once.
        if (!waitForPaint(counter, before + 1)) {
            std::printf("picture viewer: the picture was not painted\n");
            return;
        }
        handedOver.push_back(t.nsecsElapsed() / 1e6);
        viewer->close();
        settle();
    }
    std::printf("picture viewer open to painted, 4000 x 3000 JPEG decoded beforehand (median of 15): %.2f ms "
                "(goal <= 50 ms); decoded picture reaching an open viewer to painted %.2f ms\n",
                median(open), median(handedOver));
}

} // namespace

// The offscreen and minimal platforms warn on every top-level window shown; that noise would
// bury the figures. Every other message goes to Qt's own handler.
namespace {
// The handler that was in place before quietHandler, stored by main when it installs the new one.
// Messages that are not dropped are passed on to it.
QtMessageHandler qtHandler = nullptr;

// Drops a message by its opening words only, whatever its type, and hands all others on unchanged,
// so real warnings still appear among the figures.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints()")))
        return;
    qtHandler(type, context, message);
}

// The company-sized workspace (the reference service's large seed), in a process of its own:
// seeding, a board column scrolled through all its tasks, the notifications panel through all
// 2,000, the conversation list through 300, the 5,000-message thread back to its first, and one
// wheel step's frame in each long list.
void benchLarge()
{
    qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
    QElapsedTimer seedTimer;
    seedTimer.start();
    // The clock is read once the constructor has returned, so the time covers starting the service
    // as well as filling its data.
    test::DevServer service({}, QStringLiteral("large"));
    std::printf("large seed: service listening after %.2f s (10,000 tasks, 1,000 people, 300 conversations, "
                "5,000-message thread, 2,000 notifications; goal <= 30 s)\n", seedTimer.nsecsElapsed() / 1e9);
    graph::ProviderContainer graph;
    // A default-made endpoint is passed because none of the figures here waits for the live link.
    aimAt(graph, service.baseUrl(), {});
    // The copy this session keeps, in a folder of its own, to weigh at the end.
    QTemporaryDir copies;
    const QString origin = service.baseUrl().toString(QUrl::RemovePath);
    // The replacement is in place before the window is made and the session signs in, so what is
    // kept goes to the temporary folder and the user's own copy stays out of it.
    graph::overrideProvider<std::shared_ptr<store::LocalCopy>>(graph, localCopyProvider, [&copies, origin](graph::Ref &ref) {
        return std::make_shared<store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(), origin, copies.path(),
                                                  store::CopyPolicy{});
    });
    // The callback does nothing; listening is what gets the local store opened and held during the
    // run, so there is something to weigh at the end.
    graph.listen(localStoreProvider, [](const graph::AsyncValue<std::shared_ptr<store::LocalStore>> &) {});
    const auto mb = [] { return FirstFrameReporter::residentKb() / 1024.0; };
    routing::Router &router = *graph.read(routerProvider);
    VeldraApp window(graph);
    window.resize(1600, 900);
    window.show();
    test::waitFor([&] { return router.location() == QStringLiteral("/login"); });
    test::await(graph.controller(authControllerProvider).login("admin@orvanta.example", "veldra-demo"));
    auto *board = static_cast<TasksScreen *>(nullptr);
    // The screen must exist and be showing the board itself, not another body such as a loading
    // state. The assignment in the condition leaves `board` set for the code below.
    test::waitFor([&] { return (board = window.findChild<TasksScreen *>()) && board->currentBody() == static_cast<QWidget *>(board->board()); }, 30000);
    QTest::qWait(1000);
    std::printf("large: resident memory with the board's first page shown: %.1f MB\n", mb());

    // Wheel steps: a frame each, from the event to the list painted again.
    const auto wheelFrames = [](QAbstractScrollArea *area, int steps) {
        std::vector<double> frames;
        QWidget *viewport = area->viewport();
        const QPoint at = viewport->rect().center();
        for (int i = 0; i < steps; ++i) {
            QElapsedTimer t;
            t.start();
            // 120 is one notch of a wheel, negative for down. Of 40 steps the first 20 go down and
            // the last 20 up, so the list is moved over the same stretch in both directions.
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, i < steps / 2 ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
            // sendEvent returns after the event has been handled and repaint after the area is
            // drawn, so each sample holds both the scrolling and the paint.
            viewport->repaint();
            frames.push_back(t.nsecsElapsed() / 1e6);
        }
        return frames;
    };
    // Per page: from its first card or row made (the reply read) to the list painted.
    struct PageClock : QObject {
        QElapsedTimer t;
        bool started = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::ChildAdded && !started) {
                started = true;
                t.start();
            }
            return false;
        }
    };

    {
        // This index and the status in the request for the last task below must mean the same
        // column. The loop looks here for that task's id, and with a mismatch it would never find
        // it.
        QWidget *column = board->column(3);
        auto *area = column->findChild<QScrollArea *>();
        QScrollBar *bar = area->verticalScrollBar();
        auto *count = column->findChild<QLabel *>(QStringLiteral("columnCount"));
        // A trailing plus sign means the count is not final yet. Waiting for a plain number lets
        // the next line read it, since toLongLong returns 0 for text with a plus at its end.
        test::waitFor([&] { return !count->text().endsWith(QLatin1Char('+')); });
        const qint64 total = count->text().toLongLong();
        // The column's last task, asked of the service directly.
        auto repository = graph.read(taskRepositoryProvider);
        // Rounds up to the last page at 100 tasks per page: 2000 tasks give page 20, and 2001 give
        // page 21. The last entry on that page is the last card of the column.
        const Paginated<Task> last = test::await(repository->listStatus(TaskStatus::revision, false, QString(), (total + 99) / 100));
        const qint64 lastId = last.data.isEmpty() ? 0 : last.data.last().id;
        // isVisibleTo(column) asks whether a card would show if the column does, so cards scrolled
        // out of view count as well and only explicitly hidden ones are left out.
        const auto shownIds = [&] {
            QSet<qint64> out;
            for (QWidget *card : column->findChildren<QWidget *>(QStringLiteral("taskCard")))
                if (card->isVisibleTo(column))
                    out.insert(card->property("taskId").toLongLong());
            return out;
        };
        // A page is in when the column's canvas grows: timed from then to the column painted.
        struct Grown : QObject {
            QElapsedTimer t;
            bool started = false;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // Only the first resize after `started` is cleared begins the clock. Further
                // resizes while the same page is laid out must not shorten the sample.
                if (e->type() == QEvent::Resize && !started) {
                    started = true;
                    t.start();
                }
                return false;
            }
        } grown;
        std::vector<double> pages;
        while (!shownIds().contains(lastId)) {
            // Fetched anew for each page, because the scroll area's content widget may be replaced
            // while pages are added.
            QWidget *canvas = area->widget();
            const int before = canvas->height();
            grown.started = false;
            canvas->installEventFilter(&grown);
            // The bar is pushed to its end again on each check, since the maximum moves as cards
            // are added. The wait ends when the canvas is replaced, when it grows or when the last
            // task is there; 30 s without any of these ends the scrolling.
            if (!test::waitFor([&] {
                    bar->setValue(bar->maximum());
                    return area->widget() != canvas || canvas->height() > before || shownIds().contains(lastId);
                }, 30000))
                break;
            // When the canvas was replaced, the old one may already be destroyed, so its pointer
            // is compared but not used. That page then gives no sample.
            if (area->widget() == canvas) {
                area->viewport()->repaint();
                if (grown.started)
                    pages.push_back(grown.t.nsecsElapsed() / 1e6);
                canvas->removeEventFilter(&grown);
            }
        }
        // Sorted so that back() is the worst time. The conditional in the printout covers an empty
        // vector, on which back() is not allowed.
        std::sort(pages.begin(), pages.end());
        std::printf("large: a board column scrolled through all %lld tasks to the last (%s), %zu pages added, page to painted: "
                    "median %.2f ms, worst %.2f ms (goal <= 16 ms)\n",
                    qlonglong(total), shownIds().contains(lastId) ? "reached" : "NOT reached", pages.size(), median(pages),
                    pages.empty() ? 0.0 : pages.back());
        QTest::qWait(200);
        const auto frames = wheelFrames(area, 40);
        std::printf("large: one wheel step's frame in that column (%lld cards made): median %.2f ms, worst %.2f ms (goal <= 16 ms)\n",
                    qlonglong(shownIds().size()), median(frames), *std::max_element(frames.begin(), frames.end()));
        QTest::qWait(1000);
        std::printf("large: resident memory at the end of the column: %.1f MB (goal <= 100 MB)\n", mb());
    }

    {
        router.go(QStringLiteral("/chats"));
        ChatScreen *chats = nullptr;
        test::waitFor([&] { return (chats = window.findChild<ChatScreen *>()) && chats->isVisible(); });
        auto *list = chats->findChild<QScrollArea *>(QStringLiteral("conversationList"));
        // Makes sure the list itself is what the screen shows at the moment, so the scrolling
        // below acts on a list that has been filled.
        test::waitFor([&] { return chats->currentList() == list; });
        const auto rows = [&] { return chats->findChildren<QWidget *>(QStringLiteral("conversationRow")).size(); };
        // Every further page in; the list makes rows only around the view, so their number is no sign.
        test::waitFor([&] {
            // Going to the end again and again asks for one further page after the other, until
            // the provider reports that the list is complete.
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            return graph.read(conversationsBeyondProvider).complete;
        }, 60000);
        QTest::qWait(200);
        const auto frames = wheelFrames(list, 40);
        std::printf("large: the conversation list of 300 (%s, %lld rows made): one wheel step's frame median %.2f ms, "
                    "worst %.2f ms (goal <= 16 ms)\n",
                    graph.read(conversationsBeyondProvider).complete ? "all loaded" : "NOT all loaded", qlonglong(rows()),
                    median(frames), *std::max_element(frames.begin(), frames.end()));

        // The 5,000-message thread with Sam, scrolled from its newest message back to its first.
        const qint64 viewer = graph.read(currentUserProvider)->id;
        auto repository = graph.read(chatRepositoryProvider);
        std::optional<qint64> thread;
        // Searches the service's own pages and not the list on screen. It stops at the first page
        // with a match, at the last page, or after ten pages.
        for (qint64 page = 1; !thread && page <= 10; ++page) {
            const Paginated<Conversation> listed = test::await(repository->conversationsPage(page));
            for (const Conversation &c : listed.data)
                if (c.isDirect() && c.titleFor(viewer) == QStringLiteral("Sam Carter"))
                    thread = c.id;
            if (page >= listed.lastPage)
                break;
        }
        if (!thread) {
            std::printf("large: the thread with Sam Carter was not found\n");
            return;
        }
        chats->select(*thread);
        ThreadPane *pane = nullptr;
        // The pane can still be the one of another conversation, or missing, just after the
        // selection. Its conversation id is therefore compared before the thread's loading state
        // is trusted.
        test::waitFor([&] { return (pane = chats->threadPane()) && pane->conversationId() == *thread
                                    && !graph.read(messageThreadProvider(*thread)).loading; }, 30000);
        QCoreApplication::processEvents();
        pane->repaint();
        QTest::qWait(1000);
        // Read after a second of rest with the newest page shown. The later growth figure is
        // measured from here, so it is the cost of scrolling through the history alone.
        const double firstPaint = mb();
        QElapsedTimer t;
        qsizetype held = graph.read(messageThreadProvider(*thread)).messages.size();
        bool grew = false;
        // Heard before the pane hears it: the clock starts when the page is in the thread.
        const quint64 id = graph.listen(messageThreadProvider(*thread), [&](const MessageThreadState &st) {
            // Only a growing message count starts the clock. Other changes of the thread's state,
            // such as a load beginning, are reported here too and must not restart it.
            if (st.messages.size() > held) {
                held = st.messages.size();
                grew = true;
                t.start();
            }
        });
        QScrollBar *bar = pane->messageList()->verticalScrollBar();
        std::vector<double> pages;
        while (graph.read(messageThreadProvider(*thread)).history != ThreadHistory::beginning) {
            grew = false;
            if (!test::waitFor([&] {
                    // Holding the bar at the top is what asks for older messages. It is set again
                    // on each check because adding messages above moves the view away from it.
                    bar->setValue(0);
                    return grew || graph.read(messageThreadProvider(*thread)).history == ThreadHistory::beginning;
                }, 30000))
                break;
            // The beginning was reached without new messages, so there is no page to time and t
            // would still hold the previous one.
            if (!grew)
                break;
            // Layout queued by the new messages runs first, so the repaint that follows draws the
            // finished list and both parts are in the sample.
            QCoreApplication::processEvents();
            pane->repaint();
            pages.push_back(t.nsecsElapsed() / 1e6);
        }
        graph.unlisten(messageThreadProvider(*thread).key(), id);
        std::sort(pages.begin(), pages.end());
        QTest::qWait(1000);
        // The text at the top of the thread is checked as proof that the user would see the
        // beginning, not only that the state says so.
        auto *top = pane->historyRow()->findChild<QLabel *>(QStringLiteral("threadHistoryText"));
        std::printf("large: the thread of %lld messages scrolled back to its first (%s), %zu older pages, reply to painted: "
                    "median %.2f ms, worst %.2f ms (goal <= 16 ms)\n",
                    qlonglong(held), top && top->isVisible() && top->text() == QStringLiteral("This is the beginning of the conversation") ? "beginning shown" : "beginning NOT shown",
                    pages.size(), median(pages), pages.empty() ? 0.0 : pages.back());
        std::printf("large: resident memory at the thread's beginning: %.1f MB, %.1f MB above its first paint (goal <= 15 MB)\n",
                    mb(), mb() - firstPaint);
        const auto threadFrames = wheelFrames(pane->messageList(), 40);
        std::printf("large: one wheel step's frame in that thread: median %.2f ms, worst %.2f ms (goal <= 16 ms)\n",
                    median(threadFrames), *std::max_element(threadFrames.begin(), threadFrames.end()));
    }

    {
        router.go(QStringLiteral("/settings"));
        QTest::qWait(500);
        // The point is near the right edge of the 1600-pixel window, just below the top, where the
        // panel is opened over the settings page.
        auto *panel = showNotificationsPanel(graph, &window, QPoint(1560, 68));
        auto *list = panel->findChild<QScrollArea *>(QStringLiteral("notificationsList"));
        test::waitFor([&] { return list->isVisible(); });
        QElapsedTimer t;
        // The first page may already be loaded, so counting starts from what is there. Only pages
        // that come in after this are timed.
        qsizetype seen = graph.read(notificationsControllerProvider).items.size();
        bool grew = false;
        // Heard before the panel hears it: the clock starts when the page is in the list.
        const quint64 id = graph.listen(notificationsControllerProvider, [&](const NotificationsState &s) {
            if (s.items.size() > seen) {
                seen = s.items.size();
                grew = true;
                t.start();
            }
        });
        std::vector<double> pages;
        // Runs until the controller reports no further pages. A page that does not come within 30
        // s ends the loop, and the count printed below then shows how far it got.
        while (graph.read(notificationsControllerProvider).more) {
            grew = false;
            if (!test::waitFor([&] {
                    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
                    return grew;
                }, 30000))
                break;
            QCoreApplication::processEvents();
            panel->repaint();
            pages.push_back(t.nsecsElapsed() / 1e6);
        }
        graph.unlisten(graph::member(notificationsControllerProvider).key(), id);
        std::sort(pages.begin(), pages.end());
        std::printf("large: the notifications panel through all %lld (%zu further pages), page to painted: median %.2f ms, "
                    "worst %.2f ms (goal <= 16 ms)\n",
                    qlonglong(seen), pages.size(), median(pages), pages.empty() ? 0.0 : pages.back());
        const auto frames = wheelFrames(list, 40);
        std::printf("large: one wheel step's frame in the panel of %lld rows: median %.2f ms, worst %.2f ms (goal <= 16 ms)\n",
                    qlonglong(seen), median(frames), *std::max_element(frames.begin(), frames.end()));
        QTest::qWait(500);
        std::printf("large: resident memory at the end, all 2,000 notifications in the panel: %.1f MB\n", mb());
        panel->dismiss();
    }

    {
        // The latest messages of 20 threads, opened in turn, then the copy's size.
        const auto conversations = graph.read(conversationsProvider);
        // Counts the threads really opened, at most 20; with a shorter conversation list the
        // printout gives the smaller number.
        int opened = 0;
        if (conversations.hasValue()) {
            for (const Conversation &c : *conversations.value()) {
                if (opened == 20)
                    break;
                router.go(QStringLiteral("/chats?c=%1").arg(c.id));
                // Each thread has to be loaded before the next is opened, otherwise its messages
                // would not be there to be kept.
                test::waitFor([&] { return !graph.read(messageThreadProvider(c.id)).loading; }, 30000);
                ++opened;
            }
        }
        const auto kept = graph.read(localCopyProvider)->current();
        if (!kept) {
            std::printf("large: no local copy was kept\n");
            return;
        }
        // Waits for pending writes, so the ids and the file size read next include the last thread
        // opened.
        test::await(kept->flush());
        const qsizetype threads = test::await(kept->ids(QStringLiteral("thread"))).size();
        std::printf("large: the local copy after the board, the lists and %d threads opened (%lld kept): %.0f kB (bound 50 MB)\n",
                    opened, qlonglong(threads), test::await(kept->fileBytes()) / 1024.0);
        // Called after the size was read, since it discards the very copy that was weighed.
        test::await(graph.read(localCopyProvider)->forget());
    }
}

} // namespace

// From a 100-task page's JSON text to its Task records, with the parse alone beside it.
void benchDecoding()
{
    const QByteArray page = hundredTasks();
    std::vector<double> decode;
    // The parse and the building of the records are timed together, as a reply goes through both.
    // The second loop times the parse alone, so the difference between the two figures is the cost
    // of the records.
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const auto tasks = Paginated<Task>::fromJson(json::Value::parse(page), &Task::fromJson);
        decode.push_back(t.nsecsElapsed() / 1e6);
        // Checked after the time is taken. A decoder that skipped tasks would look fast, so a
        // wrong count ends the bench without a figure.
        if (tasks.data.size() != 100) {
            std::printf("decoding: the page did not read as 100 tasks\n");
            return;
        }
    }
    std::vector<double> parseOnly, qtParse;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const json::Value body = json::Value::parse(page);
        parseOnly.push_back(t.nsecsElapsed() / 1e6);
        // The same timer is restarted, so Qt's parser is timed by itself on the same bytes, right
        // after the app's own parser.
        t.restart();
        const QJsonDocument doc = QJsonDocument::fromJson(page);
        qtParse.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("decoding a 100-task page (%lld bytes, median of 50): %.3f ms (goal <= 1 ms), of which the JSON parse "
                "%.3f ms (QJsonDocument would take %.3f ms)\n",
                static_cast<long long>(page.size()), median(decode), median(parseOnly), median(qtParse));
}

// A safe file name from hostile names of growing length: the cost per character stays flat.
void benchFileNames()
{
    std::vector<std::pair<qsizetype, double>> perChar;
    // Each length is ten times the one before. Work that is linear keeps the cost per character
    // level, while quadratic work would raise it about tenfold at each step. The printout below
    // reads exactly three entries.
    for (const qsizetype length : {qsizetype(10'000), qsizetype(100'000), qsizetype(1'000'000)}) {
        // Leading dots, then words, blanks, folders and reserved characters, and an extension.
        QString name(length / 4, QLatin1Char('.'));
        // A quarter of the name is dots, and the rest is filled with a 12-character piece. For
        // 10,000 that is 2,500 dots and 625 pieces; with ".txt" the name has 10,004 characters,
        // which is the length printed.
        while (name.size() < length)
            name += QStringLiteral("ab  cd<e>f/g");
        name += QStringLiteral(".txt");
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            const QString safe = downloads::safeFileName(name);
            // Divided by the real length including the extension, so the three results can be
            // compared directly.
            runs.push_back(double(t.nsecsElapsed()) / double(name.size()));
            if (safe.isEmpty())
                return;
        }
        perChar.push_back({name.size(), median(runs)});
    }
    std::printf("safe file name (median of 5), ns per character: %.1f at %lld, %.1f at %lld, %.1f at %lld characters "
                "(goal: at most 2 x from the shortest to the longest)\n",
                perChar[0].second, static_cast<long long>(perChar[0].first), perChar[1].second, static_cast<long long>(perChar[1].first),
                perChar[2].second, static_cast<long long>(perChar[2].first));
}

// With the name of a bench as an argument, main runs that one and returns. With no name it
// installs the program, measures start-up, then goes through the other figures and ends with the
// idle minute. "large" is not among them and runs only when it is named.
int main(int argc, char **argv)
{
    // Installed before the application object is made, so messages from the platform plugin's
    // start already pass through the filter.
    qtHandler = qInstallMessageHandler(quietHandler);
    // The same start as the desktop program.
    pinLocalTimeZone();
    QApplication app(argc, argv);
    AppTheme::apply(app);
    // "veldra-bench chat", "idle", "search", "stalls", "download", "viewer", "sections", "decoding", "names",
    // "section-change", "dead-link", "local-copy", "large" and "restored" take only those figures; "startup"
    // only the start-up pair.
    const std::pair<QString, std::function<void()>> only[] = {
        {QStringLiteral("chat"), benchChatThread},    {QStringLiteral("idle"), benchIdleCpu},
        {QStringLiteral("search"), benchSearch},      {QStringLiteral("stalls"), [] { benchStalls(hundredTasks()); }},
        {QStringLiteral("download"), benchDownload}, {QStringLiteral("viewer"), benchPictureViewer},
        {QStringLiteral("sections"), benchSections},  {QStringLiteral("decoding"), benchDecoding},
        {QStringLiteral("names"), benchFileNames},
        {QStringLiteral("section-change"), [] { benchSectionChange(hundredTasks()); }},
        {QStringLiteral("dead-link"), benchDeadLink},
        {QStringLiteral("local-copy"), [] { benchLocalCopy(hundredTasks()); }},
        {QStringLiteral("large"), benchLarge}};
    for (const auto &[name, bench] : only) {
        // The whole argument has to match, so "sections" and "section-change" are not confused.
        // When several names are given, the first in the table's order runs and the others are
        // ignored.
        if (app.arguments().contains(name)) {
            bench();
            return 0;
        }
    }

    // An odd number, so the median is a time that was really measured in the middle of the
    // samples.
    const int runs = 9;
    // The program as a user gets it: installed, finding its app library in the install's lib folder.
    QTemporaryDir installRoot;
    QString program = QStringLiteral(VELDRA_HOST_PATH);
    QProcess install;
    install.setStandardOutputFile(QProcess::nullDevice());
    // The install's own output is thrown away so that it does not mix with the figures. The
    // temporary folder lives until main returns, so the installed program is there for all later
    // starts.
    install.start(QStringLiteral(VELDRA_CMAKE_COMMAND), {"--install", VELDRA_BUILD_DIR, "--prefix", installRoot.path()});
    // A timeout, a crash or a failing exit code leaves `program` at the build tree's path, and the
    // printed line tells the reader that the figures belong to that one.
    if (install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0)
        program = installRoot.filePath(QStringLiteral("bin/veldra"));
    else
        std::printf("installing failed: start-up measured in the build tree\n");
    // Handled here and not in the table above because it needs the installed program. Named alone
    // it takes 11 pairs, against the 9 of the full run.
    if (app.arguments().contains(QStringLiteral("restored"))) {
        benchRestored(program, 11);
        return 0;
    }
    const Startup bare = startup(QStringLiteral(VELDRA_BARE_PATH), runs);
    const Startup veldra = startup(program, runs);
    // The ratio is printed as 0.00 when the bare window gave no time, which avoids a division by
    // zero. The two lines that follow guard theirs the same way.
    std::printf("start-up to first frame (median of %d): bare Qt window %.1f ms, Veldra %.1f ms, ratio %.2f (goal <= 1.5)\n",
                runs, bare.ms, veldra.ms, bare.ms > 0 ? veldra.ms / bare.ms : 0.0);
    std::printf("resident memory at first frame: bare %.1f MB, Veldra %.1f MB, ratio %.2f\n", bare.rssKb / 1024.0,
                veldra.rssKb / 1024.0, bare.rssKb > 0 ? double(veldra.rssKb) / bare.rssKb : 0.0);
    // The first content: no session is stored, so the sign-in screen follows the secure store's answer.
    const Startup content = startup(program, runs, {{QStringLiteral("VELDRA_REPORT_FIRST_FRAME"), QStringLiteral("loginCard")}});
    std::printf("start-up to the sign-in screen painted (median of %d): Veldra %.1f ms, ratio %.2f to the bare window's "
                "first frame (goal <= 1.5)\n",
                runs, content.ms, bare.ms > 0 ? content.ms / bare.ms : 0.0);
    if (app.arguments().contains(QStringLiteral("startup")))
        return 0;
    benchRestored(program, runs);

    benchDecoding();
    benchFileNames();
    // Shared by the benches below. The handlers keep only a reference to it, so it is declared
    // before the server that uses it.
    const QByteArray page = hundredTasks();
    benchLocalCopy(page);

    // The board: from its reply arriving to the five columns painted.
    test::ScriptedServer server;
    server.setHandler([&page](const test::ScriptedServer::Request &r) {
        test::ScriptedServer::Response resp;
        if (r.path.endsWith("/auth/login"))
            resp.body = R"({"token":"t","user":{"id":1,"name":"Pat","role":"manager"}})";
        else if (r.path.endsWith("/tasks"))
            resp.body = page;
        else
            resp.body = R"({"data":[]})";
        return resp;
    });
    test::Harness harness(server.baseUrl());
    test::await(harness.graph->controller(authControllerProvider).login("pat@orvanta.example", "pw"));
    std::vector<double> paint;
    // A new screen is made for each sample, so the columns and cards are built each time and not
    // merely refreshed.
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        bool arrived = false;
        // The bench listens before the screen does, so its clock starts before the screen hears of the reply.
        const quint64 id = harness.graph->listen(taskBoardProvider, [&](const graph::AsyncValue<QList<Task>> &v) {
            if (!v.isLoading() && !arrived) {
                arrived = true;
                t.start();
            }
        });
        TasksScreen screen(*harness.graph);
        screen.resize(1280, 720);
        screen.show();
        // The screen may already have been given a board, and that does not count. The flag is
        // cleared before the reload is asked for, so the clock starts with the new reply.
        arrived = false;
        harness.graph->invalidate(taskBoardProvider);
        test::waitFor([&] { return arrived; });
        screen.repaint();
        paint.push_back(t.nsecsElapsed() / 1e6);
        // Removed at the end of the round, because the callback refers to t and arrived, which end
        // with it.
        harness.graph->unlisten(graph::member(taskBoardProvider).key(), id);
    }
    std::printf("board reply to five columns painted, 100 tasks (median of 15): %.2f ms (goal <= 16 ms)\n",
                median(paint));
    std::printf("resident memory signed in with a 100-task board loaded: %.1f MB (goal <= 60 MB; bare window %.1f MB)\n",
                FirstFrameReporter::residentKb() / 1024.0, bare.rssKb / 1024.0);

    benchStalls(page);
    benchSectionChange(page);

    // The users tab: from a 25-user page arriving to its rows painted.
    {
        // Each page holds other people, so every row is built from its reply.
        const auto usersPage = [](int page) {
            // Ids are page * 100 + i, so page 2 holds 201 to 225 and page 3 holds 301 to 325. With
            // 25 users per page the ranges never overlap.
            QJsonArray users;
            for (int i = 1; i <= 25; ++i)
                users.append(userObject(page * 100 + i));
            return QJsonDocument(QJsonObject{{"data", users},
                                             {"meta", QJsonObject{{"current_page", page}, {"last_page", 40}, {"total", 1000}}}})
                .toJson(QJsonDocument::Compact);
        };
        test::ScriptedServer adminServer;
        adminServer.setHandler([&usersPage](const test::ScriptedServer::Request &r) {
            test::ScriptedServer::Response resp;
            if (r.path.endsWith("/auth/login")) {
                resp.body = R"({"token":"t","user":{"id":1,"name":"Ada","role":"admin"}})";
            } else if (r.path.endsWith("/users")) {
                int page = 1;
                // Looks for the page number among the request's parameters and falls back to 1
                // when it is not there, so a first request without one still gets an answer.
                for (const auto &[key, value] : r.query)
                    if (key == QLatin1String("page"))
                        page = value.toInt();
                resp.body = usersPage(page);
            } else {
                resp.body = R"({"data":[{"id":1,"name":"Engineering","users_count":25}]})";
            }
            return resp;
        });
        test::Harness admin(adminServer.baseUrl());
        test::await(admin.graph->controller(authControllerProvider).login("ada@orvanta.example", "pw"));
        // One screen serves all 15 samples, unlike the board above. What is timed is replacing the
        // rows when the page changes.
        SettingsScreen screen(*admin.graph);
        screen.resize(1280, 900);
        screen.show();
        test::waitFor([&] {
            const auto v = admin.graph->read(usersProvider);
            return v.hasValue() && !v.isLoading();
        });
        // Lets the work queued by the first page run before the sampling starts.
        QCoreApplication::processEvents();
        std::vector<double> rows;
        QElapsedTimer t;
        bool arrived = false;
        // The bench listens before the screen does, so its clock starts before the screen hears of the reply.
        const quint64 id = admin.graph->listen(usersProvider, [&](const graph::AsyncValue<Paginated<User>> &v) {
            if (!v.isLoading() && !arrived) {
                arrived = true;
                t.start();
            }
        });
        for (int i = 0; i < 15; ++i) {
            arrived = false;
            // Asks for pages 2 to 16. Each is different from the one before it, so the request is
            // a new one and its rows hold new people.
            admin.graph->set(userQueryProvider, UserQuery{}.copyWith(i + 2));
            test::waitFor([&] { return arrived; });
            screen.repaint();
            rows.push_back(t.nsecsElapsed() / 1e6);
        }
        admin.graph->unlisten(graph::member(usersProvider).key(), id);
        std::printf("users tab reply to 25 rows painted (median of 15): %.2f ms (goal <= 16 ms)\n", median(rows));
    }
    benchDashboard();
    benchChatThread();
    benchSearch();
    benchDownload();
    benchPictureViewer();
    // In a process of its own: what the figures above allocated would count against the app.
    {
        QProcess sections;
        // Error output goes straight through to the console, while standard output is collected
        // and printed in one piece below, in its place among the other figures.
        sections.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program again with the one argument that selects benchSections in the
        // table above.
        sections.start(QCoreApplication::applicationFilePath(), {QStringLiteral("sections")});
        // Waits up to five minutes. Six rounds of five sections with 1.5 s of rest each take at
        // least 45 s before any loading is counted.
        sections.waitForFinished(300000);
        std::fputs(sections.readAllStandardOutput().constData(), stdout);
    }
    // The two slowest benches come last, so the other figures are on screen before the long waits
    // for a silent link and the idle minute begin.
    benchDeadLink();
    benchIdleCpu();
    return 0;
}
