/*
 * Saves attachments over HTTP into a folder, working out a usable file name first and deciding
 * afterwards whether a saved file may be opened or only shown. A Download is driven by its reply's
 * signals: headers create a temporary file, body bytes are appended to it, and the end of the
 * reply follows a redirect, moves the file to a free name or reports a failure. m_over marks the
 * one end a Download can have, and the callbacks check it because a failure can arise inside a
 * nested call. Downloads keeps the running ones keyed by address string, relays their signals, and
 * drops an entry before announcing that it ended. The name helpers depend on each other:
 * uniquePath only proposes a name, and moveToFreeName is what claims it.
 */
#include "core/downloads.h"

#include "core/api_client.h"
#include "core/api_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldra {

namespace downloads {

namespace {

// Windows reserves these names whatever extension follows, so only the part before the first dot
// counts: "com1.tar.gz" gives the stem COM1 and matches. COM0 and COM10 do not, since the stem
// must be four characters ending in 1 to 9.
bool isDeviceName(const QString &name)
{
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QSet<QString> fixed{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts a hidden name and not an extension, so ".profile" comes back
    // whole. Otherwise the last dot decides and stays with the extension: "a.tar.gz" splits into
    // "a.tar" and ".gz".
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

const QSet<QString> &programExtensions()
{
    // Entries must be lower case and without the dot, because isProgram looks up a lowercased
    // suffix.
    static const QSet<QString> set{
        QStringLiteral("exe"), QStringLiteral("msi"), QStringLiteral("msp"), QStringLiteral("msix"), QStringLiteral("appx"),
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"), QStringLiteral("scr"), QStringLiteral("pif"),
        QStringLiteral("cpl"), QStringLiteral("dll"), QStringLiteral("sys"), QStringLiteral("ps1"), QStringLiteral("psm1"),
        QStringLiteral("psd1"), QStringLiteral("vbs"), QStringLiteral("vbe"), QStringLiteral("js"), QStringLiteral("jse"),
        QStringLiteral("mjs"), QStringLiteral("wsf"), QStringLiteral("wsh"), QStringLiteral("hta"), QStringLiteral("lnk"),
        QStringLiteral("url"), QStringLiteral("scf"), QStringLiteral("reg"), QStringLiteral("inf"), QStringLiteral("gadget"),
        QStringLiteral("application"), QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("zsh"),
        QStringLiteral("csh"), QStringLiteral("ksh"), QStringLiteral("fish"), QStringLiteral("run"), QStringLiteral("bin"),
        QStringLiteral("out"), QStringLiteral("elf"), QStringLiteral("so"), QStringLiteral("appimage"),
        QStringLiteral("desktop"), QStringLiteral("flatpak"), QStringLiteral("flatpakref"), QStringLiteral("snap"),
        QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("apk"), QStringLiteral("jar"), QStringLiteral("jnlp"),
        QStringLiteral("class"), QStringLiteral("py"), QStringLiteral("pyw"), QStringLiteral("pyc"), QStringLiteral("pl"),
        QStringLiteral("rb"), QStringLiteral("php"), QStringLiteral("lua"), QStringLiteral("tcl"), QStringLiteral("command"),
        QStringLiteral("tool"), QStringLiteral("app"), QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("dmg"),
        QStringLiteral("workflow"), QStringLiteral("action"), QStringLiteral("scpt"), QStringLiteral("applescript"),
        QStringLiteral("xpi"), QStringLiteral("crx"), QStringLiteral("vsix"),
        // Pages and drawings run their scripts in whatever opens them; macro-enabled office files
        // run their macros; help files, disc and disk images and shortcuts of every kind open or
        // mount something else.
        QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"), QStringLiteral("xht"),
        QStringLiteral("shtml"), QStringLiteral("mht"), QStringLiteral("mhtml"), QStringLiteral("svg"),
        QStringLiteral("svgz"), QStringLiteral("xsl"), QStringLiteral("xslt"), QStringLiteral("docm"),
        QStringLiteral("dotm"), QStringLiteral("xlsm"), QStringLiteral("xltm"), QStringLiteral("xlam"),
        QStringLiteral("xlsb"), QStringLiteral("pptm"), QStringLiteral("potm"), QStringLiteral("ppsm"),
        QStringLiteral("ppam"), QStringLiteral("sldm"), QStringLiteral("accde"), QStringLiteral("accdr"),
        QStringLiteral("mde"), QStringLiteral("mda"), QStringLiteral("mdb"), QStringLiteral("chm"),
        QStringLiteral("hlp"), QStringLiteral("iso"), QStringLiteral("img"), QStringLiteral("vhd"),
        QStringLiteral("vhdx"), QStringLiteral("website"), QStringLiteral("webloc"), QStringLiteral("wsc"),
        QStringLiteral("sct"), QStringLiteral("msc"), QStringLiteral("msh"), QStringLiteral("settingcontent-ms"),
        QStringLiteral("library-ms"), QStringLiteral("search-ms"), QStringLiteral("searchconnector-ms"),
        QStringLiteral("appref-ms"), QStringLiteral("xbap"), QStringLiteral("xll"), QStringLiteral("wll"),
        QStringLiteral("shs"), QStringLiteral("shb"), QStringLiteral("diagcab"), QStringLiteral("ms-appinstaller")};
    return set;
}

// Types that run rather than show; their descendants count too (a shell script is text/plain).
const QStringList &programTypes()
{
    // Entries must be lower case, since isProgramType lowercases the name before comparing; an
    // entry written "macroEnabled" would not match directly.
    static const QStringList list{
        QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-pie-executable"), QStringLiteral("application/x-elf"),
        QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/vnd.microsoft.portable-executable"), QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-ms-shortcut"), QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"), QStringLiteral("application/java-archive"),
        QStringLiteral("application/x-java-archive"), QStringLiteral("application/x-java-jnlp-file"),
        QStringLiteral("application/x-appimage"), QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-deb"), QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"), QStringLiteral("application/vnd.android.package-archive"),
        QStringLiteral("application/x-bat"), QStringLiteral("application/x-msdos-program"),
        QStringLiteral("text/x-python"), QStringLiteral("text/x-python3"), QStringLiteral("application/x-python-code"),
        QStringLiteral("application/x-perl"), QStringLiteral("application/x-ruby"), QStringLiteral("application/x-php"),
        QStringLiteral("application/javascript"), QStringLiteral("text/javascript"), QStringLiteral("application/x-powershell"),
        QStringLiteral("text/x-script"), QStringLiteral("text/x-sh"), QStringLiteral("application/hta"),
        QStringLiteral("text/html"), QStringLiteral("application/xhtml+xml"), QStringLiteral("image/svg+xml"),
        QStringLiteral("image/svg+xml-compressed"), QStringLiteral("multipart/related"), QStringLiteral("application/x-mimearchive"),
        QStringLiteral("application/xslt+xml"), QStringLiteral("application/vnd.ms-word.document.macroenabled.12"),
        QStringLiteral("application/vnd.ms-word.template.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.sheet.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.template.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.addin.macroenabled.12"),
        QStringLiteral("application/vnd.ms-excel.sheet.binary.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.presentation.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.slideshow.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.template.macroenabled.12"),
        QStringLiteral("application/vnd.ms-powerpoint.addin.macroenabled.12"), QStringLiteral("application/vnd.ms-htmlhelp"),
        QStringLiteral("application/x-iso9660-image"), QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/vnd.efi.iso"), QStringLiteral("application/x-raw-disk-image"),
        QStringLiteral("application/x-mswinurl"), QStringLiteral("application/x-ms-shortcut"), QStringLiteral("application/x-msaccess")};
    return list;
}

bool isProgramType(const QString &type)
{
    // Parameters are cut off before the lookup: "Text/HTML; charset=utf-8" becomes "text/html".
    const QString name = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (name.isEmpty())
        return false;
    // The list is consulted before the MIME database, so a listed type counts even on a system
    // whose database does not know it.
    if (programTypes().contains(name))
        return true;
    // The database adds what the list cannot spell out, namely types that descend from a listed
    // one. A type unknown to both counts as no program here, which is why the callers also look at
    // the name and the content.
    const QMimeType known = QMimeDatabase().mimeTypeForName(name);
    if (!known.isValid())
        return false;
    for (const QString &p : programTypes()) {
        if (known.inherits(p))
            return true;
    }
    return false;
}

} // namespace

QString safeFileName(const QString &name)
{
    // One pass: folders become part of the name ("." and ".." parts dropped), control and
    // reserved characters are replaced, blank runs and dot runs collapse.
    QString out;
    out.reserve(name.size());
    bool blank = false;   // a blank is owed before the next character
    bool dot = false;     // the last character written is a dot
    // Writes one character, first paying any owed blank. A blank is owed only once something has
    // been written, so leading blanks vanish and a trailing one is never written. Paying it clears
    // dot, so "a. .b" keeps both dots while "a...b" becomes "a.b".
    auto put = [&](QChar c) {
        if (blank && !out.isEmpty()) {
            out += QLatin1Char(' ');
            dot = false;
        }
        blank = false;
        if (c == QLatin1Char('.') && dot)
            return;
        out += c;
        dot = c == QLatin1Char('.');
    };
    qsizetype start = 0;
    const qsizetype n = name.size();
    // The bound includes n so that the part after the last separator is handled too. An empty name
    // makes one pass over an empty part, and a trailing separator merely yields an empty part that
    // is dropped.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && name.at(end) != QLatin1Char('/') && name.at(end) != QLatin1Char('\\'))
            ++end;
        const QStringView part = QStringView(name).mid(start, end - start);
        // A part made only of dots and blanks adds nothing, not even a joining underscore:
        // "../a//b" gives "a_b".
        bool keep = false;
        for (const QChar c : part) {
            if (!c.isSpace() && c != QLatin1Char('.')) {
                keep = true;
                break;
            }
        }
        if (keep) {
            if (!out.isEmpty())
                put(QLatin1Char('_'));
            for (const QChar c : part) {
                const auto category = c.category();
                // Format characters include the invisible marks that reverse text direction, which
                // could make a name display with a different ending than it has. They turn into an
                // owed blank like a tab or line break, so a run of them leaves at most one space.
                if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
                    || category == QChar::Separator_Paragraph || c.isSpace()) {
                    blank = true;
                } else if (QStringView(u"<>:\"|?*").contains(c)) {
                    put(QLatin1Char('_'));
                } else {
                    put(c);
                }
            }
        }
        start = end + 1;
    }
    // Hidden files and names Windows trims or refuses.
    qsizetype from = 0, to = out.size();
    // Dots and spaces are stripped together because they can alternate: ". a" loses both leading
    // characters and becomes "a".
    while (from < to && (out.at(from) == QLatin1Char('.') || out.at(from) == QLatin1Char(' ')))
        ++from;
    while (to > from && (out.at(to - 1) == QLatin1Char('.') || out.at(to - 1) == QLatin1Char(' ')))
        --to;
    out = out.mid(from, to - from);
    // Checked after the trimming, which can uncover a device name: ".con" has become "con" by now
    // and ends up as "_con".
    if (isDeviceName(out))
        out.prepend(QLatin1Char('_'));
    // Room for " (n)" within the 255 bytes most file systems allow; a short extension is kept.
    constexpr qsizetype kMaxBytes = 200;
    // The limit is in encoded bytes, not characters: 100 characters of three bytes each take 300
    // bytes and must be cut.
    auto utf8Size = [](QStringView text) { return QStringView(text).toUtf8().size(); };
    if (utf8Size(out) > kMaxBytes) {
        auto [stem, ext] = splitExtension(out);
        // The length includes the dot. A longer "extension" is more likely text after a stray dot,
        // and keeping it could use up the room for the stem, so the name is then cut as a whole.
        const bool keepExt = ext.size() <= 20 && !stem.isEmpty();
        QStringView head = keepExt ? QStringView(stem) : QStringView(out);
        // For 300 letters "a" followed by ".pdf" the room is 200 - 4 = 196, so 196 letters remain
        // and the result is exactly 200 bytes.
        const qsizetype room = kMaxBytes - (keepExt ? utf8Size(ext) : 0);
        // The longest run of whole characters that fits.
        qsizetype bytes = 0, cut = 0;
        while (cut < head.size()) {
            // A surrogate pair is measured and cut as one unit of four bytes; splitting it would
            // leave half a character that has no UTF-8 form. An unpaired surrogate counts as three
            // bytes, the size of the replacement character it is encoded as.
            const bool pair = head.at(cut).isHighSurrogate() && cut + 1 < head.size() && head.at(cut + 1).isLowSurrogate();
            const char32_t code = pair ? QChar::surrogateToUcs4(head.at(cut), head.at(cut + 1)) : head.at(cut).unicode();
            const int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
            if (bytes + size > room)
                break;
            bytes += size;
            cut += pair ? 2 : 1;
        }
        out = head.left(cut).toString() + (keepExt ? ext : QString());
    }
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

