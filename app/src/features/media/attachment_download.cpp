/*
 * Lets a row, card or button start or cancel saving one file, and reports how the save ended.
 * Trigger and other callers go through toggleDownload, which notes the anchor's window in a
 * Feedback object before handing the file to Downloads. Downloads then signals back: changed
 * refreshes the control names and the DownloadIndicator, while saved and failed make Feedback show
 * a snack bar on the noted window. The URL is the key throughout, so controls offering the same
 * URL show the same running state.
 */
#include "features/media/attachment_download.h"

#include "core/format.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"

#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace veldra::media {

namespace {

// Tells how each download ended on the window it was started from. One per Downloads.
class Feedback : public QObject {
public:
    // Being a child of Downloads, it is deleted along with it, which is why the raw m_downloads
    // pointer can be kept.
    explicit Feedback(Downloads *downloads) : QObject(downloads), m_downloads(downloads)
    {
        setObjectName(QStringLiteral("downloadFeedback"));
        connect(downloads, &Downloads::saved, this, [this](const QString &url, const QString &path, const QString &type) {
            // take() removes the entry as it looks it up, so one start gives at most one message.
            // The result is null when the window has been destroyed or the download was started
            // without an anchor.
            QWidget *window = m_windows.take(url);
            if (!window)
                return;
            // The buttons of the snack bar can be clicked after this session's Downloads is gone,
            // so they check a QPointer.
            QPointer<Downloads> owner = m_downloads;
            SnackBar::show(window, QStringLiteral("Saved %1").arg(QFileInfo(path).fileName()),
                           {{QStringLiteral("Open"), [owner, path, type] { if (owner) owner->open(path, type); }},
                            {QStringLiteral("Show in folder"), [owner, path] { if (owner) owner->showInFolder(path); }}});
        });
        connect(downloads, &Downloads::failed, this, [this](const QString &url, const QString &message) {
            if (QWidget *window = m_windows.take(url))
                SnackBar::show(window, message);
        });
        // Cancelled: nothing to tell.
        connect(downloads, &Downloads::changed, this, [this](const QString &url) {
            // A finished download is inactive too, and its saved or failed may follow changed
            // within the same call and still need the window. So the entry is dropped from the
            // event loop, after a second look, because the same URL may have been started again
            // meanwhile.
            if (!m_downloads->isActive(url))
                QMetaObject::invokeMethod(this, [this, url] {
                    if (!m_downloads->isActive(url))
                        m_windows.remove(url);
                }, Qt::QueuedConnection);
        });
    }

    static Feedback *of(Downloads *downloads)
    {
        // The object name does the finding: Feedback has no Q_OBJECT, so the type alone would
        // match other direct children as well. If this name and the constructor's differed, each
        // call would add another Feedback with its own connections.
        auto *f = downloads->findChild<Feedback *>(QStringLiteral("downloadFeedback"), Qt::FindDirectChildrenOnly);
        return f ? f : new Feedback(downloads);
    }
    void track(const QString &url, QWidget *window) { m_windows.insert(url, window); }

private:
    Downloads *m_downloads;
    QHash<QString, QPointer<QWidget>> m_windows;
};

// Clicks, Enter and Space on a row or card.
class Trigger : public QObject {
public:
    // Owned by target and gone with it. downloads must not be null, since name() dereferences it.
    Trigger(QWidget *target, std::shared_ptr<Downloads> downloads, DownloadableFile file)
        : QObject(target), m_target(target), m_downloads(std::move(downloads)), m_file(std::move(file))
    {
        target->setCursor(Qt::PointingHandCursor);
        target->setFocusPolicy(Qt::StrongFocus);
        target->installEventFilter(this);
        // Finds only the indicators already inside target, so the row or card has to be filled
        // before makeDownloadable is called.
        for (auto *indicator : target->findChildren<DownloadIndicator *>())
            indicator->installEventFilter(this);
        connect(m_downloads.get(), &Downloads::changed, this, [this](const QString &url) {
            if (url == m_file.url)
                name();
        });
        // The file may already be coming in when the row is built, so the first name cannot wait
        // for a changed signal.
        name();
    }

protected:
    // A click is a left press and a release inside the widget that took the press. The second
    // press of a double click arrives as MouseButtonDblClick and sets nothing, so a double click
    // toggles once and does not cancel what it started.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_pressed = true;
            // The target still receives its own press; one on an indicator is consumed, or it
            // would travel up to the target and pass through here again.
            return watched != m_target;
        }
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            auto *widget = static_cast<QWidget *>(watched);
            // The position is relative to watched, so a press on the indicator released elsewhere
            // on the row does nothing.
            const bool inside = widget->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint());
            if (m_pressed && inside)
                toggleDownload(m_target, m_downloads, m_file);
            m_pressed = false;
            return true;
        }
        if (watched == m_target && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                toggleDownload(m_target, m_downloads, m_file);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void name()
    {
        m_target->setAccessibleName(downloadControlName(*m_downloads, m_file));
        m_target->setToolTip(m_downloads->isActive(m_file.url) ? QStringLiteral("Cancel download") : QStringLiteral("Download"));
    }

    QWidget *m_target;
    std::shared_ptr<Downloads> m_downloads;
    DownloadableFile m_file;
    bool m_pressed = false;
};

} // namespace

