// Attachment files over HTTP against the real binary (fixture data: see test_devserver.cpp;
// conversation 2 is direct between mona and sam, admin and tia are outside it).

#include "server_harness.h"

#include <QHttpMultiPart>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

using namespace veldra::devserver::testing;

namespace {

// Drives the real service binary over HTTP and checks how files sent with a chat message are
// named, typed, stored, addressed, limited and served back. Qt Test calls init and cleanup around
// each test function and each data row, so a row meets a freshly seeded server and shares no
// messages with the one before. A typical test uploads through sendMessage, takes the attachment's
// url from the JSON answer and reads it back with fetch, often as another user. Both helpers sign
// in through token, which depends on the client that init creates.
QString email(const QString &login) { return login + QStringLiteral("@orvanta.example"); }

// A silent mono 8 kHz 16-bit PCM WAV of the given length.
QByteArray wav(int seconds)
{
    // One second takes 8000 samples of 2 bytes, so three seconds give 48000 bytes of silence.
    const QByteArray data(8000 * 2 * seconds, '\0');
    QByteArray out("RIFF");
    // The lambdas append to out as they run, so the calls below must stay in the order of the
    // header fields. The explicit lengths matter because most of these numbers contain zero bytes.
    // WAV numbers are little-endian whatever the host uses.
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian<quint32>(v, b); out.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian<quint16>(v, b); out.append(b, 2); };
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // data chunk's header, then the samples. For three seconds that is 48036, in a file of 48044
    // bytes.
    u32(36 + data.size());
    out.append("WAVEfmt ");
    // Format chunk: its length 16, PCM, one channel, 8000 samples a second, 16000 bytes a second,
    // 2 bytes per sample frame, 16 bits. The byte rate has to agree with the samples, since 48000
    // / 16000 yields the 3 seconds the upload test expects.
    u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    out.append("data");
    u32(data.size());
    return out + data;
}

// One file part of the form. An empty type leaves the Content-Type header out, which makes the
// server work out the type itself. When disposition is set, field and fileName are ignored.
struct FilePart {
    QByteArray field;
    QString fileName;
    QByteArray type;
    QByteArray data;
    QByteArray disposition = {}; // sent as it stands instead of one built from fileName
};

} // namespace

class FilesTest : public QObject {
    Q_OBJECT

private:
    // Restarted by init on a free port, so the address differs between tests and must be read from
    // base() after the start.
    ServerProcess m_server;
    std::unique_ptr<Client> m_client;
    // Bearer tokens by login name, valid for the current server process; init empties the cache
    // because the next process has not issued them.
    QHash<QString, QByteArray> m_tokens;

    Client &http() { return *m_client; }
    // Signs in on first use and reuses the token for the rest of the test. An empty token from a
    // failed sign-in is cached as well, so later requests in that test keep failing the same way.
    QByteArray token(const QString &login)
    {
        if (!m_tokens.contains(login))
            m_tokens.insert(login, http().login(email(login)));
        return m_tokens.value(login);
    }

