#include "core/application.h"
#include "core/graph/async.h"
#include "core/graph/providers.h"

#include "support/await.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace veldra;

namespace {

const graph::StateProvider<int> pokedProvider{[](graph::Ref &) { return 0; }};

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
            QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); });
        } else if (source == "signal") {
            connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("click handler failed"); });
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
            QTest::mouseClick(&button, Qt::LeftButton);
        } else if (source == "queued") {
            connect(&button, &QPushButton::clicked, &receiver, [] { throw std::runtime_error("queued handler failed"); },
                    Qt::QueuedConnection);
            button.click();
        } else if (source == "listener") {
            graph.listen(pokedProvider, [](int) { throw std::runtime_error("listener failed"); });
            QTimer::singleShot(0, [&graph] { graph.set(pokedProvider, 1); });
        } else {
            field.show();
            QVERIFY(QTest::qWaitForWindowExposed(&field));
            QTest::keyClick(&field, Qt::Key_A);
        }

        QVERIFY(test::waitFor([&] { return !lines.isEmpty(); }, 5000));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Uncaught: ") + error + QLatin1Char('\n')),
                 qPrintable(lines.first()));
        // Still running: later events are delivered as usual.
        bool later = false;
        QTimer::singleShot(10, [&later] { later = true; });
        QVERIFY(test::waitFor([&] { return later; }, 5000));
        QCOMPARE(lines.size(), 1);
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