QString downloadName(const DownloadableFile &file)
{
    QString name = QStringLiteral("Download %1").arg(file.fileName.value_or(QStringLiteral("attachment")));
    // Tests whether the size is known, not its value: a known size of 0 is still named.
    if (file.size)
        name += QStringLiteral(", ") + Fmt::fileSize(file.size);
    return name;
}

QString downloadControlName(const Downloads &downloads, const DownloadableFile &file)
{
    if (!downloads.isActive(file.url))
        return downloadName(file);
    const auto [received, total] = downloads.progress(file.url);
    // Integer division rounds down: 1536 of 4096 bytes reads 37%, and 100% appears only once
    // received reaches total.
    const QString done = total > 0 ? QStringLiteral("%1%").arg(received * 100 / total) : Fmt::fileSize(received);
    // Both texts go in with one arg() call, so a "%2" inside a file name is left as it is.
    return QStringLiteral("Cancel download of %1, %2").arg(file.fileName.value_or(QStringLiteral("attachment")), done);
}

void toggleDownload(QWidget *anchor, const std::shared_ptr<Downloads> &downloads, const DownloadableFile &file)
{
    if (!downloads)
        return;
    // Only a start notes the window; a cancel needs none. It is noted before toggle(), so a
    // failure reported during that call already finds it.
    if (!downloads->isActive(file.url) && anchor)
        Feedback::of(downloads.get())->track(file.url, anchor->window());
    downloads->toggle(file.url, file.fileName.value_or(QString()), file.mimeType.value_or(QString()));
}

void makeDownloadable(QWidget *target, const std::shared_ptr<Downloads> &downloads, const DownloadableFile &file)
{
    new Trigger(target, downloads, file);
}

DownloadIndicator::DownloadIndicator(std::shared_ptr<Downloads> downloads, QString url, int iconSize, QColor tone, QWidget *parent)
    : QWidget(parent), m_downloads(std::move(downloads)), m_url(std::move(url)), m_iconSize(iconSize), m_tone(tone)
{
    setObjectName(QStringLiteral("downloadIndicator"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_downloads.get(), &Downloads::changed, this, [this](const QString &url) {
        if (url == m_url)
            refresh();
    });
    // Set before sizeHint() is asked, because the hint depends on it; a download already under way
    // gets the wide form at once.
    m_running = m_downloads->isActive(m_url);
    setFixedSize(sizeHint());
}

bool DownloadIndicator::isRunning() const { return m_running; }

QString DownloadIndicator::progressText() const
{
    if (!m_running)
        return {};
    const auto [received, total] = m_downloads->progress(m_url);
    return total > 0 ? QStringLiteral("%1%").arg(received * 100 / total) : Fmt::fileSize(received);
}

// Running adds a 6 px gap and the width of "100.0 KB", measured in the font paintEvent() writes
// with, so the two fonts must change together.
QSize DownloadIndicator::sizeHint() const
{
    // Room for "100%" beside the ring while running.
    return m_running ? QSize(m_iconSize + 6 + QFontMetrics(AppType::font(10, 600)).horizontalAdvance(QStringLiteral("100.0 KB")), m_iconSize)
                     : QSize(m_iconSize, m_iconSize);
}

void DownloadIndicator::refresh()
{
    const bool running = m_downloads->isActive(m_url);
    // Only a switch between idle and running changes the size; otherwise a repaint is enough, and
    // the row's layout does not shift with the text.
    if (running != m_running) {
        m_running = running;
        updateGeometry();
        setFixedSize(sizeHint());
    }
    update();
}

void DownloadIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box(width() - m_iconSize, (height() - m_iconSize) / 2, m_iconSize, m_iconSize);
    if (!m_running) {
        p.drawPixmap(box, Icons::pixmap(QStringLiteral("round/download"), m_iconSize, m_tone));
        return;
    }
    const auto [received, total] = m_downloads->progress(m_url);
    const QRectF ring = QRectF(box).adjusted(2, 2, -2, -2);
    QColor track = m_tone;
    track.setAlphaF(0.25);
    p.setPen(QPen(track, 2));
    p.drawEllipse(ring);
    p.setPen(QPen(m_tone, 2, Qt::SolidLine, Qt::RoundCap));
    // Without a known total the arc stands still at a quarter. drawArc counts sixteenths of a
    // degree from three o'clock, so 90 * 16 starts at the top, and a negative span runs clockwise:
    // 25 % is -1440. The lower bound keeps an arc of about 7 degrees visible at 0 bytes.
    const double fraction = total > 0 ? double(received) / double(total) : 0.25;
    p.drawArc(ring, 90 * 16, -int(360 * 16 * std::clamp(fraction, 0.02, 1.0)));
    p.setFont(AppType::font(10, 600));
    p.drawText(QRect(0, 0, box.left() - 6, height()), Qt::AlignRight | Qt::AlignVCenter, progressText());
}

} // namespace veldra::media
