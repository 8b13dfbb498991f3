// The Debian package: built from this build tree, unpacked into a private root (never installed
// on the system), and started from there to its first frame.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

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

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        int code = -1;
        const QByteArray out = run(QStringLiteral("cpack"),
                                   {"-G", "DEB", "--config", VELDRA_BUILD_DIR "/CPackConfig.cmake", "-B", m_dir.filePath("out")},
                                   &code);
        QVERIFY2(code == 0, out.constData());
        const QStringList debs = QDir(m_dir.filePath("out")).entryList({"veldra_*.deb"});
        QCOMPARE(debs.size(), 1);
        m_deb = m_dir.filePath("out/" + debs.first());
        QVERIFY2(run("dpkg-deb", {"-x", m_deb, m_dir.filePath("root")}, &code).isEmpty() && code == 0, "dpkg-deb -x failed");
    }

    void dependsOnWhatTheAppLoads()
    {
        const QString depends = QString::fromUtf8(run("dpkg-deb", {"-f", m_deb, "Depends"}));
        for (const char *package : {"libqt6widgets6", "libqt6network6", "libqt6svg6", "qt6-qpa-plugins", "libqt6keychain1",
                                    "libqcoro6core0", "libqcoro6network0", "libsecret-1-0", "gnome-keyring"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(QStringLiteral("%1 missing from: %2").arg(package, depends)));
    }

    void laysOutProgramLibraryAndDesktopFiles()
    {
        const QDir root(m_dir.filePath("root"));
        QStringList expected{"usr/bin/veldra", "usr/lib/veldra/libveldra_app.so",
                             "usr/share/applications/com.orvanta.Veldra.desktop",
                             "usr/share/metainfo/com.orvanta.Veldra.metainfo.xml",
                             "usr/share/icons/hicolor/scalable/apps/com.orvanta.Veldra.svg"};
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
            expected.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/com.orvanta.Veldra.png").arg(size));
        for (const QString &file : expected)
            QVERIFY2(QFile::exists(root.filePath(file)), qPrintable(file));

        int code = -1;
        if (!QStandardPaths::findExecutable("appstreamcli").isEmpty()) {
            const QByteArray out = run("appstreamcli", {"validate", "--no-net", root.filePath("usr/share/metainfo/com.orvanta.Veldra.metainfo.xml")}, &code);
            QVERIFY2(code == 0, out.constData());
        }
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const QByteArray out = run("desktop-file-validate", {root.filePath("usr/share/applications/com.orvanta.Veldra.desktop")}, &code);
            QVERIFY2(code == 0 && out.trimmed().isEmpty(), out.constData());
        }
    }

    void unpackedProgramReachesItsFirstFrame()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELDRA_REPORT_FIRST_FRAME", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        int code = -1;
        const QByteArray out = run(m_dir.filePath("root/usr/bin/veldra"), {}, &code, env);
        QVERIFY2(code == 0 && out.contains("first-frame rss-kb="), out.constData());
    }

private:
    QTemporaryDir m_dir;
    QString m_deb;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
