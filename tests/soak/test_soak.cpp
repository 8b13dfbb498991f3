#include "app/app.h"
#include "app/app_router.h"
#include "features/auth/login_screen.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/tasks/task_comments.h"
#include "features/tasks/task_repository.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <cstddef>
#include <numeric>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace veldra;

namespace {

long residentKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

// What the program holds on its heap. Under ASan the resident set also counts the sanitizer's
// quarantine of freed blocks and its record of every allocation site, which only grow, so the
// allocator's own count of live bytes is used there.
long heldKb()
{
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
#endif
}

double mean(const QList<long> &v)
{
    return v.isEmpty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

} // namespace

// A seeded random walk through every section as the administrator, against the reference
// service: boards and task pages, forms opened and cancelled, comments and chat messages sent,
// the notifications panel, the dashboard and the settings with the user form. Run by the
// sanitizer pass only, so any memory error ends it; the heap must stay flat once warm.
class SoakTest : public QObject {
    Q_OBJECT

    static constexpr quint32 kSeed = 20261215;
    static constexpr int kSteps = 240;

    std::unique_ptr<test::DevServer> server;
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;
    QRandomGenerator random{kSeed};
    QStringList trail; // the last steps taken, printed on a failure

    routing::Router &router() { return harness->router(); }

    template <class W = QWidget>
    W *visible(const QString &name = {})
    {
        for (auto *w : app->findChildren<W *>(name)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    template <class W = QWidget>
    QList<W *> allVisible(const QString &name = {})
    {
        QList<W *> out;
        for (auto *w : app->findChildren<W *>(name)) {
            if (w->isVisible())
                out.append(w);
        }
        return out;
    }
    bool settled() { return !visible<LoadingBlock>() && !visible<ErrorBlock>(); }
    bool settle(const std::function<bool()> &ready) { return test::waitFor([&] { return ready() && settled(); }, 30000); }
    template <class T>
    T *pick(const QList<T *> &from) { return from.isEmpty() ? nullptr : from.at(random.bounded(int(from.size()))); }

    bool board()
    {
        router().go(QStringLiteral("/tasks"));
        if (!settle([&] { return visible(QStringLiteral("taskCard")) != nullptr; }))
            return false;
        // A search typed and cleared.
        auto *search = visible<QLineEdit>(QStringLiteral("taskSearch"));
        QTest::keyClicks(search, QStringLiteral("a"));
        if (!settle([&] { return true; }))
            return false;
        search->clear();
        return settle([&] { return visible(QStringLiteral("taskCard")) != nullptr; });
    }

    bool taskPage(bool comment)
    {
        if (!board())
            return false;
        QWidget *card = pick(allVisible(QStringLiteral("taskCard")));
        QTest::mouseClick(card, Qt::LeftButton);
        TaskComments *comments = nullptr;
        if (!settle([&] { return (comments = visible<TaskComments>()) != nullptr; }))
            return false;
        if (comment) {
            QTest::keyClicks(comments->field(), QStringLiteral("Soak note %1").arg(random.generate() % 1000));
            QTest::mouseClick(comments->sendButton(), Qt::LeftButton);
            if (!test::waitFor([&] { return comments->field()->toPlainText().isEmpty() && !comments->isSending(); }))
                return false;
        }
        router().pop();
        return true;
    }

    bool taskFormCancelled()
    {
        if (!board())
            return false;
        visible<QPushButton>(QStringLiteral("newTaskButton"))->click();
        QDialog *form = nullptr;
        if (!test::waitFor([&] { return (form = visible<QDialog>(QStringLiteral("taskFormDialog"))) != nullptr; }))
            return false;
        QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("taskTitle")), QStringLiteral("Never saved"));
        QPointer<QDialog> guard(form);
        form->findChild<QPushButton *>(QStringLiteral("taskFormCancel"))->click();
        return test::waitFor([&] { return !guard || !guard->isVisible(); });
    }

    bool chat(bool send)
    {
        router().go(QStringLiteral("/chats"));
        if (!settle([&] { return visible(QStringLiteral("conversationRow")) != nullptr; }))
            return false;
        QWidget *row = pick(allVisible(QStringLiteral("conversationRow")));
        const qint64 id = row->property("conversationId").toLongLong();
        QTest::mouseClick(row, Qt::LeftButton);
        ChatScreen *chat = nullptr;
        if (!test::waitFor([&] {
                chat = visible<ChatScreen>();
                return chat && chat->threadPane() && chat->threadPane()->conversationId() == id
                    && !harness->graph->read(messageThreadProvider(id)).loading;
            }, 30000))
            return false;
        if (send) {
            ThreadPane *pane = chat->threadPane();
            QTest::keyClicks(pane->field(), QStringLiteral("Soak message %1").arg(random.generate() % 1000));
            QTest::keyClick(pane->field(), Qt::Key_Return);
            if (!test::waitFor([&] { return !harness->graph->read(messageThreadProvider(id)).sending; }))
                return false;
        }
        return true;
    }

    bool notifications()
    {
        auto *bell = visible<QAbstractButton>(QStringLiteral("bellButton"));
        if (!bell)
            return false;
        QTest::mouseClick(bell, Qt::LeftButton);
        QWidget *panel = nullptr;
        if (!settle([&] { return (panel = visible(QStringLiteral("notificationsPanel"))) != nullptr; }))
            return false;
        auto *close = visible<QAbstractButton>(QStringLiteral("closeNotifications"));
        if (!close)
            return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return test::waitFor([&] { return visible(QStringLiteral("notificationsPanel")) == nullptr; });
    }

    bool dashboard()
    {
        router().go(QStringLiteral("/dashboard"));
        return settle([&] { return visible<DashboardScreen>() != nullptr; });
    }

