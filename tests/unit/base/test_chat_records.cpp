/*
 * Checks how conversation, message and attachment records are read from JSON: which values they
 * take, what they fall back to, and which input makes them throw JsonTypeError. Each slot whose
 * name ends in _data fills a table, and Qt Test runs the slot of the same name once for each row.
 * Rows hold raw JSON text, which obj() parses before the record's fromJson sees it. The clock is
 * the one piece of shared state: messageTime pins it and cleanup releases it.
 */
#include "core/clock.h"
#include "models/json_read.h"
#include "models/message.h"

#include <QJsonDocument>
#include <QtTest>

using namespace veldra;

namespace {

// Read as a reply's body is read.
json::Value obj(const QByteArray &text)
{
    // Text that parses to something other than an object ends the whole run through qFatal, so a
    // typo in a row cannot pass for a result of the reader under test.
    const json::Value body = json::Value::parse(text);
    if (!body.isObject())
        qFatal("bad fixture JSON: %s", text.constData());
    return body;
}

} // namespace

class TestChatRecords : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and each data row. The reset sits here because a failed
    // QCOMPARE returns from the test at once, and a reset at the end of messageTime would then be
    // skipped, leaving the clock pinned for later tests.
    void cleanup() { Clock::reset(); }

    void conversation_data();
    void conversation();
    void title_data();
    void title();
    void message();
    void messageTime_data();
    void messageTime();
    void attachmentKinds_data();
    void attachmentKinds();
    void failures_data();
    void failures();
};

// Each row streams its values in the order the columns are added, and each value must have its
// column's exact type, hence int(...) around the enum and the ll suffix for qint64. Most rows
// leave out every key but the one they are about, so they also pin the defaults: type group, no
// unread messages, no participants, no latest message.
void TestChatRecords::conversation_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("unread");
    QTest::addColumn<int>("participants");
    QTest::addColumn<bool>("latest");
    QTest::newRow("direct") << QByteArray(R"({"id":1,"type":"direct","unread_count":3})") << int(ConversationType::direct) << 3ll << 0 << false;
    QTest::newRow("channel") << QByteArray(R"({"id":1,"type":"channel","department_id":2,"created_by":1})") << int(ConversationType::channel) << 0ll << 0 << false;
    QTest::newRow("group word") << QByteArray(R"({"id":1,"type":"group"})") << int(ConversationType::group) << 0ll << 0 << false;
    // The type word is matched with its case: "Direct" is not "direct", so it falls back to group
    // just as a missing type does, without an error.
    QTest::newRow("other word") << QByteArray(R"({"id":1,"type":"Direct"})") << int(ConversationType::group) << 0ll << 0 << false;
    QTest::newRow("no type") << QByteArray(R"({"id":1})") << int(ConversationType::group) << 0ll << 0 << false;
    // A real number is cut to its whole part, so 2.7 gives 2. The same key holding text is an
    // error instead; see "text unread" in failures_data.
    QTest::newRow("unread truncated") << QByteArray(R"({"id":1,"unread_count":2.7})") << int(ConversationType::group) << 2ll << 0 << false;
    QTest::newRow("participants null") << QByteArray(R"({"id":1,"participants":null})") << int(ConversationType::group) << 0ll << 0 << false;
    QTest::newRow("participants and latest")
        << QByteArray(R"({"id":1,"participants":[{"id":1,"name":"A"},{"id":2,"name":"B"}],
                          "latest_message":{"id":9,"conversation_id":1,"body":"hi"}})")
        << int(ConversationType::group) << 0ll << 2 << true;
    // A latest_message that is not an object counts as no message. One that is an object but lacks
    // a required key throws, as "malformed latest" in failures_data shows.
    QTest::newRow("latest not an object") << QByteArray(R"({"id":1,"latest_message":"hi"})") << int(ConversationType::group) << 0ll << 0 << false;
}

void TestChatRecords::conversation()
{
    QFETCH(QByteArray, json);
    QFETCH(int, type);
    QFETCH(qint64, unread);
    QFETCH(int, participants);
    QFETCH(bool, latest);
    const Conversation c = Conversation::fromJson(obj(json));
    QCOMPARE(int(c.type), type);
    QCOMPARE(c.unreadCount, unread);
    QCOMPARE(c.participants.size(), participants);
    QCOMPARE(c.latestMessage.has_value(), latest);
    // The body is looked at only when the row expects a message. The has_value comparison above
    // has already returned if the two disagree, so the optional is never dereferenced while empty.
    if (latest)
        QCOMPARE(c.latestMessage->body, QStringLiteral("hi"));
}

