// Saving attachments: safe names in a temporary Downloads folder, the token kept to the service's
// origin, redirects, failures and cancels that leave nothing behind, programs never opened, and
// one file through the reference service.

#include "core/api_client.h"
#include "core/downloads.h"
#include "support/dev_server.h"
#include "support/downloads_folder.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace veldra;
using veldra::test::ScriptedServer;

namespace {

// What run() saw: a saved signal fills path, a failed one fills error. An empty error alone does
// not prove success, since a run that times out leaves both empty.
struct Outcome {
    QString path;
    QString error;
    bool cancelled = false;
};

} // namespace

// Each test scripts a server, builds a Downloads with downloadsFor() and drives it through run()
// or toggle(). The temporary home, the token store and the list of opened URLs are shared, so
// init() empties the folder and the list before every test function and every data row. Whatever a
// test puts in m_home outside the Downloads folder stays for the next row.
class DownloadsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Declared after m_home, so it is destroyed first, while the temporary directory still exists.
    std::unique_ptr<test::DownloadsFolder> m_downloads;
    std::shared_ptr<TokenStore> m_tokens;
    // Filled by the opener that downloadsFor() installs, in call order.
    QList<QUrl> m_opened;

    QString folder() const { return m_home.filePath(QStringLiteral("Downloads")); }
    // Hidden entries count because a running download writes to a dot file, and a leftover one
    // would go unseen without that flag. System makes a dangling link show up on Unix.
    QStringList leftInFolder() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Passing std::nullopt gives a downloader with no token to send. The base URL decides which
    // origin counts as the service's.
    std::unique_ptr<Downloads> downloadsFor(const QUrl &base, std::optional<QString> token = QStringLiteral("secret-token"))
    {
        auto api = std::make_shared<ApiClient>(m_tokens, base);
        // The TLS test server's certificate is its own.
        connect(api->network(), &QNetworkAccessManager::sslErrors, api.get(), [](QNetworkReply *r, const QList<QSslError> &) { r->ignoreSslErrors(); });
        // The opener only records the URL and reports success, so nothing starts on the desktop.
        // It captures this, so the returned object must not outlive the test class.
        return std::make_unique<Downloads>(api, [token] { return token; }, [this](const QUrl &u) {
            m_opened << u;
            return true;
        });
    }

    // Runs one download to its end.
    Outcome run(Downloads &downloads, const QString &url, const QString &name, const QString &type = {})
    {
        Outcome out;
        bool done = false;
        // Both handlers are connected before toggle(), so a result emitted during that call is not
        // missed. They compare the URL because the signals belong to the whole Downloads object
        // and not to one transfer.
        QMetaObject::Connection a = connect(&downloads, &Downloads::saved, this, [&](const QString &u, const QString &path) {
            if (u == url) { out.path = path; done = true; }
        });
        QMetaObject::Connection b = connect(&downloads, &Downloads::failed, this, [&](const QString &u, const QString &message) {
            if (u == url) { out.error = message; done = true; }
        });
        downloads.toggle(url, name, type);
        // A timeout inside waitFor() marks the test as failed but returns only from waitFor(). The
        // lines below still run, and the caller gets an Outcome with both strings empty.
        waitFor(done);
        // The lambdas hold references to the locals out and done. Left connected, they would write
        // to dead stack memory when the same Downloads object runs its next file.
        disconnect(a);
        disconnect(b);
        return out;
    }
    static void waitFor(const bool &flag)
    {
        // Network signals arrive through the event loop, so it is turned here in short steps with
        // the flag checked between them. After 20 seconds the wait gives up instead of hanging the
        // whole run.
        QDeadlineTimer deadline(20000);
        while (!flag && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QVERIFY2(flag, "the download did not end");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The user's Downloads folder is a temporary one for this run.
        m_downloads = std::make_unique<test::DownloadsFolder>(m_home.path());
        // Shows that the redirection took hold before anything is saved. A failure in
        // initTestCase() makes QTest skip every test, so no download can reach the user's real
        // folder.
        QCOMPARE(Downloads::folder(), folder());
        m_tokens = std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>());
    }

    void init()
    {
        // Removes the folder itself and not just its files, so links and subfolders made by a test
        // go too.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        m_opened.clear();
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        // The climbing parts vanish altogether, while a separator between real names becomes an
        // underscore, as in the next row.
        QTest::newRow("climbs out") << "../../x" << "x";
        QTest::newRow("absolute path") << "/etc/passwd" << "etc_passwd";
        // The colon and each backslash are replaced one for one, which gives two underscores after
        // the C. This holds on every platform, not only where a backslash separates folders.
        QTest::newRow("windows path") << "C:\\Windows\\win.ini" << "C__Windows_win.ini";
        // Windows reserves such names whatever their case or extension, so a leading underscore
        // turns them into ordinary ones.
        QTest::newRow("device name") << "CON" << "_CON";
        QTest::newRow("device name with extension") << "nul.txt" << "_nul.txt";
        QTest::newRow("numbered device") << "lpt9.log" << "_lpt9.log";
        // Windows reserves COM and LPT with a single digit only, so a check by prefix alone would
        // change this name needlessly.
        QTest::newRow("not a device") << "COM10.txt" << "COM10.txt";
        QTest::newRow("hidden file") << ".bashrc" << "bashrc";
        QTest::newRow("newline") << "first\nsecond.txt" << "first second.txt";
        // With the override in place the name would be displayed as "exe.pdf". Dropping the
        // character shows the real extension.
        QTest::newRow("right-to-left override") << QString(QChar(0x202E)) + "fdp.exe" << "fdp.exe";
        QTest::newRow("empty") << "" << "attachment";
        QTest::newRow("only dots") << "..." << "attachment";
        // A run of dots shrinks to one. Dots with a blank between them are no run and stay, as the
        // "dots apart" row shows.
        QTest::newRow("dots inside") << "a..b.txt" << "a.b.txt";
        QTest::newRow("reserved characters") << "a<b>:c?.txt" << "a_b__c_.txt";
        QTest::newRow("trailing dot and blank") << "notes. " << "notes";
        // The name is cut and the extension kept: 196 letters and the 4 of ".txt" make 200.
        QTest::newRow("very long") << QString(300, QLatin1Char('a')) + ".txt" << QString(196, QLatin1Char('a')) + ".txt";
        QTest::newRow("dots apart") << "a. .b.txt" << "a. .b.txt";
        // Any run of blanks and tabs becomes one blank and the ends are trimmed, while the slash
        // turns into an underscore with its blanks kept.
        QTest::newRow("blanks and tabs") << " a \t\t b / c " << "a b _ c";
        // The limit counts UTF-8 bytes and not characters: 98 letters of 2 bytes and the 4 of
        // ".txt" make 200.
        QTest::newRow("long, of wide characters") << QString(150, QChar(0x00E9)) + ".txt" << QString(98, QChar(0x00E9)) + ".txt";
        // Each of these characters takes 4 bytes in UTF-8, so 49 * 4 + 4 = 200. In a QString each
        // is a surrogate pair, and a cut between its halves would leave invalid text.
        QTest::newRow("long, never half a character") << QString::fromUcs4(std::u32string(100, U'\U0001F600').c_str()) + ".txt"
                                                      << QString::fromUcs4(std::u32string(49, U'\U0001F600').c_str()) + ".txt";
        // An extension of 30 letters is too long to be kept, so the name is cut as a whole to its
        // first 200 letters.
        QTest::newRow("long extension") << QString(250, QLatin1Char('a')) + "." + QString(30, QLatin1Char('b'))
                                        << QString(200, QLatin1Char('a'));
    }

    void safeFileName()
    {
        QFETCH(QString, given);
        QFETCH(QString, safe);
        QCOMPARE(downloads::safeFileName(given), safe);
    }

    void uniquePath_neverReplaces()
    {
        QCOMPARE(downloads::uniquePath(folder(), QStringLiteral("a.txt")), QDir(folder()).filePath(QStringLiteral("a.txt")));
        // With "a.txt" and "a (1).txt" both taken, the count moves on to 2. It goes before the
        // extension, or at the end for a name without one, like README.
        for (const char *taken : {"a.txt", "a (1).txt", "README"}) {
            QFile f(QDir(folder()).filePath(QString::fromLatin1(taken)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(downloads::uniquePath(folder(), QStringLiteral("a.txt")), QDir(folder()).filePath(QStringLiteral("a (2).txt")));
        QCOMPARE(downloads::uniquePath(folder(), QStringLiteral("README")), QDir(folder()).filePath(QStringLiteral("README (1)")));
    }

    // A link in Downloads holds its name, dangling or not, and the file never goes through it.
    void save_besideALink_neverWritesThroughIt_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("dangling link") << true;
        QTest::newRow("link to a file") << false;
    }

    void save_besideALink_neverWritesThroughIt()
    {
        QFETCH(bool, dangling);
        // The link leads out of the Downloads folder, so a write that followed it would create or
        // change a file in a place the user never chose.
        const QString autostart = m_home.filePath(QStringLiteral("config/autostart"));
        QVERIFY(QDir().mkpath(autostart));
        const QString target = QDir(autostart).filePath(QStringLiteral("notes.txt"));
        // init() clears only the Downloads folder, so a target from an earlier row would still be
        // here and the link would not dangle.
        QFile::remove(target);
        if (!dangling) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("theirs");
        }
        const QString link = QDir(folder()).filePath(QStringLiteral("notes.txt"));
        QVERIFY(QFile::link(target, link));
        // QFileInfo::exists() follows links and says false for a dangling one, so a check with it
        // alone would take this name for free.
        QCOMPARE(downloads::uniquePath(folder(), QStringLiteral("notes.txt")), QDir(folder()).filePath(QStringLiteral("notes (1).txt")));

        ScriptedServer server;
        // The base URL already ends in "/api/v1", so the route carries that prefix while the URL
        // passed to run() adds only "/files/n".
        server.route("GET", "/api/v1/files/n", ScriptedServer::reply(200, "downloaded"));
        auto d = downloadsFor(server.baseUrl());
        const Outcome out = run(*d, server.baseUrl().toString() + "/files/n", QStringLiteral("notes.txt"));
        QCOMPARE(out.error, QString());
        QCOMPARE(QFileInfo(out.path).fileName(), QStringLiteral("notes (1).txt"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        if (dangling) {
            // Opening the dangling link for writing would have created its target, so the missing
            // target shows that the link was not followed.
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("theirs"));
        }
        QFile::remove(target);
    }

    // The last step refuses a name that something took meanwhile, whatever it is.
    void moveToFreeName_neverReplacesNorFollows()
    {
        const QDir dir(folder());
        // Reports false for a failed open and for a short write, so that the setup cannot go wrong
        // unnoticed.
        auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        const QString source = dir.filePath(QStringLiteral(".part"));
        QVERIFY(write(source, "new"));
        const QString elsewhere = m_home.filePath(QStringLiteral("elsewhere.txt"));
        // The target must be absent for the link made next to dangle.
        QFile::remove(elsewhere);
        QVERIFY(QFile::link(elsewhere, dir.filePath(QStringLiteral("dangling.txt"))));
        QVERIFY(write(dir.filePath(QStringLiteral("file.txt")), "old"));
        QVERIFY(dir.mkdir(QStringLiteral("folder")));
        // The same source is tried against all three names, so a refusal must leave it in place;
        // the last move below needs it with its bytes intact.
        for (const char *taken : {"dangling.txt", "file.txt", "folder"}) {
            QString why;
            // A plain POSIX rename would replace the file and the link without complaint. Here
            // each is refused and the reason lands in why.
            QVERIFY2(!downloads::moveToFreeName(source, dir.filePath(QString::fromLatin1(taken)), &why), taken);
            QVERIFY(!why.isEmpty());
        }
        QVERIFY(!QFileInfo::exists(elsewhere));
        QFile old(dir.filePath(QStringLiteral("file.txt")));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        // On success the source is gone and its bytes sit under the new name. The reason argument
        // may be left out.
        QVERIFY(downloads::moveToFreeName(source, dir.filePath(QStringLiteral("free.txt"))));
        QVERIFY(!QFileInfo::exists(source));
        QFile moved(dir.filePath(QStringLiteral("free.txt")));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("new"));
    }

    void sameOrigin_data()
    {
        QTest::addColumn<QUrl>("a");
        QTest::addColumn<QUrl>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << QUrl("https://h.example/api/v1") << QUrl("https://h.example/api/v1/files/x") << true;
        // An absent port means the scheme's default, so 443 written out for https compares equal
        // to none.
        QTest::newRow("default port written") << QUrl("https://h.example:443/a") << QUrl("https://h.example/b") << true;
        QTest::newRow("host in capitals") << QUrl("https://H.example/a") << QUrl("https://h.example/b") << true;
        QTest::newRow("other port") << QUrl("http://127.0.0.1:8000/a") << QUrl("http://127.0.0.1:8001/a") << false;
        QTest::newRow("other scheme") << QUrl("http://h.example/a") << QUrl("https://h.example/a") << false;
        // The first host is a prefix of the second, so a comparison by leading text would wrongly
        // match them.
        QTest::newRow("other host") << QUrl("https://h.example/a") << QUrl("https://h.example.evil/a") << false;
        QTest::newRow("sub-domain") << QUrl("https://files.h.example/a") << QUrl("https://h.example/a") << false;
    }

    void sameOrigin()
    {
        QFETCH(QUrl, a);
        QFETCH(QUrl, b);
        QFETCH(bool, same);
        QCOMPARE(downloads::sameOrigin(a, b), same);
    }

    void isProgram_data()
    {
        // Name and type are judged together, and either one is enough to make the file a program.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("program");
        QTest::newRow("picture") << "photo.png" << "image/png" << false;
        QTest::newRow("text") << "notes.txt" << "text/plain" << false;
        QTest::newRow("pdf") << "report.pdf" << "application/pdf" << false;
        // The type is the neutral octet-stream in these rows, so the extension alone must decide.
        // "AppImage" has capitals, so letter case matters to the lookup.
        for (const char *ext : {"exe", "msi", "bat", "cmd", "ps1", "sh", "run", "AppImage", "desktop", "jar", "py", "vbs", "lnk"})
            QTest::newRow(ext) << QStringLiteral("tool.") + QString::fromLatin1(ext) << "application/octet-stream" << true;
        // The name has no extension here, which leaves the declared type as the only sign.
        QTest::newRow("script by type only") << "tool" << "application/x-shellscript" << true;
        QTest::newRow("executable by type only") << "tool" << "application/x-executable" << true;
        QTest::newRow("windows program by type only") << "tool" << "application/x-msdownload" << true;
        // Documents that carry scripts or macros, and containers that mount or point elsewhere.
        for (const char *ext : {"html", "htm", "xhtml", "shtml", "mht", "svg", "svgz", "docm", "dotm", "xlsm", "xltm", "xlam",
                                "pptm", "ppsm", "potm", "chm", "iso", "img", "vhd", "vhdx", "url", "website", "webloc", "wsc",
                                "sct", "msc", "settingcontent-ms", "library-ms", "search-ms", "appref-ms", "xbap", "accde", "mda"})
            QTest::newRow(ext) << QStringLiteral("page.") + QString::fromLatin1(ext) << "application/octet-stream" << true;
        QTest::newRow("web page by type only") << "page" << "text/html" << true;
        QTest::newRow("svg by type only") << "drawing" << "image/svg+xml" << true;
        QTest::newRow("macro workbook by type only") << "book" << "application/vnd.ms-excel.sheet.macroEnabled.12" << true;
        QTest::newRow("disc image by type only") << "disc" << "application/x-cd-image" << true;
        // The Office formats without macros must stay openable, so a match on the vendor part of
        // the type would be too wide.
        QTest::newRow("plain document") << "letter.docx" << "application/vnd.openxmlformats-officedocument.wordprocessingml.document" << false;
        QTest::newRow("plain workbook") << "sheet.xlsx" << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" << false;
        QTest::newRow("xml data") << "data.xml" << "application/xml" << false;
    }

    void isProgram()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, program);
        QCOMPARE(downloads::isProgram(name, type), program);
    }

    // Each hostile name lands inside the Downloads folder, under a safe name, with its bytes.
    void save_hostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        QTest::newRow("climbs out") << "../../x" << "x";
        QTest::newRow("absolute path") << "/etc/passwd" << "etc_passwd";
        QTest::newRow("device name") << "CON" << "_CON";
        QTest::newRow("hidden file") << ".bashrc" << "bashrc";
        QTest::newRow("newline") << "a\nb.txt" << "a b.txt";
        QTest::newRow("empty") << "" << "attachment";
        QTest::newRow("existing name") << "existing.txt" << "existing (1).txt";
    }

    void save_hostileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        // Written anew for each row because init() has emptied the folder. It is the taken name in
        // the last row and a bystander in the others.
        QFile existing(QDir(folder()).filePath(QStringLiteral("existing.txt")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();
        ScriptedServer server;
        server.route("GET", "/api/v1/files/f1", ScriptedServer::reply(200, "file body"));
        auto d = downloadsFor(server.baseUrl());
        const Outcome out = run(*d, server.baseUrl().toString() + "/files/f1", name);
        QCOMPARE(out.error, QString());
        // Comparing the folder as well as the file name catches a path that climbed out but kept
        // the expected last part.
        QCOMPARE(QFileInfo(out.path).absolutePath(), QFileInfo(folder()).absoluteFilePath());
        QCOMPARE(QFileInfo(out.path).fileName(), saved);
        QFile f(out.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("file body"));
        QFile kept(QDir(folder()).filePath(QStringLiteral("existing.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
        // Nothing else: no temporary file stays.
        const QStringList left = leftInFolder();
        // Sets are compared because the order of the listing does not matter here. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(QSet<QString>(left.cbegin(), left.cend()), (QSet<QString>{QStringLiteral("existing.txt"), saved}));
    }

    // The token goes to the service's origin only, also across a redirect to another origin.
    void token_onlyToTheServiceOrigin()
    {
        ScriptedServer service;
        ScriptedServer other;
        other.route("GET", "/f", ScriptedServer::reply(200, "elsewhere"));
        ScriptedServer::Response hop = ScriptedServer::reply(302, "");
        // Resolving "/f" against the base replaces its whole path, so the redirect leads to "/f"
        // on the other server without "/api/v1".
        hop.headers = {{"Location", other.baseUrl().resolved(QUrl("/f")).toEncoded()}};
        service.route("GET", "/api/v1/files/moved", hop);
        service.route("GET", "/api/v1/files/here", ScriptedServer::reply(200, "here"));
        auto d = downloadsFor(service.baseUrl());

        QCOMPARE(run(*d, service.baseUrl().toString() + "/files/here", "a.txt").error, QString());
        QCOMPARE(service.requests().last().headers.value("authorization"), QByteArray("Bearer secret-token"));

        // This URL is foreign from the start, so the token must be withheld on a first request too
        // and not just dropped at a redirect.
        const Outcome direct = run(*d, other.baseUrl().resolved(QUrl("/f")).toString(), "b.txt");
        QCOMPARE(direct.error, QString());
        QVERIFY(!other.requests().last().headers.contains("authorization"));

        const Outcome moved = run(*d, service.baseUrl().toString() + "/files/moved", "c.txt");
        QCOMPARE(moved.error, QString());
        QCOMPARE(service.requests().last().headers.value("authorization"), QByteArray("Bearer secret-token"));
        // One request came from the direct download and one from the redirect. The count makes
        // sure that last() below looks at the redirected one.
        QCOMPARE(other.requests().size(), 2);
        QVERIFY(!other.requests().last().headers.contains("authorization"));
        QFile f(moved.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("elsewhere"));
    }

    void redirect_httpsToHttp_isRefused()
    {
        ScriptedServer secure(true);
        ScriptedServer plain;
        plain.route("GET", "/f", ScriptedServer::reply(200, "plain"));
        ScriptedServer::Response hop = ScriptedServer::reply(302, "");
        hop.headers = {{"Location", plain.baseUrl().resolved(QUrl("/f")).toEncoded()}};
        secure.route("GET", "/api/v1/files/x", hop);
        // downloadsFor() ignores certificate errors, so the failure below comes from the step down
        // to http and not from the TLS handshake.
        auto d = downloadsFor(secure.baseUrl());
        const Outcome out = run(*d, secure.baseUrl().toString() + "/files/x", "x.txt");
        QVERIFY2(out.error.contains(QLatin1String("not secure")), qPrintable(out.error));
        // One request on the https side and none on the other: the redirect is refused before the
        // plain server is contacted.
        QCOMPARE(secure.requests().size(), 1);
        QVERIFY(plain.requests().isEmpty());
        QCOMPARE(leftInFolder(), QStringList());
    }

    void redirect_moreThanFive_isRefused()
    {
        ScriptedServer server;
        // Each answer sends the client from number n to n + 1, so the chain has no end and only
        // the client's own limit stops it. Starting at 0, it asks for 0 to 5 and refuses the hop
        // to 6.
        server.setHandler([&server](const ScriptedServer::Request &r) {
            const int n = r.path.section(QLatin1Char('/'), -1).toInt();
            ScriptedServer::Response hop = ScriptedServer::reply(302, "");
            hop.headers = {{"Location", server.baseUrl().toEncoded() + "/files/" + QByteArray::number(n + 1)}};
            return hop;
        });
        auto d = downloadsFor(server.baseUrl());
        const Outcome out = run(*d, server.baseUrl().toString() + "/files/0", "x.txt");
        QVERIFY2(out.error.contains(QLatin1String("redirected too many times")), qPrintable(out.error));
        QCOMPARE(server.requests().size(), 6); // the first request and five redirects
        QCOMPARE(leftInFolder(), QStringList());
    }

    void failure_leavesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("service error") << "404" << "File not found.";
        QTest::newRow("cut off part-way") << "cut" << "Something went wrong (network).";
        QTest::newRow("unreachable") << "refused" << "Cannot reach the Veldra server. Check your connection.";
    }

    void failure_leavesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        ScriptedServer server;
        // The message in the JSON body is what the user gets to read, so the expected error is the
        // service's own sentence.
        ScriptedServer::Response r = ScriptedServer::reply(404, R"({"message":"File not found."})");
        // The reply announces 256 KiB, sends part of it and drops the connection. This failure
        // comes after data has arrived, so there can be a temporary file to clean up.
        if (kind == QLatin1String("cut")) {
            r = ScriptedServer::reply(200, QByteArray(256 * 1024, 'z'));
            r.partial = true;
            r.drop = true;
        }
        server.route("GET", "/api/v1/files/f", r);
        // For "refused" the base points at an address where nothing listens, and the scripted
        // server stays unused.
        const QUrl base = kind == QLatin1String("refused") ? ScriptedServer::unreachableUrl() : server.baseUrl();
        auto d = downloadsFor(base);
        const Outcome out = run(*d, base.toString() + "/files/f", "f.bin");
        QCOMPARE(out.error, error);
        QCOMPARE(out.path, QString());
        QCOMPARE(leftInFolder(), QStringList());
    }

    void cancel_secondToggle_leavesNothing()
    {
        ScriptedServer server;
        ScriptedServer::Response r = ScriptedServer::reply(200, QByteArray(512 * 1024, 'q'));
        r.partial = true; // half the body, then silence
        server.route("GET", "/api/v1/files/big", r);
        auto d = downloadsFor(server.baseUrl());
        const QString url = server.baseUrl().toString() + "/files/big";
        // run() does not fit here, as a cancelled download sends neither signal and the wait would
        // last until its deadline. The spies check that silence instead.
        QSignalSpy saved(d.get(), &Downloads::saved);
        QSignalSpy failed(d.get(), &Downloads::failed);
        d->toggle(url, QStringLiteral("big.bin"), {});
        QVERIFY(d->isActive(url));
        // Bytes must have arrived before the cancel, otherwise there might be no temporary file
        // whose removal could be tested.
        QTRY_VERIFY_WITH_TIMEOUT(d->progress(url).first > 0, 10000);
        // The total is the announced size of 524288 bytes, although only half of the body ever
        // comes.
        QCOMPARE(d->progress(url).second, qint64(512 * 1024));
        QCOMPARE(leftInFolder().size(), 1); // the hidden temporary file
        QVERIFY(leftInFolder().first().startsWith(QLatin1Char('.')));
        d->toggle(url, QStringLiteral("big.bin"), {});
        // No event loop runs between the second toggle and these checks, so the transfer and its
        // file must be gone by the time toggle() returns.
        QVERIFY(!d->isActive(url));
        QCOMPARE(leftInFolder(), QStringList());
        // Gives signals still queued from the aborted transfer a chance to arrive before they are
        // counted.
        QTest::qWait(50);
        QCOMPARE(saved.size() + failed.size(), 0);
    }

    void noPermission_isTold()
    {
#ifdef Q_OS_WIN
        QSKIP("a folder's read-only mark keeps no file out on Windows");
#else
        // Permission bits do not bind the superuser, so the write would succeed and the expected
        // error never come.
        if (::geteuid() == 0)
            QSKIP("the superuser may write anywhere");
#endif
        // The folder can still be entered and listed, but no file can be created in it.
        QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ScriptedServer server;
        server.route("GET", "/api/v1/files/f", ScriptedServer::reply(200, "x"));
        auto d = downloadsFor(server.baseUrl());
        const Outcome out = run(*d, server.baseUrl().toString() + "/files/f", "f.txt");
        // Restored before the checks, because a failing check leaves the function at once and the
        // folder would stay read-only for init() to clear.
        QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(out.error.contains(QLatin1String("no permission")), qPrintable(out.error));
        QCOMPARE(leftInFolder(), QStringList());
    }

#ifdef Q_OS_WIN
    // Explorer takes the path quoted after "/select," (quoting the whole argument selects nothing),
    // with backslashes, and resolved against the current folder.
    void explorerSelect_quotesThePath()
    {
        QCOMPARE(downloads::explorerSelectArguments(QStringLiteral("C:/Users/Mona Lee/Downloads/a b.txt")),
                 QStringLiteral("/select,\"C:\\Users\\Mona Lee\\Downloads\\a b.txt\""));
        // A relative name is made absolute against the current folder before the separators are
        // turned into backslashes.
        QCOMPARE(downloads::explorerSelectArguments(QStringLiteral("x.txt")),
                 QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath("x.txt"))));
    }