namespace {

// Asked without following links: a dangling one holds its name too.
bool nameTaken(const QString &path)
{
    // exists() follows a link and is false for a dangling one, so the link itself must be asked
    // about separately.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

#ifndef Q_OS_WIN
// The bytes of from into a name created here, so nothing that held the name is followed.
bool copyIntoNewName(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the open fail when anything holds the name, a dangling link included. That
    // failure returns before the clean-up below, so the unlink of the target only ever touches a
    // file created here.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        // close() may change errno, and moveToFreeName reads it afterwards to tell a taken name
        // from other failures.
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal can interrupt the read before any data arrived; that is no failure, and the
            // same read is tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write() may take less than it is given. With 65536 bytes read and 40000 accepted, the
        // next round writes the remaining 25536 from offset 40000. An interrupted call leaves done
        // as it is and is repeated.
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                ok = false;
            else if (w > 0)
                done += w;
        }
        if (!ok)
            break;
    }
    const int saved = errno;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    // A partial copy is removed and the source left in place, so a failed move loses nothing. The
    // source is unlinked only once the copy is complete.
    if (!ok) {
        ::unlink(to.constData());
        errno = saved;
        return false;
    }
    ::unlink(from.constData());
    return true;
}
#endif

} // namespace

QString uniquePath(const QString &dir, const QString &name)
{
    const QDir folder(dir);
    // The answer holds only for this moment, as nothing reserves the name. A caller must still
    // move with moveToFreeName and ask again if the name was taken in between.
    if (!nameTaken(folder.filePath(name)))
        return folder.filePath(name);
    const auto [stem, ext] = splitExtension(name);
    // The number goes before the last extension so the file keeps its type: a second "report.pdf"
    // is saved as "report (1).pdf". A name without an extension gets the number at its end.
    for (int n = 1;; ++n) {
        const QString candidate = folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
        if (!nameTaken(candidate))
            return candidate;
    }
}