    // Posts a multipart message to conversation 2 and waits for the answer. The parts go out as
    // text, then extra fields, then files in list order, which is the order the tests expect the
    // attachments back in.
    Reply sendMessage(const QString &login, const QByteArray &body, const QList<FilePart> &files, const QList<std::pair<QByteArray, QByteArray>> &fields = {})
    {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        auto field = [&](const QByteArray &name, const QByteArray &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(QString::fromLatin1(name)));
            part.setBody(value);
            form->append(part);
        };
        // Null and empty differ here: QByteArray() sends no body field at all, while " " sends one
        // holding a blank. The tests rely on both cases.
        if (!body.isNull())
            field("body", body);
        for (const auto &[k, v] : fields)
            field(k, v);
        for (const FilePart &f : files) {
            QHttpPart part;
            // Set as a raw header so that the bytes reach the server exactly as written. The built
            // form does not escape fileName, so names with quotes are passed through disposition.
            part.setRawHeader("Content-Disposition", !f.disposition.isEmpty() ? f.disposition
                                                     : "form-data; name=\"" + f.field + "\"; filename=\"" + f.fileName.toUtf8() + "\"");
            if (!f.type.isEmpty())
                part.setRawHeader("Content-Type", f.type);
            part.setBody(f.data);
            form->append(part);
        }
        QNetworkRequest request(QUrl(http().url(QStringLiteral("/api/v1/conversations/2/messages"))));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Bearer " + token(login));
        QNetworkReply *reply = http().manager().post(request, form);
        // The network manager reads the form while it uploads, so the form has to live as long as
        // the reply; parenting it frees both together.
        form->setParent(reply);
        // Longer than the default 20 seconds, as send_limits uploads as much as 20 MiB through
        // here.
        return awaitReply(reply, 60000);
    }

    // Kept apart from the harness's Reply because the download tests also compare response
    // headers.
    struct Fetched {
        int status = 0;
        QByteArray body;
        QHash<QByteArray, QByteArray> headers;
    };
    // Takes a full address, as the server hands it out in url. An empty tok or range sends no such
    // header, which is how the signed-out and whole-file cases are made.
    Fetched fetch(const QString &url, const QByteArray &tok, const QByteArray &range = {})
    {
        QNetworkRequest request{QUrl(url)};
        if (!tok.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + tok);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = http().manager().get(request);
        Fetched out;
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Without an HTTP answer the attribute is unset and the status reads 0, which matches none
        // of the expected codes.
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        // Names are lowercased because HTTP headers ignore case and the tests look them up in
        // lower case. A header that was not sent reads as an empty value.
        for (const auto &[k, v] : reply->rawHeaderPairs())
            out.headers.insert(k.toLower(), v);
        reply->deleteLater();
        return out;
    }
    // Counts what mona sees in one page of at most 100, so a before and after comparison holds
    // only while the thread is shorter than that. A failed request counts as 0.
    int messageCount()
    {
        return http().get(QStringLiteral("/api/v1/conversations/2/messages?limit=100"), token(QStringLiteral("mona"))).data().toArray().size();
    }

