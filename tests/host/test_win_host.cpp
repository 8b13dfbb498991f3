// The Windows program, cross-built, run under wine in a private X server with a plain Win32 test
// engine in place of the app library (see win/test_engine.cpp).
#include "xvfb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults describe a run that did not finish: -1 matches neither of the exit codes the tests
// expect, and the log is empty.
struct Run {
    int exitCode = -1;
    QByteArray stdErr;
    QStringList log;
};

// Wine maps drive Z: to the Unix root, so /tmp/a becomes Z:\tmp\a. The input has to be an absolute
// path.
QString windowsPath(const QString &unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The form in which an argument is compared with the engine's log: UTF-8 bytes in hex, so "é"
// becomes c3a9. An empty argument becomes "-", which keeps it visible as a line of its own.
QString hex(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(text.toUtf8().toHex());
}

} // namespace

class TestWinHost : public QObject {
    Q_OBJECT
private slots:
    // Prepares two program folders that differ in the app library: "app" has the test engine in
    // its place, "bare" has none.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!m_xvfb.display().isEmpty(), "Xvfb did not start");
        const QString build = QStringLiteral(VELDRA_WIN_BUILD_DIR);
        // A program folder as installed: veldra.exe and data\app.so, here the test engine.
        QVERIFY(QDir().mkpath(m_dir.filePath("app/data")));
        QVERIFY(QFile::copy(build + "/veldra.exe", m_dir.filePath("app/veldra.exe")));
        QVERIFY(QFile::copy(build + "/test_engine.dll", m_dir.filePath("app/data/app.so")));
        // And one without its app library.
        QVERIFY(QDir().mkpath(m_dir.filePath("bare")));
        QVERIFY(QFile::copy(build + "/veldra.exe", m_dir.filePath("bare/veldra.exe")));
        // Sets the baseline that the tests rely on; the one that changes the DPI returns to this
        // value.
        setDpi(96);
    }

    void cleanupTestCase()
    {
        QProcess::execute(QStringLiteral(VELDRA_WINESERVER), {QStringLiteral("-k")});
    }

    // Argument splitting and conversion, the version resource, icon and manifest.
    void unitTestsUnderWine()
    {
        QProcess p;
        p.setProcessEnvironment(wineEnvironment());
        // The unit tests receive the finished program as an argument, so its resources can be
        // inspected. The path is converted because a Windows program reads it.
        p.start(QStringLiteral(VELDRA_WINE64), {QStringLiteral(VELDRA_WIN_BUILD_DIR "/test_host_units.exe"),
                                               windowsPath(m_dir.filePath("app/veldra.exe"))});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray out = p.readAllStandardOutput();
        // The leading space matters: without it "10 failed" would match as well.
        QVERIFY2(p.exitCode() == 0 && out.contains(" 0 failed"), out.constData());
    }

    void closeEndsWithZero_windowShownByFirstFrame()
    {
        const Run run = start({{"VELDRA_TEST_ENGINE_CLOSE", "1"}});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.log.contains("embedded 1"), qPrintable(run.log.join('\n')));
        QVERIFY(run.log.contains("title Veldra"));
        // The two lines together show that the first-frame callback makes the window visible, not
        // its creation.
        QVERIFY(run.log.contains("visible-before-callback 0"));
        QVERIFY(run.log.contains("visible-after-callback 1"));
        QVERIFY(run.log.contains("offered-messages 1"));
        // The view fills the client area and was created at its size.
        const QString client = line(run.log, "client ");
        // Split at spaces, word 0 is the label, words 1 and 2 are the client area's size and words
        // 4 and 5 the view's. The creation size is compared with the same client size.
        const QStringList sizes = client.split(' ');
        QCOMPARE(sizes.size(), 6);
        QCOMPARE(sizes.mid(4, 2), sizes.mid(1, 2));
        QCOMPARE(line(run.log, "create "), "create " + sizes[1] + ' ' + sizes[2]);
        // Its own messages: size, DPI change, font change.
        const QStringList resized = line(run.log, "resized client ").split(' ');
        QCOMPARE(resized.size(), 7);
        QCOMPARE(resized.mid(5, 2), resized.mid(2, 2));
        // A changed width proves that a resize took place; otherwise equal sizes could just be the
        // original ones.
        QVERIFY(resized[2] != sizes[1]);
        QCOMPARE(line(run.log, "dpi-changed "), QStringLiteral("dpi-changed 100 50 1000 800"));
        QVERIFY(run.log.contains("reload-fonts"));
        // Closing released the view controller.
        QCOMPARE(run.log.last(), QStringLiteral("destroy"));
    }

    void viewFailureEndsWithOne_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("failVariable");
        QTest::newRow("engine cannot make the view") << "app" << QByteArray("VELDRA_TEST_ENGINE_FAIL");
        // Here the missing library is itself the failure, so no variable is needed and the field
        // stays empty.
        QTest::newRow("no app library") << "bare" << QByteArray();
    }
    void viewFailureEndsWithOne()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, failVariable);
        QList<std::pair<QByteArray, QByteArray>> env;
        if (!failVariable.isEmpty())
            env.append({failVariable, "1"});
        const Run run = start(env, {}, folder);
        QCOMPARE(run.exitCode, 1);
        // Both line endings are accepted, since a Windows runtime may write "\n" as "\r\n" in text
        // mode.
        QVERIFY2(run.stdErr.contains("Failed to create view controller.\n")
                     || run.stdErr.contains("Failed to create view controller.\r\n"),
                 run.stdErr.constData());
        QVERIFY(!run.log.contains("visible-after-callback 1"));
    }

    // An exception from the app library ends the program with its message, not in std::terminate,
    // and the message is read before the library is unloaded.
    void throwingEngineEndsWithOneAndItsMessage_data()
    {
        QTest::addColumn<QByteArray>("where");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("making the view") << QByteArray("start") << QByteArray("The test engine cannot start.");
        QTest::newRow("handling a message") << QByteArray("message") << QByteArray("The test engine failed on a message.");
    }
    // Covers an exception on each side of the view's creation; both have to give exit code 1 and
    // the engine's own message.
    void throwingEngineEndsWithOneAndItsMessage()
    {
        QFETCH(QByteArray, where);
        QFETCH(QByteArray, message);
        const Run run = start({{"VELDRA_TEST_ENGINE_THROW", where}});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.stdErr.contains(message), run.stdErr.constData());
        QVERIFY(!run.stdErr.contains("terminate"));
        // If making the view threw, no window may have been shown. If a message handler threw, the
        // view already existed and must still have been released.
        if (where == "start")
            QVERIFY(!run.log.contains("visible-after-callback 1"));
        else
            QVERIFY2(run.log.contains("destroy"), qPrintable(run.log.join(u'|')));
    }

    void placementFollowsDpi_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("window");
        QTest::newRow("96") << 96 << "window 10 10 1280 720";
        // 120 / 96 is 1.25: the position 10 becomes 12.5 and is cut to 12, and the size grows to
        // 1600 by 900.
        QTest::newRow("120") << 120 << "window 12 12 1600 900";
        QTest::newRow("144") << 144 << "window 15 15 1920 1080";
    }
    void placementFollowsDpi()
    {
        QFETCH(int, dpi);
        QFETCH(QString, window);
        setDpi(dpi);
        const Run run = start({{"VELDRA_TEST_ENGINE_CLOSE", "1"}});
        // Restored before the first check, because a failing check returns at once and would leave
        // the changed DPI to later tests.
        setDpi(96);
        QCOMPARE(run.exitCode, 0);
        // `line` returns the whole line with its prefix, so the expected text starts with "window"
        // too.
        QCOMPARE(line(run.log, "window "), window);
    }

    void argumentsReachTheEngineAsUtf8()
    {
        // The empty arguments, first and fourth, would shift the rest if they were dropped. The
        // others cover accented and Japanese text and embedded quotes.
        const QStringList arguments{QString(), QStringLiteral("caf\u00e9 \u00fc"), QStringLiteral("\u65e5\u672c\u8a9e"),
                                    QString(), QStringLiteral("--flag=\"q\"")};
        const Run run = start({{"VELDRA_TEST_ENGINE_CLOSE", "1"}}, arguments);
        QCOMPARE(run.exitCode, 0);
        QStringList got;
        for (const QString &l : run.log)
            if (l.startsWith("arg "))
                got.append(l.mid(4));
        QStringList expected;
        for (const QString &a : arguments)
            expected.append(hex(a));
        // Five is the number of arguments passed above, so the program's own name is not counted.
        QCOMPARE(line(run.log, "argc "), QStringLiteral("argc 5"));
        QCOMPARE(got, expected);
    }

