/*
 * Runs the message thread controller against a scripted service and checks what the thread shows
 * after loads, sends, live events, catch-ups, older pages and outages. Each test signs in as user
 * 1 through start(), opens the thread by listening to its cell and then reads the state, the
 * message ids and the request log. The service answers either with the fixed loadReply or, once
 * hold() has filled the list of messages, with pages cut from that list. The handler reads the
 * fixture's fields at the time of each request, so a test changes the service's behaviour by
 * setting a field before the call concerned.
 */
#include "core/clock.h"
#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "models/json_read.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

// Lets ThreadHistory travel through a QVariant, which QTest needs for a data column of that type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(veldra::ThreadHistory)

namespace {

// The two paths below contain the same 4, and message() puts it in each message, so a change has
// to be made in all of them.
constexpr qint64 kConversation = 4;
const QString kMessages = QStringLiteral("/api/v1/conversations/4/messages");
const QString kRead = QStringLiteral("/api/v1/conversations/4/read");

// By default the sender is 2, somebody other than the signed-in viewer, who is 1. Messages made
// without a time all share one, so between them only the id can decide the order.
QJsonObject message(qint64 id, const QString &body, qint64 sender = 2, const QString &at = QStringLiteral("2025-03-10T09:00:00"))
{
    return QJsonObject{{"id", id}, {"conversation_id", kConversation}, {"sender_id", sender}, {"body", body}, {"created_at", at}};
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Both ends are included: range(11, 70) has 60 ids. A start past the end gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 id = from; id <= to; ++id)
        out << id;
    return out;
}

// The ids in the order shown. A message still being sent is included with its temporary negative
// id.
QList<qint64> ids(const MessageThreadState &s)
{
    QList<qint64> out;
    for (const Message &m : s.messages)
        out << m.id;
    return out;
}

} // namespace

// QTest uses one object for all tests, so a field changed by one test would carry over into the
// next; init() therefore resets each of the service's settings before it calls start().
class ChatThreadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    // Delay in milliseconds for the latest page; olderDelay below is its counterpart for requests
    // with "before_id", so a slow older page need not slow the first load.
    int loadDelay = 0;
    ScriptedServer::Response loadReply;
    ScriptedServer::Response sendReply;
    quint64 listener = 0;

    // When not empty, the thread as the service holds it (oldest first), paged as the reference
    // service does: the latest `limit` before "before_id".
    QList<QJsonObject> service;
    bool ignoreBefore = false; // answers every page as the latest
    int overlap = 0;           // a page before X reaches this many ids past X
    bool duplicate = false;    // a page before X names its first message twice
    int failOlder = 0;         // this many requests with "before_id" fail
    int olderDelay = 0;

    // Appends ids from..to at the end. Since the list has to stay oldest first, later calls must
    // go on with higher ids, as hold(1, 40) followed by hold(41, 90, 3) does.
    void hold(qint64 from, qint64 to, qint64 sender = 2)
    {
        for (qint64 id = from; id <= to; ++id)
            service.append(message(id, QStringLiteral("m%1").arg(id), sender));
    }

    // Cuts one page from the held messages. With 70 held and "before_id" 41 there are 40
    // candidates, of which the last 30 are taken, giving 11 to 40.
    ScriptedServer::Response page(const ScriptedServer::Request &r)
    {
        int limit = 30;
        std::optional<qint64> before;
        for (const auto &[key, value] : r.query) {
            if (key == "limit")
                limit = value.toInt();
            else if (key == "before_id")
                before = value.toLongLong();
        }
        // Only requests for older pages use up the counter, so the latest page still works while
        // older ones fail.
        if (before && failOlder > 0) {
            --failOlder;
            return ScriptedServer::reply(500, R"({"message":"Server exploded."})");
        }
        QList<QJsonObject> eligible;
        for (const QJsonObject &m : std::as_const(service)) {
            // With "before_id" 41 and an overlap of 3, ids up to 43 qualify, so the page repeats
            // 41, 42 and 43, which are already shown.
            if (!before || ignoreBefore || m.value("id").toInteger() < *before + overlap)
                eligible << m;
        }
        QJsonArray out;
        // The size is signed, so fewer candidates than the limit give a negative start, which the
        // max turns into 0: 15 candidates with a limit of 30 give all 15.
        for (const QJsonObject &m : eligible.mid(std::max<qsizetype>(0, eligible.size() - limit)))
            out.append(m);
        if (before && duplicate && !out.isEmpty())
            out.insert(1, out.first());
        return ScriptedServer::reply(200, compact({{"data", out}}), before ? olderDelay : loadDelay);
    }

    // Searches from the newest request back, so it finds the query of the latest GET even when a
    // POST came after it. With no such request it returns an empty list.
    QList<std::pair<QString, QString>> lastQuery(const QString &path) const
    {
        for (auto it = server->requests().crbegin(); it != server->requests().crend(); ++it) {
            if (it->method == "GET" && it->path == path)
                return it->query;
        }
        return {};
    }

    void start()
    {
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            // The id 1 given here is what makes message 1's sender "mine" in the tests below.
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, R"({"token":"t","user":{"id":1,"name":"Viv Viewer","role":"staff"}})");
            // A filled list takes precedence over loadReply; a test uses one or the other for its
            // loads.
            if (r.method == "GET" && r.path == kMessages && !service.isEmpty())
                return page(r);
            if (r.method == "GET" && r.path == kMessages) {
                // Works on a copy, so the delay in force at this moment is applied without
                // altering loadReply.
                ScriptedServer::Response resp = loadReply;
                resp.delayMs = loadDelay;
                return resp;
            }
            if (r.method == "POST" && r.path == kMessages)
                return sendReply;
            if (r.method == "POST" && r.path == kRead)
                return ScriptedServer::reply(200, R"({"message":"ok"})");
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        // The thread needs a signed-in viewer, for instance as the sender of a message not yet
        // stored. The log is cleared afterwards so that the tests count only the thread's own
        // requests.
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
        server->clearRequests();
    }

    // Opens the thread the way a pane does: by listening to its cell.
    MessageThreadController &open()
    {
        // The callback does nothing; it is the listening itself that keeps the cell, and with it
        // the returned controller, alive until close() removes this listener.
        listener = h->graph->listen(messageThreadProvider(kConversation), [](const MessageThreadState &) {});
        return h->graph->controller(messageThreadProvider(kConversation));
    }
    MessageThreadState state() { return h->graph->read(messageThreadProvider(kConversation)); }
    // True after a failed load as well, so tests that care about success look at the messages or
    // the error too.
    bool loaded() { return !state().loading; }
    void close() { h->graph->unlisten(messageThreadProvider(kConversation).key(), listener); }

    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.method == method && r.path == path;
        return n;
    }

    RealtimeClient &realtime() { return *h->graph->read(realtimeClientProvider); }
    // Hands the event straight to the handlers, without a socket. They run within the call, so the
    // state can be checked right after it, and what a handler throws reaches the test.
    void deliver(const QJsonObject &data)
    {
        realtime().dispatch(MessageThreadController::channelFor(kConversation), QStringLiteral("message.sent"), data);
    }