bool moveToFreeName(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING an existing name, a link included, is refused.
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // The two flags let the move cross volumes by copying, and make the call wait until the data
    // has reached the disk.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error) {
        const DWORD code = GetLastError();
        *error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? QStringLiteral("the name is taken")
                                                                            : qt_error_string(int(code));
    }
    return false;
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // QFile::rename would fall back to opening the target for writing, which follows a link.
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
#else
    // Without the flag at build time, this stands in for a failed call and leads into the same
    // fallbacks as a kernel that lacks it.
    errno = ENOSYS;
#endif
    // File systems without the flag: a hard link is made only under a free name, and never
    // through a link; without hard links (FAT, some network shares), an exclusive create.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // For a moment both names refer to the same file, then the temporary one goes. If the
        // target name is taken, link() fails with EEXIST, which is not among the codes that lead
        // to the copy, so it is reported as taken.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return true;
        }
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
            if (copyIntoNewName(source, target))
                return true;
        }
    }
    if (error)
        *error = errno == EEXIST ? QStringLiteral("the name is taken") : QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // Port numbers are compared after filling in the scheme's default, so an https address without
    // a port matches one that writes 443. Other schemes have no default here and give -1.
    auto defaultPort = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    // An empty host never matches, not even another empty one, so an unset service origin cannot
    // receive the token.
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