private:
    // The prefix lives in the temporary folder, so a user's own wine settings are left alone.
    // Wine's diagnostics are off to keep them out of the captured standard error. The overrides
    // disable mscoree and mshtml, so a new prefix does not ask to install their replacements, and
    // the UTF-8 locale lets non-ASCII arguments through.
    QProcessEnvironment wineEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", m_dir.filePath("prefix"));
        env.insert("WINEDEBUG", "-all");
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
        env.insert("DISPLAY", m_xvfb.display());
        env.insert("LC_ALL", "C.UTF-8");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }

    // Writes the value to the prefix's registry, where it stays for the following runs until the
    // next call. The /f switch overwrites without asking, as nobody could answer a prompt.
    void setDpi(int dpi)
    {
        QProcess p;
        p.setProcessEnvironment(wineEnvironment());
        p.start(QStringLiteral(VELDRA_WINE64),
                {"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                 QString::number(dpi), "/f"});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
    }

    // Runs the program from the chosen folder once and collects its exit code, standard error and
    // the engine's log. The variables are added on top of the common wine environment.
    Run start(const QList<std::pair<QByteArray, QByteArray>> &variables, const QStringList &arguments = {},
              const QString &folder = QStringLiteral("app"))
    {
        const QString logPath = m_dir.filePath("engine.log");
        // Without this, a run whose engine never starts would be judged by the log of the run
        // before.
        QFile::remove(logPath);
        QProcessEnvironment env = wineEnvironment();
        // The engine opens this file from inside wine, so it gets the Windows form, while this
        // process reads the same file by its Unix path.
        env.insert("VELDRA_TEST_ENGINE_LOG", windowsPath(logPath));
        for (const auto &[name, value] : variables)
            env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELDRA_WINE64), QStringList{m_dir.filePath(folder + "/veldra.exe")} + arguments);
        Run run;
        if (!p.waitForFinished(60000)) {
            // After a timeout the program is ended and the default `Run` returned, without reading
            // output or log.
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.exitCode = p.exitCode();
        run.stdErr = p.readAllStandardError();
        QFile log(logPath);
        // A log that was never written leaves the list empty, which is what a run without the
        // engine gives.
        if (log.open(QIODevice::ReadOnly))
            run.log = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
        return run;
    }

    // Returns the first line that starts with the prefix, or an empty string. Because the match is
    // at the start, "client " does not find the "resized client " line.
    static QString line(const QStringList &log, const QString &prefix)
    {
        for (const QString &l : log)
            if (l.startsWith(prefix))
                return l;
        return {};
    }

    // Holds both program folders, the wine prefix and the engine's log; the tests share them, so
    // they run one after another on the same state.
    QTemporaryDir m_dir;
    veldra::test::Xvfb m_xvfb;
};

QTEST_GUILESS_MAIN(TestWinHost)
#include "test_win_host.moc"
