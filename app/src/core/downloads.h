#pragma once

#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace veldra {

class ApiClient;

// Saving attachments to disk: names that cannot escape or harm the folder, the token kept to
// the service's own origin, and nothing half-written left behind.
namespace downloads {

// A name that is safe to create in a folder on any desktop: no folders, no control characters,
// no leading dot, no device names; "attachment" when nothing is left.
QString safeFileName(const QString &name);
// dir/name, or "stem (1).ext", "stem (2).ext"... when that is taken. A link takes its name
// whether or not what it points to exists.
QString uniquePath(const QString &dir, const QString &name);
// Moves a file to a name that must be free; whatever holds the name (a file, a folder, a link,
// dangling or not) is left as it is and never followed. False with the reason when not moved.
bool moveToFreeName(const QString &from, const QString &to, QString *error = nullptr);
// Same scheme, host and port (the scheme's default when none is written).
bool sameOrigin(const QUrl &a, const QUrl &b);
// Programs and scripts, by name and by media type: never opened from a download.
bool isProgram(const QString &fileName, const QString &mimeType);
// The same, also asking the saved bytes what they are.
bool isProgramFile(const QString &path, const QString &mimeType);
#ifdef Q_OS_WIN
// Explorer's command-line arguments that open path's folder with path selected.
QString explorerSelectArguments(const QString &path);
// Opens Explorer on path's folder with path selected.
bool revealInExplorer(const QString &path);
#endif

inline constexpr int kMaxRedirects = 5;
inline constexpr int kReceiveMs = 20000;

} // namespace downloads

// One file streamed from the network into a folder: under a hidden temporary name first,
// renamed to a free name once complete; removed if it fails or is cancelled.
class Download : public QObject {
    Q_OBJECT
public:
    struct Request {
        QUrl url;
        QString fileName;      // as the service names it; made safe here
        QString folder;        // where the file lands
        QUrl serviceOrigin;    // the bearer token goes to this origin only
        std::optional<QString> token;
    };

    Download(QNetworkAccessManager *network, Request request, QObject *parent = nullptr);
    ~Download() override;

    void start();
    // Stops and removes what was written; emits cancelled() unless already over.
    void cancel();

    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; } // -1 while unknown
    bool isRunning() const { return m_started && !m_over; }

signals:
    void progress(qint64 received, qint64 total);
    void finished(const QString &path);
    void failed(const QString &message);
    void cancelled();

private:
    void send(const QUrl &url);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString &message);
    void discard();
    void stopReply();
    QString displayName() const;

    QNetworkAccessManager *m_network;
    Request m_request;
    QPointer<QNetworkReply> m_reply;
    QUrl m_current;
    int m_redirects = 0;
    int m_status = 0;
    QFile m_file;
    QByteArray m_errorBody;
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_started = false;
    bool m_over = false;
    bool m_kept = false;
};

// The session's downloads, one per attachment address: what runs, how far it is, and opening
// what was saved. Lives for the session, so a screen rebuilt meanwhile finds its download again.
class Downloads : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl &)>;
    // Shows a saved file in its folder, the file picked out; without one the folder is opened.
    using Revealer = std::function<bool(const QString &path)>;
    using TokenSource = std::function<std::optional<QString>()>;

    Downloads(std::shared_ptr<ApiClient> api, TokenSource token, Opener opener, QObject *parent = nullptr);
    ~Downloads() override;

    // Starts saving url as fileName in the user's Downloads folder; while it runs, cancels it.
    void toggle(const QString &url, const QString &fileName, const QString &mimeType);
    bool isActive(const QString &url) const;
    // Received and total bytes of a running download (total -1 while unknown).
    std::pair<qint64, qint64> progress(const QString &url) const;

    // Opens a saved file with the desktop's application for it; a program only shows its folder.
    void open(const QString &path, const QString &mimeType);
    void showInFolder(const QString &path);
    // Tests record what would be opened instead of opening it.
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setRevealer(Revealer revealer) { m_revealer = std::move(revealer); }
    // The folder files are saved in (the user's Downloads folder).
    static QString folder();

signals:
    // A download started, moved on or ended.
    void changed(const QString &url);
    void saved(const QString &url, const QString &path, const QString &mimeType);
    void failed(const QString &url, const QString &message);

private:
    std::shared_ptr<ApiClient> m_api;
    TokenSource m_token;
    Opener m_opener;
    Revealer m_revealer;
    QHash<QString, QPointer<Download>> m_running;
};

} // namespace veldra