bool isProgram(const QString &fileName, const QString &mimeType)
{
    // Only the text after the last dot counts, so "invoice.pdf.exe" is judged as "exe" whatever
    // media type came with it.
    if (programExtensions().contains(QFileInfo(fileName).suffix().toLower()))
        return true;
    if (isProgramType(mimeType))
        return true;
    // What the desktop will take the name for.
    const QList<QMimeType> byName = QMimeDatabase().mimeTypesForFileName(fileName);
    // Several types can claim the same file name; one program type among them is enough.
    return std::any_of(byName.cbegin(), byName.cend(), [](const QMimeType &t) { return isProgramType(t.name()); });
}

bool isProgramFile(const QString &path, const QString &mimeType)
{
    // The cheap checks on the name come first, and the file is read only when they find nothing.
    if (isProgram(QFileInfo(path).fileName(), mimeType))
        return true;
    if (QFileInfo(path).isExecutable())
        return true;
    // Looks at the bytes alone, ignoring the name: a shell script saved as "notes.txt" is
    // recognised by its first line even though its name and declared type look harmless.
    return isProgramType(QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name());
}

} // namespace downloads

// ---- Download ------------------------------------------------------------------------------

namespace {

// Bounds the memory an error page can take, as the server decides how long that page is.
constexpr qint64 kMaxErrorBody = 64 * 1024;

} // namespace

