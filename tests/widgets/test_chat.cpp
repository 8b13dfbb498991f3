/*
 * Drives the chat screen against a scripted HTTP server and checks what the user sees and what the
 * server receives. Before each test, start() sets up the conversations, threads and replies and
 * signs in; the test adjusts these, opens the screen and waits for the list or the thread. The
 * handler reads the shared state at request time, so replies can change while a screen is open.
 * The clock stands at noon on 10 March 2025, which the expected ages and online states rely on.
 * The screen must go before the harness, and the harness before the server.
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/notifications/desktop_notifications.h"
#include "features/chat/chat_images.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/composer.h"
#include "features/chat/composer_store.h"
#include "features/chat/media_panel.h"
#include "features/chat/message_bubble.h"
#include "features/chat/thread_find.h"
#include "features/chat/thread_pane.h"
#include "theme/app_theme.h"
#include "widgets/avatar.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include "features/chat/voice_note.h"
#include "features/chat/voice_player.h"
#include "features/media/picture_viewer.h"
#include "features/chat/voice_recorder.h"
#include "widgets/snack_bar.h"

#include <cmath>
#include <QToolButton>
#include <QMenu>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// The same id as kViv, the user the default login returns, so messages with this sender count as
// the viewer's own.
constexpr qint64 kViewer = 1;

// Leaves last_seen_at out altogether when none is given, which is different from sending it empty.
QJsonObject person(qint64 id, const QString &name, const QString &lastSeen = QString())
{
    QJsonObject u{{"id", id}, {"name", name}, {"role", "staff"}};
    if (!lastSeen.isEmpty())
        u.insert("last_seen_at", lastSeen);
    return u;
}

const QJsonObject kViv = person(1, "Viv Viewer");
// Last seen one minute before the clock the tests run on, which is why the list and the thread
// show Bo as online.
const QJsonObject kBo = person(2, "Bo Brandt", "2025-03-10T11:59:00");
const QJsonObject kCy = person(3, "Cy Chen");

// The body is a QJsonValue so that a test can send null, as for a message with files alone, as
// well as an empty string. The sender's id is written twice, by itself and inside the sender
// object.
QJsonObject message(qint64 conversation, qint64 id, const QJsonObject &sender, const QString &at, const QJsonValue &body,
                    QJsonArray readBy = {}, QJsonArray attachments = {})
{
    return QJsonObject{{"id", id},         {"conversation_id", conversation}, {"sender_id", sender.value("id")},
                       {"sender", sender}, {"body", body},                     {"read_by", readBy},
                       {"attachments", attachments}, {"created_at", at}};
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Encodes a real PNG, so the app decodes it and the tests can expect its exact size, such as 320
// by 200.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0x60, 0xA5, 0xFA));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pixels in the colour of the match the reader is at.
int currentMarkPixels(QWidget *w)
{
    // grab() renders the given widget itself. For a message body this covers parts scrolled out of
    // sight, and for a viewport just what is showing; callers choose the widget accordingly.
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Adds 1 for a pixel close to F59E0B and 0 otherwise. The margins let small rendering
            // differences through, while blended edge pixels may go uncounted, so callers test for
            // zero or more than zero.
            n += qAbs(c.red() - 0xF5) < 10 && qAbs(c.green() - 0x9E) < 10 && qAbs(c.blue() - 0x0B) < 16;
        }
    }
    return n;
}

// A mono 16-bit PCM WAV file of a tone.
QByteArray wav(int ms)
{
    // At 8000 samples a second, 1500 ms gives 12000 samples and 24000 bytes of sound.
    const int rate = 8000;
    const int samples = rate * ms / 1000;
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        // The peak of 8000 stays well inside the 16-bit range, so the conversion can't overflow.
        const qint16 v = qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
        // WAV stores samples with the low byte first, whatever the machine's own order.
        data.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    auto u32 = [](quint32 v) {
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    auto u16 = [](quint16 v) {
        QByteArray b;
        b.append(char(v & 0xff)).append(char(v >> 8));
        return b;
    };
    // The RIFF size counts what follows it: 36 bytes of header plus the sound, so 24036 for 1500
    // ms. The format chunk says PCM, one channel, the sample rate, two bytes per sample in the
    // byte rate and block size, and 16 bits.
    return QByteArray("RIFF") + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16)
           + "data" + u32(data.size()) + data;
}

// Reads labels in object tree order and skips those hidden anywhere between themselves and root.
// It works even if root itself is not shown, so an empty list means that no such label is on
// display.
QStringList labelTexts(QWidget *root, const QString &name)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name)) {
        if (l->isVisibleTo(root))
            out << l->text();
    }
    return out;
}

} // namespace

// Each test gets its own server, harness and fixtures, while the settings folder and the clock are
// set once for the whole class. The screen is made by the test itself through open(), after it has
// changed the fixtures it needs.
class ChatScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    std::unique_ptr<ChatScreen> screen;
    // Served as they stand when the list is asked for, so a test edits them before open() or
    // before a reload.
    QJsonArray conversations;
    // Messages by conversation id, oldest first; an id without an entry is served as an empty
    // thread.
    QMap<qint64, QJsonArray> threads;
    // Answers message posts to whichever conversation they go to, so its stored message is right
    // for conversation 20 alone.
    ScriptedServer::Response sendReply;
    // While set, the list request gets a 500 with a message the error block is expected to show.
    bool conversationsFail = false;
    // While set, requests other than a login get 401. The login route clears it, so signing in
    // again brings a working session.
    bool sessionExpired = false;
    // Holds back ok.png, so a test can look at a message while its picture is still loading.
    int pictureDelayMs = 0;
    bool pictureGone = false; // the service goes away while a picture is asked for
    // Takes the settings the app writes during the tests, so the user's own stay untouched; it is
    // deleted with the test object.
    QTemporaryDir settingsDir;

    QString fileUrl(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/files/%2").arg(server->port()).arg(name);
    }

    QJsonArray fixtureConversations() const
    {
        // The four differ on purpose: 10 has more than 99 unread and the only last_message_at, 20
        // has an empty latest body, 11 has a null body with a file and no participants, and 21 has
        // nobody but the viewer and no message. Each missing piece brings out a fallback text in
        // the list.
        return QJsonArray{
            QJsonObject{{"id", 10}, {"type", "channel"}, {"name", "Design Team"}, {"unread_count", 150},
                        {"last_message_at", "2025-03-10T11:00:00"}, {"participants", QJsonArray{kViv, kBo, kCy}},
                        {"latest_message", message(10, 6, kCy, "2025-03-10T11:00:00", "Kickoff at ten")}},
            QJsonObject{{"id", 20}, {"type", "direct"}, {"unread_count", 0}, {"participants", QJsonArray{kViv, kBo}},
                        {"latest_message", message(20, 30, kBo, "2025-03-09T10:00:00", "")}},
            QJsonObject{{"id", 11}, {"type", "group"}, {"name", "ops"},
                        {"latest_message", message(11, 40, kBo, "2025-03-09T10:00:00", QJsonValue::Null, {},
                                                   QJsonArray{QJsonObject{{"id", 5}, {"file_type", "text/plain"}}})}},
            QJsonObject{{"id", 21}, {"type", "direct"}, {"participants", QJsonArray{kViv}}},
        };
    }

    // A channel over three days: two by Bo, two of the viewer's, one by Cy, one more by Cy the next day.
    QJsonArray channelThread() const
    {
        // Covers the ways an attachment can show: a picture that loads, one whose address answers
        // 404, a voice file without a length, and a text file without a name. The last two have no
        // file_name, so their cards need other text.
        const QJsonArray attachments{
            QJsonObject{{"id", 1}, {"url", fileUrl("ok.png")}, {"file_name", "mockup.png"}, {"file_type", "image/png"}, {"file_size", 2048}},
            QJsonObject{{"id", 2}, {"url", fileUrl("broken.png")}, {"file_name", "broken.png"}, {"file_type", "image/png"}, {"file_size", 1536}},
            QJsonObject{{"id", 3}, {"url", fileUrl("a.wav")}, {"file_type", "audio/wav"}},
            QJsonObject{{"id", 4}, {"url", fileUrl("notes")}, {"file_type", "text/plain"}, {"file_size", 10}},
        };
        // The read_by lists decide the marks on the viewer's messages: 3 has been read by the
        // viewer alone and counts as sent, 4 also by Bo and counts as read. The two messages by Cy
        // fall on different days, to show that a new day does not repeat the name.
        return QJsonArray{
            message(10, 1, kBo, "2025-03-08T09:00:00", "Morning"),
            message(10, 2, kBo, "2025-03-08T09:05:00", "Agenda attached", {}, attachments),
            message(10, 3, kViv, "2025-03-08T10:00:00", "Mine one", QJsonArray{1}),
            message(10, 4, kViv, "2025-03-09T08:00:00", "Mine two\nsecond line", QJsonArray{1, 2}),
            message(10, 5, kCy, "2025-03-09T09:00:00",
                    "Hi all, a long one: the review moves to Thursday so that everyone can go through the figures "
                    "and the new mock-ups before we meet."),
            message(10, 6, kCy, "2025-03-10T11:00:00", "Kickoff at ten"),
        };
    }

    // Resets everything a test may have changed. The server comes first because the thread's file
    // addresses contain its port, and the harness last because it signs in through the handler.
    void start()
    {
        server = std::make_unique<ScriptedServer>();
        conversations = fixtureConversations();
        threads.clear();
        threads.insert(10, channelThread());
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "Are you there?"),
                                      message(20, 31, kViv, "2025-03-09T10:01:00", "Yes", QJsonArray{1})});
        // The stored copy of a sent message has id 99, which no fixture message uses, so tests can
        // tell it apart.
        sendReply = ScriptedServer::reply(201, compact({{"data", message(20, 99, kViv, "2025-03-10T12:00:00", "sent")}}));
        conversationsFail = false;
        sessionExpired = false;
        pictureDelayMs = 0;
        pictureGone = false;
        server->setHandler([this](const ScriptedServer::Request &r) {
            // Handled before the session check, since an expired session could otherwise not sign
            // in again.
            if (r.path == "/api/v1/auth/login") {
                sessionExpired = false;
                // The address in the login request chooses the user: one containing "bo@" signs in
                // as Bo, others as Viv. The token "t" is the one the voice file route asks for.
                return ScriptedServer::reply(200, compact({{"token", "t"}, {"user", r.body.contains("bo@") ? kBo : kViv}}));
            }
            if (sessionExpired)
                return ScriptedServer::reply(401, R"({"message":"Unauthenticated."})");
            if (r.method == "GET" && r.path == "/api/v1/conversations") {
                if (conversationsFail)
                    return ScriptedServer::reply(500, R"({"message":"Conversations are down."})");
                return ScriptedServer::reply(200, compact({{"data", conversations}}));
            }
            if (r.path == "/files/note.wav") {
                ScriptedServer::Response resp;
                // The sound is given out only with the session's token and is 401 without it, so a
                // note that plays proves that the player sent the header.
                resp.body = r.headers.value("authorization") == "Bearer t" ? wav(1500) : QByteArray("{}");
                resp.status = r.headers.value("authorization") == "Bearer t" ? 200 : 401;
                resp.contentType = "audio/wav";
                return resp;
            }
            if (r.path == "/files/ok.png" && pictureGone) {
                // Takes the service away and drops this connection, so the picture gets no reply
                // at all, which the app must tell apart from an error such as 404.
                server->suspend();
                ScriptedServer::Response drop;
                drop.drop = true;
                return drop;
            }
            if (r.path == "/files/ok.png") {
                ScriptedServer::Response resp;
                resp.body = png(320, 200);
                resp.contentType = "image/png";
                resp.delayMs = pictureDelayMs;
                return resp;
            }
            // "/api/v1/conversations/20/messages" splits into six parts, the first of them empty,
            // so the word "conversations" is at 3, the id at 4 and the action at 5.
            const QStringList parts = r.path.split('/');
            if (parts.size() >= 6 && parts[3] == "conversations") {
                const qint64 id = parts[4].toLongLong();
                // An unknown conversation gets 200 with an empty list, not 404, which is how
                // conversation 999 opens as an empty thread.
                if (r.method == "GET" && parts[5] == "messages")
                    return ScriptedServer::reply(200, compact({{"data", threads.value(id)}}));
                if (r.method == "POST" && parts[5] == "messages")
                    return sendReply;
                if (r.method == "POST" && parts[5] == "read")
                    return ScriptedServer::reply(200, R"({"message":"ok"})");
            }
            // Catches everything not listed above, including broken.png and gone.wav, whose
            // failures the tests count on.
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
    }

    // The new screen is built before the old one is destroyed by the assignment. A test that needs
    // the old one gone first, as when a user leaves Chats, calls screen.reset() beforehand.
    ChatScreen *open(std::optional<qint64> id = std::nullopt)
    {
        screen = std::make_unique<ChatScreen>(*h->graph, id);
        screen->resize(1100, 720);
        screen->show();
        return screen.get();
    }
    // Ends when the list has loaded or failed, so the error tests can use it too. A failed check
    // here leaves this helper alone, not the test that called it.
    void waitList()
    {
        QVERIFY(test::waitFor([&] {
            const auto v = h->graph->read(conversationsProvider);
            return !v.isLoading();
        }));
    }
    ThreadPane *pane() const { return screen->threadPane(); }
    // Finds the body of one message by the id on its row, or null when the thread has no such row;
    // callers use it with ids from their fixtures.
    QWidget *body(qint64 messageId) const
    {
        for (auto *item : pane()->findChildren<QWidget *>("messageItem")) {
            if (item->property("messageId").toLongLong() == messageId)
                return item->findChild<QWidget *>("messageBody");
        }
        return nullptr;
    }
    void waitThread()
    {
        // Waits for the pane to exist and to show something other than its loading block, be it
        // messages or the empty state.
        QVERIFY(test::waitFor([&] { return pane() && pane()->currentBody() != pane()->findChild<LoadingBlock *>(); }));
    }
    QList<QWidget *> rows() const
    {
        QList<QWidget *> out;
        // Rows filtered out by the search may still exist as hidden widgets, so they are skipped.
        for (auto *w : screen->findChildren<QWidget *>("conversationRow"))
            if (w->isVisibleTo(screen.get()))
                out << w;
        // Positions are mapped to the window before they are compared, because y values under
        // different parents would not share an origin.
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
        return out;
    }
    // Reads the label of each row even if it is hidden, so the result has one entry per visible
    // row and lines up with rows(); labelTexts would drop the hidden ones.
    QStringList rowTexts(const char *name) const
    {
        QStringList out;
        for (QWidget *row : rows())
            out << row->findChild<QLabel *>(QLatin1String(name))->text();
        return out;
    }
    // Compares the end of the path, so "/messages" counts posts to all conversations, while a path
    // with an id counts those of one.
    int posts(const QString &pathEnd) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.method == "POST" && r.path.endsWith(pathEnd);
        return n;
    }

private slots:
    void initTestCase()
    {
        // Without a set clock, ages such as "1 hr ago" and Bo's online state would depend on the
        // day the tests run.
        Clock::setFixed(QDateTime(QDate(2025, 3, 10), QTime(12, 0)));
        QVERIFY(settingsDir.isValid());
        // Has to happen before the app first opens its settings, because QSettings objects made
        // earlier keep their old path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }
    // Gives the real clock back once the last test has run.
    void cleanupTestCase() { Clock::reset(); }
    void init() { start(); }
    // Takes things down in the reverse order of their use: the screen reads from the graph, and
    // the graph talks to the server.
    void cleanup()
    {
        screen.reset();
        h.reset();
        server.reset();
    }

    void conversationFromQuery_data()
    {
        // The whole text has to be a number: "4a" and "4.5" give no conversation instead of 4.
        QTest::addColumn<QString>("c");
        QTest::addColumn<qint64>("id"); // -1: none
        QTest::newRow("number") << "4" << 4ll;
        QTest::newRow("absent") << QString() << -1ll;
        QTest::newRow("empty") << "" << -1ll;
        QTest::newRow("word") << "four" << -1ll;
        QTest::newRow("trailing letters") << "4a" << -1ll;
        QTest::newRow("fraction") << "4.5" << -1ll;
    }
    void conversationFromQuery()
    {
        QFETCH(QString, c);
        QFETCH(qint64, id);
        // value_or turns "none" into -1, so that the table can hold both outcomes in one column.
        QCOMPARE(ChatScreen::conversationFromQuery(c).value_or(-1), id);
    }

    void list_rowsSectionsAndStatus()
    {
        open();
        waitList();
        QCOMPARE(labelTexts(screen.get(), "chatCount"), QStringList{"ALL CHATS 4"});
        // Channels and groups come first and get a "#" form of their name, as "Design Team" turns
        // into "#design-team". Conversation 21 has no other participant to be named after and
        // falls back to "Direct message".
        QCOMPARE(rowTexts("conversationTitle"), (QStringList{"#design-team", "#ops", "Bo Brandt", "Direct message"}));
        // A null body with a file reads "[attachment]", an empty body without files stays empty,
        // and no latest message at all reads "No messages yet".
        QCOMPARE(rowTexts("conversationPreview"), (QStringList{"Kickoff at ten", "[attachment]", "", "No messages yet"}));
        // Only conversation 10 has last_message_at, one hour before the clock. The creation time
        // of a latest message is not used in its place, so the other ages are empty.
        QCOMPARE(rowTexts("conversationAge"), (QStringList{"1 hr ago", "", "", ""}));
        QStringList badges, pictures;
        for (QWidget *row : rows()) {
            auto *badge = row->findChild<CountBadge *>();
            // A hidden badge is noted as an empty string, so its old or default text can't pass
            // for a shown one.
            badges << (badge->isVisibleTo(row) ? badge->text() : QString());
            pictures << row->findChild<QWidget *>("conversationPicture")->property("kind").toString();
        }
        // 150 unread are shown as "99+"; 0 and an absent count both show no badge.
        QCOMPARE(badges, (QStringList{"99+", "", "", ""}));
        QCOMPARE(pictures, (QStringList{"channel", "channel", "user", "unknown"}));
        QCOMPARE(rows().at(3)->findChild<AppAvatar *>()->initials(), QStringLiteral("?"));
        // Bo was last seen one minute before the clock stands, which counts as online.
        QCOMPARE(rows().at(2)->findChild<AppAvatar *>()->online(), std::optional<bool>(true));
        QCOMPARE(labelTexts(screen.get(), "channelsLabel"), QStringList{"DEPARTMENTS & CHANNELS"});
        QCOMPARE(labelTexts(screen.get(), "directLabel"), QStringList{"DIRECT MESSAGES"});
        QCOMPARE(screen->findChild<LivePill *>("livePill")->label(), QStringLiteral("Offline"));
        QCOMPARE(labelTexts(screen.get(), "serverStatus"), QStringList{"offline"});
        QCOMPARE(screen->findChild<QWidget *>("noSelection")->isVisible(), true);
    }

    void list_search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("channels");
        QTest::addColumn<bool>("directs");
        // The search ignores case and looks at names as well as titles that are shown as a
        // fallback, but not at the "#" form: the group is called "ops", so "#ops" finds nothing.
        QTest::newRow("channel in capitals") << "DESIGN" << QStringList{"#design-team"} << true << false;
        QTest::newRow("participant name") << "brandt" << QStringList{"Bo Brandt"} << false << true;
        QTest::newRow("hash form is not searched") << "#ops" << QStringList{} << false << false;
        QTest::newRow("fallback title") << "direct" << QStringList{"Direct message"} << false << true;
        QTest::newRow("no match") << "zzz" << QStringList{} << false << false;
    }
    void list_search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, titles);
        QFETCH(bool, channels);
        QFETCH(bool, directs);
        open();
        waitList();
        QTest::keyClicks(screen->searchField(), search);
        // With no match the list is replaced by an empty state, so there are no rows or section
        // labels to check and the test ends here.
        if (titles.isEmpty()) {
            auto *empty = qobject_cast<EmptyState *>(screen->currentList());
            QVERIFY(empty);
            QCOMPARE(empty->title(), QStringLiteral("No conversations"));
            return;
        }
        QCOMPARE(rowTexts("conversationTitle"), titles);
        // A section's heading goes away with its last row, so its presence is compared with what
        // the table expects.
        QCOMPARE(!labelTexts(screen.get(), "channelsLabel").isEmpty(), channels);
        QCOMPARE(!labelTexts(screen.get(), "directLabel").isEmpty(), directs);
        // The count is of every loaded conversation.
        QCOMPARE(labelTexts(screen.get(), "chatCount"), QStringList{"ALL CHATS 4"});
    }

    // A latest message of several lines still gives a row of one line, like its neighbours.
    void list_multiLinePreviewIsOneLine()
    {
        // JSON values are copies, so the changed conversation has to be written back into the
        // array before the screen loads it.
        QJsonObject direct = conversations.at(1).toObject();
        direct["latest_message"] = message(20, 30, kBo, "2025-03-09T10:00:00", "First line\nsecond line\nthird line");
        conversations[1] = direct;
        open();
        waitList();
        // The label keeps the full text; what must stay at one line is its height, compared below
        // with that of the neighbouring row.
        QCOMPARE(rowTexts("conversationPreview").at(2), QStringLiteral("First line\nsecond line\nthird line"));
        auto *tall = rows().at(2)->findChild<QLabel *>("conversationPreview");
        auto *plain = rows().at(3)->findChild<QLabel *>("conversationPreview");
        QCOMPARE(tall->sizeHint().height(), plain->sizeHint().height());
        QCOMPARE(tall->minimumSizeHint().height(), plain->minimumSizeHint().height());
        QCOMPARE(rows().at(2)->height(), rows().at(3)->height());
    }

    void list_onlyDirect()
    {
        // Keeps just the two direct conversations, so the channels section has nothing to show and
        // its label must go.
        conversations = QJsonArray{fixtureConversations().at(1), fixtureConversations().at(3)};
        open();
        waitList();
        QCOMPARE(rowTexts("conversationTitle"), (QStringList{"Bo Brandt", "Direct message"}));
        QVERIFY(labelTexts(screen.get(), "channelsLabel").isEmpty());
        QCOMPARE(labelTexts(screen.get(), "directLabel"), QStringList{"DIRECT MESSAGES"});
    }

    void list_errorThenRetry()
    {
        conversationsFail = true;
        open();
        waitList();
        // A failed load puts an error block where the list would be, with the service's own
        // message in it.
        auto *error = qobject_cast<ErrorBlock *>(screen->currentList());
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Conversations are down."));
        // With nothing loaded there is no number to give, so the heading is the bare word.
        QCOMPARE(labelTexts(screen.get(), "chatCount"), QStringList{"CHATS"});
        // Switched off before the button is pressed, so the retry gets the list.
        conversationsFail = false;
        error->retryButton()->click();
        QVERIFY(test::waitFor([&] { return rows().size() == 4; }));
        QCOMPARE(labelTexts(screen.get(), "chatCount"), QStringList{"ALL CHATS 4"});
    }

    void select_writesAddressAndOpensThread()
    {
        open();
        waitList();
        // The third row is conversation 20: the two channels come before it.
        QWidget *row = rows().at(2);
        QTest::mouseClick(row, Qt::LeftButton);
        // A click changes the address as well as the selection, so the open thread can be reached
        // again by its link.
        QCOMPARE(h->router().location(), QStringLiteral("/chats?c=20"));
        QCOMPARE(screen->selectedId(), 20);
        QVERIFY(row->property("selected").toBool());
        QVERIFY(pane());
        QCOMPARE(pane()->conversationId(), 20);
        waitThread();
        QCOMPARE(labelTexts(pane(), "threadTitle"), QStringList{"Bo Brandt"});
        QCOMPARE(labelTexts(pane(), "threadSubtitle"), QStringList{"online"});
        // The search text stays through a selection; a route without an id keeps it.
        QTest::keyClicks(screen->searchField(), QStringLiteral("b"));
        // An address without an id does not close the open thread.
        screen->setRouteConversation(std::nullopt);
        QCOMPARE(screen->selectedId(), 20);
        screen->setRouteConversation(10);
        QCOMPARE(pane()->conversationId(), 10);
        QCOMPARE(screen->searchField()->text(), QStringLiteral("b"));
    }

    void select_idNotInList()
    {
        // Opens a conversation that is missing from the list. The server still answers its
        // messages with an empty array, so the pane shows the empty state and not an error.
        open(999);
        waitList();
        waitThread();
        for (QWidget *row : rows())
            QVERIFY(!row->property("selected").toBool());
        // With no conversation data to draw on, the title is a placeholder, the status is offline
        // and there is no picture.
        QCOMPARE(labelTexts(pane(), "threadTitle"), QStringList{"..."});
        QCOMPARE(labelTexts(pane(), "threadSubtitle"), QStringList{"offline"});
        QVERIFY(!pane()->findChild<QWidget *>("threadPicture"));
        QCOMPARE(qobject_cast<EmptyState *>(pane()->currentBody())->title(), QStringLiteral("Start the conversation"));
        // It still sends.
        QTest::keyClicks(pane()->field(), QStringLiteral("hello"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        // The post goes to the id from the address, which shows that sending does not depend on
        // the conversation being in the list.
        QVERIFY(test::waitFor([&] { return posts("/conversations/999/messages") == 1; }));
    }

    void thread_daysSendersAndChecks()
    {
        open(10);
        waitThread();
        QCOMPARE(labelTexts(pane(), "threadTitle"), QStringList{"#design-team"});
        QCOMPARE(labelTexts(pane(), "threadSubtitle"), QStringList{"3 members"});
        // One heading for each of the three days in the fixture, although the messages number six.
        QCOMPARE(labelTexts(pane(), "dayText"),
                 (QStringList{"Saturday, 8 March 2025", "Sunday, 9 March 2025", "Monday, 10 March 2025"}));
        // Names only where the sender changes; never the viewer's; a new day does not bring it back.
        QCOMPARE(labelTexts(pane(), "messageSender"), (QStringList{"Bo Brandt", "Cy Chen"}));
        QStringList statuses;
        // Only the viewer's messages have a status, so the six messages give two entries, for ids
        // 3 and 4.
        for (auto *s : pane()->findChildren<QLabel *>("messageStatus"))
            statuses << s->property("status").toString();
        QCOMPARE(statuses, (QStringList{"sent", "read"}));
        QCOMPARE(labelTexts(pane(), "messageTime").first(), QStringLiteral("9:00 AM"));
        // Bubbles hug short text and stop at 460 for long text; the own ones sit at the right.
        int widest = 0;
        for (auto *bubble : pane()->findChildren<QWidget *>("messageBubble")) {
            widest = qMax(widest, bubble->width());
            // Mapped into the list's content, so that bubbles in different rows can be measured
            // from the same left edge.
            const QPoint at = bubble->mapTo(pane()->messageList()->widget(), QPoint());
            if (bubble->property("mine").toBool())
                QVERIFY(at.x() + bubble->width() > pane()->messageList()->viewport()->width() - 40);
            else
                QVERIFY(at.x() < 40);
        }
        // The long message by Cy is the one that reaches the limit. A smaller result would mean
        // that it wrapped too early.
        QCOMPARE(widest, 460);
    }

    void thread_directShowsNoNames()
    {
        // Two different senders in a direct conversation would bring out names if the rule for
        // channels were applied here.
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "one"),
                                      message(20, 31, kCy, "2025-03-09T10:01:00", "two")});
        open(20);
        waitThread();
        QVERIFY(labelTexts(pane(), "messageSender").isEmpty());
    }

    // A picture that arrives after its message is on screen makes room for itself before
    // anything paints: no frame draws the caption over it.
    void thread_latePictureNeverPaintsUnderItsCaption()
    {
        // Keeps the pictures loading while the thread is laid out and the watchers are put in
        // place.
        pictureDelayMs = 300;
        const QJsonArray picture{QJsonObject{{"id", 1}, {"url", fileUrl("ok.png")}, {"file_name", "mockup.png"}, {"file_type", "image/png"}, {"file_size", 2048}}};
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "Here is the latest mock-up", {}, picture),
                                      message(20, 31, kViv, "2025-03-09T10:01:00", "Mine with a picture", {}, picture),
                                      message(20, 32, kBo, "2025-03-09T10:02:00", "After")});
        open(20);
        waitThread();
        // Checks, whenever the picture or its caption paints, that they stand apart.
        struct Watch : QObject {
            QWidget *picture = nullptr, *caption = nullptr;
            int paints = 0;
            QStringList overlaps;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // The filter sees the event before the widget paints, so the geometry it compares
                // is the one about to be drawn. It returns false so that painting goes on as
                // usual.
                if (e->type() == QEvent::Paint) {
                    ++paints;
                    // The picture and the caption may have different parents, so both are compared
                    // in window coordinates.
                    const QRect p(picture->mapTo(picture->window(), QPoint()), picture->size());
                    const QRect c(caption->mapTo(caption->window(), QPoint()), caption->size());
                    if (p.intersects(c))
                        overlaps << QStringLiteral("picture %1,%2 %3x%4, caption at %5").arg(p.x()).arg(p.y()).arg(p.width()).arg(p.height()).arg(c.y());
                }
                return false;
            }
        };
        // A QObject can't be moved, and the event filters hold the watchers' addresses; the
        // pointers keep those addresses valid while the vector grows.
        std::vector<std::unique_ptr<Watch>> watches;
        for (auto *item : pane()->findChildren<QWidget *>("messageItem")) {
            auto *picture = item->findChild<QWidget *>("messageImage");
            if (!picture)
                continue;
            // Makes sure the watcher is in place before the picture arrives; a picture already
            // loaded would leave nothing to observe.
            QCOMPARE(picture->property("state").toString(), QStringLiteral("loading"));
            auto watch = std::make_unique<Watch>();
            watch->picture = picture;
            watch->caption = item->findChild<QWidget *>("messageBody");
            picture->installEventFilter(watch.get());
            watch->caption->installEventFilter(watch.get());
            watches.push_back(std::move(watch));
        }
        // The third message has no picture and is skipped, which leaves two watchers, one for Bo's
        // message and one for the viewer's.
        QCOMPARE(watches.size(), size_t(2));
        QVERIFY(test::waitFor([&] {
            for (auto &w : watches)
                if (w->picture->property("state").toString() == "loading")
                    return false;
            return true;
        }));
        // Lets the paints that follow the change of state reach the watchers.
        QTest::qWait(100);
        for (auto &w : watches) {
            // Without a single paint the list of overlaps would be empty as well, and the test
            // would pass without having looked.
            QVERIFY(w->paints > 0);
            QVERIFY2(w->overlaps.isEmpty(), qPrintable(w->overlaps.join("; ")));
            QVERIFY(w->caption->mapTo(w->picture->parentWidget(), QPoint()).y() >= w->picture->geometry().bottom());
        }
    }

    // A picture that got no answer while the service was away shows as a file card, then as
    // the picture once the service answers again, without the thread being opened anew.
    void thread_pictureLostToAnOutageComesBackByItself()
    {
        const QJsonArray picture{QJsonObject{{"id", 1}, {"url", fileUrl("ok.png")}, {"file_name", "mockup.png"}, {"file_type", "image/png"}, {"file_size", 2048}}};
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "Here is the latest mock-up", {}, picture)});
        // The first request for the picture takes the server down and gets no reply.
        pictureGone = true;
        open(20);
        waitThread();
        QWidget *image = pane()->findChild<QWidget *>("messageImage");
        QVERIFY(image);
        // No reply ends in the same "failed" state as an error, with a file card in place of the
        // picture.
        QVERIFY(test::waitFor([&] { return image->property("state").toString() == "failed"; }));
        QVERIFY(image->findChild<QWidget *>("fileCard"));
        const auto api = h->graph->read(apiClientProvider);
        // Another request fails as well, and the client then reports the service as out of reach.
        // This sets the scene for the return checked below.
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(api->get(QStringLiteral("/me"))));
        QVERIFY(!api->reachable());

        // Has to be cleared before the server resumes, or the next request for the picture would
        // take it down again.
        pictureGone = false;
        QVERIFY(server->resume());
        // The check uses the widget found before the outage, so the picture has to return in place
        // and not through a rebuilt thread.
        QVERIFY(test::waitFor([&] { return image->property("state").toString() == "loaded"; }));
        QCOMPARE(image->size(), QSize(320, 200));
        QVERIFY(!image->findChild<QWidget *>("fileCard"));
        // Once loaded, the picture can be reached with the keyboard.
        QCOMPARE(image->focusPolicy(), Qt::StrongFocus);
    }

    void thread_attachments()
    {
        open(10);
        waitThread();
        QWidget *broken = nullptr, *ok = nullptr;
        for (auto *image : pane()->findChildren<QWidget *>("messageImage")) {
            // Both pictures have to settle before they are sorted by their state, as one still
            // loading would be taken for the good one.
            QVERIFY(test::waitFor([&] { return image->property("state").toString() != "loading"; }));
            (image->property("state") == "failed" ? broken : ok) = image;
        }
        QVERIFY(ok && broken);
        QCOMPARE(ok->property("state").toString(), QStringLiteral("loaded"));
        QCOMPARE(ok->size(), QSize(320, 200));
        QCOMPARE(labelTexts(broken, "fileName"), QStringList{"broken.png"});
        // The failed picture takes the width of a file card, not the size of a picture.
        QCOMPARE(broken->width(), 240);
        QVERIFY(broken->height() > 30);
        // The failed picture shows its name as a file card would, the text file without a name
        // gets "faili", and the voice file has no name label at all.
        QCOMPARE(labelTexts(pane(), "fileName"), (QStringList{"broken.png", "faili"}));
        // The voice file came without a length, which shows as 0:00.
        QCOMPARE(labelTexts(pane(), "voiceDuration"), QStringList{"0:00"});
        // A failed picture is asked for again when its thread opens again; a loaded one comes
        // from the cache.
        auto fetches = [&](const QString &path) {
            int n = 0;
            for (const auto &r : server->requests())
                n += r.path == path;
            return n;
        };
        QCOMPARE(fetches("/files/broken.png"), 1);
        // Goes away and straight back, so the thread's widgets have to ask for their pictures
        // anew.
        screen->setRouteConversation(20);
        screen->setRouteConversation(10);
        waitThread();
        for (auto *image : pane()->findChildren<QWidget *>("messageImage"))
            QVERIFY(test::waitFor([&] { return image->property("state").toString() != "loading"; }));
        // The failed picture is fetched a second time while the good one stays at a single
        // request.
        QCOMPARE(fetches("/files/broken.png"), 2);
        QCOMPARE(fetches("/files/ok.png"), 1);
        QCOMPARE(labelTexts(pane(), "fileName"), (QStringList{"broken.png", "faili"}));
    }

    // A message the service lists twice has one row, and no stray row stays behind it.
    // The upload's progress moves the pending message's percentage alone: the bubble and its
    // attachments stay the same widgets; storing the message leaves one bubble, without it.
    void thread_uploadProgressUpdatesOnlyThePercentage()
    {
        // Built by hand with a negative id, the form a message has before the service has stored
        // it, so no server is needed to step through the upload.
        Message m;
        m.id = -5;
        m.senderId = kViewer;
        m.body = QStringLiteral("with a file");
        m.createdAt = Clock::now();
        m.pending = true;
        MessageAttachment a;
        a.id = -1;
        a.fileName = QStringLiteral("notes.txt");
        a.fileType = QStringLiteral("text/plain");
        a.fileSize = 10;
        m.attachments = {a};
        auto &loader = *h->graph->read(chatImageLoaderProvider);
        chat::MessageItem item(m.id, nullptr);
        chat::ItemLook look = chat::lookOf(m, true, false, false);
        look.upload = 0;
        item.set(loader, nullptr, m, look);
        // A QPointer turns null when its widget is deleted, so it still being set after the loop
        // shows that the bubble was kept and not rebuilt.
        QPointer<QWidget> bubble = item.findChild<QWidget *>("messageBubble");
        QVERIFY(bubble);
        // Feeds the same message again with nothing but the percentage changed, a hundred times
        // over.
        for (int percent = 1; percent <= 100; ++percent) {
            look.upload = percent;
            item.set(loader, nullptr, m, look);
        }
        QVERIFY(bubble);
        QCOMPARE(labelTexts(&item, "messageUpload"), QStringList{"Uploading 100%"});
        // Storing replaces the negative id with the service's and ends the pending state; the look
        // passed next has no upload value set, so the percentage must go.
        m.pending = false;
        m.id = 99;
        item.set(loader, nullptr, m, chat::lookOf(m, true, false, false));
        QCOMPARE(item.findChildren<QWidget *>("messageBubble").size(), 1);
        QVERIFY(labelTexts(&item, "messageUpload").isEmpty());
        QCOMPARE(item.findChild<QLabel *>("messageStatus")->property("status").toString(), QStringLiteral("sent"));
    }

    void thread_duplicateIdHasOneRow()
    {
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "one"),
                                      message(20, 31, kBo, "2025-03-09T10:01:00", "two"),
                                      message(20, 31, kBo, "2025-03-09T10:01:00", "two"),
                                      message(20, 32, kViv, "2025-03-09T10:02:00", "three")});
        open(20);
        waitThread();
        // Sorted, because the order of the child widgets is not what is being tested.
        auto rowIds = [&] {
            QList<qint64> out;
            for (auto *item : pane()->findChildren<QWidget *>("messageItem"))
                out << item->property("messageId").toLongLong();
            std::sort(out.begin(), out.end());
            return out;
        };
        QCOMPARE(rowIds(), (QList<qint64>{30, 31, 32}));
        QTest::keyClicks(pane()->field(), QStringLiteral("sent"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        // Exactly four ids also means that the pending message's negative id is gone, so the
        // stored message has replaced it and not joined it.
        QVERIFY(test::waitFor([&] { return rowIds() == QList<qint64>{30, 31, 32, 99}; }));
    }

    void composer_enterSendsShiftEnterBreaksBlankDoesNothing()
    {
        open(20);
        waitThread();
        QPlainTextEdit *field = pane()->field();
        // Blank text is not sent by the key or by the button, and it is not cleared away either.
        QTest::keyClicks(field, QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        pane()->sendButton()->click();
        QCOMPARE(field->toPlainText(), QStringLiteral("   "));
        field->clear();
        QTest::keyClicks(field, QStringLiteral("two"));
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("lines"));
        QCOMPARE(field->toPlainText(), QStringLiteral("two\nlines"));
        // Shift+Enter has put a line break into the text without sending anything up to this
        // point.
        QCOMPARE(posts("/messages"), 0);
        QTest::keyClick(field, Qt::Key_Return);
        // The field empties at once, before the server has answered.
        QCOMPARE(field->toPlainText(), QString());
        QVERIFY(test::waitFor([&] { return posts("/messages") == 1; }));
        // Searches from the newest request backwards, so it finds the last message posted.
        const auto sent = *std::find_if(server->requests().crbegin(), server->requests().crend(),
                                        [](const auto &r) { return r.method == "POST" && r.path.endsWith("/messages"); });
        // In a multipart body a blank line ends a part's headers, so the text must follow one
        // directly and keep its plain line break.
        QVERIFY(sent.body.contains("\r\n\r\ntwo\nlines\r\n"));
    }

    void composer_whileSendingKeepsText()
    {
        // Keeps the first message on its way while a second one is typed.
        sendReply.delayMs = 300;
        open(20);
        waitThread();
        QPlainTextEdit *field = pane()->field();
        QTest::keyClicks(field, QStringLiteral("first"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!pane()->sendButton()->isEnabled());
        auto statuses = [&] {
            QStringList out;
            for (auto *s : pane()->findChildren<QLabel *>("messageStatus"))
                out << s->property("status").toString();
            return out;
        };
        // The first status is that of message 31 from the fixture, the second that of the message
        // just sent.
        QCOMPARE(statuses(), (QStringList{"sent", "pending"}));
        QTest::keyClicks(field, QStringLiteral("second"));
        // Enter has no effect during a send, and the text stays for the user to send afterwards.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QStringLiteral("second"));
        QVERIFY(test::waitFor([&] { return pane()->sendButton()->isEnabled(); }));
        // A single post shows that the second text was neither sent nor put in a queue.
        QCOMPARE(posts("/messages"), 1);
        QCOMPARE(field->toPlainText(), QStringLiteral("second"));
        QCOMPARE(statuses(), (QStringList{"sent", "sent"}));
    }

    void composer_failedSendReturnsText()
    {
        // The delay leaves time to type more before the failure comes back.
        sendReply = ScriptedServer::reply(500, R"({"message":"Message could not be stored."})", 200);
        open(20);
        waitThread();
        QPlainTextEdit *field = pane()->field();
        QTest::keyClicks(field, QStringLiteral("important"));
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("typed since"));
        QVERIFY(test::waitFor([&] { return pane()->errorStrip()->isVisible(); }));
        QCOMPARE(pane()->errorStrip()->text(), QStringLiteral("Message could not be stored."));
        // The returned text goes in front of what was typed since, with a line break between them,
        // so neither overwrites the other.
        QCOMPARE(field->toPlainText(), QStringLiteral("important\ntyped since"));
        // The pending message is taken out again, which leaves the two messages of the fixture.
        QCOMPARE(pane()->findChildren<QWidget *>("messageItem").size(), 2);
    }

    // The session expires under a send: the message, and what was typed after it, are in the
    // composer when the same user signs in again.
    void composer_unauthorizedSendKeepsTextForTheNextSession()
    {
        sendReply = ScriptedServer::reply(401, R"({"message":"Unauthenticated."})", 200);
        open(20);
        waitThread();
        QTest::keyClicks(pane()->field(), QStringLiteral("not lost"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        // The text has left the field, so when the session ends it is held by the send that is
        // still running.
        QCOMPARE(pane()->field()->toPlainText(), QString());
        QTest::keyClicks(pane()->field(), QStringLiteral("typed since"));
        // The 401 ends the session; the user being gone is the sign that the app has dealt with
        // it.
        QVERIFY(test::waitFor([&] { return !h->graph->read(currentUserProvider); }));
        // Removes the old screen and its composer before the new login, so the text can only come
        // from what was kept outside the widgets.
        screen.reset();
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
        open(20);
        waitThread();
        QCOMPARE(pane()->field()->toPlainText(), QStringLiteral("not lost\ntyped since"));
    }

    // A send that fails once its thread has closed: text and files go back to that conversation's
    // composer, a snack bar says so where the user is and opens it, and its row shows it waits.
    void composer_failedSendAfterSwitchComesBack()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello file");
        text.close();
        // The delay lets the other conversation open before the failure arrives.
        sendReply = ScriptedServer::reply(500, R"({"message":"nope"})", 300);
        open(20);
        waitList();
        waitThread();
        // Adds the file directly, without the picker, so that the failed send has both a file and
        // text to give back.
        pane()->composer()->addFiles({text.fileName()});
        QTest::keyClicks(pane()->field(), QStringLiteral("gone"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        screen->setRouteConversation(10);
        waitThread();
        QVERIFY(test::waitFor([&] { return SnackBar::current(screen.get()) != nullptr; }));
        QCOMPARE(SnackBar::current(screen.get())->text(), QStringLiteral("Your message to Bo Brandt was not sent"));
        // The composer now on screen belongs to conversation 10 and must not receive the text of
        // conversation 20.
        QCOMPARE(pane()->field()->toPlainText(), QString());
        // Looks the row up by its conversation id and not by position, so a changed order can't
        // mislead the checks. The cast gives both return statements the same type.
        auto row = [&](qint64 id) {
            for (QWidget *r : rows())
                if (r->property("conversationId").toLongLong() == id)
                    return r;
            return static_cast<QWidget *>(nullptr);
        };
        QVERIFY(row(20)->findChild<QLabel *>("unsentMark")->isVisibleTo(row(20)));
        // While a message waits to be sent again, "Not sent" takes the place of the preview of the
        // latest message.
        QCOMPARE(row(20)->findChild<QLabel *>("conversationPreview")->text(), QStringLiteral("Not sent"));
        QVERIFY(!row(10)->findChild<QLabel *>("unsentMark")->isVisibleTo(row(10)));
        // Saves a picture for people to look at when the folder is given in the environment;
        // nothing is checked here.
        if (const QString shots = qEnvironmentVariable("VELDRA_SHOT_DIR"); !shots.isEmpty())
            screen->grab().save(shots + "/chat_unsent.png");

        QPushButton *openButton = nullptr;
        for (auto *b : SnackBar::current(screen.get())->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Open"))
                openButton = b;
        QVERIFY(openButton);
        openButton->click();
        // The button changes the address. The test then passes the id to the screen itself, as the
        // route would.
        QCOMPARE(h->graph->read(routerProvider)->location(), QStringLiteral("/chats?c=20"));
        screen->setRouteConversation(20);
        waitThread();
        QCOMPARE(pane()->field()->toPlainText(), QStringLiteral("gone"));
        QCOMPARE(labelTexts(pane()->composer(), "fileChipName"), QStringList{"notes.txt"});
        // Opening the conversation puts the text back in front of the user, so the row no longer
        // needs its mark.
        QVERIFY(!row(20)->findChild<QLabel *>("unsentMark")->isVisibleTo(row(20)));
        QCOMPARE(row(20)->findChild<QLabel *>("conversationPreview")->text(), QString()); // its last message's empty body
    }

    // Back in the thread before the send fails: the message lands in the composer on screen, and
    // nothing else needs saying.
    void composer_failedSendAfterComingBackLandsInTheComposer()
    {
        // The delay is meant to outlast two changes of thread, so that the failure finds
        // conversation 20 open again.
        sendReply = ScriptedServer::reply(500, R"({"message":"nope"})", 400);
        open(20);
        waitList();
        waitThread();
        QTest::keyClicks(pane()->field(), QStringLiteral("gone"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        screen->setRouteConversation(10);
        waitThread();
        screen->setRouteConversation(20);
        waitThread();
        QVERIFY(test::waitFor([&] { return pane()->field()->toPlainText() == QStringLiteral("gone"); }));
        QVERIFY(!SnackBar::current(screen.get()));
        // The composer on screen has taken the message back, so the store does not count it as
        // waiting.
        QVERIFY(!h->graph->read(chat::composerStoreProvider)->isUnsent(20));
    }

    // What a composer holds stays with its conversation: another thread, and leaving Chats and
    // coming back, find the text, the chosen file and the pasted picture where they were.
    void composer_holdingsStayWithTheirConversation()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello file");
        text.close();
        open(20);
        waitThread();
        // Replaces the file dialog, which a test could not operate, with a function that returns
        // the chosen paths.
        pane()->composer()->setFilePicker([&] { return QStringList{text.fileName()}; });
        QTest::mouseClick(pane()->composer()->attachButton(), Qt::LeftButton);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        pane()->composer()->addPicture(image);
        QTest::keyClicks(pane()->field(), QStringLiteral("half typed"));
        // The pasted picture is kept as a file on disk; its path is noted so the test can check
        // that the file outlives the screen.
        const QString pasted = pane()->composer()->files().last().path;

        screen->setRouteConversation(10);
        waitThread();
        // The other conversation starts with an empty composer and does not inherit the files or
        // the text.
        QVERIFY(pane()->composer()->files().isEmpty());
        QCOMPARE(pane()->field()->toPlainText(), QString());
        screen->setRouteConversation(20);
        waitThread();
        QCOMPARE(labelTexts(pane()->composer(), "fileChipName"), (QStringList{"notes.txt", "Pasted picture.png"}));
        QCOMPARE(pane()->field()->toPlainText(), QStringLiteral("half typed"));

        // Stands for leaving Chats: the screen and its composer are destroyed while the graph,
        // with the store in it, lives on.
        screen.reset();
        QVERIFY(QFile::exists(pasted));
        open(20);
        waitThread();
        QCOMPARE(labelTexts(pane()->composer(), "fileChipName"), (QStringList{"notes.txt", "Pasted picture.png"}));
        QCOMPARE(pane()->field()->toPlainText(), QStringLiteral("half typed"));
        // Reading the picture back shows that its contents have survived, not just its name on the
        // chip.
        QCOMPARE(QImage(pane()->composer()->files().last().path).size(), QSize(40, 30));
        QCOMPARE(posts("/messages"), 0);
        if (const QString shots = qEnvironmentVariable("VELDRA_SHOT_DIR"); !shots.isEmpty())
            screen->grab().save(shots + "/chat_composer_kept.png");
    }

    // Changing conversation while recording stops the recording and keeps it there as a note,
    // unsent, for the user to send.
    void composer_recordingStopsAndWaitsInItsConversation()
    {
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        QTest::mouseClick(composer->micButton(), Qt::LeftButton);
        // Two conditions: 1300 ms of elapsed time give a length of at least one second, and 500 ms
        // of recorded sound show that the device really delivers, however late it started.
        QVERIFY(test::waitFor([&] { return composer->recorder()->elapsedMs() >= 1300 && composer->recorder()->recordedMs() >= 500; }, 20000));
        screen->setRouteConversation(10);
        waitThread();
        // While the user is elsewhere, the store reports that a voice note would be lost, which a
        // warning can rely on.
        QVERIFY(h->graph->read(chat::composerStoreProvider)->atStake().voiceNote);
        screen->setRouteConversation(20);
        waitThread();
        // Closing the recording takes time, so the finished note is waited for and not expected at
        // once.
        QVERIFY(test::waitFor([&] { return pane()->composer()->files().size() == 1; }, 20000));
        const chat::OutgoingFile note = pane()->composer()->files().first();
        QVERIFY(note.name.startsWith(QStringLiteral("Voice note.")));
        QVERIFY(note.durationSeconds && *note.durationSeconds >= 1);
        // A file with headers and no sound would be smaller than this.
        QVERIFY(QFileInfo(note.path).size() > 200);
        QVERIFY(pane()->composer()->field()->isVisibleTo(pane()->composer()));
        // Leaving the conversation must not send the note; the post comes only after the click
        // below.
        QCOMPARE(posts("/messages"), 0);
        pane()->sendButton()->click();
        QVERIFY(test::waitFor([&] { return posts("/messages") == 1; }));
    }

    // At the recording's time limit the note stops and waits as a chip; only "Send" sends it.
    void composer_recordingAtItsLimitWaitsForSend()
    {
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        QTest::mouseClick(composer->micButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return composer->recorder()->elapsedMs() >= 1300 && composer->recorder()->recordedMs() >= 500; }, 20000));
        // Sets the limit to the time already reached, so the recorder stops now and the test need
        // not wait for the real limit.
        composer->recorder()->setLimitMs(composer->recorder()->elapsedMs());
        QVERIFY(test::waitFor([&] { return composer->files().size() == 1; }, 20000));
        QVERIFY(composer->files().first().durationSeconds);
        // The recording bar gives way to the text field, as it does when the user ends a
        // recording.
        QVERIFY(!composer->recordingBar()->isVisibleTo(composer));
        QVERIFY(composer->field()->isVisibleTo(composer));
        // Leaves time for an unwanted send to reach the server before checking that there was
        // none.
        QTest::qWait(300);
        QCOMPARE(posts("/messages"), 0);
        pane()->sendButton()->click();
        QVERIFY(test::waitFor([&] { return posts("/messages") == 1; }));
        QVERIFY(composer->files().isEmpty());
    }

    // A session the service ends keeps the chosen files for the same user's next session;
    // another user finds none.
    void composer_expiredSessionKeepsFilesForTheSameUser()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello file");
        text.close();
        open(20);
        waitThread();
        pane()->composer()->addFiles({text.fileName()});
        sessionExpired = true;
        // Makes the app load the list again; that request gets 401, and the session ends without
        // the user having done anything.
        h->graph->invalidate(conversationsProvider);
        QVERIFY(test::waitFor([&] { return !h->graph->read(currentUserProvider); }));
        screen.reset();
        // The login also clears sessionExpired in the handler, so the requests that follow
        // succeed.
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
        open(20);
        waitThread();
        QCOMPARE(labelTexts(pane()->composer(), "fileChipName"), QStringList{"notes.txt"});

        // Ends the session a second time with the file still in the composer, so there is
        // something that Bo must not see.
        sessionExpired = true;
        h->graph->invalidate(conversationsProvider);
        QVERIFY(test::waitFor([&] { return !h->graph->read(currentUserProvider); }));
        screen.reset();
        // This address makes the server return Bo, a user with another id.
        test::await(h->graph->controller(authControllerProvider).login("bo@orvanta.example", "pw"));
        open(20);
        waitThread();
        QVERIFY(pane()->composer()->files().isEmpty());
    }

    void findInThread_data()
    {
        QTest::addColumn<QStringList>("bodies"); // message i has id i + 1; "-" for none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("found"); // id:start, in order
        // In "mine TWO mine" the second match starts at 9, after the four letters, a space, "TWO"
        // and a space. The body keeps its own case while the search ignores it.
        QTest::newRow("case ignored, several in one body") << QStringList{"Mine one", "mine TWO mine"} << "MINE" << "1:0 2:0 2:9";
        // The search goes on after the end of a match, so "aaaa" gives 0 and 2, and not 1.
        QTest::newRow("no overlap") << QStringList{"aaaa"} << "aa" << "1:0 1:2";
        // The line break counts as one character: "one" takes 0 to 2, the break is 3 and "two "
        // takes 4 to 7, which puts the second match at 8.
        QTest::newRow("across lines kept per line") << QStringList{"one\ntwo one"} << "one" << "1:0 1:8";
        QTest::newRow("blank finds nothing") << QStringList{"a b"} << "  " << "";
        // The message without a body is passed over but still counts for the ids, so the match is
        // in message 2.
        QTest::newRow("message without a body") << QStringList{"-", "tail"} << "ai" << "2:1";
        QTest::newRow("nothing") << QStringList{"abc"} << "x" << "";
    }
    void findInThread()
    {
        QFETCH(QStringList, bodies);
        QFETCH(QString, text);
        QFETCH(QString, found);
        QList<Message> messages;
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            Message m;
            m.id = i + 1;
            // A "-" in the table leaves the body unset, which is not the same as an empty text.
            if (bodies[i] != "-")
                m.body = QString(bodies[i]).replace("\\n", "\n");
            messages << m;
        }
        QStringList got;
        for (const chat::FindMatch &f : chat::findInThread(messages, text)) {
            // Checks the length of each match as well, since the table holds only the message and
            // the start.
            QCOMPARE(f.length, int(text.size()));
            got << QStringLiteral("%1:%2").arg(f.messageId).arg(f.start);
        }
        QCOMPARE(got.join(' '), found);
    }

    // The header's search: "n of m", Enter and Shift+Enter around the matches with wrap-around,
    // the current match painted, and nothing painted once the bar is closed.
    void header_findBar()
    {
        open(10);
        waitThread();
        auto *bar = pane()->findChild<chat::ThreadFindBar *>();
        QVERIFY(bar && !bar->isVisible());
        QTest::mouseClick(pane()->findChild<QToolButton *>("threadSearch"), Qt::LeftButton);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field()->hasFocus());
        QTest::keyClicks(bar->field(), "MINE");
        // Messages 3 and 4 both begin with "Mine", and typing in capitals shows that case is
        // ignored.
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 of 2"));
        QVERIFY(currentMarkPixels(body(3)) > 0);
        // The other match may be marked too, but not in the colour of the current one.
        QCOMPARE(currentMarkPixels(body(4)), 0);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("2 of 2"));
        QCOMPARE(currentMarkPixels(body(3)), 0);
        QVERIFY(currentMarkPixels(body(4)) > 0);
        // Enter on the last match goes round to the first.
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 of 2"));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        // The index counts from zero: Shift+Enter on the first match goes round backwards to the
        // second, which is 1.
        QCOMPARE(pane()->currentFindMatch(), 1);
        // The match is brought into view.
        QScrollArea *list = pane()->messageList();
        const QPoint at = body(4)->mapTo(list->viewport(), QPoint());
        QVERIFY(at.y() >= 0 && at.y() < list->viewport()->height());
        // The letters are added to what is there, giving "MINEzzz", which is in no message. Taking
        // the three away again brings back the same two matches.
        QTest::keyClicks(bar->field(), "zzz");
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("0 of 0"));
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 of 2"));
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(pane()->findMatches().isEmpty());
        // Closing the bar takes the marks off both messages, not just the current one.
        QCOMPARE(currentMarkPixels(body(3)) + currentMarkPixels(body(4)), 0);
        // The focus goes back to the button that opened the bar.
        QCOMPARE(QApplication::focusWidget(), pane()->findChild<QToolButton *>("threadSearch"));
        // Opened again it starts empty.
        pane()->openFind();
        QVERIFY(bar->field()->text().isEmpty());
    }

    // In a message taller than the list, each match in turn is scrolled into sight, also when
    // going between matches of the one message.
    void findBar_inATallMessage_showsEachMatch()
    {
        QStringList lines;
        // Puts a match near the top, one in the middle and one near the end, far enough apart that
        // they don't fit in the view together.
        for (int i = 0; i < 150; ++i)
            lines << (i == 2 || i == 75 || i == 145 ? QStringLiteral("line %1 with the needle").arg(i) : QStringLiteral("line %1").arg(i));
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", lines.join('\n')),
                                      message(20, 31, kViv, "2025-03-09T10:01:00", "Yes", QJsonArray{1})});
        open(20);
        waitThread();
        QScrollArea *list = pane()->messageList();
        // A precondition: in a shorter message several matches could be in sight without any
        // scrolling.
        QVERIFY(body(30)->height() > 2 * list->viewport()->height());
        QTest::mouseClick(pane()->findChild<QToolButton *>("threadSearch"), Qt::LeftButton);
        auto *bar = pane()->findChild<chat::ThreadFindBar *>();
        QTest::keyClicks(bar->field(), "needle");
        // Three matches and a fourth step, which goes round from the last one to the first.
        for (const char *count : {"1 of 3", "2 of 3", "3 of 3", "1 of 3"}) {
            QCOMPARE(bar->countLabel()->text(), QLatin1String(count));
            // Takes the picture of the viewport and not of the message body, since the body would
            // show the mark even when it is scrolled out of sight.
            QVERIFY2(currentMarkPixels(list->viewport()) > 0, count);
            QTest::keyClick(bar->field(), Qt::Key_Return);
        }
    }

    void header_mediaPanel()
    {
        open(10);
        waitThread();
        QTest::mouseClick(pane()->findChild<QToolButton *>("threadMedia"), Qt::LeftButton);
        auto *panel = pane()->mediaPanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->width(), chat::MediaPanel::kWidth);
        QList<qint64> pictures, files;
        for (const auto &i : panel->media().pictures)
            pictures << i.attachment.id;
        for (const auto &i : panel->media().files)
            files << i.attachment.id;
        // The picture that fails to load is still listed; the sorting goes by the attachment's
        // type, not by whether it could be fetched.
        QCOMPARE(pictures, (QList<qint64>{1, 2}));
        // The voice file counts as a file here, next to the text file.
        QCOMPARE(files, (QList<qint64>{3, 4}));
        QCOMPARE(panel->findChildren<QWidget *>("mediaPicture").size(), 2);
        // An attachment without a size leaves that part out and starts with the name. Both were
        // sent on 8 March at 9:05, two days before the clock.
        QCOMPARE(labelTexts(panel, "mediaFileMeta"), (QStringList{"Bo Brandt · 2 days ago", "10 B · Bo Brandt · 2 days ago"}));
        QVERIFY(!panel->findChild<QWidget *>("mediaEmpty")->isVisibleTo(panel));
        QSignalSpy picked(panel, &chat::MediaPanel::pictureActivated);
        QSignalSpy fetched(panel, &chat::MediaPanel::fileActivated);
        // The picture is opened with the mouse and the file with the keyboard, so both ways in are
        // covered.
        QTest::mouseClick(panel->findChildren<QWidget *>("mediaPicture").first(), Qt::LeftButton);
        auto *file = panel->findChildren<QWidget *>("mediaFile").last();
        file->setFocus();
        QTest::keyClick(file, Qt::Key_Return);
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked[0][0].value<chat::SharedItem>().attachment.id, 1);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched[0][0].value<chat::SharedItem>().attachment.id, 4);
        // The picture opened in the viewer, over the window.
        QVERIFY(test::waitFor([&] { return media::PictureViewer::current(pane()) != nullptr; }));
        // Closes the viewer first, as it lies over the window and the panel's own button.
        QTest::keyClick(media::PictureViewer::current(pane()), Qt::Key_Escape);
        QTest::mouseClick(panel->findChild<QToolButton *>("mediaClose"), Qt::LeftButton);
        QVERIFY(!panel->isVisible());

        // Conversation 20 has no attachments, so its panel shows the empty state.
        screen->setRouteConversation(20);
        waitThread();
        QTest::mouseClick(pane()->findChild<QToolButton *>("threadMedia"), Qt::LeftButton);
        auto *empty = pane()->mediaPanel()->findChild<EmptyState *>("mediaEmpty");
        QVERIFY(empty->isVisibleTo(pane()));
        QCOMPARE(empty->title(), QStringLiteral("No shared files yet"));
    }

    void header_moreMenu()
    {
        open(10);
        waitThread();
        auto texts = [](QMenu *menu) {
            QStringList out;
            for (QAction *a : menu->actions())
                out << a->text();
            return out;
        };
        // The test owns the menu it gets and deletes it through the pointer; the actions are
        // triggered directly, without the menu being opened.
        std::unique_ptr<QMenu> menu(pane()->buildMoreMenu());
        QCOMPARE(texts(menu.get()), (QStringList{"Mark as read", "Mute desktop notifications", "Refresh"}));
        // Opening the thread marked it read once already.
        QVERIFY(test::waitFor([&] { return posts("/conversations/10/read") == 1; }));
        const int reads = posts("/conversations/10/read");
        menu->actions().at(0)->trigger();
        QVERIFY(test::waitFor([&] { return posts("/conversations/10/read") == reads + 1; }));
        menu->actions().at(1)->trigger();
        QVERIFY(h->graph->controller(desktopNotificationsProvider).isMuted(10));
        // Builds the menu anew, because its texts are chosen when it is built.
        menu.reset(pane()->buildMoreMenu());
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Unmute desktop notifications"));
        auto loads = [&] {
            int n = 0;
            for (const auto &r : server->requests())
                n += r.method == "GET" && r.path == "/api/v1/conversations/10/messages";
            return n;
        };
        const int before = loads();
        // Refresh is judged by one more request for this thread's messages, not by a change on
        // screen.
        menu->actions().at(2)->trigger();
        QVERIFY(test::waitFor([&] { return loads() == before + 1; }));
        // Also restores the unmuted state, which matters as the settings folder is shared by the
        // tests that follow.
        menu->actions().at(1)->trigger();
        QVERIFY(!h->graph->controller(desktopNotificationsProvider).isMuted(10));
    }

    // Chosen files stand as chips and go out as one "attachments[]" part each beside "body"; the
    // pending message shows the upload; a failed send gives text and files back.
    void composer_filesGoWithTheMessage()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello file");
        text.close();
        QFile picture(dir.filePath("pic.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(png(8, 8));
        picture.close();
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        // Captures both files by reference; their names are read again at each click, so the
        // second click below chooses the same two files.
        composer->setFilePicker([&] { return QStringList{text.fileName(), picture.fileName()}; });
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        QCOMPARE(labelTexts(composer, "fileChipName"), (QStringList{"notes.txt", "pic.png"}));
        QCOMPARE(labelTexts(composer, "fileChipSize").first(), QStringLiteral("10 B"));

        // What the service sends back once the message is stored; it names one file, and its empty
        // body matches a message sent without text.
        QJsonObject stored = message(20, 99, kViv, "2025-03-10T12:00:00", "");
        stored.insert("attachments", QJsonArray{QJsonObject{{"id", 7}, {"url", fileUrl("notes.txt")}, {"file_name", "notes.txt"},
                                                            {"file_type", "text/plain"}, {"file_size", 10}}});
        // Keeps the message pending long enough for the upload label to be seen.
        sendReply = ScriptedServer::reply(201, compact({{"data", stored}}), 400);
        QTest::keyClick(pane()->field(), Qt::Key_Return); // files only
        // The chips leave the composer as soon as the send begins, not when it ends.
        QVERIFY(composer->files().isEmpty());
        QVERIFY(test::waitFor([&] { return !labelTexts(pane(), "messageUpload").isEmpty(); }));
        QVERIFY(test::waitFor([&] { return !h->graph->read(messageThreadProvider(20)).sending; }));
        QVERIFY(labelTexts(pane(), "messageUpload").isEmpty());
        const auto posted = std::find_if(server->requests().cbegin(), server->requests().cend(),
                                         [](const auto &r) { return r.method == "POST" && r.path.endsWith("/messages"); });
        QVERIFY(posted != server->requests().cend());
        // Copied out because the checks below look through the raw multipart body several times.
        const QByteArray body = posted->body;
        QVERIFY(posted->headers.value("content-type").startsWith("multipart/form-data"));
        QVERIFY(body.contains("name=\"body\""));
        // The name, the type and the contents are checked in one piece, so the file's bytes must
        // belong to this very part.
        QVERIFY(body.contains("name=\"attachments[]\"; filename=\"notes.txt\"\r\nContent-Type: text/plain\r\n\r\nhello file"));
        QVERIFY(body.contains("name=\"attachments[]\"; filename=\"pic.png\"\r\nContent-Type: image/png"));
        // The picture's bytes have to arrive unchanged, which a conversion to text on the way
        // would break.
        QVERIFY(body.contains(png(8, 8)));

        sendReply = ScriptedServer::reply(500, R"({"message":"Message could not be stored."})");
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        QTest::keyClicks(pane()->field(), "with files");
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return pane()->errorStrip()->isVisible(); }));
        QCOMPARE(pane()->field()->toPlainText(), QStringLiteral("with files"));
        // Both chips are back in the order in which they were chosen.
        QCOMPARE(labelTexts(composer, "fileChipName"), (QStringList{"notes.txt", "pic.png"}));
    }

    // Files of a message still on its way have no address yet: no download control, nothing to
    // press, and a voice note no play button; once stored, each gets its own.
    void thread_pendingFilesOfferNoDownloadUntilStored()
    {
        QTemporaryDir dir;
        QFile text(dir.filePath("plan.txt"));
        // write returns the number of bytes taken, so 4 shows that the whole text went in.
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("plan") == 4);
        text.close();
        QFile voice(dir.filePath("note.wav"));
        QVERIFY(voice.open(QIODevice::WriteOnly) && voice.write(wav(500)) > 0);
        voice.close();
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        composer->setFilePicker([&] { return QStringList{text.fileName(), voice.fileName()}; });
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        // The stored message brings the addresses that the pending one lacks, and these are what
        // make the download and play controls possible.
        QJsonObject stored = message(20, 99, kViv, "2025-03-10T12:00:00", "");
        stored.insert("attachments", QJsonArray{QJsonObject{{"id", 7}, {"url", fileUrl("plan.txt")}, {"file_name", "plan.txt"},
                                                            {"file_type", "text/plain"}, {"file_size", 4}},
                                                QJsonObject{{"id", 8}, {"url", fileUrl("note.wav")}, {"file_name", "note.wav"},
                                                            {"file_type", "audio/wav"}, {"duration_seconds", 1}}});
        // A long delay, because a whole series of checks has to run while the message is still
        // pending.
        sendReply = ScriptedServer::reply(201, compact({{"data", stored}}), 1500);
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        // Pending messages have negative ids. The return type is written out because the function
        // returns a widget in one place and nullptr in another.
        auto pendingItem = [&]() -> QWidget * {
            for (auto *item : pane()->findChildren<QWidget *>("messageItem"))
                if (item->property("messageId").toLongLong() < 0)
                    return item;
            return nullptr;
        };
        // Looks the item up at each poll and waits for its file card, since the row may exist
        // before its contents do.
        QVERIFY(test::waitFor([&] { return pendingItem() && pendingItem()->findChild<QWidget *>("fileCard"); }));
        QWidget *item = pendingItem();
        QWidget *card = item->findChild<QWidget *>("fileCard");
        auto *pendingNote = dynamic_cast<chat::VoiceNote *>(item->findChild<QWidget *>("voiceNote"));
        QVERIFY(pendingNote);
        QVERIFY(!pendingNote->playButton());
        QVERIFY(!pendingNote->findChild<QToolButton *>());
        // The label in place of the button still tells a screen reader what it is.
        QCOMPARE(pendingNote->findChild<QLabel *>("voicePending")->accessibleName(), QStringLiteral("Voice note"));
        QCOMPARE(item->findChildren<media::DownloadIndicator *>().size(), 0);
        QCOMPARE(card->focusPolicy(), Qt::NoFocus);
        QVERIFY(!card->accessibleName().startsWith(QStringLiteral("Download")));
        // A press on the card must do nothing; a download attempt without an address would end in
        // a message to the user.
        QTest::mouseClick(card, Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!SnackBar::current(pane()));

        QVERIFY(test::waitFor([&] { return !h->graph->read(messageThreadProvider(20)).sending; }));
        // The row is looked up again by its new id, because the pending item may not be the same
        // widget as the stored one.
        QWidget *storedItem = nullptr;
        QVERIFY(test::waitFor([&] {
            for (auto *i : pane()->findChildren<QWidget *>("messageItem"))
                if (i->property("messageId").toLongLong() == 99)
                    storedItem = i;
            return storedItem != nullptr;
        }));
        // One for the text file and one for the voice note.
        QCOMPARE(storedItem->findChildren<media::DownloadIndicator *>().size(), 2);
        auto *storedNote = dynamic_cast<chat::VoiceNote *>(storedItem->findChild<QWidget *>("voiceNote"));
        QVERIFY(storedNote && storedNote->playButton());
        QCOMPARE(storedItem->findChild<QWidget *>("fileCard")->accessibleName(), QStringLiteral("Download plan.txt, 4 B"));
    }

    void composer_fileLimitsAndRemoval()
    {
        QTemporaryDir dir;
        QStringList eleven;
        for (int i = 0; i < 11; ++i) {
            // The file object ends with each round, which closes the file and writes it out before
            // the composer looks at it.
            QFile f(dir.filePath(QStringLiteral("f%1.txt").arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            eleven << f.fileName();
        }
        QFile big(dir.filePath("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // resize gives the file its length without writing that much data. One byte over is the
        // smallest size that must be refused.
        QVERIFY(big.resize(chat::kMaxOutgoingBytes + 1));
        big.close();
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        // The picker reads this variable by reference, so a later assignment changes what the next
        // click chooses.
        QStringList pick = eleven;
        composer->setFilePicker([&] { return pick; });
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        QVERIFY(composer->notice()->isVisible());
        // Eleven files are taken into the composer and the limit is announced; what it stops is
        // the sending, so the user can choose which file to drop.
        QCOMPARE(composer->notice()->text(), QStringLiteral("At most 10 files can be sent in one message."));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        QCOMPARE(posts("/messages"), 0);
        QCOMPARE(composer->files().size(), 11);
        QTest::mouseClick(composer->findChildren<QToolButton *>("fileChipRemove").first(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return composer->files().size() == 10; }));
        // The first chip was removed, so the second file moves up, and with ten left the notice
        // goes away.
        QCOMPARE(composer->files().first().name, QStringLiteral("f1.txt"));
        QVERIFY(!composer->notice()->isVisible());

        // The rest move up after each removal, so taking the first one ten times empties the list.
        for (int i = 0; i < 10; ++i)
            composer->removeFile(0);
        pick = {big.fileName(), dir.filePath("missing.txt")};
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        // A file that can't be read is refused as it is chosen, while one that is too large is
        // reported on sending, as the notice after Enter shows.
        QCOMPARE(composer->notice()->text(), QStringLiteral("missing.txt cannot be read."));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        QCOMPARE(composer->notice()->text(), QStringLiteral("big.bin is larger than 20 MB."));
        QCOMPARE(posts("/messages"), 0);
    }

    void composer_pastedPictureBecomesAFile()
    {
        open(20);
        waitThread();
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QApplication::clipboard()->setImage(image);
        pane()->field()->setFocus();
        // Goes through the keyboard shortcut, so the field's own paste handling has to recognise
        // the picture on the clipboard.
        QTest::keyClick(pane()->field(), Qt::Key_V, Qt::ControlModifier);
        const auto files = pane()->composer()->files();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].name, QStringLiteral("Pasted picture.png"));
        QCOMPARE(files[0].mimeType, QStringLiteral("image/png"));
        QCOMPARE(QImage(files[0].path).size(), QSize(40, 30));
        // The picture becomes a chip and leaves nothing behind in the text.
        QVERIFY(pane()->field()->toPlainText().isEmpty());
    }

    // The play button fetches the note with the session's token and plays it through the sound
    // system: the pause icon, the waveform filling and the time counting, then back at rest at its
    // end. A note that cannot be had says why and stays at rest.
    void voiceNote_playsToItsEnd()
    {
        // The service gives a length of 2 seconds while the file holds 1500 ms, so the "0:02"
        // expected below shows that the label at rest comes from the message.
        const QJsonArray notes{QJsonObject{{"id", 8}, {"url", fileUrl("note.wav")}, {"file_name", "note.wav"}, {"file_type", "audio/wav"},
                                           {"duration_seconds", 2}}};
        // Nothing is served at this address, so the second note gets a 404.
        const QJsonArray broken{QJsonObject{{"id", 9}, {"url", fileUrl("gone.wav")}, {"file_type", "audio/wav"}}};
        threads.insert(20, QJsonArray{message(20, 30, kBo, "2025-03-09T10:00:00", "", {}, notes),
                                      message(20, 31, kBo, "2025-03-09T10:01:00", "", {}, broken)});
        open(20);
        waitThread();
        QList<chat::VoiceNote *> notesShown;
        for (auto *w : pane()->findChildren<QWidget *>("voiceNote"))
            notesShown << dynamic_cast<chat::VoiceNote *>(w);
        QCOMPARE(notesShown.size(), 2);
        chat::VoiceNote *note = notesShown[0];
        QCOMPARE(labelTexts(note, "voiceDuration"), QStringList{"0:02"});
        QCOMPARE(note->playButton()->accessibleName(), QStringLiteral("Play voice note, 0:02"));
        // The notes share this one player from the graph, so the test can read the state that a
        // click on a note leads to.
        auto player = h->graph->read(voicePlayerProvider);
        QTest::mouseClick(note->playButton(), Qt::LeftButton);
        // Waits for a position beyond the start, as the state alone would not show that sound is
        // moving.
        QVERIFY(test::waitFor([&] { return player->state() == VoicePlayer::State::playing && player->position() > 300; }, 10000));
        QCOMPARE(note->playButton()->accessibleName(), QStringLiteral("Pause voice note"));
        QVERIFY(note->progress() > 0 && note->progress() < 1);
        QTest::mouseClick(note->playButton(), Qt::LeftButton);
        QCOMPARE(player->state(), VoicePlayer::State::paused);
        const qint64 pausedAt = player->position();
        QTest::qWait(300);
        // After a pause the position has to stand still, not just the state read "paused".
        QCOMPARE(player->position(), pausedAt);
        QTest::mouseClick(note->playButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return player->state() == VoicePlayer::State::idle; }, 10000));
        // -1 means that nothing is playing, which sets it apart from 0, the very beginning of a
        // playing note.
        QCOMPARE(note->progress(), -1.0);
        QCOMPARE(labelTexts(note, "voiceDuration"), QStringList{"0:02"});

        QTest::mouseClick(notesShown[1]->playButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return SnackBar::current(pane()) != nullptr; }));
        QCOMPARE(player->state(), VoicePlayer::State::idle);
        // The text is the message from the server's 404 reply.
        QCOMPARE(SnackBar::current(pane())->text(), QStringLiteral("Not found."));
    }

    // A note the service names elsewhere, on this computer, a network share or another origin,
    // is neither fetched nor played.
    void voiceNote_onlyFromTheServiceOrigin_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("local file") << "local";
        QTest::newRow("network share") << "file://fileserver/share/files/note.wav";
        QTest::newRow("other host name") << "host";
        QTest::newRow("other port") << "port";
    }

    void voiceNote_onlyFromTheServiceOrigin()
    {
        QFETCH(QString, where);
        QTemporaryDir dir;
        QFile local(dir.filePath("note.wav"));
        // A real, playable file, so a refusal can't be put down to the file being absent or
        // damaged.
        QVERIFY(local.open(QIODevice::WriteOnly) && local.write(wav(1500)) > 0);
        local.close();
        // A second server on another port that would answer with sound, so that an unwanted
        // request would succeed and be counted.
        ScriptedServer other;
        other.route("GET", "/files/note.wav", ScriptedServer::reply(200, wav(1500)));
        // The network share row holds its address directly; the other rows are keywords, because
        // their addresses depend on ports and folders made in this run.
        QString url = where;
        if (where == "local")
            url = QUrl::fromLocalFile(local.fileName()).toString();
        else if (where == "host")
            url = QStringLiteral("http://localhost:%1/files/note.wav").arg(server->port());
        else if (where == "port")
            url = other.baseUrl().resolved(QUrl("/files/note.wav")).toString();
        auto player = h->graph->read(voicePlayerProvider);
        QSignalSpy refused(player.get(), &VoicePlayer::failed);
        player->toggle(url);
        // Read straight after the call, without a wait, so the refusal has to come before toggle
        // returns.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0][0].toString(), QStringLiteral("This voice note is not on the workspace service."));
        QTest::qWait(100);
        QCOMPARE(player->state(), VoicePlayer::State::idle);
        auto fetched = [](const ScriptedServer &s) {
            return std::count_if(s.requests().cbegin(), s.requests().cend(), [](const auto &r) { return r.path == "/files/note.wav"; });
        };
        // Counts on both servers, as the host row leads to the first and the port row to the
        // second.
        QCOMPARE(fetched(*server) + fetched(other), 0);
    }

    // The microphone records from the sound system's microphone; Send posts the note as one
    // audio attachment with its length, Cancel throws it away.
    void composer_recordsAVoiceNote()
    {
        open(20);
        waitThread();
        chat::Composer *composer = pane()->composer();
        QSignalSpy refused(composer->recorder(), &chat::VoiceRecorder::failed);
        // What the recorder had reached, for a wait that runs out.
        const auto reached = [&] {
            return QStringLiteral("after %1 ms, %2 ms of sound; refused: %3")
                .arg(composer->recorder()->elapsedMs())
                .arg(composer->recorder()->recordedMs())
                .arg(refused.isEmpty() ? QStringLiteral("no") : refused.last().at(0).toString())
                .toUtf8();
        };
        QTest::mouseClick(composer->micButton(), Qt::LeftButton);
        QVERIFY(composer->recordingBar()->isVisibleTo(composer));
        QVERIFY(!composer->field()->isVisibleTo(composer));
        QVERIFY2(test::waitFor([&] { return composer->recorder()->elapsedMs() >= 300; }, 10000), reached().constData());
        // Cancelled while recording is under way; the check on the number of posts further down
        // covers this note too.
        QTest::mouseClick(composer->recordingBar()->findChild<QPushButton *>("recordCancel"), Qt::LeftButton);
        QVERIFY(!composer->recordingBar()->isVisibleTo(composer));
        QVERIFY(composer->field()->isVisibleTo(composer));
        // Again, and thrown away at once, while the first is still closing.
        QTest::mouseClick(composer->micButton(), Qt::LeftButton);
        QTest::mouseClick(composer->recordingBar()->findChild<QPushButton *>("recordCancel"), Qt::LeftButton);
        QVERIFY(composer->field()->isVisibleTo(composer));
        QVERIFY(!composer->recorder()->isRecording());

        QTest::mouseClick(composer->micButton(), Qt::LeftButton);
        // Sound has reached the file, however long the sound system took to start.
        QVERIFY2(test::waitFor([&] { return composer->recorder()->elapsedMs() >= 1300 && composer->recorder()->recordedMs() >= 500; }, 20000),
                 reached().constData());
        QVERIFY(labelTexts(composer, "recordingTime").first().startsWith("0:0"));
        QTest::mouseClick(composer->recordingBar()->findChild<QPushButton *>("recordSend"), Qt::LeftButton);
        QVERIFY2(test::waitFor([&] { return posts("/messages") == 1; }, 20000), reached().constData());
        // Gives a cancelled note time to arrive late before the posts are counted once more.
        QTest::qWait(300);
        QCOMPARE(posts("/messages"), 1); // the cancelled ones never went
        const auto posted = std::find_if(server->requests().cbegin(), server->requests().cend(),
                                         [](const auto &r) { return r.method == "POST" && r.path.endsWith("/messages"); });
        const QByteArray body = posted->body;
        // The search stops at the dot, because the file's ending depends on the format the
        // recorder uses.
        const qsizetype part = body.indexOf("name=\"attachments[]\"; filename=\"Voice note.");
        QVERIFY(part > 0);
        const qsizetype type = body.indexOf("Content-Type: ", part);
        QVERIFY(body.mid(type, 20).startsWith("Content-Type: audio/"));
        // Skips the four characters of the blank line, which puts this at the first byte of the
        // sound.
        const qsizetype data = body.indexOf("\r\n\r\n", type) + 4;
        // The next boundary marks the end of the part, so the difference is the size of the sound
        // file.
        QVERIFY(body.indexOf("\r\n--", data) - data > 200); // sound was written
        const qsizetype field = body.indexOf("name=\"duration_seconds\"\r\n\r\n");
        QVERIFY(field > 0);
        const qsizetype from = field + int(strlen("name=\"duration_seconds\"\r\n\r\n"));
        // The number runs from the end of the part's headers to the next line break. Text that is
        // not a number converts to 0 and fails the lower bound.
        const int seconds = body.mid(from, body.indexOf("\r\n", from) - from).toInt();
        // The upper bound also catches a length sent in milliseconds, which would be 1300 or more.
        QVERIFY2(seconds >= 1 && seconds < 30, QByteArray::number(seconds));
    }

    // QTest runs the slots in the order they are declared, so with this one last, the theme it
    // applies to the whole application does not reach the other tests.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        // Skipped in ordinary runs, since it writes files and checks little besides their being
        // saved.
        if (dir.isEmpty())
            QSKIP("VELDRA_SHOT_DIR is not set");
        AppTheme::apply(*qApp);
        QDir().mkpath(dir);
        open();
        waitList();
        QTest::qWait(100);
        QVERIFY(screen->grab().save(dir + "/chat_no_selection.png"));
        screen->setRouteConversation(10);
        waitThread();
        // Leaves time for the pictures to load and the layout to settle before the image is taken.
        QTest::qWait(300);
        QVERIFY(screen->grab().save(dir + "/chat_channel.png"));
        // Scrolls to the newest message, so that the second image shows the end of the same
        // thread.
        pane()->messageList()->verticalScrollBar()->setValue(pane()->messageList()->verticalScrollBar()->maximum());
        QVERIFY(screen->grab().save(dir + "/chat_channel_end.png"));
        // Makes the next send fail, which brings up the error strip for the last image.
        sendReply = ScriptedServer::reply(500, R"({"message":"Message could not be stored."})");
        screen->setRouteConversation(20);
        waitThread();
        QTest::keyClicks(pane()->field(), QStringLiteral("hello"));
        QTest::keyClick(pane()->field(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return pane()->errorStrip()->isVisible(); }));
        QTest::qWait(100);
        QVERIFY(screen->grab().save(dir + "/chat_error_strip.png"));
    }
};

QTEST_MAIN(ChatScreenTest)
#include "test_chat.moc"
