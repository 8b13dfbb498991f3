// A message that comes live into an open thread, end to end through the reference service with
// two signed-in clients: it is read on the service only once its reader has seen it.

#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/live_service.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace veldra;

namespace {

// Fixture ids: #general (1) has admin, mona and sam.
constexpr qint64 kGeneral = 1;

// One signed-in app linked to the service and its realtime endpoint.
struct App {
    test::Harness harness;

    App(const test::LiveService &server, const QString &email) : harness(server.apiBase())
    {
        const RealtimeEndpoint endpoint = server.endpoint();
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*harness.graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        test::await(harness.graph->controller(authControllerProvider).login(email, test::LiveService::password));
        // What the shell does once it appears: the live link and the conversation list.
        harness.graph->read(realtimeClientProvider);
        harness.graph->listen(conversationsProvider, [](const graph::AsyncValue<QList<Conversation>> &) {});
    }

    qint64 userId() { return harness.graph->read(currentUserProvider)->id; }
    ChatRepository &chat() { return *harness.graph->read(chatRepositoryProvider); }
    RealtimeConnection *layer()
    {
        return qobject_cast<RealtimeConnection *>(harness.graph->read(realtimeClientProvider)->connectionLayer());
    }
    // The #general badge as the conversation list shows it.
    qint64 unread()
    {
        const auto v = harness.graph->read(conversationsProvider);
        if (!v.hasValue())
            return -1;
        for (const Conversation &c : *v.value())
            if (c.id == kGeneral)
                return c.unreadCount;
        return -1;
    }
};

// Whether the service has the message as read by the user.
bool readBy(ChatRepository &chat, qint64 messageId, qint64 userId)
{
    for (const Message &m : test::await(chat.messages(kGeneral)))
        if (m.id == messageId)
            return m.readBy.contains(userId);
    return false;
}

} // namespace

class ChatSeenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LiveService> server;

private slots:
    void init() { server = std::make_unique<test::LiveService>(); }
    void cleanup() { server.reset(); }

    // Sam reads back in the thread while Mona writes: the pill tells him, the service keeps it
    // unread and his badge shows it; pressing the pill brings him to it and marks it read.
    void liveMessage_readOnlyOnceSeen()
    {
        App sam(*server, "sam@orvanta.example");
        App mona(*server, "mona@orvanta.example");
        // Enough history that the thread scrolls.
        for (int i = 1; i <= 8; ++i)
            test::await(mona.chat().send(kGeneral, QStringLiteral("Earlier note %1").arg(i)));

        ThreadPane pane(*sam.harness.graph, kGeneral, sam.userId());
        pane.resize(560, 420);
        pane.show();
        QApplication::setActiveWindow(&pane);
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        QScrollBar *bar = pane.messageList()->verticalScrollBar();
        QVERIFY(test::waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
        // Opening read what was there.
        QVERIFY(test::waitFor([&] { return sam.unread() == 0; }));
        QVERIFY(test::waitFor([&] { return sam.layer() && sam.layer()->isSubscribed("private-conversation.1"); }));

        bar->setValue(0);
        const QString text = QStringLiteral("Live from Mona %1").arg(QDateTime::currentMSecsSinceEpoch());
        const Message sent = test::await(mona.chat().send(kGeneral, text));
        QVERIFY(test::waitFor([&] { return pane.newMessagesPill()->isVisible(); }));
        QCOMPARE(pane.newMessagesPill()->text(), QStringLiteral("1 new message"));
        QCOMPARE(sam.harness.graph->read(messageThreadProvider(kGeneral)).messages.last().body, text);
        QVERIFY(test::waitFor([&] { return sam.unread() == 1; }));
        QVERIFY(!readBy(mona.chat(), sent.id, sam.userId()));
        QCOMPARE(bar->value(), 0);

        QTest::mouseClick(pane.newMessagesPill(), Qt::LeftButton);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(test::waitFor([&] { return sam.unread() == 0; }));
        QVERIFY(readBy(mona.chat(), sent.id, sam.userId()));
    }
};

QTEST_MAIN(ChatSeenTest)
#include "test_chat_seen.moc"
