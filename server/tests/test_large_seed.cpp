// The company-sized workspace (--seed large) and the paging that reaches all of it.

#include "server_harness.h"

#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace veldra::devserver::testing;

// Starts the server once on the large seed, signs in an administrator, and checks totals and
// paging over HTTP. After that login the test functions send nothing but GET requests, so they can
// share one server and one token. Lists with page numbers go through allPages(), which checks each
// envelope and hands back the ids for the caller to compare with the total. The message thread is
// walked with a before_id cursor instead.
class LargeSeedTest : public QObject {
    Q_OBJECT

private:
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;
    QByteArray m_admin;

    // Reads a path as the administrator; any status but 200 marks the running test as failed.
    QJsonObject get(const QString &path)
    {
        const Reply r = m_client->get(path, m_admin);
        // QCOMPARE leaves its function with a plain return on failure, which a function returning
        // a value cannot contain, so it sits in a void lambda. The failure is recorded, but get()
        // still goes on to return the body.
        [&] { QCOMPARE(r.status, 200); }();
        return r.json();
    }
    static qint64 meta(const QJsonObject &body, const char *key)
    {
        // A figure that is missing or not an integer reads as -1, so it cannot pass for a real
        // count of 0.
        return body.value(QStringLiteral("meta")).toObject().value(QLatin1String(key)).toInteger(-1);
    }

    // Every page of a list, checking the envelope on each: ids in order, none twice.
    QList<qint64> allPages(const QString &path, qint64 perPage, qint64 *total, QJsonArray *records = nullptr)
    {
        // Repeated ids are kept, which lets callers find them by comparing the list's size with a
        // set's.
        QList<qint64> ids;
        // A path that already has a filter, such as ?status=revision, takes the paging figures
        // after an ampersand.
        const QChar joiner = path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        for (qint64 page = 1;; ++page) {
            const QJsonObject body = get(path + joiner + QStringLiteral("per_page=%1&page=%2").arg(perPage).arg(page));
            [&] {
                QCOMPARE(meta(body, "current_page"), page);
                QCOMPARE(meta(body, "per_page"), perPage);
            }();
            *total = meta(body, "total");
            // Without a last_page this is -1, so the loop stops after the current page instead of
            // running on.
            const qint64 last = meta(body, "last_page");
            const QList<qint64> these = idsOf(body.value(QStringLiteral("data")).toArray());
            ids += these;
            if (records)
                for (const QJsonValue &v : body.value(QStringLiteral("data")).toArray())
                    records->append(v);
            if (page >= last) {
                // The page count is the total divided by the page size, rounded up: 300 at 50
                // gives 349 / 50 = 6. An empty list still counts as one page.
                [&] { QCOMPARE(last, std::max<qint64>(1, (*total + perPage - 1) / perPage)); }();
                break;
            }
            // Pages before the last must be full. The last may be shorter, so its length is left
            // to the caller's check against the total.
            [&] { QCOMPARE(these.size(), perPage); }();
        }
        return ids;
    }

private slots:
    void initTestCase()
    {
        QString error;
        // Port 0 lets the system pick a free port, so the address is known only once the server
        // has started.
        QVERIFY2(m_server.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("large"),
                                 QStringLiteral("--demo-password"), kPassword, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")},
                                &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.base());
        m_admin = m_client->login(QStringLiteral("admin@orvanta.example"));
        // A failure in initTestCase() makes Qt Test skip the test functions, so none of them runs
        // without a token.
        QVERIFY(!m_admin.isEmpty());
    }

    void cleanupTestCase()
    {
        m_client.reset();
        m_server.stop();
    }

    void tasksCoverEveryStatusAndFortyAssignees()
    {
        // Only the total matters here, so one record per page is enough.
        QCOMPARE(meta(get(QStringLiteral("/api/v1/tasks?per_page=1")), "total"), 10000);
        qint64 sum = 0;
        for (const char *status : {"assigned", "in_progress", "completed", "revision", "approved"}) {
            const QJsonObject body = get(QStringLiteral("/api/v1/tasks?per_page=100&status=%1").arg(QLatin1String(status)));
            const qint64 total = meta(body, "total");
            QVERIFY2(total > 100, status); // every column needs more than one page
            sum += total;
            for (const QJsonValue &t : body.value(QStringLiteral("data")).toArray())
                QCOMPARE(t.toObject().value(QStringLiteral("status")).toString(), QLatin1String(status));
        }
        // The five filtered totals must add up to the unfiltered 10000. The assignees are counted
        // in the next test.
        QCOMPARE(sum, 10000);
    }

    void aStatusPagedToItsEndReachesEachTaskOnce()
    {
        qint64 total = 0;
        QJsonArray tasks;
        // If tasks with the same deadline changed places between two requests, one could appear
        // twice and another not at all. The size checks below would show it.
        const QList<qint64> ids = allPages(QStringLiteral("/api/v1/tasks?status=revision&sort=deadline&direction=asc"), 100, &total, &tasks);
        QCOMPARE(ids.size(), total);
        QCOMPARE(QSet<qint64>(ids.cbegin(), ids.cend()).size(), ids.size());
        QSet<qint64> assignees;
        for (const QJsonValue &t : tasks) {
            QCOMPARE(t.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("revision"));
            // A task without an assignee would add id 0 to the set and upset the count of 40.
            assignees.insert(t.toObject().value(QStringLiteral("assignee")).toObject().value(QStringLiteral("id")).toInteger());
        }
        QCOMPARE(assignees.size(), 40);
    }