// Nothing is sent until start(), so signals can be connected first. The network manager is not
// owned and is used again for each redirect, so it must outlive the transfer.
Download::Download(QNetworkAccessManager *network, Request request, QObject *parent)
    : QObject(parent), m_network(network), m_request(std::move(request))
{
}

Download::~Download()
{
    // Set by hand instead of going through cancel(), so that destruction removes an unfinished
    // file without emitting a signal from a half-destroyed object.
    m_over = true;
    stopReply();
    discard();
}

QString Download::displayName() const { return downloads::safeFileName(m_request.fileName); }

void Download::start()
{
    // A Download runs once. A second call is ignored, even after the first run has ended; a retry
    // needs a new object.
    if (m_started)
        return;
    m_started = true;
    send(m_request.url);
}

void Download::send(const QUrl &url)
{
    // Runs once for the first address and once per redirect. What belongs to a single hop is reset
    // here, while m_redirects keeps counting across hops.
    m_current = url;
    m_status = 0;
    m_errorBody.clear();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Reported from the event loop, so whoever started it is ready to hear.
        QMetaObject::invokeMethod(this, [this] { fail(QStringLiteral("This attachment has no address to download from.")); },
                                  Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // Each hop is checked here: the token must not follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The limit concerns silence, not total time: it aborts after 20 seconds in which no bytes
    // moved, so a slow but steady large file is not cut off.
    request.setTransferTimeout(downloads::kReceiveMs);
    // Decided anew for every hop: a redirect to another host goes out without the header, and one
    // that leads back to the service carries it again.
    if (m_request.token && downloads::sameOrigin(url, m_request.serviceOrigin))
        request.setRawHeader("Authorization", "Bearer " + m_request.token->toUtf8());
    m_reply = m_network->get(request);
    // Without a cap Qt's network thread pulls the whole file into memory faster than it reaches
    // the disk; with one, the socket waits for us.
    m_reply->setReadBufferSize(256 * 1024);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &Download::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Download::onFinished);
    // The status test keeps the size of a redirect's or error's page from being shown as the size
    // of the file.
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        if (m_status >= 200 && m_status < 300 && total > 0)
            m_total = total;
    });
}

