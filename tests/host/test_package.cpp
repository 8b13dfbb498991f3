// The Debian package: built from this build tree, unpacked into a private root (never installed
// on the system), and started from there to its first frame.
#include "support/dev_server.h"
#include "support/recording_proxy.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

namespace {

// Runs a program to its end, for up to five minutes, and returns standard output and error as one
// text for failure messages. A crash is reported as exit code -1, so it cannot pass for success.
QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    p.waitForFinished(300000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

// Runs a secure-store job to its end; false when it failed or did not answer.
bool finished(QKeychain::Job *job)
{
    // The job must survive its own finished signal, because its error is read afterwards. This
    // function takes ownership and deletes it, so callers must not touch the job after the call.
    job->setAutoDelete(false);
    // Without a secure store the job has to fail rather than fall back to plain-text storage.
    job->setInsecureFallback(false);
    QSignalSpy done(job, &QKeychain::Job::finished);
    job->start();
    // The spy is attached before the start, and its count is looked at first: wait() waits for a
    // further signal and would time out if the job had already finished.
    const bool ok = (done.count() > 0 || done.wait(20000)) && job->error() == QKeychain::NoError;
    delete job;
    return ok;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    // Builds and unpacks the package once; the other test functions work from `m_deb` and the
    // unpacked root. Qt Test does not run them if this one fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        int code = -1;
        const QByteArray out = run(QStringLiteral("cpack"),
                                   {"-G", "DEB", "--config", VELDRA_BUILD_DIR "/CPackConfig.cmake", "-B", m_dir.filePath("out")},
                                   &code);
        QVERIFY2(code == 0, out.constData());
        const QStringList debs = QDir(m_dir.filePath("out")).entryList({"veldra_*.deb"});
        // Exactly one package is expected, so `debs.first()` below is unambiguous.
        QCOMPARE(debs.size(), 1);
        m_deb = m_dir.filePath("out/" + debs.first());
        // A successful extraction prints nothing, so output of any kind is treated as a failure.
        // The && makes the run finish before `code` is read.
        QVERIFY2(run("dpkg-deb", {"-x", m_deb, m_dir.filePath("root")}, &code).isEmpty() && code == 0, "dpkg-deb -x failed");
    }

    void dependsOnWhatTheAppLoads()
    {
        // Prints just the Depends field. The names are searched for as plain substrings, so
        // version conditions and the order of the entries do not matter.
        const QString depends = QString::fromUtf8(run("dpkg-deb", {"-f", m_deb, "Depends"}));
        for (const char *package : {"libqt6widgets6", "libqt6network6", "libqt6svg6", "qt6-qpa-plugins", "libqt6keychain1",
                                    "libqcoro6core0", "libqcoro6network0", "libsecret-1-0", "gnome-keyring", "libqt6multimedia6",
                                    "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(QStringLiteral("%1 missing from: %2").arg(package, depends)));
    }

    void laysOutProgramLibraryAndDesktopFiles()
    {
        const QDir root(m_dir.filePath("root"));
        QStringList expected{"usr/bin/veldra", "usr/lib/veldra/libveldra_app.so", "usr/lib/veldra/libveldra_audio.so",
                             "usr/share/applications/com.orvanta.Veldra.desktop",
                             "usr/share/metainfo/com.orvanta.Veldra.metainfo.xml",
                             "usr/share/icons/hicolor/scalable/apps/com.orvanta.Veldra.svg",
                             "usr/share/veldra/Veldra.conf.example"};
        // The one argument fills both places, so 16 gives a folder named 16x16.
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
            expected.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/com.orvanta.Veldra.png").arg(size));
        for (const QString &file : expected)
            QVERIFY2(QFile::exists(root.filePath(file)), qPrintable(file));

        // Copied as it is, the example of the system settings changes nothing.
        QVERIFY(QSettings(root.filePath("usr/share/veldra/Veldra.conf.example"), QSettings::IniFormat).allKeys().isEmpty());

        int code = -1;
        // The two validators are optional: each check runs when its tool is found on the path and
        // is passed over otherwise.
        if (!QStandardPaths::findExecutable("appstreamcli").isEmpty()) {
            const QByteArray out = run("appstreamcli", {"validate", "--no-net", root.filePath("usr/share/metainfo/com.orvanta.Veldra.metainfo.xml")}, &code);
            QVERIFY2(code == 0, out.constData());
        }
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const QByteArray out = run("desktop-file-validate", {root.filePath("usr/share/applications/com.orvanta.Veldra.desktop")}, &code);
            // Requiring empty output as well as exit code 0 turns mere warnings and hints into
            // failures.
            QVERIFY2(code == 0 && out.trimmed().isEmpty(), out.constData());
        }
    }

    // Start-up loads the app library and what it needs; the sound libraries wait for the first
    // voice note, in the module beside it.
    void soundLoadsOnlyFromItsModule()
    {
        // Returns the library's dynamic section, which lists the libraries it needs directly. If
        // readelf fails, the replacement text contains no library name, so the checks below fail
        // and show that text.
        const auto needed = [this](const char *file) {
            int code = -1;
            const QByteArray out = run("readelf", {"-d", m_dir.filePath(QStringLiteral("root/usr/lib/veldra/%1").arg(file))}, &code);
            return code == 0 ? out : QByteArray("readelf failed");
        };
        const QByteArray app = needed("libveldra_app.so");
        // The library checked for presence guards the check for absence: a failed or empty listing
        // cannot pass as free of the multimedia library.
        QVERIFY2(app.contains("libQt6Widgets.so") && !app.contains("libQt6Multimedia.so"), app.constData());
        const QByteArray sound = needed("libveldra_audio.so");
        QVERIFY2(sound.contains("libQt6Multimedia.so"), sound.constData());
    }

    void unpackedProgramReachesItsFirstFrame()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With this set the program is expected to print its first-frame line and exit by itself,
        // which is what `run` waits for.
        env.insert("VELDRA_REPORT_FIRST_FRAME", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        int code = -1;
        const QByteArray out = run(m_dir.filePath("root/usr/bin/veldra"), {}, &code, env);
        QVERIFY2(code == 0 && out.contains("first-frame rss-kb="), out.constData());
    }

    // Installed, the program talks to the service the environment names. With that service's
    // session in the secure store (in the item bound to its origin), it signs in there, loads the
    // board and opens the live link, through relays that show what it sent.
    void unpackedProgramTalksToTheServiceFromTheEnvironment()
    {
        // With this variable at 1 the test does not skip for lack of a session bus, so a setup
        // meant to have a keyring cannot miss it unnoticed.
        const bool required = qEnvironmentVariableIntValue("VELDRA_REQUIRE_KEYCHAIN") == 1;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !required)
            QSKIP("no session bus; ./test runs this inside its own D-Bus session and keyring");
        qputenv("VELDRA_DEVSERVER", VELDRA_DEVSERVER_PATH);
        const QString password = QStringLiteral("fixture-pass-1");
        veldra::test::DevServer service({"--demo-password", password, "--pbkdf2-iterations", "1000", "--realtime-port", "0"},
                                        QStringLiteral("fixture"));
        // The relay's origin serves twice below, in the name of the stored item and as the
        // program's service, and the two must agree for the session to be found.
        veldra::test::RecordingProxy relay(service.baseUrl());

        QNetworkAccessManager network;
        // This login goes straight to the service and not through the relay, so the requests in
        // the relay's record come from the program under test.
        QNetworkRequest login(QUrl(service.baseUrl().toString() + QStringLiteral("/auth/login")));
        login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(
            login, QJsonDocument(QJsonObject{{"email", "sam@orvanta.example"}, {"password", password}}).toJson());
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
        // A reply that is not JSON or carries no token yields an empty string here, which the
        // check below catches.
        const QString token = QJsonDocument::fromJson(reply->readAll()).object().value("token").toString();
        delete reply;
        QVERIFY(!token.isEmpty());

        const QString item = QStringLiteral("veldra.token@") + relay.origin();
        // `finished` deletes the job, so the pointer is not used again after that call.
        auto *write = new QKeychain::WritePasswordJob(QStringLiteral("veldra"));
        write->setKey(item);
        write->setTextData(token);
        QVERIFY(finished(write));

        const QUrl realtime = service.realtimeUrl(); // ws://127.0.0.1:PORT/app/<key>
        // The key is the last path segment: for /app/abc it would be "abc".
        const QString key = realtime.path().section(QLatin1Char('/'), -1);
        veldra::test::RecordingProxy realtimeRelay(realtime);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELDRA_SERVER", relay.origin());
        // The relay gives its origin with an http scheme, while the live link needs ws; host and
        // port stay the same.
        env.insert("VELDRA_REALTIME_URL", QString(realtimeRelay.origin()).replace("http://", "ws://"));
        env.insert("VELDRA_REALTIME_KEY", key);
        QProcess app;
        app.setProcessEnvironment(env);
        // The program's output goes directly to the test's own, since nothing here reads it.
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(m_dir.filePath("root/usr/bin/veldra"), {});
        QVERIFY(app.waitForStarted(30000));
        // The start of the request line that opens the socket, which ties the link to the key
        // passed in the environment.
        const QByteArray socketOpened = "GET /app/" + key.toUtf8() + "?protocol=7";
        // The two outcomes are kept and checked at the end. A failing check returns at once, and
        // would leave the program running and the item in the secure store.
        const bool boardLoaded = QTest::qWaitFor([&] { return relay.sent().contains("GET /api/v1/tasks"); }, 60000);
        const bool live = QTest::qWaitFor([&] { return realtimeRelay.sent().contains(socketOpened); }, 60000);
        app.terminate();
        app.waitForFinished(10000);
        auto *remove = new QKeychain::DeletePasswordJob(QStringLiteral("veldra"));
        remove->setKey(item);
        // The result of this clean-up is ignored, so it does not decide the test.
        finished(remove);

        QVERIFY2(boardLoaded, relay.sent().constData());
        QVERIFY(relay.sent().contains("GET /api/v1/me"));
        // The program received neither the password nor the token from this test, only the stored
        // item, so this header shows that it read the session from there.
        QVERIFY(relay.sent().contains("Authorization: Bearer " + token.toUtf8()));
        QVERIFY2(live, realtimeRelay.sent().constData());
    }

private:
    // Holds the built package and the unpacked root, and removes both when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_deb;
};

// The program under test runs as a separate process, so this one needs an event loop but no GUI.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