    void usersNumberAThousand()
    {
        QCOMPARE(meta(get(QStringLiteral("/api/v1/users?per_page=25")), "total"), 1000);
    }

    void conversationsPageByFifty()
    {
        qint64 total = 0;
        const QList<qint64> ids = allPages(QStringLiteral("/api/v1/conversations"), 50, &total);
        QCOMPARE(total, 300);
        QCOMPARE(ids.size(), 300);
        // 300 conversations at 50 a page fill exactly 6 pages, which makes page 7 the first one
        // beyond the end.
        QCOMPARE(QSet<qint64>(ids.cbegin(), ids.cend()).size(), 300);
        // Beyond the last page: an empty page, the figures unchanged.
        const QJsonObject beyond = get(QStringLiteral("/api/v1/conversations?per_page=50&page=7"));
        QVERIFY(beyond.value(QStringLiteral("data")).toArray().isEmpty());
        QCOMPARE(meta(beyond, "total"), 300);
    }

    void theLongThreadReachesItsFirstMessageWithPicturesAndFiles()
    {
        const QJsonArray first = get(QStringLiteral("/api/v1/conversations?per_page=50")).value(QStringLiteral("data")).toArray();
        // The long thread has the newest message of all.
        const qint64 thread = first.first().toObject().value(QStringLiteral("id")).toInteger();
        QCOMPARE(first.first().toObject().value(QStringLiteral("type")).toString(), QStringLiteral("direct"));
        QSet<qint64> seen;
        int pictures = 0, files = 0;
        QString before;
        for (;;) {
            // The first request has no before_id and so starts at the newest messages. 5000
            // messages at 100 a time take 50 requests, and the empty 51st ends the loop.
            const QJsonArray page = get(QStringLiteral("/api/v1/conversations/%1/messages?limit=100%2").arg(thread).arg(before))
                                        .value(QStringLiteral("data"))
                                        .toArray();
            if (page.isEmpty())
                break;
            for (const QJsonValue &m : page) {
                const QJsonObject o = m.toObject();
                // Besides finding repeats, this stops the loop if the cursor fails to move back,
                // since the same ids would then come again.
                QVERIFY(!seen.contains(o.value(QStringLiteral("id")).toInteger()));
                seen.insert(o.value(QStringLiteral("id")).toInteger());
                const QString type = o.value(QStringLiteral("type")).toString();
                pictures += type == QLatin1String("image");
                files += type == QLatin1String("file");
                if (type != QLatin1String("text"))
                    QVERIFY(!o.value(QStringLiteral("attachments")).toArray().isEmpty());
            }
            // The first message of a page is taken as its oldest, so the next request continues
            // just before it.
            before = QStringLiteral("&before_id=%1").arg(page.first().toObject().value(QStringLiteral("id")).toInteger());
        }
        QCOMPARE(seen.size(), 5000);
        QVERIFY(pictures >= 10);
        QVERIFY(files >= 10);
    }

    void notificationsPageAndFilterUnread()
    {
        qint64 total = 0;
        const QList<qint64> ids = allPages(QStringLiteral("/api/v1/notifications"), 40, &total);
        QCOMPARE(total, 2000);
        QCOMPARE(ids.size(), 2000);
        QCOMPARE(QSet<qint64>(ids.cbegin(), ids.cend()).size(), 2000);

        const QJsonObject firstPage = get(QStringLiteral("/api/v1/notifications?per_page=40"));
        // unread_count covers the whole list, not just the page it arrives with.
        const qint64 unread = meta(firstPage, "unread_count");
        int unreadOnFirst = 0;
        for (const QJsonValue &n : firstPage.value(QStringLiteral("data")).toArray())
            unreadOnFirst += !n.toObject().value(QStringLiteral("is_read")).toBool();
        // Unread ones lie beyond the first page too, so a count of the first page alone is short.
        QVERIFY(unread > unreadOnFirst);

        qint64 unreadTotal = 0;
        // The filtered list's own total must agree with the unread_count taken from the unfiltered
        // list.
        const QList<qint64> unreadIds = allPages(QStringLiteral("/api/v1/notifications?unread=1"), 40, &unreadTotal);
        QCOMPARE(unreadTotal, unread);
        QCOMPARE(unreadIds.size(), unread);
        for (const QJsonValue &n : get(QStringLiteral("/api/v1/notifications?unread=1&per_page=100")).value(QStringLiteral("data")).toArray())
            QVERIFY(!n.toObject().value(QStringLiteral("is_read")).toBool());
        // Calls the client directly because get() would fail the test on a 422.
        QCOMPARE(m_client->get(QStringLiteral("/api/v1/notifications?unread=maybe"), m_admin).status, 422);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LargeSeedTest tests;
    return runTests(&tests, argc, argv);
}
#include "test_large_seed.moc"
