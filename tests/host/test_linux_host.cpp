// The desktop program on Linux: its window, exit codes and where it finds the app library.
#include "x11_probe.h"
#include "xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra::test;

// Runs the built program as a child process and judges it from outside, by its exit code, its
// error output and what another X client sees of its window. One test starts a copy alone in a
// fresh directory. The other takes a single run on an Xvfb display from start to a requested
// close, so its steps build on each other: the window must be viewable before its geometry and
// icon are checked.
class TestLinuxHost : public QObject {
    Q_OBJECT
private slots:
    void withoutAppLibrary_endsWithOne()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(VELDRA_PROGRAM), dir.filePath("veldra")));
        QFile::setPermissions(dir.filePath("veldra"), QFile::ReadOwner | QFile::ExeOwner);
        QProcess p;
        p.start(dir.filePath("veldra"), {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardError(), QByteArray("Failed to create view controller.\n"));
    }

    // Arguments go to the app, never to Qt: "-platform nonexistent" would otherwise abort it.
    void window_placedAndClosed_endsWithZero()
    {
        Xvfb xvfb;
        QVERIFY(!xvfb.display().isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", xvfb.display());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELDRA_PROGRAM),
                {"-platform", "nonexistent", "", QStringLiteral("\u00fcber"), "--style=none"});
        std::optional<QRect> window;
        QElapsedTimer timer;
        // Both waits below read this one timer, so window and icon together get 60 seconds.
        timer.start();
        while (!window && p.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
            // Doubles as the pause between polls and returns early if the program exits, which
            // then ends the loop.
            p.waitForFinished(100);
            window = findViewableWindow(xvfb.display(), QStringLiteral("Veldra"));
        }
        QVERIFY2(window, p.readAllStandardError().constData());
        QCOMPARE(*window, QRect(10, 10, 1280, 720));
        // The icon comes just after the first frame.
        while (iconCount(xvfb.display(), QStringLiteral("Veldra")) == 0 && timer.elapsed() < 60000)
            p.waitForFinished(50);
        QVERIFY(iconCount(xvfb.display(), QStringLiteral("Veldra")) > 0);
        QVERIFY(requestClose(xvfb.display(), QStringLiteral("Veldra")));
        QVERIFY(p.waitForFinished(30000));
        // Checked first because an exit code means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinuxHost)
#include "test_linux_host.moc"
