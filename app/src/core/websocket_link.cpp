/*
 * Speaks the client side of WebSocket over one socket. Opening builds the HTTP upgrade request and
 * sends it once the TCP or TLS connection stands; from then on arriving bytes collect in one
 * buffer, which the handshake reader consumes first and the frame reader after it. Fragments are
 * joined into a message, and complete text goes out as a signal. The state decides what may run at
 * each moment, and the handlers check it again after emitting, since a receiver may abort the
 * link. Protocol faults, dropped connections and server closes end in the same finishing step,
 * which reports the end once.
 */
#include "core/websocket_link.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QtEndian>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <cstring>
#include <utility>

namespace veldra {

namespace {

constexpr qsizetype kMaxHandshake = 16 * 1024;

enum Opcode { opContinuation = 0x0, opText = 0x1, opBinary = 0x2, opClose = 0x8, opPing = 0x9, opPong = 0xA };

// Network byte order, as frame lengths and close codes need it: 1002 becomes the bytes 0x03 0xEA.
QByteArray bigEndian16(quint16 value)
{
    QByteArray out(2, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

// Codes a peer may send in a close frame.
bool isSendableCloseCode(int code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    // 1004, 1005 and 1006 are reserved by the protocol: 1005 and 1006 only describe locally that
    // no code or no close frame came, so they must not travel in a frame.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

WebSocketLink::WebSocketLink(QObject *parent) : QObject(parent) {}

WebSocketLink::~WebSocketLink()
{
    abort();
}

void WebSocketLink::open(const QUrl &url)
{
    // An object serves one connection: no path leads back to idle, so a further call does nothing,
    // even after the link has closed.
    if (m_state != State::idle)
        return;
    m_state = State::connecting;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("wss");
    if ((!secure && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        // Queued so that `closed` reaches the caller after this call has returned.
        QMetaObject::invokeMethod(this, &WebSocketLink::finish, Qt::QueuedConnection);
        return;
    }
    const quint16 port = quint16(url.port(secure ? 443 : 80));

    QByteArray key(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes the protocol asks for; in base64 they make 24
    // characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), 4);
    m_key = key.toBase64();

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, and the Host header needs them to tell the
    // address from the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key +
                               "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    // Runs after open() has returned, so the request is captured by value. On wss it waits for
    // `encrypted`, not `connected`, so that nothing is written before TLS is up.
    const auto sendRequest = [this, request] {
        m_state = State::handshaking;
        m_socket->write(request);
    };
    if (secure) {
#if QT_CONFIG(ssl)
        // Verified against the host's name by QSslSocket's defaults; errors are never ignored.
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, sendRequest);
#else
        QMetaObject::invokeMethod(this, &WebSocketLink::finish, Qt::QueuedConnection);
        return;
#endif
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, sendRequest);
    }
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_state != State::handshaking && m_state != State::open)
            return;
        m_buffer += m_socket->readAll();
        // Frames can arrive in the same read as the handshake answer; they stay in the buffer and
        // are read straight away.
        if (m_state == State::handshaking && !readHandshake())
            return;
        readFrames();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketLink::finish);
    // A connection that was never made gives an error but no `disconnected`. Errors on a socket
    // that is not yet unconnected are left to the `disconnected` handler.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
#if QT_CONFIG(ssl)
    if (secure) {
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    m_socket->connectToHost(url.host(), port);
}

bool WebSocketLink::readHandshake()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Bounds what is collected while the blank line that ends the headers has not come.
        if (m_buffer.size() > kMaxHandshake)
            fail(1006);
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool upgrade = false, connection = false, accepted = false, extras = false;
    // The protocol's proof that the server read this very request: SHA-1 over the sent key and a
    // fixed string, in base64.
    const QByteArray expected = QCryptographicHash::hash(m_key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                         QCryptographicHash::Sha1)
                                    .toBase64();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.compare("websocket", Qt::CaseInsensitive) == 0;
        else if (name == "connection")
            for (const QByteArray &token : value.split(','))
                connection = connection || token.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0;
        else if (name == "sec-websocket-accept")
            accepted = value == expected;
        // Nothing was offered, so nothing may be taken up.
        else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            extras = extras || !value.isEmpty();
    }
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.1") || status[1] != "101" || !upgrade || !connection ||
        !accepted || extras) {
        fail(1006);
        return false;
    }
    m_buffer.remove(0, end + 4);
    m_state = State::open;
    emit opened();
    // A receiver of `opened` may have aborted the link; false then keeps the caller from reading
    // frames.
    return m_state == State::open;
}

void WebSocketLink::readFrames()
{
    // One read may bring several frames or part of one. An incomplete frame stays untouched in the
    // buffer and is parsed again from its first byte when more arrives.
    while (m_state == State::open) {
        const auto *d = reinterpret_cast<const uchar *>(m_buffer.constData());
        const qsizetype have = m_buffer.size();
        if (have < 2)
            return;
        const bool fin = d[0] & 0x80;
        const int opcode = d[0] & 0x0f;
        // No extension was agreed, and a server never masks.
        if ((d[0] & 0x70) || (d[1] & 0x80))
            return fail(1002);
        // Up to 125 the seven bits are the length itself; 126 and 127 announce a 16-bit or 64-bit
        // length after them. For 300 bytes the second byte is 126, the next two are 0x01 0x2C, and
        // the payload starts at offset 4.
        quint64 length = d[1] & 0x7f;
        qsizetype at = 2;
        if (length == 126) {
            if (have < 4)
                return;
            length = qFromBigEndian<quint16>(d + 2);
            at = 4;
        } else if (length == 127) {
            if (have < 10)
                return;
            length = qFromBigEndian<quint64>(d + 2);
            at = 10;
        }
        const bool control = opcode & 0x8;
        if (control && (!fin || length > 125))
            return fail(1002);
        // Checked on the announced length, before the payload is awaited, and counted over all
        // fragments so far: with the default limit of 1048576 and 1000000 bytes collected, a
        // fragment may hold 48576.
        if (!control && length > quint64(m_maxMessage - m_message.size()))
            return fail(1009);
        if (quint64(have - at) < length)
            return;
        const QByteArray payload = m_buffer.mid(at, qsizetype(length));
        m_buffer.remove(0, at + qsizetype(length));
        if (!handleFrame(opcode, fin, payload))
            return;
    }
}

bool WebSocketLink::handleFrame(int opcode, bool fin, const QByteArray &payload)
{
    switch (opcode) {
    case opContinuation:
        if (!m_inMessage) {
            fail(1002);
            return false;
        }
        break;
    case opText:
    case opBinary:
        // A new message may not start inside a fragmented one. Control frames may come between
        // fragments, and those branches return without touching the collected message.
        if (m_inMessage) {
            fail(1002);
            return false;
        }
        m_inMessage = true;
        m_binary = opcode == opBinary;
        break;
    case opClose: {
        // The first two bytes are the code, 0x03 0xE8 being 1000. An empty payload is allowed and
        // gives 1005; a single byte cannot hold a code and is a fault.
        const int code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1005;
        if (payload.size() == 1 || (payload.size() >= 2 && !isSendableCloseCode(code))) {
            fail(1002);
            return false;
        }
        m_closeCode = code;
        // Answered with the same code; the socket ends once the answer is out.
        sendFrame(opClose, payload.left(2));
        // Stops further reading while the socket writes out the answer; its `disconnected` then
        // leads to finish().
        m_state = State::closing;
        m_socket->disconnectFromHost();
        return false;
    }
    case opPing:
        sendFrame(opPong, payload);
        return true;
    case opPong:
        return true;
    default:
        fail(1002);
        return false;
    }
    m_message += payload;
    if (!fin)
        return true;
    m_inMessage = false;
    const QByteArray message = std::exchange(m_message, {});
    // The live link speaks text; anything else is passed over.
    if (m_binary)
        return true;
    // Decoded only when whole, because a fragment may end inside a character. Stateless makes a
    // cut-off sequence at the end an error, and a leading byte order mark is kept as text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = utf8(message);
    if (utf8.hasError()) {
        fail(1007);
        return false;
    }
    emit textReceived(decoded);
    return m_state == State::open;
}

void WebSocketLink::sendText(const QString &text)
{
    if (m_state == State::open)
        sendFrame(opText, text.toUtf8());
}

void WebSocketLink::sendFrame(int opcode, const QByteArray &payload)
{
    const qsizetype n = payload.size();
    QByteArray frame;
    // The longest header is 14 bytes: 2 fixed, 8 for the length and 4 for the mask.
    frame.reserve(n + 14);
    frame.append(char(0x80 | opcode));
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n <= 0xffff) {
        frame.append(char(0x80 | 126));
        frame.append(bigEndian16(quint16(n)));
    } else {
        frame.append(char(0x80 | 127));
        QByteArray length(8, Qt::Uninitialized);
        qToBigEndian(quint64(n), length.data());
        frame.append(length);
    }
    // A client masks every frame with a fresh, unpredictable key.
    const quint32 mask = QRandomGenerator::system()->generate();
    char key[4];
    std::memcpy(key, &mask, 4);
    frame.append(key, 4);
    const qsizetype at = frame.size();
    frame.append(payload);
    // Taken after the append, which may move the data. Only the copy in the frame is masked.
    char *out = frame.data() + at;
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(out[i] ^ key[i & 3]);
    m_socket->write(frame);
}

void WebSocketLink::fail(int code)
{
    // Read before the state changes: a close frame makes sense only after the handshake.
    // Otherwise, or for 1006, the socket is simply dropped.
    const bool wasOpen = m_state == State::open;
    m_closeCode = code;
    m_state = State::closing;
    if (wasOpen && isSendableCloseCode(code)) {
        sendFrame(opClose, bigEndian16(quint16(code)));
        m_socket->disconnectFromHost();
    } else {
        m_socket->abort();
    }
    // The socket may have reported `disconnected` already during the calls above; finish() ignores
    // the second call.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void WebSocketLink::abort()
{
    m_state = State::closed;
    if (m_socket) {
        // Cut off first, since aborting the socket emits `disconnected`, which would otherwise
        // call finish().
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_buffer.clear();
    m_message.clear();
}

void WebSocketLink::finish()
{
    // Also stops a finish queued by open() that arrives after abort().
    if (m_state == State::closed || m_state == State::idle)
        return;
    m_state = State::closed;
    m_buffer.clear();
    m_message.clear();
    emit closed();
}

} // namespace veldra