void Download::onMetaData()
{
    if (!m_reply || m_over)
        return;
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // This can run several times for one reply, and an open file means the set-up is done; a
    // second pass would start another temporary file.
    if (m_status < 200 || m_status >= 300 || m_file.isOpen())
        return;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // A missing length and a length of 0 both read as 0 and become -1, meaning unknown. The disk
    // space check is then skipped, and a full disk shows up later as a failed write.
    m_total = length > 0 ? length : -1;
    const QString folder = m_request.folder;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        fail(QStringLiteral("Cannot save %1: there is no permission to write in %2.").arg(displayName(), QDir::toNativeSeparators(folder)));
        return;
    }
    if (length > 0) {
        const QStorageInfo disk(folder);
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < length) {
            fail(QStringLiteral("Cannot save %1: there is not enough space on the disk.").arg(displayName()));
            return;
        }
    }
    // Hidden and unfinished-looking until it is whole.
    const QString temp = QDir(folder).filePath(QStringLiteral(".%1.%2.part").arg(displayName().left(80))
                                                   .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
    m_file.setFileName(temp);
    // NewOnly refuses an existing name instead of truncating what is there. Unbuffered sends each
    // write straight to the system, so a full disk is noticed at the write itself, while the
    // system's error code is still at hand.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        fail(QStringLiteral("Cannot save %1: %2.").arg(displayName(), m_file.errorString()));
        return;
    }
    emit progress(m_received, m_total);
}

void Download::onReadyRead()
{
    if (!m_reply || m_over)
        return;
    if (m_status >= 200 && m_status < 300) {
        if (!m_file.isOpen())
            onMetaData();
        // onMetaData may have failed the download, which sets m_over and clears m_reply; going on
        // to read from it would dereference null.
        if (m_over || !m_file.isOpen())
            return;
        const QByteArray chunk = m_reply->readAll();
#ifdef Q_OS_WIN
        SetLastError(ERROR_SUCCESS);
#else
        // Cleared so that an old ENOSPC left by some earlier call is not taken for the cause of
        // this write's failure.
        errno = 0;
#endif
        if (m_file.write(chunk) != chunk.size()) {
#ifdef Q_OS_WIN
            const DWORD code = GetLastError();
            const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
#elif defined(EDQUOT)
            const bool full = errno == ENOSPC || errno == EDQUOT;
#else
            const bool full = errno == ENOSPC;
#endif
            fail(full ? QStringLiteral("Cannot save %1: the disk is full.").arg(displayName())
                      : QStringLiteral("Cannot save %1: %2.").arg(displayName(), m_file.errorString()));
            return;
        }
        m_received += chunk.size();
        // A listener may cancel from this signal, which is why onFinished tests m_over again after
        // calling here.
        emit progress(m_received, m_total);
    } else if (m_status >= 400 && m_errorBody.size() < kMaxErrorBody) {
        // With 60 KB already held, at most 4 KB more is kept. The rest must still be read and
        // dropped, because with the capped read buffer unread bytes would stall the reply and it
        // would not finish.
        m_errorBody += m_reply->read(kMaxErrorBody - m_errorBody.size());
        m_reply->readAll();
    } else {
        m_reply->readAll(); // a redirect's page
    }
}