#endif

    // With a revealer (Explorer, on Windows) "Show in folder" picks the file out; without, the
    // folder is opened.
    void showInFolder_usesTheRevealer()
    {
        auto d = downloadsFor(QUrl(QStringLiteral("http://127.0.0.1:1/api/v1")));
        QList<QUrl> opened;
        // Replaces the recording opener from downloadsFor(), so these URLs go to the local list
        // and not to m_opened.
        d->setOpener([&opened](const QUrl &u) { opened << u; return true; });
        const QString path = folder() + QStringLiteral("/a.txt");
        d->showInFolder(path);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder())});
        QStringList revealed;
        d->setRevealer([&revealed](const QString &p) { revealed << p; return true; });
        d->showInFolder(path);
        QCOMPARE(revealed, QStringList{path});
        // Still one from the first call: a revealer that reports success takes the opener's place
        // and does not add to it.
        QCOMPARE(opened.size(), 1);
    }

    // "Open" hands a document to the desktop; a program only gets its folder shown.
    void open_neverRunsPrograms_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("opensFile");
        QTest::newRow("text") << "notes.txt" << QByteArray("hello") << "text/plain" << true;
        QTest::newRow("script by name") << "setup.sh" << QByteArray("echo hi") << "text/plain" << false;
        QTest::newRow("windows program") << "setup.exe" << QByteArray("MZ\x90\x00") << "application/octet-stream" << false;
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=rm -rf ~\n") << "text/plain" << false;
        // Neither the name nor the single byte hints at a program, so the declared type decides.
        QTest::newRow("program by declared type") << "data" << QByteArray("x") << "application/x-executable" << false;
        QTest::newRow("web page") << "invite.html" << QByteArray("<html><script>alert(1)</script></html>") << "text/html" << false;
        // Name and declared type both say text, so only a look at the file's content can tell that
        // this is a web page.
        QTest::newRow("web page behind a text name") << "notes.txt" << QByteArray("<!DOCTYPE html><html><head><script>x()</script></head></html>") << "text/plain" << false;
        QTest::newRow("drawing") << "logo.svg" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>") << "image/svg+xml" << false;
        QTest::newRow("shortcut") << "site.url" << QByteArray("[InternetShortcut]\nURL=file:///c:/windows/system32/calc.exe\n") << "text/plain" << false;
        QTest::newRow("picture") << "photo.png" << QByteArray("\x89PNG\r\n\x1a\n", 8) << "image/png" << true;
        // The literal is split after the hex escape because E is a hex digit too and would be read
        // as part of it. The bytes start like an ELF program and contradict both the name and the
        // type.
        QTest::newRow("program behind a picture's name") << "photo.png" << QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(120, '\0') << "image/png" << false;
    }

    void open_neverRunsPrograms()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(bool, opensFile);
        const QString path = QDir(folder()).filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        auto d = downloadsFor(QUrl("http://127.0.0.1:1/api/v1"));
        d->open(path, type);
        // Exactly one URL is handed over in both cases: the file itself, or its folder when it
        // counts as a program.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first(), opensFile ? QUrl::fromLocalFile(path) : QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        d->showInFolder(path);
        QCOMPARE(m_opened.last(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }

    // A message's file from the reference service arrives whole, with the session's token.
    void endToEnd_referenceService()
    {
        // A low PBKDF2 iteration count makes password hashing cheap, which keeps the login below
        // short.
        test::DevServer service({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")});
        QNetworkAccessManager http;
        // Sends one request and blocks until it has finished. Errors are not reported here; they
        // surface as a missing token or file in the checks that follow.
        auto call = [&](const QByteArray &verb, const QString &path, const QByteArray &token, const QByteArray &body = {}) {
            QNetworkRequest r(QUrl(service.baseUrl().toString() + path));
            r.setRawHeader("Accept", "application/json");
            r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            if (!token.isEmpty())
                r.setRawHeader("Authorization", "Bearer " + token);
            QNetworkReply *reply = http.sendCustomRequest(r, verb, body);
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(20000);
            // Deletion waits for the event loop, so the reply can still be read on the next line.
            reply->deleteLater();
            return reply->readAll();
        };
        const QByteArray token = QJsonDocument::fromJson(call("POST", "/auth/login", {},
            R"({"email":"admin@orvanta.example","password":"veldra-demo","device_name":"test"})")).object().value("token").toString().toUtf8();
        QVERIFY(!token.isEmpty());
        QJsonObject file;
        // Looks through conversations, their messages and their attachments for an image. Within
        // one conversation the last image wins, and the search ends after the first conversation
        // that has any.
        for (const QJsonValue &c : QJsonDocument::fromJson(call("GET", "/conversations?per_page=50", token)).object().value("data").toArray()) {
            const QString id = QString::number(c.toObject().value("id").toInteger());
            for (const QJsonValue &m : QJsonDocument::fromJson(call("GET", "/conversations/" + id + "/messages?limit=100", token)).object().value("data").toArray()) {
                for (const QJsonValue &a : m.toObject().value("attachments").toArray()) {
                    if (a.toObject().value("file_type").toString().startsWith(QLatin1String("image/")))
                        file = a.toObject();
                }
            }
            if (!file.isEmpty())
                break;
        }
        QVERIFY(!file.isEmpty());
        const QString url = file.value("url").toString();
        // The base is the service itself, so the attachment's URL has the same origin and the
        // request carries the session's token.
        auto d = downloadsFor(service.baseUrl(), QString::fromUtf8(token));
        const Outcome out = run(*d, url, file.value("file_name").toString(), file.value("file_type").toString());
        QCOMPARE(out.error, QString());
        QFile saved(out.path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QCOMPARE(bytes.size(), file.value("file_size").toInteger());
        QVERIFY(bytes.startsWith("\x89PNG"));
        // Fetches the same URL without Downloads, so the saved file is compared byte for byte with
        // what the service really sends.
        QNetworkRequest direct{QUrl(url)};
        direct.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = http.get(direct);
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(20000));
        QCOMPARE(bytes, reply->readAll());
        reply->deleteLater();
        // Without the token the service keeps it.
        const Outcome refused = run(*downloadsFor(QUrl("http://127.0.0.1:1/api/v1"), std::nullopt), url, "again.png");
        // The text is the service's own refusal, passed on as the error, which shows that the
        // request did reach it without a token.
        QCOMPARE(refused.error, QStringLiteral("Unauthenticated."));
    }
};

// Runs with a QCoreApplication, which gives the event loop the network needs without requiring a
// display.
QTEST_GUILESS_MAIN(DownloadsTest)
#include "test_downloads.moc"