private slots:
    // Port 0 lets the system pick a free port. The low PBKDF2 iteration count keeps sign-ins
    // quick, which adds up because tokens are fetched anew for each data row.
    void init()
    {
        QString error;
        QVERIFY2(m_server.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("fixture"),
                                 QStringLiteral("--demo-password"), kPassword, QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}, &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.base());
        m_tokens.clear();
    }

    void cleanup()
    {
        // The client goes first, so its connections are closed before the process they lead to is
        // stopped.
        m_client.reset();
        m_server.stop();
    }

    // Sends a recording and a text file without any message text, then follows both from the send
    // answer to the download and the listing. The second part has a path and a tab in its name and
    // no type, so one upload covers cleaning and guessing.
    void send_withFiles_recordsAndServesThem()
    {
        const QByteArray voice = wav(3);
        const QByteArray notes = "line one\nline two\n";
        const Reply sent = sendMessage(QStringLiteral("mona"), QByteArray(),
                                       {{"attachments[]", QStringLiteral("voice.wav"), "audio/wav", voice},
                                        {"attachments[]", QStringLiteral("../../etc/no\ttes.txt"), QByteArray(), notes}});
        QCOMPARE(sent.status, 201);
        const QJsonObject message = sent.data().toObject();
        QVERIFY(message.value(QStringLiteral("body")).isNull());
        // No type was sent with the message; the server derives voice from the attachments, even
        // with a text file beside the recording.
        QCOMPARE(message.value(QStringLiteral("type")).toString(), QStringLiteral("voice"));
        const QJsonArray attachments = message.value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 2);
        const QJsonObject a = attachments.at(0).toObject();
        const QJsonObject b = attachments.at(1).toObject();
        QCOMPARE(a.value(QStringLiteral("file_name")).toString(), QStringLiteral("voice.wav"));
        QCOMPARE(a.value(QStringLiteral("file_type")).toString(), QStringLiteral("audio/wav"));
        QCOMPARE(a.value(QStringLiteral("file_size")).toInteger(), voice.size());
        QCOMPARE(a.value(QStringLiteral("duration_seconds")).toInt(), 3);
        // The client's name is data only: no folders, no control characters; the type is guessed.
        QCOMPARE(b.value(QStringLiteral("file_name")).toString(), QStringLiteral("notes.txt"));
        QCOMPARE(b.value(QStringLiteral("file_type")).toString(), QStringLiteral("text/plain"));
        QVERIFY(b.value(QStringLiteral("duration_seconds")).isNull());

        // Stored under a generated name, under the API, to those in the conversation.
        const QString url = b.value(QStringLiteral("url")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/api/v1/files/[0-9a-f]{32}$")).match(url).hasMatch(), qPrintable(url));
        const Fetched got = fetch(url, token(QStringLiteral("sam")));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, notes);
        QCOMPARE(got.headers.value("content-type"), QByteArray("text/plain"));
        QCOMPARE(got.headers.value("content-disposition"), QByteArray("attachment"));
        QCOMPARE(got.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(got.headers.value("accept-ranges"), QByteArray("bytes"));
        QCOMPARE(fetch(a.value(QStringLiteral("url")).toString(), token(QStringLiteral("mona"))).body, voice);

        // The thread shows the same record.
        const QJsonArray thread = http().get(QStringLiteral("/api/v1/conversations/2/messages"), token(QStringLiteral("sam"))).data().toArray();
        // Compares whole JSON arrays, so names, sizes, durations and addresses must all be the
        // same in the send answer and in sam's listing.
        QCOMPARE(thread.last().toObject().value(QStringLiteral("attachments")).toArray(), attachments);
    }

    // Names come back as the client wrote them, however the header quotes or encodes them.
    void send_fileNames_data()
    {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("stored");
        QTest::newRow("semicolon") << QByteArray("form-data; name=\"attachment\"; filename=\"report; final.pdf\"") << "report; final.pdf";
        QTest::newRow("escaped quotes") << QByteArray("form-data; name=\"attachment\"; filename=\"say \\\"hi\\\".txt\"") << "say \"hi\".txt";
        QTest::newRow("separators") << QByteArray("form-data; filename=\"a=b, c (d) [e].txt\"; name=\"attachment\"") << "a=b, c (d) [e].txt";
        QTest::newRow("token") << QByteArray("form-data; name=attachment; filename=plain.txt") << "plain.txt";
        // The final e of the word is written \x65 because a plain e after \x9f would be read as a
        // further hex digit of that escape.
        QTest::newRow("raw UTF-8") << QByteArray("form-data; name=\"attachment\"; filename=\"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x80\x94 1.txt\"")
                                   << QString::fromUtf8("Grüße — 1.txt");
        // The filename* form carries a charset, a language and percent-encoded bytes: %C3%A9 is é
        // in UTF-8, %3B a semicolon and %20 a space. It wins over the plain filename when both are
        // present.
        QTest::newRow("extended beats plain") << QByteArray("form-data; name=\"attachment\"; filename=\"resume.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9%3B%20v2.pdf")
                                              << QString::fromUtf8("résumé; v2.pdf");
        QTest::newRow("extended in Latin-1") << QByteArray("form-data; name=\"attachment\"; filename*=iso-8859-1'de'%FCber.txt")
                                             << QString::fromUtf8("über.txt");
        // The bytes FF FE are not valid UTF-8, so the extended name is dropped and the plain one
        // is used.
        QTest::newRow("unreadable extended") << QByteArray("form-data; name=\"attachment\"; filename=\"kept.txt\"; filename*=UTF-8''%FF%FE.txt")
                                             << "kept.txt";
    }

    void send_fileNames()
    {
        QFETCH(QByteArray, disposition);
        QFETCH(QString, stored);
        // The file name argument stays empty because disposition replaces the header built from
        // it.
        const Reply sent = sendMessage(QStringLiteral("mona"), QByteArray(), {{"attachment", QString(), "text/plain", "x", disposition}});
        QCOMPARE(sent.status, 201);
        const QJsonArray attachments = sent.data().toObject().value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.first().toObject().value(QStringLiteral("file_name")).toString(), stored);
    }

    // Addresses start where the client reached the service, when that is one of its own names.
    void send_fileAddressesFollowTheHostReached_data()
    {
        // In both columns %1 stands for the server's real port, known only once init has run. Rows
        // without it keep their fixed port.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("origin");
        QTest::newRow("loopback address") << "127.0.0.1:%1" << "http://127.0.0.1:%1";
        QTest::newRow("localhost") << "localhost:%1" << "http://localhost:%1";
        QTest::newRow("localhost in capitals") << "LocalHost:%1" << "http://localhost:%1";
        QTest::newRow("IPv6 loopback") << "[::1]:%1" << "http://[::1]:%1";
        // The port in Host need not be the one the server listens on: a relay may forward from
        // another, and the client can reach the file only through the relay's.
        QTest::newRow("through a relay's port") << "localhost:9" << "http://localhost:9";
        QTest::newRow("another host") << "attacker.example:%1" << "http://127.0.0.1:%1";
        QTest::newRow("no such port") << "localhost:99999" << "http://127.0.0.1:%1";
        QTest::newRow("not an address") << "127.0.0.999:%1" << "http://127.0.0.1:%1";
        QTest::newRow("user part") << "evil@localhost:%1" << "http://127.0.0.1:%1";
    }

    void send_fileAddressesFollowTheHostReached()
    {
        QFETCH(QString, host);
        QFETCH(QString, origin);
        const QString port = QString::number(QUrl(m_server.base()).port());
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"attachment\"; filename=\"a.txt\"");
        part.setBody("x");
        form->append(part);
        QNetworkRequest request(QUrl(http().url(QStringLiteral("/api/v1/conversations/2/messages"))));
        request.setRawHeader("Authorization", "Bearer " + token(QStringLiteral("mona")));
        // Only the header changes; the connection still goes to the address in the request's URL.
        // That lets the test claim any host without name lookup.
        request.setRawHeader("Host", host.arg(port).toLatin1());
        QNetworkReply *reply = http().manager().post(request, form);
        form->setParent(reply);
        const Reply sent = awaitReply(reply);
        QCOMPARE(sent.status, 201);
        const QString url = sent.data().toObject().value(QStringLiteral("attachments")).toArray().first().toObject().value(QStringLiteral("url")).toString();
        QVERIFY2(url.startsWith(origin.arg(port) + QStringLiteral("/api/v1/files/")), qPrintable(url));
        // Listings name the same origin.
        QNetworkRequest list(QUrl(http().url(QStringLiteral("/api/v1/conversations/2/messages"))));
        list.setRawHeader("Authorization", "Bearer " + token(QStringLiteral("mona")));
        list.setRawHeader("Host", host.arg(port).toLatin1());
        const QJsonArray thread = awaitReply(http().manager().get(list)).data().toArray();
        QCOMPARE(thread.last().toObject().value(QStringLiteral("attachments")).toArray().first().toObject().value(QStringLiteral("url")).toString(), url);
    }

    void files_access_data()
    {
        // An empty path means the address of the file just uploaded, and an empty login means no
        // token is sent.
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("sender") << "mona" << QString() << 200;
        QTest::newRow("other participant") << "sam" << QString() << 200;
        // Signed-in outsiders, the administrator included, get the same 404 as for a made-up name,
        // so the answer does not reveal that the file exists.
        QTest::newRow("admin outside the conversation") << "admin" << QString() << 404;
        QTest::newRow("staff outside the conversation") << "tia" << QString() << 404;
        QTest::newRow("no token") << "" << QString() << 401;
        QTest::newRow("made-up name") << "mona" << "/api/v1/files/0123456789abcdef0123456789abcdef" << 404;
        QTest::newRow("path out of the folder") << "mona" << "/api/v1/files/..%2F..%2Fetc%2Fpasswd" << 404;
        QTest::newRow("old public address") << "mona" << "/files/" << 404;
    }

    void files_access()
    {
        QFETCH(QString, login);
        QFETCH(QString, path);
        QFETCH(int, status);
        const Reply sent = sendMessage(QStringLiteral("mona"), "see file", {{"attachment", QStringLiteral("a.txt"), "text/plain", "secret"}});
        QCOMPARE(sent.status, 201);
        const QString url = sent.data().toObject().value(QStringLiteral("attachments")).toArray().first().toObject().value(QStringLiteral("url")).toString();
        QString target = url;
        // Puts the real stored name, the last segment of url, under /files/, so the 404 comes from
        // the location and not from an unknown name.
        if (path == QLatin1String("/files/"))
            target = http().url(path + url.section(QLatin1Char('/'), -1));
        else if (!path.isEmpty())
            target = http().url(path);
        const Fetched got = fetch(target, login.isEmpty() ? QByteArray() : token(login));
        QCOMPARE(got.status, status);
        // Compares two truth values: the content must arrive with a 200 and must not be the body
        // of any refusal.
        QCOMPARE(got.body == "secret", status == 200);
    }

    void files_range_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        // The file is ten bytes, at positions 0 to 9. Range ends are inclusive, so 0-3 is four
        // bytes, and a suffix of 2 starts at 10 - 2 = 8.
        QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("first four") << QByteArray("bytes=0-3") << 206 << QByteArray("0123") << QByteArray("bytes 0-3/10");
        QTest::newRow("from six") << QByteArray("bytes=6-") << 206 << QByteArray("6789") << QByteArray("bytes 6-9/10");
        QTest::newRow("last two") << QByteArray("bytes=-2") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        QTest::newRow("end past the size") << QByteArray("bytes=8-50") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
        // Position 10 is one past the last byte, so nothing can be served; the 416 answer gives
        // the size after the asterisk.
        QTest::newRow("start past the end") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
        QTest::newRow("reversed: whole file") << QByteArray("bytes=5-2") << 200 << QByteArray("0123456789") << QByteArray();
        QTest::newRow("several: whole file") << QByteArray("bytes=0-1,4-5") << 200 << QByteArray("0123456789") << QByteArray();
        // Positions beyond 64 bits are past the end all the same.
        QTest::newRow("huge end") << QByteArray("bytes=3-99999999999999999999") << 206 << QByteArray("3456789") << QByteArray("bytes 3-9/10");
        // A suffix longer than the file is cut to its full length. The range still counts as
        // satisfied, hence 206 with 0-9 and not 200.
        QTest::newRow("huge suffix: whole file") << QByteArray("bytes=-99999999999999999999") << 206 << QByteArray("0123456789") << QByteArray("bytes 0-9/10");
        QTest::newRow("huge start") << QByteArray("bytes=99999999999999999999-") << 416 << QByteArray() << QByteArray("bytes */10");
    }

    void files_range()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        const Reply sent = sendMessage(QStringLiteral("mona"), QByteArray(), {{"attachments[]", QStringLiteral("digits.bin"), "application/octet-stream", "0123456789"}});
        QCOMPARE(sent.status, 201);
        const QString url = sent.data().toObject().value(QStringLiteral("attachments")).toArray().first().toObject().value(QStringLiteral("url")).toString();
        const Fetched got = fetch(url, token(QStringLiteral("sam")), range);
        QCOMPARE(got.status, status);
        // The body of a 416 is left unchecked. The Content-Range check below runs for each row,
        // and expects no such header where the whole file comes with 200.
        if (status != 416)
            QCOMPARE(got.body, body);
        QCOMPARE(got.headers.value("content-range"), contentRange);
    }

    void send_limits_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("status");
        // The rows sit on both sides of each limit: 10 and 11 files, 20971520 bytes and one more.
        // Too many files is a validation error, 422, while an oversized file gives 413.
        QTest::newRow("ten files") << 10 << qint64(100) << 201;
        QTest::newRow("eleven files") << 11 << qint64(100) << 422;
        QTest::newRow("one file of 20 MiB") << 1 << qint64(20 * 1024 * 1024) << 201;
        QTest::newRow("one file over 20 MiB") << 1 << qint64(20 * 1024 * 1024 + 1) << 413;
    }

    void send_limits()
    {
        QFETCH(int, files);
        QFETCH(qint64, bytes);
        QFETCH(int, status);
        // Taken before the send, so a refusal can be shown to leave no message behind, not even
        // its text.
        const int before = messageCount();
        QList<FilePart> parts;
        // Each file gets its own name and fill letter, from f0.bin full of a to f10.bin full of k.
        for (int i = 0; i < files; ++i)
            parts.append({"attachments[]", QStringLiteral("f%1.bin").arg(i), "application/octet-stream", QByteArray(bytes, char('a' + i))});
        const Reply sent = sendMessage(QStringLiteral("mona"), "files", parts);
        QCOMPARE(sent.status, status);
        if (status != 201) {
            QVERIFY(!sent.json().value(QStringLiteral("message")).toString().isEmpty());
            QCOMPARE(messageCount(), before);
        } else {
            QCOMPARE(sent.data().toObject().value(QStringLiteral("attachments")).toArray().size(), files);
        }
    }

    // The blank is sent as a real body field, so this covers text that is present but empty of
    // content. The refusal must carry exactly one error, under body.
    void send_withoutTextOrFiles_isRefused()
    {
        const Reply sent = sendMessage(QStringLiteral("mona"), " ", {});
        QCOMPARE(sent.status, 422);
        QCOMPARE(sent.errorsFor(QStringLiteral("body")).size(), 1);
    }
};

int main(int argc, char *argv[])
{
    // The application object has to exist before the tests run, since the network replies they
    // wait for are delivered by its event loop.
    QCoreApplication app(argc, argv);
    FilesTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_files.moc"