// The title is asked for on behalf of user 5. A name that is not empty wins; otherwise the other
// participants' names are joined with commas; with nobody else left the title is "Direct message".
void TestChatRecords::title_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("other"); // 0: none
    // The viewer, id 5, stands first on purpose: a reader that simply took the first participant
    // would give 5, where these rows want 2 for Bo, the first one who is not the viewer.
    const QByteArray people = R"([{"id":5,"name":"Me"},{"id":2,"name":"Bo"},{"id":3,"name":"Cy"}])";
    // The name decides only the title. The counterpart is still looked up among the participants,
    // so this row expects 2 as well.
    QTest::newRow("named") << QByteArray(R"({"id":1,"name":"Design","participants":)" + people + "}") << "Design" << 2ll;
    QTest::newRow("empty name uses people") << QByteArray(R"({"id":1,"name":"","participants":)" + people + "}") << "Bo, Cy" << 2ll;
    QTest::newRow("no name uses people") << QByteArray(R"({"id":1,"participants":)" + people + "}") << "Bo, Cy" << 2ll;
    QTest::newRow("only me") << QByteArray(R"({"id":1,"participants":[{"id":5,"name":"Me"}]})") << "Direct message" << 0ll;
    QTest::newRow("nobody") << QByteArray(R"({"id":1})") << "Direct message" << 0ll;
}

void TestChatRecords::title()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, title);
    QFETCH(qint64, other);
    const Conversation c = Conversation::fromJson(obj(json));
    QCOMPARE(c.titleFor(5), title);
    const auto counterpart = c.otherParticipant(5);
    // A missing counterpart is turned into 0 to fit the qint64 column, so no participant in the
    // table may have the id 0.
    QCOMPARE(counterpart ? counterpart->id : 0, other);
}

// One full message, then a bare one. The ids 7.9 and 12.6 and the reader 4.2 are reals, to show
// that ids at every level are cut to 7, 12 and 4 rather than rounded or refused.
void TestChatRecords::message()
{
    const Message m = Message::fromJson(obj(R"({"id":7.9,"conversation_id":1,"sender_id":3,"type":"image",
        "sender":{"id":3,"name":"Sam"},"body":"Look","read_by":[3,4.2],
        "attachments":[{"id":11,"url":"http://h/files/a.png","file_name":"a.png","file_type":"image/png","file_size":2048},
                       {"id":12.6,"file_type":"audio/wav","duration_seconds":5}],
        "created_at":"2025-03-10T09:30:00Z"})"));
    QCOMPARE(m.id, 7);
    QCOMPARE(m.senderId, 3);
    QCOMPARE(m.sender->name, QStringLiteral("Sam"));
    QCOMPARE(m.body, QStringLiteral("Look"));
    QCOMPARE(m.readBy, (QList<qint64>{3, 4}));
    QCOMPARE(m.attachments.size(), 2);
    QCOMPARE(m.attachments[0].id, 11);
    QCOMPARE(m.attachments[1].id, 12);
    QCOMPARE(m.attachments[0].fileSize, 2048);
    // The second attachment has no url key. That reads as an empty string, not as an error.
    QCOMPARE(m.attachments[1].url, QString());
    QCOMPARE(m.attachments[1].durationSeconds, 5);
    // The trailing Z makes the sent time UTC. QDateTime compares instants, so this holds in
    // whatever time zone the tests run.
    QCOMPARE(m.createdAt, QDateTime(QDate(2025, 3, 10), QTime(9, 30), Qt::UTC).toLocalTime());
    QVERIFY(!m.pending);

    // A sender that is not an object is dropped without an error, like a latest_message of the
    // wrong kind, while a sender_id of the wrong kind throws.
    const Message bare = Message::fromJson(obj(R"({"id":1,"conversation_id":1,"sender":"x"})"));
    QVERIFY(!bare.sender);
    QVERIFY(!bare.body);
    QVERIFY(bare.readBy.isEmpty());
}

void TestChatRecords::messageTime_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("absent") << QByteArray(R"({"id":1,"conversation_id":1})");
    // Text that is no date does not throw; it is treated like a missing time.
    QTest::newRow("unparsable") << QByteArray(R"({"id":1,"conversation_id":1,"created_at":"yesterday"})");
}

// Without a usable time a message is dated when it was read.
void TestChatRecords::messageTime()
{
    // The clock has to be pinned before fromJson runs, since that is when the fallback time is
    // taken. With a running clock the two times would differ and no exact comparison would be
    // possible.
    QFETCH(QByteArray, json);
    const QDateTime pinned(QDate(2025, 3, 10), QTime(12, 0));
    Clock::setFixed(pinned);
    QCOMPARE(Message::fromJson(obj(json)).createdAt, pinned);
}