void Download::onFinished()
{
    if (!m_reply || m_over)
        return;
    // Bytes may still wait in the reply after its last readyRead; they are written before the file
    // is closed.
    onReadyRead();
    if (m_over)
        return;
    QNetworkReply *reply = m_reply;
    reply->deleteLater();
    // Cleared before anything else can happen: send() stores the next reply here, and fail() must
    // not abort one that has already finished. The local pointer stays valid, as deleteLater acts
    // only once control returns to the event loop.
    m_reply = nullptr;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.toInt();
    const auto error = reply->error();

    if (statusAttr.isValid() && status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        // Location may be relative: "/blob/2" received from "/files/1" stays on the same host and
        // scheme. The result replaces m_current, so the next hop resolves against it.
        const QUrl next = m_current.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // Five redirects are followed and the sixth fails. Moving from http to https is allowed
        // but not the reverse, and a target that is neither is turned down by send().
        if (++m_redirects > downloads::kMaxRedirects) {
            fail(QStringLiteral("Cannot download %1: it was redirected too many times.").arg(displayName()));
        } else if (m_current.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https")) {
            fail(QStringLiteral("Cannot download %1: it was redirected to an address that is not secure.").arg(displayName()));
        } else {
            send(next);
        }
        return;
    }

    if (statusAttr.isValid() && status >= 200 && status < 300 && error == QNetworkReply::NoError) {
        // Closed before the move, because Windows does not rename a file that is still held open
        // this way.
        m_file.close();
        if (m_file.fileName().isEmpty()) {
            // An empty body with no headers read yet still makes a file.
            onMetaData();
            if (m_over)
                return;
            m_file.close();
        }
        // A name taken meanwhile is never replaced nor written through: the next is tried.
        QString why;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QString target = downloads::uniquePath(m_request.folder, displayName());
            if (downloads::moveToFreeName(m_file.fileName(), target, &why)) {
                // Both flags are set before the signal: m_kept stops discard() from deleting the
                // file under its old name, and m_over makes a cancel() from a listener do nothing.
                m_kept = true;
                m_over = true;
                emit finished(target);
                return;
            }
            // Only a name taken since uniquePath looked is worth another try. If the target is
            // still free, the move failed for another reason, such as permissions, and repeating
            // it would fail the same way.
            if (!downloads::nameTaken(target))
                break;
        }
        fail(QStringLiteral("Cannot save %1: %2.").arg(displayName(), why));
        return;
    }
    // Only the transfer limit aborts a reply that gets here: a cancel disconnects from it first.
    const HttpFailure failure = replyFailure(*reply, m_errorBody, statusAttr.isValid(), HttpFailure::Kind::receiveTimeout);
    // Reached by network errors, error statuses, a redirect without a Location, and a body that
    // broke off after a good status. In the last case fail() also deletes the part already
    // written.
    fail(ApiException::fromHttpError(failure).message());
}

void Download::cancel()
{
    if (m_over)
        return;
    // Set first, so whatever the clean-up triggers finds the download over. The file is gone
    // before cancelled() is emitted, so a listener sees the folder without it.
    m_over = true;
    stopReply();
    discard();
    emit cancelled();
}

void Download::fail(const QString &message)
{
    // The first end wins: a failure queued by send() that arrives after a cancel is dropped, so
    // listeners hear at most one of finished, failed and cancelled.
    if (m_over)
        return;
    m_over = true;
    stopReply();
    discard();
    emit failed(message);
}

