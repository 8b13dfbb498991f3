// The live link's WebSocket client: against Qt's own server (both ends of the protocol written by
// someone else), against a raw peer that sends exactly the bytes a case needs, and over TLS.

#include "core/websocket_link.h"

#include "support/await.h"
#include "support/scripted_server.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

using namespace veldra;

namespace {

// One frame as a server sends it: never masked.
QByteArray frame(int opcode, const QByteArray &payload, bool fin = true, bool masked = false)
{
    // The first byte holds the FIN bit and the opcode, the second the mask bit and the length:
    // `frame(0x1, "Hel", false)` gives 01 03 and then the three letters.
    QByteArray out;
    out.append(char((fin ? 0x80 : 0) | opcode));
    const char mask = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        out.append(char(mask | payload.size()));
    } else {
        // 126 announces a 16-bit big-endian length, so 300 bytes become 7E 01 2C. The 64-bit form
        // is not written, so payloads must stay below 65536 bytes.
        out.append(char(mask | 126));
        out.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff));
    }
    if (masked)
        out.append(QByteArray(4, '\0')); // a zero key leaves the payload as it is
    return out + payload;
}

QByteArray closeFrame(int code)
{
    // The code travels as two big-endian bytes: 4200 is 10 68, and the whole frame is 88 02 10 68.
    QByteArray c(2, '\0');
    qToBigEndian(quint16(code), c.data());
    return frame(0x8, c);
}

// A peer that takes the upgrade request, answers it with `answer` (the key's accept value filled
// in at %1) and then sends `after`; it keeps the frames the client sends, unmasked.
class RawPeer : public QObject {
public:
    QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: %1\r\n\r\n";
    QByteArray after;
    QByteArray request;
    QList<std::pair<int, QByteArray>> received; // opcode, payload
    // Starts true and drops to false at the first unmasked frame, never to recover, so one check
    // at the end of a case covers the frames parsed so far.
    bool clientMasksEveryFrame = true;
    QTcpServer server;
    // Null until a client connects; the server owns it.
    QTcpSocket *socket = nullptr;

    RawPeer()
    {
        // No port is given, so the system picks a free one, and `url()` reads it back from the
        // server.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/app/key?protocol=7").arg(server.serverPort())); }

private:
    void read()
    {
        // TCP keeps no message borders, so bytes are collected here until a whole request or frame
        // is present; what is left over waits for the next call.
        m_in += socket->readAll();
        // An empty `request` means the upgrade is still pending. Once it is filled, all further
        // input is parsed as frames.
        if (request.isEmpty()) {
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            request = m_in.left(end + 4);
            m_in.remove(0, end + 4);
            // 19 is the length of the header name with its colon and space, so `at` points to the
            // first character of the key.
            const qsizetype at = request.indexOf("Sec-WebSocket-Key: ") + 19;
            const QByteArray key = request.mid(at, request.indexOf("\r\n", at) - at);
            // The protocol's proof that the server read this request: the client's key joined to a
            // fixed GUID, hashed with SHA-1 and put in Base64.
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
            // One write for both, so the first frames can arrive in the same read as the
            // handshake. The replacement works on a copy and is done before `after` is added,
            // leaving the frame bytes untouched.
            socket->write(QByteArray(answer).replace("%1", accept) + after);
        }
        // A masked frame takes at least six bytes: two of header and four of key.
        while (m_in.size() >= 6) {
            const auto *d = reinterpret_cast<const uchar *>(m_in.constData());
            clientMasksEveryFrame = clientMasksEveryFrame && (d[1] & 0x80);
            // Lengths up to 125 stand in the byte itself, and 126 points to the two bytes after
            // it. The 64-bit form is not decoded, so clients of this peer must send less than
            // 65536 bytes per frame.
            qsizetype length = d[1] & 0x7f, at = 2;
            if (length == 126) {
                length = qFromBigEndian<quint16>(d + 2);
                at = 4;
            }
            // Nothing has been removed yet, so an incomplete frame is simply parsed again from its
            // start when more bytes come.
            if (m_in.size() < at + 4 + length)
                return;
            QByteArray payload = m_in.mid(at + 4, length);
            // The four key bytes sit just before the payload and repeat over it: payload byte 5 is
            // combined with key byte 1.
            for (qsizetype i = 0; i < length; ++i)
                payload[i] = char(payload[i] ^ m_in[at + (i & 3)]);
            // `d` points into `m_in`, so the opcode has to be read before the frame is removed.
            received.append({d[0] & 0x0f, payload});
            m_in.remove(0, at + 4 + length);
        }
    }
    QByteArray m_in;
};

} // namespace