// The kind comes from how file_type begins, case included. "application/x-image/audio/" holds both
// words further on and "Image/png" differs only by its capital, and neither counts as an image or
// a voice note.
void TestChatRecords::attachmentKinds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("voice");
    QTest::newRow("png") << QByteArray(R"({"id":1,"file_type":"image/png"})") << true << false;
    QTest::newRow("wav") << QByteArray(R"({"id":1,"file_type":"audio/wav"})") << false << true;
    QTest::newRow("no type") << QByteArray(R"({"id":1})") << false << false;
    QTest::newRow("word later") << QByteArray(R"({"id":1,"file_type":"application/x-image/audio/"})") << false << false;
    QTest::newRow("capitals") << QByteArray(R"({"id":1,"file_type":"Image/png"})") << false << false;
}

void TestChatRecords::attachmentKinds()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, image);
    QFETCH(bool, voice);
    const MessageAttachment a = MessageAttachment::fromJson(obj(json));
    QCOMPARE(a.isImage(), image);
    QCOMPARE(a.isVoice(), voice);
}

// Each row breaks one key and gives the record and field that the error must name, so that a bad
// reply can be traced to its source.
void TestChatRecords::failures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("conversation"); // else a message
    QTest::addColumn<QString>("names");     // the record and field the error text must name
    QTest::newRow("conversation without id") << QByteArray(R"({"type":"direct"})") << true << "conversation.id";
    QTest::newRow("text unread") << QByteArray(R"({"id":1,"unread_count":"2"})") << true << "conversation.unread_count";
    QTest::newRow("numeric name") << QByteArray(R"({"id":1,"name":4})") << true << "conversation.name";
    QTest::newRow("text department") << QByteArray(R"({"id":1,"department_id":"2"})") << true << "conversation.department_id";
    QTest::newRow("text created_by") << QByteArray(R"({"id":1,"created_by":"x"})") << true << "conversation.created_by";
    QTest::newRow("participants not a list") << QByteArray(R"({"id":1,"participants":{}})") << true << "conversation.participants";
    // A bad element is reported under the list's own name, with no index, so this row and the one
    // above expect the same text.
    QTest::newRow("participant not an object") << QByteArray(R"({"id":1,"participants":[3]})") << true << "conversation.participants";
    // The error comes from the nested record: the inner message has an id but no conversation_id,
    // so the text names message, not conversation.
    QTest::newRow("malformed latest") << QByteArray(R"({"id":1,"latest_message":{"id":2}})") << true << "message.conversation_id";
    QTest::newRow("message without conversation") << QByteArray(R"({"id":1})") << false << "message.conversation_id";
    QTest::newRow("text conversation id") << QByteArray(R"({"id":1,"conversation_id":"1"})") << false << "message.conversation_id";
    QTest::newRow("text sender id") << QByteArray(R"({"id":1,"conversation_id":1,"sender_id":"3"})") << false << "message.sender_id";
    QTest::newRow("numeric body") << QByteArray(R"({"id":1,"conversation_id":1,"body":5})") << false << "message.body";
    QTest::newRow("numeric type") << QByteArray(R"({"id":1,"conversation_id":1,"type":5})") << false << "message.type";
    QTest::newRow("text in read_by") << QByteArray(R"({"id":1,"conversation_id":1,"read_by":[1,"2"]})") << false << "message.read_by";
    QTest::newRow("attachment not an object") << QByteArray(R"({"id":1,"conversation_id":1,"attachments":["a"]})") << false << "message.attachments";
    // Attachments report themselves as "message attachment", with a space, even when they are read
    // as part of a message.
    QTest::newRow("attachment without id") << QByteArray(R"({"id":1,"conversation_id":1,"attachments":[{"url":"u"}]})") << false << "message attachment.id";
    QTest::newRow("text attachment id") << QByteArray(R"({"id":1,"conversation_id":1,"attachments":[{"id":"3"}]})") << false << "message attachment.id";
    QTest::newRow("numeric url") << QByteArray(R"({"id":1,"conversation_id":1,"attachments":[{"id":3,"url":1}]})") << false << "message attachment.url";
    QTest::newRow("text duration") << QByteArray(R"({"id":1,"conversation_id":1,"attachments":[{"id":3,"duration_seconds":"5"}]})") << false << "message attachment.duration_seconds";
}

void TestChatRecords::failures()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, conversation);
    QFETCH(QString, names);
    try {
        if (conversation)
            Conversation::fromJson(obj(json));
        else
            Message::fromJson(obj(json));
        // Reached only when fromJson returned normally. QFAIL records the failure and returns; it
        // does not throw, so the handler below does not see it.
        QFAIL("the record was read");
    } catch (const JsonTypeError &e) {
        // Only the field's name is looked for, so the rest of the error's wording may change
        // freely. On a mismatch the full text is printed.
        QVERIFY2(e.message().contains(names), qPrintable(e.message()));
    }
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestChatRecords)
#include "test_chat_records.moc"