void Download::stopReply()
{
    if (QNetworkReply *reply = m_reply) {
        // abort() emits finished at once, so the reply is detached first or onFinished would be
        // entered from here. It is deleted later, not now, because this often runs inside one of
        // the reply's own signals.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void Download::discard()
{
    // A finished download's file is the user's now.
    if (m_kept || m_file.fileName().isEmpty())
        return;
    m_file.close();
    m_file.remove();
}

#ifdef Q_OS_WIN
namespace downloads {

QString explorerSelectArguments(const QString &path)
{
    // Explorer reads its own command line: the path quoted after the comma, not the whole
    // argument (a path has no quotes on Windows).
    return QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

bool revealInExplorer(const QString &path)
{
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    // Passed as native arguments because Qt's own quoting would wrap the whole argument once the
    // path contains a space. The result only tells whether Explorer was started, not whether it
    // found the file.
    explorer.setNativeArguments(explorerSelectArguments(path));
    return explorer.startDetached();
}

} // namespace downloads
#endif

// ---- Downloads -----------------------------------------------------------------------------

Downloads::Downloads(std::shared_ptr<ApiClient> api, TokenSource token, Opener opener, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_token(std::move(token)), m_opener(std::move(opener))
{
}

Downloads::~Downloads()
{
    // Each one removes its unfinished file as it goes.
    const auto running = m_running;
    // Done here and not left to QObject's clean-up of children, which runs after m_api has been
    // released. Deleting a Download emits none of its end signals, so no listener is called during
    // this loop.
    for (const QPointer<Download> &d : running)
        delete d.data();
}

QString Downloads::folder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Some systems define no download location; the home directory is used then, so the request
    // always names a folder.
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir;
}

void Downloads::toggle(const QString &url, const QString &fileName, const QString &mimeType)
{
    // The address string is the key, so the same address under another file name still cancels the
    // running download. cancel() emits at once, so the entry is removed before this returns and
    // the next call starts afresh.
    if (Download *running = m_running.value(url)) {
        running->cancel();
        return;
    }
    // The token is asked for at each start, so a download uses the one current at that time. With
    // no source, or no token from it, the request goes out without authorization.
    Download::Request request{.url = QUrl(url),
                              .fileName = fileName,
                              .folder = folder(),
                              .serviceOrigin = m_api->baseUrl(),
                              .token = m_token ? m_token() : std::nullopt};
    auto *download = new Download(m_api->network(), std::move(request), this);
    m_running.insert(url, download);
    // Shared by all three ends. The entry is removed only if it still belongs to this download,
    // and before changed() is emitted, so a listener that asks isActive() gets false. Deletion is
    // deferred because the download is still emitting the signal that led here.
    auto end = [this, url, download] {
        if (m_running.value(url) == download)
            m_running.remove(url);
        download->deleteLater();
        emit changed(url);
    };
    connect(download, &Download::progress, this, [this, url] { emit changed(url); });
    connect(download, &Download::finished, this, [this, url, mimeType, end](const QString &path) {
        // Runs before saved() so that a listener reacting to the new file no longer finds the
        // download listed as running.
        end();
        emit saved(url, path, mimeType);
    });
    connect(download, &Download::failed, this, [this, url, end](const QString &message) {
        end();
        emit failed(url, message);
    });
    connect(download, &Download::cancelled, this, end);
    download->start();
    // The entry is already in the hash, so a listener sees the download as active. An unusable
    // address is reported later from the event loop, so its failure comes after this signal.
    emit changed(url);
}

bool Downloads::isActive(const QString &url) const { return m_running.value(url) != nullptr; }

std::pair<qint64, qint64> Downloads::progress(const QString &url) const
{
    const Download *d = m_running.value(url);
    // Without a running download the answer is {0, -1}, the same as for one that has just started,
    // so isActive() is needed to tell them apart.
    return d ? std::pair{d->received(), d->total()} : std::pair<qint64, qint64>{0, -1};
}

void Downloads::open(const QString &path, const QString &mimeType)
{
    // The file is examined at the time of opening, so its current content and permissions count
    // and not what was true when it was saved.
    if (downloads::isProgramFile(path, mimeType)) {
        showInFolder(path);
        return;
    }
    if (m_opener)
        m_opener(QUrl::fromLocalFile(path));
}

void Downloads::showInFolder(const QString &path)
{
    // A revealer takes precedence and its result is ignored, so its failure does not fall back to
    // opening the folder. With neither function set, nothing happens.
    if (m_revealer) {
        m_revealer(path);
        return;
    }
    if (m_opener)
        m_opener(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace veldra