private slots:
    void init()
    {
        loadDelay = 0;
        service.clear();
        ignoreBefore = false;
        overlap = 0;
        duplicate = false;
        failOlder = 0;
        olderDelay = 0;
        loadReply = ScriptedServer::reply(200, compact({{"data", QJsonArray{message(1, "one"), message(2, "two")}}}));
        sendReply = ScriptedServer::reply(201, compact({{"data", message(100, "Hello", 1)}}));
        // Comes last, because it opens the server for requests that are answered from the fields
        // set above.
        start();
    }
    void cleanup()
    {
        // The graph goes before the server it talks to. The clock is reset because a test may have
        // fixed it, and that setting would otherwise outlast the test.
        h.reset();
        server.reset();
        Clock::reset();
    }

    void copyWith_keepsOrClearsError()
    {
        MessageThreadState s;
        s.error = QStringLiteral("Boom");
        // A field left out of the change keeps its value, so clearing the error needs the special
        // value on the next line; leaving it out would keep "Boom".
        QCOMPARE(s.copyWith({.sending = true}).error, QStringLiteral("Boom"));
        QCOMPARE(s.copyWith({.error = MessageThreadState::clearError()}).error, std::nullopt);
        QCOMPARE(s.copyWith({.error = QStringLiteral("Other")}).error, QStringLiteral("Other"));
        QVERIFY(s.copyWith({.sending = true}).sending);
        // An empty change shows the default: a new state counts as loading.
        QVERIFY(s.copyWith({}).loading);
    }

    void load_fetchesThirtyAndMarksRead()
    {
        open();
        // The load has begun but its answer cannot be in yet, since the event loop has not run.
        QVERIFY(state().loading);
        QVERIFY(test::waitFor([&] { return loaded(); }));
        QCOMPARE(ids(state()), (QList<qint64>{1, 2}));
        QVERIFY(test::waitFor([&] { return count("POST", kRead) == 1; }));
        const auto get = server->requests().first();
        // The log was cleared after the login, so its first entry is the load. It asks for 30
        // messages and names no "before_id", which means the latest page.
        QCOMPARE(get.query, (QList<std::pair<QString, QString>>{{"limit", "30"}}));
        const auto read = server->requests().last();
        QVERIFY(read.body.isEmpty());
    }

    void load_failureSetsErrorAndDoesNotMarkRead()
    {
        loadReply = ScriptedServer::reply(500, R"({"message":"Server exploded."})");
        open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        QCOMPARE(state().error, QStringLiteral("Server exploded."));
        QVERIFY(state().messages.isEmpty());
        // Something that must not happen can only be checked after giving it time; a read mark
        // sent by mistake would have arrived by now.
        QTest::qWait(50);
        QCOMPARE(count("POST", kRead), 0);
    }

    void send_ignored_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // An empty first text means no send is under way, so this row tests the blank text by
        // itself.
        QTest::newRow("blank") << QString() << QStringLiteral("  \n\t ");
        QTest::newRow("while sending") << QStringLiteral("first") << QStringLiteral("second");
    }
    void send_ignored()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Keeps the first send in flight while the second is tried.
        sendReply.delayMs = 200;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        std::optional<QCoro::Task<SendOutcome>> inFlight;
        if (!first.isEmpty())
            inFlight.emplace(c.send(first));
        // In the second row this includes the temporary id of the pending message, so the
        // comparison shows that the ignored send neither adds a message nor disturbs the waiting
        // one.
        const auto before = ids(state());
        QCOMPARE(test::await(c.send(second)), SendOutcome::ignored);
        QCOMPARE(ids(state()), before);
        if (inFlight)
            QCOMPARE(test::await(std::move(*inFlight)), SendOutcome::stored);
        QCOMPARE(count("POST", kMessages), first.isEmpty() ? 0 : 1);
    }

    void send_optimisticThenReplacedInPlace()
    {
        Clock::setFixed(QDateTime(QDate(2025, 3, 10), QTime(12, 0)));
        sendReply.delayMs = 150;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        auto task = c.send(QStringLiteral("  Hello  "));
        // The task runs up to its first wait as soon as send() is called, so the pending message
        // is there before the reply and before the task is awaited.
        const Message pending = state().messages.last();
        QVERIFY(pending.pending);
        // A negative id cannot clash with one given by the service. The text is already trimmed at
        // this point, before the service has seen it.
        QVERIFY(pending.id < 0);
        QCOMPARE(pending.body, QStringLiteral("Hello"));
        QCOMPARE(pending.senderId, 1);
        QVERIFY(state().sending);
        // Something arrives from elsewhere meanwhile: the stored message still takes the pending one's place.
        deliver(message(50, "from elsewhere", 3));
        QCOMPARE(test::await(std::move(task)), SendOutcome::stored);
        // Before the reply the order was 1, 2, pending, 50. Putting 100 where the pending message
        // stood gives 1, 2, 100, 50; removing that one and appending the reply would have given 1,
        // 2, 50, 100.
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 100, 50}));
        QVERIFY(!state().messages.at(2).pending);
        QVERIFY(!state().sending);
        for (const auto &r : server->requests()) {
            if (r.method == "POST" && r.path == kMessages) {
                QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data"));
                QVERIFY(r.body.contains("name=\"body\""));
                // The blank line ends the headers of the form part, so this finds the trimmed text
                // as the complete value of the field.
                QVERIFY(r.body.contains("\r\n\r\nHello\r\n"));
            }
        }
    }

    void send_failureRemovesAndErrorOutlivesLaterSuccess()
    {
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        sendReply = ScriptedServer::reply(422, R"({"message":"The body field is required.","errors":{}})");
        QCOMPARE(test::await(c.send(QStringLiteral("lost?"))), SendOutcome::failed);
        QCOMPARE(ids(state()), (QList<qint64>{1, 2}));
        QCOMPARE(state().error, QStringLiteral("The body field is required."));
        QVERIFY(!state().sending);
        sendReply = ScriptedServer::reply(201, compact({{"data", message(101, "ok", 1)}}));
        QCOMPARE(test::await(c.send(QStringLiteral("ok"))), SendOutcome::stored);
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 101}));
        // A later success does not clear the error, so the user can still learn that "lost?" was
        // never sent.
        QCOMPARE(state().error, QStringLiteral("The body field is required."));
    }

    void send_malformedReplyFails()
    {
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // The status says stored, but there is no message to put in place of the pending one. The
        // send counts as failed and the pending message is removed.
        sendReply = ScriptedServer::reply(201, R"({"message":"stored"})");
        QCOMPARE(test::await(c.send(QStringLiteral("x"))), SendOutcome::failed);
        QCOMPARE(ids(state()), (QList<qint64>{1, 2}));
        QVERIFY(state().error.has_value());
    }

    // A send started before the first load finished is not wiped out by the load.
    void send_beforeLoadSurvivesIt_data()
    {
        QTest::addColumn<int>("sendDelay");
        QTest::newRow("reply before the load") << 0;
        QTest::newRow("reply after the load") << 400;
    }
    void send_beforeLoadSurvivesIt()
    {
        QFETCH(int, sendDelay);
        // The load takes 200 ms. A reply after 0 ms is in before it, one after 400 ms comes behind
        // it, and both orders must end with the same three messages.
        loadDelay = 200;
        sendReply.delayMs = sendDelay;
        auto &c = open();
        auto task = c.send(QStringLiteral("early"));
        QVERIFY(test::waitFor([&] { return loaded(); }));
        if (sendDelay > 0) {
            // The loaded page holds only 1 and 2, so the third is the pending message, which the
            // load had to keep and not replace with the rest.
            QCOMPARE(state().messages.size(), 3);
            QVERIFY(state().messages.last().pending);
        }
        QCOMPARE(test::await(std::move(task)), SendOutcome::stored);
        // In the first row 100 was stored before the load finished, yet the loaded page does not
        // name it. Merging keeps it where taking over the page as it is would lose it.
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 100}));
    }

    // The service's echo of one's own message may come before the send's reply.
    void send_echoBeforeReplyShowsOnce()
    {
        sendReply.delayMs = 150;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        auto task = c.send(QStringLiteral("Hello"));
        // Message 100 now arrives live while its pending twin is still waiting. When the reply
        // brings 100 as well, both have to end up as one entry.
        deliver(message(100, "Hello", 1));
        QCOMPARE(test::await(std::move(task)), SendOutcome::stored);
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 100}));
        QVERIFY(!state().messages.last().pending);
    }

    void realtime_duplicateIgnoredNewAppended()
    {
        open();
        QVERIFY(test::waitFor([&] { return loaded() && count("POST", kRead) == 1; }));
        deliver(message(2, "two again"));
        QCOMPARE(ids(state()), (QList<qint64>{1, 2}));
        // The message already shown wins over the repeated one, so its text stays "two".
        QCOMPARE(state().messages.at(1).body, QStringLiteral("two"));
        // Earlier than the last message, still appended at the end.
        deliver(message(3, "late", 3, QStringLiteral("2020-01-01T00:00:00")));
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 3}));
        // A malformed event fails its handler and changes nothing.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, deliver(QJsonObject{{"id", 9}}));
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 3}));
    }

    // What arrives from elsewhere waits unseen, unread on the service, until the pane says it
    // was seen; the viewer's own messages from elsewhere are not news to them.
    void arrivals_markedReadOnlyWhenSeen()
    {
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded() && count("POST", kRead) == 1; }));
        // Nothing is unseen here, so this call must write nothing; the count of 1 checked further
        // down still stems from the load.
        c.markSeen();
        deliver(message(3, "three"));
        deliver(message(4, "four"));
        deliver(message(5, "mine elsewhere", 1));
        // Counts 3 and 4. Message 5 was sent by the viewer and is left out.
        QCOMPARE(state().unseen, 2);
        loadReply = ScriptedServer::reply(200, compact({{"data", QJsonArray{message(1, "one"), message(2, "two"), message(3, "three"),
                                                                            message(4, "four"), message(5, "mine elsewhere", 1),
                                                                            message(6, "missed", 3, QStringLiteral("2025-03-10T09:30:00"))}}}));
        test::await(c.catchUp());
        // Of the six messages in the answer only 6 is new, so the count goes from 2 to 3 and the
        // known ones are not counted again.
        QCOMPARE(state().unseen, 3);
        QTest::qWait(100);
        QCOMPARE(count("POST", kRead), 1);
        c.markSeen();
        QCOMPARE(state().unseen, 0);
        QVERIFY(test::waitFor([&] { return count("POST", kRead) == 2; }));
        // Nothing new since: seeing again writes nothing.
        c.markSeen();
        QTest::qWait(100);
        QCOMPARE(count("POST", kRead), 2);
    }

    // After a reconnection the missed messages take their places by time (then id) among those
    // that came live meanwhile, one per id; a send still in flight stays last.
    void catchUp_mergesInOrderPendingLast()
    {
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // Shown as the newest message before the catch-up brings the earlier ones 3 and 4, which
        // therefore have to go above it.
        deliver(message(5, "live", 3, QStringLiteral("2025-03-10T09:10:00")));
        sendReply.delayMs = 300;
        auto task = c.send(QStringLiteral("mine"));
        // Messages 4 and 3 have the same time and come in the wrong order, so the id has to
        // decide; 3 also appears twice and must show once.
        loadReply = ScriptedServer::reply(
            200, compact({{"data", QJsonArray{message(1, "one"), message(2, "two"),
                                              message(4, "four", 3, QStringLiteral("2025-03-10T09:05:00")),
                                              message(3, "three", 3, QStringLiteral("2025-03-10T09:05:00")),
                                              message(3, "three", 3, QStringLiteral("2025-03-10T09:05:00")),
                                              message(5, "live", 3, QStringLiteral("2025-03-10T09:10:00"))}}}));
        test::await(c.catchUp());
        // The sixth message is the pending one, whose temporary id is not fixed, so only the first
        // five ids are compared.
        QCOMPARE(ids(state()).mid(0, 5), (QList<qint64>{1, 2, 3, 4, 5}));
        QCOMPARE(state().messages.size(), 6);
        QVERIFY(state().messages.last().pending);
        QCOMPARE(test::await(std::move(task)), SendOutcome::stored);
        QCOMPARE(ids(state()), (QList<qint64>{1, 2, 3, 4, 5, 100}));
    }

    // History: the page before the oldest loaded message goes above it, one message per id.
    void history_olderPageMerges_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("ignores");
        QTest::addColumn<int>("overlapBy");
        QTest::addColumn<bool>("duplicates");
        QTest::addColumn<QList<qint64>>("shown");
        QTest::addColumn<ThreadHistory>("history");

        // The first load shows 41 to 70 and the older page adds 11 to 40. That page is full with
        // 30, so more may exist.
        QTest::newRow("a full page, more may come") << 70 << false << 0 << false << range(11, 70) << ThreadHistory::more;
        // The first load shows 16 to 45, and the older page has just 15 messages, fewer than the
        // 30 asked for, so it reaches the beginning.
        QTest::newRow("a short page is the beginning") << 45 << false << 0 << false << range(1, 45) << ThreadHistory::beginning;
        // Exactly one full page exists. The first load cannot tell that it is everything; only the
        // empty page before id 1 settles it.
        QTest::newRow("an empty page is the beginning") << 30 << false << 0 << false << range(1, 30) << ThreadHistory::beginning;
        // The page brings 14 to 43, of which 41 to 43 are already shown. It is still a full page,
        // so the history stays open although just 27 messages are new.
        QTest::newRow("overlap with the shown") << 70 << false << 3 << false << range(14, 70) << ThreadHistory::more;
        QTest::newRow("a message named twice") << 45 << false << 0 << true << range(1, 45) << ThreadHistory::beginning;
        // The same latest page, 11 to 40, comes again and adds nothing. Asking further would
        // repeat that forever, so the history ends without claiming that the beginning was found.
        QTest::newRow("a service that ignores before_id") << 40 << true << 0 << false << range(11, 40) << ThreadHistory::ended;
    }
    void history_olderPageMerges()
    {
        QFETCH(int, held);
        QFETCH(bool, ignores);
        QFETCH(int, overlapBy);
        QFETCH(bool, duplicates);
        QFETCH(QList<qint64>, shown);
        QFETCH(ThreadHistory, history);
        hold(1, held);
        ignoreBefore = ignores;
        overlap = overlapBy;
        duplicate = duplicates;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // The first of the latest 30 ids: 70 held gives 41, and 30 held gives 1.
        const qint64 oldest = held - 29;
        QCOMPARE(ids(state()), range(oldest, held));
        QCOMPARE(state().history, ThreadHistory::more);

        test::await(c.loadOlder());
        QCOMPARE(lastQuery(kMessages), (QList<std::pair<QString, QString>>{{"limit", "30"}, {"before_id", QString::number(oldest)}}));
        QCOMPARE(ids(state()), shown);
        QCOMPARE(state().history, history);
        // At the start, or with a service that cannot go back, nothing more is asked.
        const int gets = count("GET", kMessages);
        if (history != ThreadHistory::more) {
            test::await(c.loadOlder());
            QCOMPARE(count("GET", kMessages), gets);
        }
        // The single read mark belongs to the first load; going back through old messages adds
        // none.
        QCOMPARE(count("POST", kRead), 1);
    }

    void history_shortFirstPageIsTheBeginning()
    {
        hold(1, 12);
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // 12 messages are fewer than the 30 asked for, so the first load alone settles it and
        // loadOlder() below sends no request.
        QCOMPARE(state().history, ThreadHistory::beginning);
        test::await(c.loadOlder());
        QCOMPARE(count("GET", kMessages), 1);
    }

    // A page that lands after something arrived or was sent meanwhile keeps those at the end.
    void history_pageAfterArrivalOrSend_data()
    {
        QTest::addColumn<bool>("sendMeanwhile");
        QTest::newRow("an arrival") << false;
        QTest::newRow("a send") << true;
    }
    void history_pageAfterArrivalOrSend()
    {
        QFETCH(bool, sendMeanwhile);
        hold(1, 70);
        olderDelay = 200;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        auto older = c.loadOlder();
        // The request is already out when loadOlder() returns its task, and the 200 ms delay
        // leaves room for the arrival or the send.
        QCOMPARE(state().history, ThreadHistory::loading);
        std::optional<QCoro::Task<SendOutcome>> sent;
        if (sendMeanwhile) {
            sent.emplace(c.send(QStringLiteral("Hello")));
            // Waits until the send's reply has been taken in, so the older page lands on a thread
            // that already ends with the stored message 100.
            QVERIFY(test::waitFor([&] { return !state().sending; }));
        } else {
            deliver(message(71, "live", 3));
        }
        QCOMPARE(state().history, ThreadHistory::loading);
        test::await(std::move(older));
        QCOMPARE(ids(state()), range(11, 70) << (sendMeanwhile ? 100 : 71));
        QVERIFY(!state().messages.last().pending);
        if (sent)
            QCOMPARE(test::await(std::move(*sent)), SendOutcome::stored);
    }

    // A failed page says why, leaves the thread as it was and is asked for again on request.
    void history_failedPageAndItsRetry()
    {
        hold(1, 70);
        // The first older page fails and uses up the counter, so the second request for it
        // succeeds.
        failOlder = 1;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        test::await(c.loadOlder());
        QCOMPARE(state().history, ThreadHistory::failed);
        QCOMPARE(state().historyError, QStringLiteral("Server exploded."));
        QCOMPARE(ids(state()), range(41, 70));
        // The thread's error strip is for loads and sends.
        QCOMPARE(state().error, std::nullopt);
        test::await(c.loadOlder());
        QCOMPARE(state().history, ThreadHistory::more);
        QCOMPARE(state().historyError, QString());
        QCOMPARE(ids(state()), range(11, 70));
    }

    // A long outage: the catch-up pages back until it meets what is shown, so every missed
    // message shows and counts, and nothing is marked read before it was seen.
    void catchUp_pagesBackToWhatIsShown()
    {
        hold(1, 40);
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded() && count("POST", kRead) == 1; }));
        // The thread shows 11 to 40. With 41 to 90 added, the latest page is 61 to 90, which does
        // not touch what is shown.
        hold(41, 90, 3);
        server->clearRequests();
        test::await(c.catchUp());
        // The second page, before 61, is 31 to 60 and overlaps the shown 31 to 40. That proves
        // nothing is missing between, so two requests are enough and all 50 new messages count as
        // unseen.
        QCOMPARE(ids(state()), range(11, 90));
        QCOMPARE(state().unseen, 50);
        QVERIFY(state().gaps.isEmpty());
        QCOMPARE(count("GET", kMessages), 2);
        QCOMPARE(server->requests().first().query, (QList<std::pair<QString, QString>>{{"limit", "30"}}));
        QCOMPARE(lastQuery(kMessages), (QList<std::pair<QString, QString>>{{"limit", "30"}, {"before_id", "61"}}));
        QTest::qWait(50);
        QCOMPARE(count("POST", kRead), 0);
        c.markSeen();
        QVERIFY(test::waitFor([&] { return count("POST", kRead) == 1; }));
    }

    // Stopped short of what is shown (the bound, or a page that failed), the catch-up leaves a
    // gap above what it brought; the read mark waits until the gap is filled on request.
    void catchUp_stoppedShortLeavesAGap_data()
    {
        QTest::addColumn<int>("missed");
        QTest::addColumn<int>("failing");
        QTest::addColumn<qint64>("gapAt");
        QTest::addColumn<int>("unseen");
        // 440 messages are held. The catch-up stops after 300 of them, ten pages of 30, with 141
        // to 440 fetched and 41 to 140 missing.
        QTest::newRow("past the bound") << 400 << 0 << qint64(141) << 300;
        // The latest page, 61 to 90, arrives and the next one fails, leaving 41 to 60 missing. The
        // second failure is saved for the first attempt to fill the gap.
        QTest::newRow("a later page fails, then its fill once") << 50 << 2 << qint64(61) << 30;
    }
    void catchUp_stoppedShortLeavesAGap()
    {
        QFETCH(int, missed);
        QFETCH(int, failing);
        QFETCH(qint64, gapAt);
        QFETCH(int, unseen);
        hold(1, 40);
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded() && count("POST", kRead) == 1; }));
        hold(41, 40 + missed, 3);
        failOlder = failing;
        server->clearRequests();
        test::await(c.catchUp());
        QCOMPARE(ids(state()), range(11, 40) + range(gapAt, 40 + missed));
        // A gap is named by the id of the message just below it, the oldest one the catch-up
        // brought.
        QCOMPARE(state().gaps, QList<qint64>{gapAt});
        QCOMPARE(state().unseen, unseen);
        // Seeing the thread clears the count, but with messages still missing no read mark goes
        // out, as it would cover some that were never shown.
        c.markSeen();
        QCOMPARE(state().unseen, 0);
        QTest::qWait(50);
        QCOMPARE(count("POST", kRead), 0);

        if (failing > 1) {
            test::await(c.loadGap(gapAt));
            // A failed fill leaves the gap in place under the same id, so it can be asked for
            // again, and tells the reason in an error of its own.
            QCOMPARE(state().gaps, QList<qint64>{gapAt});
            QCOMPARE(state().gapError, QStringLiteral("Server exploded."));
            QCOMPARE(count("POST", kRead), 0);
        }
        // One call closes the gap however many pages it takes. For 41 to 140 these are the pages
        // starting at 111, 81, 51 and 21, the last of which reaches the shown messages.
        test::await(c.loadGap(gapAt));
        QCOMPARE(ids(state()), range(11, 40 + missed));
        QVERIFY(state().gaps.isEmpty());
        QCOMPARE(state().gapError, std::nullopt);
        QVERIFY(!state().fillingGap);
        // The mark held back earlier is now sent without another markSeen(), and the messages that
        // filled the gap do not count as unseen.
        QVERIFY(test::waitFor([&] { return count("POST", kRead) == 1; }));
        QCOMPARE(state().unseen, 0);
    }

    // A service that ignores before_id answers the older page with the same latest one: the
    // paging ends there, without a gap nothing could fill.
    void catchUp_serviceIgnoringBeforeIdEnds()
    {
        hold(1, 40);
        ignoreBefore = true;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        hold(41, 90, 3);
        server->clearRequests();
        test::await(c.catchUp());
        // Messages 41 to 60 stay missing, but no gap is shown: each request for them would bring
        // 61 to 90 again. The second GET is the one that reveals this.
        QCOMPARE(ids(state()), range(11, 40) + range(61, 90));
        QCOMPARE(count("GET", kMessages), 2);
        QVERIFY(state().gaps.isEmpty());
        QCOMPARE(state().unseen, 30);
    }

    // A page that names a message twice gives one message.
    void load_duplicateIdsGiveOneMessage()
    {
        loadReply = ScriptedServer::reply(200, compact({{"data", QJsonArray{message(1, "one"), message(2, "two"), message(2, "two")}}}));
        open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // The same rule as for catch-ups and older pages, here for the very first load.
        QCOMPARE(ids(state()), (QList<qint64>{1, 2}));
    }

    void dispose_unsubscribesOnce()
    {
        auto &c = open();
        const QString channel = MessageThreadController::channelFor(kConversation);
        QCOMPARE(realtime().channels(), QStringList{channel});
        // The controller listens under two event names, with and without a leading dot, so an
        // event is taken in whichever form it comes.
        QCOMPARE(realtime().handlers(channel, "message.sent").size(), 1);
        QCOMPARE(realtime().handlers(channel, ".message.sent").size(), 1);
        c.dispose();
        QCOMPARE(realtime().handlers(channel, "message.sent").size(), 0);
        // The cell's own disposal runs it again; nothing more happens and nothing breaks.
        close();
        // The cell is not disposed within unlisten() itself, so its end is waited for.
        QVERIFY(test::waitFor([&] { return !h->graph->exists(messageThreadProvider(kConversation)); }));
        QCOMPARE(realtime().handlers(channel, "message.sent").size(), 0);
        // Only the handlers were removed; the channel stays in the client's list, so reopening
        // finds it there.
        QCOMPARE(realtime().channels(), QStringList{channel});
        // Reopening gives a fresh controller that loads again.
        open();
        QVERIFY(state().loading);
        QVERIFY(test::waitFor([&] { return loaded(); }));
        // One load for each opening, so the second controller did not take over the messages of
        // the first.
        QCOMPARE(count("GET", kMessages), 2);
        QCOMPARE(realtime().handlers(channel, "message.sent").size(), 1);
    }

    // Loads that failed while the service could not be reached run again by themselves once it
    // answers; a load the service refused stays as it ended.
    void serviceBack_failedLoadsLoadAgain_data()
    {
        QTest::addColumn<QString>("failed");
        QTest::newRow("first load out of reach") << QStringLiteral("first");
        QTest::newRow("older page out of reach") << QStringLiteral("older");
        QTest::newRow("first load refused") << QStringLiteral("refused");
    }
    void serviceBack_failedLoadsLoadAgain()
    {
        QFETCH(QString, failed);
        const QString cannotReach = QStringLiteral("Cannot reach the Veldra server. Check your connection.");
        const auto api = h->graph->read(apiClientProvider);
        // The refused case leaves the held list empty, so that its load is answered by the 500
        // below.
        if (failed != QStringLiteral("refused"))
            hold(1, 70);
        else
            loadReply = ScriptedServer::reply(500, R"({"message":"Server exploded."})");
        // Suspended before the thread is opened, so that the first load already finds no service.
        if (failed == QStringLiteral("first"))
            server->suspend();
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        if (failed == QStringLiteral("older")) {
            // The first page loaded normally; the outage begins only now and hits the older page
            // alone.
            server->suspend();
            test::await(c.loadOlder());
            QCOMPARE(state().history, ThreadHistory::failed);
            QCOMPARE(state().historyError, cannotReach);
        } else if (failed == QStringLiteral("first")) {
            QCOMPARE(state().error, cannotReach);
        } else {
            // This thread's load got an answer, if a bad one, so the client still holds the
            // service for reachable. An unrelated request that fails makes it notice the outage,
            // and the later return then happens in this case too.
            server->suspend();
            QVERIFY_THROWS_EXCEPTION(ApiException, test::await(api->get(QStringLiteral("/me"))));
        }
        QVERIFY(!api->reachable());
        const int gets = count("GET", kMessages);

        QVERIFY(server->resume());
        // The test makes no request of its own here; the client finds out by itself that the
        // service is back.
        QVERIFY(test::waitFor([&] { return api->reachable(); }));
        if (failed == QStringLiteral("first")) {
            // The error goes away only when the load has run again, with no call from the test.
            QVERIFY(test::waitFor([&] { return !state().error; }));
            QCOMPARE(ids(state()), range(41, 70));
            QCOMPARE(state().history, ThreadHistory::more);
        } else if (failed == QStringLiteral("older")) {
            QVERIFY(test::waitFor([&] { return state().history == ThreadHistory::more; }));
            QCOMPARE(ids(state()), range(11, 70));
        } else {
            // Time for a repeated load to show up, if there were one. The count of GETs and the
            // old error must both be unchanged.
            QTest::qWait(200);
            QCOMPARE(count("GET", kMessages), gets);
            QCOMPARE(state().error, QStringLiteral("Server exploded."));
        }
    }

    // A reply that lands after the thread was closed changes nothing and breaks nothing.
    void send_afterCloseIsHarmless()
    {
        sendReply.delayMs = 150;
        auto &c = open();
        QVERIFY(test::waitFor([&] { return loaded(); }));
        auto task = c.send(QStringLiteral("bye"));
        // Takes away the only listener while the reply is still 150 ms off, so the controller may
        // be gone when it comes. From here on the test uses the task and no longer the reference
        // to the controller.
        close();
        QVERIFY(test::waitFor([&] { return !h->graph->exists(messageThreadProvider(kConversation)); }));
        // The outcome still tells the truth: the service did store the message, even though no
        // thread is left to show it.
        QCOMPARE(test::await(std::move(task)), SendOutcome::stored);
    }
};

// No window is needed, so a QCoreApplication is enough. The .moc include has to follow the class,
// because its Q_OBJECT code belongs to this .cpp file.
QTEST_GUILESS_MAIN(ChatThreadTest)
#include "test_chat_thread.moc"
