// Prints the performance figures: start-up against a bare Qt window, decoding a 100-task page,
// painting the board from its reply, and resident memory with that board loaded.
#include "app/app_router.h"
#include "core/navigation.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "first_frame.h"
#include "platform.h"
#include "models/paginated.h"
#include "models/task.h"
#include "theme/app_theme.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace veldra;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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

QByteArray hundredTasks()
{
    static const char *statuses[] = {"assigned", "in_progress", "completed", "approved", "revision"};
    static const char *priorities[] = {"low", "medium", "high", "urgent"};
    QJsonArray tasks;
    for (int i = 1; i <= 100; ++i) {
        QJsonArray comments, history;
        for (int c = 0; c < 3; ++c)
            comments.append(QJsonObject{{"id", i * 10 + c},
                                        {"comment", "Looks good, one more pass on the totals please."},
                                        {"is_revision_note", c == 2},
                                        {"created_at", "2026-12-14T10:00:00Z"},
                                        {"user", userObject(c + 2)}});
        for (int h = 0; h < 3; ++h)
            history.append(QJsonObject{{"id", i * 10 + h},
                                       {"old_status", h ? QJsonValue(statuses[h - 1]) : QJsonValue()},
                                       {"new_status", statuses[h]},
                                       {"changed_by", userObject(h + 1)},
                                       {"changed_at", "2026-12-13T08:00:00+01:00"}});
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
    return QJsonDocument(QJsonObject{{"data", tasks},
                                     {"meta", QJsonObject{{"current_page", 1}, {"last_page", 1}, {"total", 100}}}})
        .toJson(QJsonDocument::Compact);
}

struct Startup {
    double ms = 0;
    long rssKb = 0;
};

Startup startup(const QString &program, int runs)
{
    std::vector<double> times;
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELDRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(program, {});
        if (!p.waitForReadyRead(20000)) {
            p.kill();
            p.waitForFinished();
            continue;
        }
        times.push_back(t.nsecsElapsed() / 1e6);
        const QByteArray line = p.readAll();
        const int at = line.indexOf("rss-kb=");
        if (at >= 0)
            rss.push_back(line.mid(at + 7).trimmed().toDouble());
        p.waitForFinished(5000);
    }
    return {median(times), long(median(rss))};
}

} // namespace

int main(int argc, char **argv)
{
    // The same start as the desktop program.
    pinLocalTimeZone();
    QApplication app(argc, argv);
    AppTheme::apply(app);

    const int runs = 9;
    const Startup bare = startup(QStringLiteral(VELDRA_BARE_PATH), runs);
    const Startup veldra = startup(QStringLiteral(VELDRA_HOST_PATH), runs);
    std::printf("start-up to first frame (median of %d): bare Qt window %.1f ms, Veldra %.1f ms, ratio %.2f (goal <= 2)\n",
                runs, bare.ms, veldra.ms, bare.ms > 0 ? veldra.ms / bare.ms : 0.0);
    std::printf("resident memory at first frame: bare %.1f MB, Veldra %.1f MB, ratio %.2f\n", bare.rssKb / 1024.0,
                veldra.rssKb / 1024.0, bare.rssKb > 0 ? double(veldra.rssKb) / bare.rssKb : 0.0);

    const QByteArray page = hundredTasks();
    std::vector<double> decode;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const auto tasks = Paginated<Task>::fromJson(QJsonDocument::fromJson(page).object(), &Task::fromJson);
        decode.push_back(t.nsecsElapsed() / 1e6);
        if (tasks.data.size() != 100)
            return 1;
    }
    std::vector<double> parseOnly;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const QJsonDocument doc = QJsonDocument::fromJson(page);
        parseOnly.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("decoding a 100-task page (%lld bytes, median of 50): %.3f ms (goal <= 1 ms), of which JSON text to "
                "QJsonDocument %.3f ms\n",
                static_cast<long long>(page.size()), median(decode), median(parseOnly));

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
        arrived = false;
        harness.graph->invalidate(taskBoardProvider);
        test::waitFor([&] { return arrived; });
        screen.repaint();
        paint.push_back(t.nsecsElapsed() / 1e6);
        harness.graph->unlisten(graph::member(taskBoardProvider).key(), id);
    }
    std::printf("board reply to five columns painted, 100 tasks (median of 15): %.2f ms (goal <= 16 ms)\n",
                median(paint));
    std::printf("resident memory signed in with a 100-task board loaded: %.1f MB (goal <= 60 MB; bare window %.1f MB)\n",
                FirstFrameReporter::residentKb() / 1024.0, bare.rssKb / 1024.0);
    return 0;
}