    bool settingsFormCancelled()
    {
        router().go(QStringLiteral("/settings"));
        if (!settle([&] { return visible(QStringLiteral("userRow")) != nullptr; }))
            return false;
        visible<QPushButton>(QStringLiteral("inviteUser"))->click();
        QDialog *form = nullptr;
        if (!test::waitFor([&] { return (form = visible<QDialog>(QStringLiteral("userFormDialog"))) != nullptr; }))
            return false;
        QPointer<QDialog> guard(form);
        form->findChild<QPushButton *>(QStringLiteral("userFormCancel"))->click();
        return test::waitFor([&] { return !guard || !guard->isVisible(); });
    }

    bool step(int kind)
    {
        switch (kind) {
        case 0: return board();
        case 1: return taskPage(random.bounded(4) == 0);
        case 2: return taskFormCancelled();
        case 3: return chat(random.bounded(3) == 0);
        case 4: return notifications();
        case 5: return dashboard();
        default: return settingsFormCancelled();
        }
    }

private slots:
    void randomWalk_keepsMemoryFlat()
    {
        server = std::make_unique<test::DevServer>();
        harness = std::make_unique<test::Harness>(server->baseUrl());
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 800);
        app->show();
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        auto *login = app->findChild<LoginScreen *>();
        QTest::keyClicks(login->emailField(), QStringLiteral("admin@orvanta.example"));
        QTest::keyClicks(login->passwordField(), QStringLiteral("veldra-demo"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/tasks"); }));

        // Warm up: every kind of step once, every task and every conversation opened once, so
        // first-visit costs (fonts, icons, style sheets, each record's first load) are not
        // counted as growth.
        for (int kind = 0; kind < 7; ++kind)
            QVERIFY2(step(kind), qPrintable(QStringLiteral("warm-up step %1").arg(kind)));
        QVERIFY(board());
        const int cards = int(allVisible(QStringLiteral("taskCard")).size());
        for (int i = 0; i < cards; ++i) {
            QVERIFY(board());
            QTest::mouseClick(allVisible(QStringLiteral("taskCard")).at(i), Qt::LeftButton);
            QVERIFY(settle([&] { return visible<TaskComments>() != nullptr; }));
            router().pop();
        }
        QVERIFY(chat(false));
        const int rows = int(allVisible(QStringLiteral("conversationRow")).size());
        for (int i = 0; i < rows; ++i) {
            QWidget *row = allVisible(QStringLiteral("conversationRow")).at(i);
            const qint64 id = row->property("conversationId").toLongLong();
            QTest::mouseClick(row, Qt::LeftButton);
            QVERIFY(test::waitFor([&] {
                auto *c = visible<ChatScreen>();
                return c && c->threadPane() && c->threadPane()->conversationId() == id
                    && !harness->graph->read(messageThreadProvider(id)).loading;
            }, 30000));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        static const char *names[] = {"board", "task page", "task form", "chat", "notifications", "dashboard", "settings"};
        QList<long> held;
        long growthBy[7] = {}; // heap growth per kind of step, to point at a culprit
        long before = heldKb();
        const long residentAtStart = residentKb();
        for (int i = 0; i < kSteps; ++i) {
            const int kind = random.bounded(7);
            trail.append(QStringLiteral("%1:%2").arg(i).arg(QLatin1String(names[kind])));
            if (trail.size() > 8)
                trail.removeFirst();
            QVERIFY2(step(kind), qPrintable(QStringLiteral("seed %1, stuck at %2").arg(kSeed).arg(trail.join(QLatin1String(", ")))));
            // Every sample is taken on the same screen, the board, so it measures what stays
            // behind, not which screen happens to be open.
            router().go(QStringLiteral("/tasks"));
            QVERIFY(settle([&] { return visible(QStringLiteral("taskCard")) != nullptr; }));
            // The app's own event loop deletes what was handed to deleteLater between events; the
            // test spins the loop with processEvents, which leaves those for an exec() that never
            // comes, so they are sent here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            held.append(heldKb());
            growthBy[kind] += held.last() - before;
            before = held.last();
        }
        QStringList by;
        for (int k = 0; k < 7; ++k)
            by.append(QStringLiteral("%1 %2 MB").arg(QLatin1String(names[k])).arg(growthBy[k] / 1024.0, 0, 'f', 1));
        qInfo("heap growth by step: %s", qPrintable(by.join(QLatin1String(", "))));
        QStringList trace;
        for (int i = 0; i < kSteps; i += kSteps / 12)
            trace.append(QString::number(held[i] / 1024.0, 'f', 1));
        qInfo("heap MB along the walk: %s (resident %.1f MB at the start, %.1f MB at the end)", qPrintable(trace.join(QLatin1Char(' '))),
              residentAtStart / 1024.0, residentKb() / 1024.0);
        const int quarter = kSteps / 4;
        const double first = mean(held.mid(0, quarter));
        const double last = mean(held.mid(kSteps - quarter));
        const double growth = (last - first) / first * 100;
        qInfo("seed %u, %d steps: heap %.1f MB in the first quarter, %.1f MB in the last (%+.1f %%)", kSeed, kSteps,
              first / 1024, last / 1024, growth);
        // A bound in megabytes, not a share of the heap: a leak is what it adds per step, the same
        // however little the rest of the app holds. 1 MB over the walk is about 4 KB a step.
        const double grewMb = (last - first) / 1024;
        QVERIFY2(grewMb < 1.0, qPrintable(QStringLiteral("the heap grew %1 MB (%2 %)").arg(grewMb, 0, 'f', 2).arg(growth, 0, 'f', 1)));
    }

    void cleanup()
    {
        app.reset();
        harness.reset();
        server.reset();
    }
};

QTEST_MAIN(SoakTest)
#include "test_soak.moc"
