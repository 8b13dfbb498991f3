/*
 * Checks two promises of Application: an exception that escapes from event handling is reported
 * while the event loop goes on, and a graph owned by the application object is cleaned up before
 * that object loses its QApplication part. The binary has two modes. Normally main runs the tests,
 * which collect reports through a handler installed in init; with VELDRA_TEARDOWN_PROBE set it
 * runs teardownProbe, which destroys its own application and answers through its output and exit
 * code. The teardown test starts the same binary in that second mode.
 */
#include "core/application.h"
#include "core/graph/async.h"
#include "core/graph/providers.h"

#include "support/await.h"

#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace veldra;

namespace {

const graph::StateProvider<int> pokedProvider{[](graph::Ref &) { return 0; }};

// What a cell's clean-up found of the application object when it ran.
const char *teardownSeen = "never";
// The cast fails both when there is no instance and when destruction has already passed the
// QApplication part. "never" is left in place if the clean-up does not run at all.
const graph::Provider<int> cleanupProbeProvider{[](graph::Ref &ref) {
    ref.onDispose([] { teardownSeen = qobject_cast<QApplication *>(QCoreApplication::instance()) ? "whole" : "gone"; });
    return 1;
}};

// Run in a child process (the test's own one keeps its application object): the app's graph
// hangs on the application object, as the app entry makes it, and the object is destroyed.
int teardownProbe(int argc, char **argv)
{
    auto app = std::make_unique<Application>(argc, argv);
    // Owned by the application object as its child, so it must not be deleted here.
    auto *graph = new graph::ProviderContainer(app.get());
    // Reading runs the provider's function, which registers the clean-up; without it there would
    // be nothing to observe.
    if (graph->read(cleanupProbeProvider) != 1)
        return 2;
    app.reset();
    std::printf("cleanup saw the application %s\n", teardownSeen);
    return 0;
}

// A widget whose key handling fails.
class FailingField : public QWidget {
protected:
    void keyPressEvent(QKeyEvent *) override { throw std::runtime_error("key handler failed"); }
};

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

    QStringList lines;

private slots:
    void init()
    {
        lines.clear();
        setUncaughtHandler([this](const QString &e, const QString &stack) { lines << uncaughtLine(e, stack); });
    }
    // The handler from init captures this test object, so the printing one is put back after each
    // test.
    void cleanup() { setUncaughtHandler(printUncaught); }

    void strayErrorIsReportedAndTheAppKeepsRunning_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        QTest::newRow("timer") << "timer" << "timer failed";
        QTest::newRow("signal handler") << "signal" << "click handler failed";
        QTest::newRow("queued signal handler") << "queued" << "queued handler failed";
        QTest::newRow("cell listener") << "listener" << "listener failed";
        QTest::newRow("widget event") << "widget" << "key handler failed";
    }
    void strayErrorIsReportedAndTheAppKeepsRunning()
    {
        QFETCH(QString, source);
        QFETCH(QString, error);

        graph::ProviderContainer graph;
        QPushButton button;
        FailingField field;
        QObject receiver;
        if (source == "timer") {
            // Fires once waitFor below runs the event loop, not inside this call.
            QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); });
        } else if (source == "signal") {
            connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("click handler failed"); });
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
            // The click is delivered as an event, so the exception passes through the application.
            // A direct button.click() would throw into the test itself.
            QTest::mouseClick(&button, Qt::LeftButton);
        } else if (source == "queued") {
            connect(&button, &QPushButton::clicked, &receiver, [] { throw std::runtime_error("queued handler failed"); },
                    Qt::QueuedConnection);
            // Only queues the handler here; it runs later, in the event loop, on behalf of
            // receiver.
            button.click();
        } else if (source == "listener") {
            graph.listen(pokedProvider, [](int) { throw std::runtime_error("listener failed"); });
            // Changing the cell from a timer makes the listener throw inside the event loop
            // instead of in this function.
            QTimer::singleShot(0, [&graph] { graph.set(pokedProvider, 1); });
        } else {
            field.show();
            QVERIFY(QTest::qWaitForWindowExposed(&field));
            QTest::keyClick(&field, Qt::Key_A);
        }

        QVERIFY(test::waitFor([&] { return !lines.isEmpty(); }, 5000));
        QCOMPARE(lines.size(), 1);
        // For the timer row the report must start with "Uncaught: timer failed" and a line break;
        // what follows the break is not compared.
        QVERIFY2(lines.first().startsWith(QStringLiteral("Uncaught: ") + error + QLatin1Char('\n')),
                 qPrintable(lines.first()));
        // Still running: later events are delivered as usual.
        bool later = false;
        QTimer::singleShot(10, [&later] { later = true; });
        QVERIFY(test::waitFor([&] { return later; }, 5000));
        QCOMPARE(lines.size(), 1);
    }

    void graphOnTheApplication_isTornDownWhileTheApplicationIsWhole()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes main in the child take the probe path instead of running the tests again.
        env.insert(QStringLiteral("VELDRA_TEARDOWN_PROBE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        // A wrong value from the probe's read would give 2 here.
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(out.trimmed(), QByteArray("cleanup saw the application whole"));
    }
};

int main(int argc, char **argv)
{
    // Has to come before Application is created: the probe makes its own, and Qt allows one
    // application object at a time.
    if (qEnvironmentVariableIsSet("VELDRA_TEARDOWN_PROBE"))
        return teardownProbe(argc, argv);
    Application app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
