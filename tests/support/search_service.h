/*
 * Answers the app's login, conversation, task and user requests from public fields that a test
 * fills in. start() installs answer() as the server's handler, builds the harness on that server's
 * URL and logs in through the app's own controller. The fields are read as each request arrives,
 * so a change made between two searches shows in the second. The handler holds a pointer to this
 * object, which must therefore stay in place after start().
 */
#pragma once

#include "features/auth/auth_controller.h"
#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace veldra::test {

// A scripted workspace for the top bar's search: tasks and people filtered by the search key the
// way the service does (any case, anywhere in the title or name), a conversation list, a role for
// the signed-in user, and per-text delays and failures.
struct SearchService {
    struct Person {
        qint64 id;
        QString name;
        QString role = QStringLiteral("staff");
    };

    QString role = QStringLiteral("manager");
    qint64 meId = 1;
    QList<std::pair<qint64, QString>> tasks; // id, title
    QList<Person> people;
    QJsonArray conversations;
    // Gets the search text, so an earlier search can be made to finish after a later one: 300 for
    // "a" and 0 for "ab" brings the second answer in first.
    std::function<int(const QString &search)> delayFor = [](const QString &) { return 0; };
    bool failTasks = false;

    std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>();
    // Null until start(). Declared after the server so that it is destroyed first, while the
    // server its client talks to still exists.
    std::unique_ptr<Harness> harness;

    static QJsonObject user(qint64 id, const QString &name, const QString &role = QStringLiteral("staff"))
    {
        // The mailbox is the name's first word in lower case, so "Me Myself" gives "me"; people
        // who share a first name share an address.
        return {{"id", id}, {"name", name}, {"email", name.section(QLatin1Char(' '), 0, 0).toLower() + "@orvanta.example"},
                {"role", role}};
    }
    static QJsonObject conversation(qint64 id, const QString &type, const QString &name, const QJsonArray &participants)
    {
        QJsonObject c{{"id", id}, {"type", type}, {"participants", participants}};
        // An unnamed conversation has no "name" key at all, rather than an empty one.
        if (!name.isEmpty())
            c.insert("name", name);
        return c;
    }
    static QString queryValue(const ScriptedServer::Request &r, const QString &key)
    {
        for (const auto &[k, v] : r.query)
            if (k == key)
                return v;
        return {};
    }

    // Starts the server and signs in.
    void start()
    {
        server->setHandler([this](const ScriptedServer::Request &r) { return answer(r); });
        harness = std::make_unique<Harness>(server->baseUrl());
        // Waits on the event loop, which also lets the server on this thread answer. A failed
        // login is thrown from here. role and meId go out in this answer, so set them before
        // start().
        await(harness->graph->controller(authControllerProvider).login("me@orvanta.example", "pw"));
        // Leaves out the sign-in traffic, so a test sees only requests made afterwards.
        server->clearRequests();
    }

    // Takes the path without its "/api/v1" prefix, such as "/tasks", and returns copies of exact
    // matches in order of arrival.
    QList<ScriptedServer::Request> requests(const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.path == "/api/v1" + path)
                out << r;
        return out;
    }

    ScriptedServer::Response answer(const ScriptedServer::Request &r)
    {
        const auto compact = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        if (r.path == "/api/v1/auth/login")
            return ScriptedServer::reply(200, compact({{"token", "t"}, {"user", user(meId, "Me Myself", role)}}));
        if (r.path == "/api/v1/conversations")
            return ScriptedServer::reply(200, compact({{"data", conversations}}));
        // A request without a search text matches every entry; one without per_page gets 0, hence
        // no rows but still the full total.
        const QString search = queryValue(r, "search");
        const int perPage = queryValue(r, "per_page").toInt();
        if (r.path == "/api/v1/tasks") {
            // The failure is delayed like a success, so it too can arrive out of order.
            if (failTasks)
                return ScriptedServer::reply(500, R"({"message":"Server Error"})", delayFor(search));
            QJsonArray data;
            int total = 0;
            for (const auto &[id, title] : tasks) {
                if (!title.contains(search, Qt::CaseInsensitive))
                    continue;
                // Counts every match but adds only the first page: with 5 matches and per_page 2,
                // data holds 2 rows and total says 5.
                if (++total <= perPage)
                    data.append(QJsonObject{{"id", id}, {"title", title}, {"status", "in_progress"},
                                            {"assignee", user(7, "Sam Carter")}});
            }
            return ScriptedServer::reply(200, compact({{"data", data}, {"meta", QJsonObject{{"total", total}}}}),
                                         delayFor(search));
        }
        // Not affected by failTasks, so a test can have the task half of a search fail while
        // people are still found.
        if (r.path == "/api/v1/users") {
            QJsonArray data;
            int total = 0;
            for (const Person &p : people) {
                if (!p.name.contains(search, Qt::CaseInsensitive))
                    continue;
                if (++total <= perPage)
                    data.append(user(p.id, p.name, p.role));
            }
            return ScriptedServer::reply(200, compact({{"data", data}, {"meta", QJsonObject{{"total", total}}}}),
                                         delayFor(search));
        }
        return ScriptedServer::reply(404, R"({"message":"Not found."})");
    }
};

} // namespace veldra::test