// The peers live in the test's own thread, so they accept, read and answer only while a wait runs
// the event loop. Spies are attached before the action they observe, so that no signal is missed.
class TestWebSocketLink : public QObject {
    Q_OBJECT
private slots:
    // Qt's server at the other end: the handshake, masked frames of every length encoding in both
    // directions, its pings answered, and its close code reported.
    void qtServer_exchangesMessagesAndReportsItsCloseCode()
    {
        QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QString> atServer;
        QWebSocket *peer = nullptr;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            peer = server.nextPendingConnection();
            peer->setParent(&server); // the server's sockets are the caller's to delete
            connect(peer, &QWebSocket::textMessageReceived, this, [&](const QString &t) { atServer << t; });
        });
        WebSocketLink link;
        QSignalSpy opened(&link, &WebSocketLink::opened), texts(&link, &WebSocketLink::textReceived),
            closed(&link, &WebSocketLink::closed);
        link.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/app/k?x=1").arg(server.serverPort())));
        QVERIFY(opened.isEmpty()); // never from within the call
        // The two ends learn of the connection separately, so `opened` may come before the
        // server's handler has set `peer`, which is used right after this.
        QVERIFY(test::waitFor([&] { return !opened.isEmpty() && peer; }));
        QCOMPARE(peer->requestUrl().query(), QStringLiteral("x=1"));

        // One text for each length encoding: 7 bytes in UTF-8 fit the 7-bit form, 300 need the
        // 16-bit form, and 70000 exceed 65535 and need the 64-bit form.
        const QString shortText = QStringLiteral("Grüße"), midText(300, u'm'), longText(70000, u'l');
        for (const QString &t : {shortText, midText, longText})
            link.sendText(t);
        QVERIFY(test::waitFor([&] { return atServer.size() == 3; }));
        QCOMPARE(atServer, (QList<QString>{shortText, midText, longText}));

        for (const QString &t : {shortText, midText, longText})
            peer->sendTextMessage(t);
        QVERIFY(test::waitFor([&] { return texts.size() == 3; }));
        QCOMPARE(texts[2][0].toString(), longText);

        QSignalSpy pong(peer, &QWebSocket::pong);
        peer->ping("are you there");
        QVERIFY(test::waitFor([&] { return !pong.isEmpty(); }));
        QCOMPARE(pong[0][1].toByteArray(), QByteArray("are you there"));

        peer->close(QWebSocketProtocol::CloseCode(4100));
        QVERIFY(test::waitFor([&] { return !closed.isEmpty(); }));
        QCOMPARE(link.closeCode(), 4100);
        QVERIFY(!link.isOpen());
        // Leaves time for a second `closed` to turn up before the count is checked.
        QTest::qWait(50);
        QCOMPARE(closed.size(), 1);
    }

    // What the server sends, byte for byte, and how the link ends (0: it stays open).
    void rawPeer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("closeCode");
        // A temporary peer lends its default answer, still with the %1 that `read()` fills in once
        // the client's key is known.
        const QByteArray ok = RawPeer().answer;
        // The pieces "Hel", "lo" and "!" make one message, and the ping between them must neither
        // end it nor get into its text.
        QTest::newRow("fragments around a ping")
            << ok << frame(0x1, "Hel", false) + frame(0x9, "p") + frame(0x0, "lo", false) + frame(0x0, "!") << QStringList{"Hello!"} << 0;
        QTest::newRow("frames in the handshake's packet, binary passed over")
            << ok << frame(0x2, "\x01\x02") + frame(0x1, "a") + frame(0x1, "b") << QStringList{"a", "b"} << 0;
        // 1005 is never sent; it is the local code for a close frame that carried none.
        QTest::newRow("close without a code") << ok << frame(0x1, "x") + frame(0x8, {}) << QStringList{"x"} << 1005;
        QTest::newRow("close with a code") << ok << closeFrame(4200) << QStringList{} << 4200;
        // 1006 is reserved for local use as well, so receiving it counts as a protocol error,
        // 1002.
        QTest::newRow("close with a code no peer may send") << ok << closeFrame(1006) << QStringList{} << 1002;
        QTest::newRow("masked by the server") << ok << frame(0x1, "x", true, true) << QStringList{} << 1002;
        QTest::newRow("continuation out of the blue") << ok << frame(0x0, "x") << QStringList{} << 1002;
        QTest::newRow("unknown opcode") << ok << frame(0x3, "x") << QStringList{} << 1002;
        QTest::newRow("fragmented ping") << ok << frame(0x9, "x", false) << QStringList{} << 1002;
        QTest::newRow("not UTF-8") << ok << frame(0x1, "\xff\xfe") << QStringList{} << 1007;
        // With the limit of 64 set in `rawPeer()`, 40 and 30 bytes each pass alone but add up to
        // 70, so the sum over the fragments has to be checked.
        QTest::newRow("over the size limit, in fragments")
            << ok << frame(0x1, QByteArray(40, 'a'), false) + frame(0x0, QByteArray(30, 'a')) << QStringList{} << 1009;
        QTest::newRow("handshake refused") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                                           << QByteArray() << QStringList{} << 1006;
        // A valid text frame follows the bad answer; the empty text list shows that it is not
        // delivered when the handshake fails.
        QTest::newRow("wrong accept value")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n")
            << frame(0x1, "x") << QStringList{} << 1006;
        // The header is slipped in before the blank line and the accept value stays correct, so
        // the extension alone is the reason for the failure.
        QTest::newRow("an extension nobody asked for")
            << QByteArray(ok).replace("\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n")
            << frame(0x1, "x") << QStringList{} << 1006;
    }
    void rawPeer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, texts);
        QFETCH(int, closeCode);
        RawPeer peer;
        peer.answer = answer;
        peer.after = after;
        WebSocketLink link;
        link.setMaxMessageSize(64);
        QStringList got;
        connect(&link, &WebSocketLink::textReceived, this, [&](const QString &t) { got << t; });
        QSignalSpy closed(&link, &WebSocketLink::closed);
        link.open(peer.url());
        QVERIFY(test::waitFor([&] { return !peer.request.isEmpty(); }));
        QVERIFY(peer.request.startsWith("GET /app/key?protocol=7 HTTP/1.1\r\n"));
        QVERIFY(peer.request.contains(QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(peer.server.serverPort()).toLatin1()));
        QVERIFY(peer.request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
        // An open link gives no signal to wait for, so rows with code 0 let a fixed time pass and
        // then check that nothing was closed.
        if (closeCode) {
            QVERIFY(test::waitFor([&] { return !closed.isEmpty(); }));
            QCOMPARE(link.closeCode(), closeCode);
        } else {
            QTest::qWait(200);
            QVERIFY(closed.isEmpty());
            QVERIFY(link.isOpen());
        }
        QCOMPARE(got, texts);
        // Pings are answered with their payload, closes with the code, faults with theirs.
        QVERIFY(peer.clientMasksEveryFrame);
        if (after.contains(frame(0x9, "p")))
            QVERIFY(peer.received.contains(std::pair<int, QByteArray>{0xA, "p"}));
        // 1005 and 1006 never travel in a frame, so there is no matching reply to look for. For
        // the other codes the link may report `closed` before the peer has read its close frame,
        // hence the extra wait.
        if (closeCode && closeCode != 1006 && closeCode != 1005) {
            QVERIFY(test::waitFor([&] { return !peer.received.isEmpty(); }));
            QCOMPARE(peer.received.last().first, 0x8);
            QCOMPARE(qFromBigEndian<quint16>(peer.received.last().second.constData()), quint16(closeCode));
        }
    }

    void peerGone_endsWith1006()
    {
        WebSocketLink refused;
        QSignalSpy refusedSpy(&refused, &WebSocketLink::closed);
        // Listening briefly and closing again yields a port number that most likely has no
        // listener, so the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QVERIFY(test::waitFor([&] { return !refusedSpy.isEmpty(); }));
        QCOMPARE(refused.closeCode(), 1006);

        RawPeer peer;
        WebSocketLink dropped;
        QSignalSpy opened(&dropped, &WebSocketLink::opened), closed(&dropped, &WebSocketLink::closed);
        dropped.open(peer.url());
        QVERIFY(test::waitFor([&] { return !opened.isEmpty(); }));
        // Drops the connection without a close frame, which the link must report as 1006 even
        // though the handshake had succeeded.
        peer.socket->abort();
        QVERIFY(test::waitFor([&] { return !closed.isEmpty(); }));
        QCOMPARE(dropped.closeCode(), 1006);

        // Not an address the link speaks: ended, but never from within the call.
        WebSocketLink http;
        QSignalSpy httpClosed(&http, &WebSocketLink::closed);
        http.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(peer.server.serverPort())));
        QVERIFY(httpClosed.isEmpty());
        QVERIFY(test::waitFor([&] { return !httpClosed.isEmpty(); }));
    }

    // Ended by its owner: no `closed`, and nothing more is sent.
    void abort_isSilent()
    {
        RawPeer peer;
        WebSocketLink link;
        QSignalSpy opened(&link, &WebSocketLink::opened), closed(&link, &WebSocketLink::closed);
        link.open(peer.url());
        QVERIFY(test::waitFor([&] { return !opened.isEmpty(); }));
        link.abort();
        link.sendText(QStringLiteral("late"));
        // Silence can only be shown by letting time pass: a late `closed` or a frame from
        // `sendText` would arrive during this wait.
        QTest::qWait(100);
        QVERIFY(closed.isEmpty());
        QVERIFY(peer.received.isEmpty());
    }

    // wss:// checks the certificate and the name: a server the system does not trust, or one
    // whose certificate is for another name, is never spoken to.
    void tls_verifiesThePeer()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // Self-signed, so the same certificate serves as the server's identity here and as the
        // trusted authority further down.
        const QSslConfiguration serverConf = test::selfSignedConfig();
        QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::SecureMode);
        server.setSslConfiguration(serverConf);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QString> atServer;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *peer = server.nextPendingConnection();
            peer->setParent(&server);
            connect(peer, &QWebSocket::textMessageReceived, this, [&, peer](const QString &t) {
                atServer << t;
                peer->sendTextMessage(t.toUpper());
            });
        });
        // Tries one host name and returns the link with whether it opened. The spies end with the
        // call, so the result is taken as a bool, while the link is handed over to keep a
        // successful connection alive.
        const auto attempt = [&](const QString &host) {
            auto link = std::make_unique<WebSocketLink>();
            QSignalSpy opened(link.get(), &WebSocketLink::opened), closed(link.get(), &WebSocketLink::closed);
            link->open(QUrl(QStringLiteral("wss://%1:%2/app/k").arg(host).arg(server.serverPort())));
            test::waitFor([&] { return !opened.isEmpty() || !closed.isEmpty(); });
            return std::pair{std::move(link), !opened.isEmpty()};
        };
        QVERIFY(!attempt(QStringLiteral("127.0.0.1")).second);

        // The default configuration is shared by the whole process. The guard puts it back even
        // when a failing check returns early, so later cases do not inherit the extra authority.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(serverConf.localCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });

        QVERIFY(!attempt(QStringLiteral("localhost")).second);
        auto [link, opened] = attempt(QStringLiteral("127.0.0.1"));
        QVERIFY(opened);
        QSignalSpy texts(link.get(), &WebSocketLink::textReceived);
        link->sendText(QStringLiteral("secret"));
        QVERIFY(test::waitFor([&] { return !texts.isEmpty(); }));
        QCOMPARE(texts[0][0].toString(), QStringLiteral("SECRET"));
        // The list spans all three attempts, so a single entry also shows that the two rejected
        // ones delivered no text.
        QCOMPARE(atServer, QList<QString>{QStringLiteral("secret")});
    }
};

// Supplies a main with a QCoreApplication: the sockets need an event loop, but no display.
QTEST_GUILESS_MAIN(TestWebSocketLink)
#include "test_websocket_link.moc"
