#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

class QTcpSocket;

namespace veldra {

// A WebSocket client for text messages (RFC 6455), over a plain socket for ws:// and a verified
// TLS socket for wss://. QWebSocket sets up TLS even for ws:// (OpenSSL loaded and initialised,
// about 4 MB resident for the life of the process); the live link needs that only on wss://.
class WebSocketLink : public QObject {
    Q_OBJECT
public:
    // Qt's own default is 2 GiB; the live link's frames are a few KiB.
    static constexpr qsizetype kDefaultMaxMessage = 1 << 20;

    explicit WebSocketLink(QObject *parent = nullptr);
    ~WebSocketLink() override;

    // Connects and shakes hands; `opened` or `closed` follows, never from within this call.
    void open(const QUrl &url);
    bool isOpen() const { return m_state == State::open; }
    void sendText(const QString &text);
    // Ends the link at once, without a closing handshake and without `closed`.
    void abort();
    // The code of the server's close frame (1005 when it gave none), of the protocol fault that
    // ended the link, or 1006 when it ended without a close frame.
    int closeCode() const { return m_closeCode; }
    // Longer messages end the link with 1009.
    void setMaxMessageSize(qsizetype bytes) { m_maxMessage = bytes; }

signals:
    void opened();
    void textReceived(const QString &text);
    // The link is over: refused, failed, dropped or closed by the server. Sent once.
    void closed();

private:
    enum class State { idle, connecting, handshaking, open, closing, closed };

    void sendHandshake();
    // False when the answer cannot be an upgrade; the link has then been failed.
    bool readHandshake();
    void readFrames();
    // One complete frame; false when the link is no longer open after it.
    bool handleFrame(int opcode, bool fin, const QByteArray &payload);
    void sendFrame(int opcode, const QByteArray &payload);
    // A fault of the server's: a close frame with the code, then the socket ends.
    void fail(int code);
    void finish();

    QTcpSocket *m_socket = nullptr;
    State m_state = State::idle;
    QByteArray m_key;
    QByteArray m_buffer;
    QByteArray m_message;
    bool m_inMessage = false;
    bool m_binary = false;
    qsizetype m_maxMessage = kDefaultMaxMessage;
    int m_closeCode = 1006;
};

} // namespace veldra
