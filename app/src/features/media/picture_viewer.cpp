/*
 * Shows one picture over a window, either fitted or at 100 % with panning, and lets the user
 * download it. open() replaces the window's current viewer and asks the loader for a bounded
 * decode, whose answer moves the state from loading to shown or failed. From then on pictureRect()
 * is the one source of geometry: painting, hit tests and zooming derive from it, using the
 * original size, the fit flag and the pan. The first switch to 100 % may ask the same loader for
 * the whole picture, which replaces the bounded decode only at that zoom.
 */
#include "features/media/picture_viewer.h"

#include "core/format.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"
#include "widgets/overlay.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace veldra::media {

namespace {

// Used by stage(), resizeEvent() and paintEvent() alike, so the caption, the picture area and the
// clip change together.
constexpr int kCaptionHeight = 64;
constexpr int kMargin = 24;
// Decoded no larger than this: an 8000 x 8000 picture is fitted into it off the UI thread.
constexpr QSize kDecodeBound(4096, 4096);

QString buttonSheet()
{
    return QStringLiteral("QPushButton { color: #ffffff; background: rgba(255,255,255,0.14); border: none; border-radius: 6px;"
                          " padding: 6px 14px; }"
                          "QPushButton:hover { background: rgba(255,255,255,0.24); }"
                          "QPushButton:focus { outline: none; border: 2px solid %1; }")
        .arg(palette::color(palette::brand).lighter(160).name());
}

} // namespace

PictureViewer *PictureViewer::current(QWidget *anchor)
{
    if (!anchor)
        return nullptr;
    // The object name marks the current viewer of a window, so there is no separate registry to
    // keep in step. The viewer must stay a direct child of the window to be found.
    return anchor->window()->findChild<PictureViewer *>(QStringLiteral("pictureViewer"), Qt::FindDirectChildrenOnly);
}

void PictureViewer::endSession(QWidget *anchor)
{
    PictureViewer *viewer = current(anchor);
    if (!viewer)
        return;
    const DownloadableFile &file = viewer->m_picture.file;
    // toggle() would start an idle download, so it is called only while this one runs.
    if (viewer->m_downloads && viewer->m_downloads->isActive(file.url))
        viewer->m_downloads->toggle(file.url, file.fileName.value_or(QString()), file.mimeType.value_or(QString()));
    // What had the focus belongs to the ended session too.
    viewer->m_returnFocus = nullptr;
    // WA_DeleteOnClose deletes later, from the event loop, so a closed viewer remains a child for
    // a while. Without its name current() no longer finds it.
    viewer->setObjectName(QString());
    viewer->close();
}

PictureViewer *PictureViewer::open(QWidget *anchor, Picture picture, Loader loader, std::shared_ptr<Downloads> downloads)
{
    if (!anchor)
        return nullptr;
    // Closing the old viewer first hands the focus back to what opened it, so the focus read below
    // is that widget and not a button of the viewer going away.
    if (PictureViewer *old = current(anchor)) {
        old->setObjectName(QString());
        old->close();
    }
    auto *viewer = new PictureViewer(anchor->window(), std::move(picture), std::move(downloads));
    // Read before the viewer takes the focus, or closing would try to return it to the viewer
    // itself.
    viewer->m_returnFocus = QApplication::focusWidget();
    viewer->m_loader = std::move(loader);
    viewer->show();
    viewer->raise();
    viewer->setFocus(Qt::PopupFocusReason);
    viewer->load(kDecodeBound);
    return viewer;
}

// Serves both decodes, told apart by the state at the time of the call: open() calls while
// loading, setFitted() only once shown. Without a loader nothing is requested and the state stays
// as it is.
void PictureViewer::load(QSize bound)
{
    if (!m_loader)
        return;
    // The answer can arrive after the viewer has been deleted, so the callback holds a QPointer
    // and not a bare this.
    QPointer<PictureViewer> guard = this;
    const bool whole = m_state == State::shown;
    m_loader(bound, this, [guard, whole](const QImage &image, QSize original) {
        if (!guard)
            return;
        if (whole) {
            // The fitted picture stays what 100 % shows if the whole one cannot be had.
            guard->m_whole = image;
            guard->update();
            return;
        }
        guard->m_image = image;
        // The geometry works with this size, not with that of the decode. When the loader reports
        // no valid size, the decoded image's own size is used, and 100 % then means the decode as
        // it is.
        guard->m_original = original.isValid() ? original : image.size();
        guard->m_state = image.isNull() ? State::failed : State::shown;
        guard->setProperty("state", image.isNull() ? QStringLiteral("failed") : QStringLiteral("shown"));
        guard->update();
    });
}

PictureViewer::PictureViewer(QWidget *host, Picture picture, std::shared_ptr<Downloads> downloads)
    : QWidget(host), m_picture(std::move(picture)), m_downloads(std::move(downloads))
{
    setObjectName(QStringLiteral("pictureViewer"));
    // Before the name, which makes the interface.
    a11y::setRole(this, QAccessible::Dialog);
    overlay::mark(this, [this] { close(); });
    setProperty("state", QStringLiteral("loading"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    const QString fileName = m_picture.file.fileName.value_or(QStringLiteral("Picture"));
    setAccessibleName(fileName);
    setGeometry(host->rect());
    // The viewer is in no layout of the host, so it learns of the host's new size through
    // eventFilter().
    host->installEventFilter(this);

    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("viewerCaption"));
    auto *row = new QHBoxLayout(m_caption);
    row->setContentsMargins(kMargin, 10, kMargin, 10);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(fileName, m_caption);
    name->setObjectName(QStringLiteral("viewerFileName"));
    // The label would otherwise guess the format, and a file name containing HTML tags would be
    // rendered as rich text. The sender line below is set the same way.
    name->setTextFormat(Qt::PlainText);
    name->setFont(AppType::font(14, 600));
    name->setStyleSheet(QStringLiteral("color: #ffffff;"));
    texts->addWidget(name);
    QStringList meta;
    if (!m_picture.sender.isEmpty())
        meta << m_picture.sender;
    if (m_picture.sentAt.isValid())
        meta << Fmt::dayHeading(m_picture.sentAt) + QStringLiteral(", ") + Fmt::time(m_picture.sentAt);
    auto *sub = new QLabel(meta.join(QStringLiteral(" · ")), m_caption);
    sub->setObjectName(QStringLiteral("viewerMeta"));
    sub->setTextFormat(Qt::PlainText);
    sub->setFont(AppType::font(12));
    sub->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7);"));
    sub->setVisible(!meta.isEmpty());
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    m_download = new QPushButton(QStringLiteral("Download"), m_caption);
    m_download->setObjectName(QStringLiteral("viewerDownload"));
    m_download->setCursor(Qt::PointingHandCursor);
    m_download->setFont(AppType::font(13, 600));
    m_download->setStyleSheet(buttonSheet());
    connect(m_download, &QPushButton::clicked, this, [this] { toggleDownload(this, m_downloads, m_picture.file); });
    // DownloadIndicator dereferences its downloads, so it is made only when there is one;
    // otherwise m_downloadProgress stays null and showDownload() skips it.
    if (m_downloads) {
        // While it comes in: the ring and how far, and the button cancels.
        m_downloadProgress = new DownloadIndicator(m_downloads, m_picture.file.url, 18, QColor(Qt::white), m_caption);
        m_downloadProgress->setObjectName(QStringLiteral("viewerDownloadProgress"));
        row->addWidget(m_downloadProgress, 0, Qt::AlignVCenter);
        connect(m_downloads.get(), &Downloads::changed, this, [this](const QString &url) {
            if (url == m_picture.file.url)
                showDownload();
        });
    }
    row->addWidget(m_download, 0, Qt::AlignVCenter);
    // Comes after the button and the indicator are made, as it sets both. The file may already be
    // coming in, started from its row or card.
    showDownload();

    m_close = new QPushButton(QStringLiteral("✕"), this);
    m_close->setObjectName(QStringLiteral("viewerClose"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFont(AppType::font(16, 600));
    m_close->setStyleSheet(buttonSheet());
    m_close->setFixedSize(36, 36);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    setTabOrder(m_download, m_close);
}

void PictureViewer::showDownload()
{
    const bool running = m_downloads && m_downloads->isActive(m_picture.file.url);
    if (m_downloadProgress)
        m_downloadProgress->setVisible(running);
    m_download->setText(running ? QStringLiteral("Cancel") : QStringLiteral("Download"));
    m_download->setToolTip(running ? QStringLiteral("Cancel download") : QString());
    m_download->setAccessibleName(m_downloads ? downloadControlName(*m_downloads, m_picture.file) : downloadName(m_picture.file));
}

// The area the picture is fitted into: below the close button and above the caption. A 1000 x 800
// viewer leaves 952 x 664, from (24, 60) to (976, 724).
QRectF PictureViewer::stage() const
{
    return QRectF(rect()).adjusted(kMargin, kMargin + 36, -kMargin, -kCaptionHeight - kMargin / 2);
}

// Fitting only shrinks, so a picture smaller than the stage keeps its own size. In a 952 x 664
// stage, 4000 x 2000 becomes 952 x 476. The result is empty until a picture is shown, so hit tests
// fail while loading.
QRectF PictureViewer::pictureRect() const
{
    if (m_state != State::shown)
        return {};
    const QRectF box = stage();
    QSizeF size = m_original;
    if (m_fitted && (size.width() > box.width() || size.height() > box.height()))
        size.scale(box.size(), Qt::KeepAspectRatio);
    QRectF r(QPointF(), size);
    r.moveCenter(box.center() + (m_fitted ? QPointF() : m_pan));
    return r;
}

void PictureViewer::setFitted(bool fitted, QPointF anchor)
{
    // Further wheel steps in the same direction end here, so they do not reset a pan the user has
    // dragged to.
    if (m_state != State::shown || fitted == m_fitted)
        return;
    if (!fitted) {
        // The point under the pointer stays where it is.
        const QRectF before = pictureRect();
        m_fitted = false;
        // The pan is cleared first so that the second pictureRect() gives the centred 100 %
        // position, from which the new pan is measured.
        m_pan = {};
        if (!anchor.isNull() && before.width() > 0) {
            // The pointer's place as a fraction of the fitted picture. With 4000 x 2000 fitted to
            // 952 x 476 at (24, 154), a pointer at (262, 392) gives (0.25, 0.5). Centred at 100 %
            // the picture starts at (-1500, -608), so that point lands at (-500, 392) and the pan
            // becomes (762, 0).
            const QPointF rel((anchor.x() - before.left()) / before.width(), (anchor.y() - before.top()) / before.height());
            const QRectF after = pictureRect();
            m_pan = anchor - QPointF(after.left() + rel.x() * after.width(), after.top() + rel.y() * after.height());
        }
        // A pointer beside the picture gives fractions outside 0 to 1 and so a pan that may reach
        // too far; this brings it back in range.
        clampPan();
        // 100 % of the picture itself, not of the decode fitted for the screen.
        if (!m_wholeAsked && (m_image.width() < m_original.width() || m_image.height() < m_original.height())) {
            // Set before asking and never cleared, so switching back and forth requests the whole
            // picture once, even if that decode fails.
            m_wholeAsked = true;
            load(m_original);
        }
    } else {
        m_fitted = true;
        m_pan = {};
    }
    setProperty("fitted", m_fitted);
    update();
}

void PictureViewer::clampPan()
{
    const QRectF box = stage();
    // Half of what sticks out of the stage is the furthest the picture can move either way: 4000
    // wide in a stage of 952 gives 1524. The floor of 0 keeps a picture that fits centred on that
    // axis, and keeps the lower limit of std::clamp from exceeding the upper.
    const qreal slackX = qMax<qreal>(0, (m_original.width() - box.width()) / 2);
    const qreal slackY = qMax<qreal>(0, (m_original.height() - box.height()) / 2);
    m_pan.setX(std::clamp(m_pan.x(), -slackX, slackX));
    m_pan.setY(std::clamp(m_pan.y(), -slackY, slackY));
}

bool PictureViewer::eventFilter(QObject *watched, QEvent *event)
{
    // The host has its new size by the time this event is sent. The event is passed on, so the
    // host still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void PictureViewer::resizeEvent(QResizeEvent *)
{
    m_caption->setGeometry(0, height() - kCaptionHeight, width(), kCaptionHeight);
    m_close->move(width() - kMargin - m_close->width(), kMargin / 2);
    // A larger window leaves less slack, so a pan that was within range before could now expose an
    // empty strip.
    clampPan();
}

void PictureViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 205));
    p.fillRect(m_caption->geometry(), QColor(0, 0, 0, 90));
    if (m_state == State::shown) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // At 100 % the picture can be taller than the stage; the clip keeps it from showing
        // through the translucent caption.
        p.setClipRect(QRectF(rect()).adjusted(0, 0, 0, -kCaptionHeight));
        // The image is stretched to the rect whatever its decoded size, so until the whole picture
        // arrives the bounded decode is drawn enlarged at the same place.
        p.drawImage(pictureRect(), shownImage());
        return;
    }
    p.setPen(QColor(255, 255, 255, 200));
    p.setFont(AppType::font(13));
    p.drawText(stage(), Qt::AlignCenter,
               m_state == State::loading ? QStringLiteral("Loading…") : QStringLiteral("The picture cannot be shown."));
}

// The base class is not called, which leaves the event accepted, so clicks do not fall through to
// the window underneath.
void PictureViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragged = false;
    m_pressAt = event->position();
    m_panAtPress = m_pan;
}

void PictureViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || m_fitted)
        return;
    const QPointF moved = event->position() - m_pressAt;
    // Once past the drag distance it stays a drag, even if the pointer returns to its start, so
    // the release will not count as a click.
    if (moved.manhattanLength() > QApplication::startDragDistance())
        m_dragged = true;
    if (m_dragged) {
        // Measured from the press each time, not added up step by step, so movement beyond the
        // edge is not accumulated and the picture follows again when the pointer comes back.
        m_pan = m_panAtPress + moved;
        clampPan();
        update();
    }
}

void PictureViewer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (m_dragged)
        return;
    // The place of the release decides: on the picture it switches the zoom around that point,
    // beside it the viewer closes.
    if (pictureRect().contains(event->position()))
        setFitted(!m_fitted, event->position());
    else
        close();
}

void PictureViewer::wheelEvent(QWheelEvent *event)
{
    // A purely horizontal scroll gives 0 here and changes nothing.
    const int dy = event->angleDelta().y();
    if (dy > 0)
        setFitted(false, event->position());
    else if (dy < 0)
        setFitted(true);
    // Accepted even when nothing changed, so the content under the viewer does not scroll.
    event->accept();
}

void PictureViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PictureViewer::focusNextPrevChild(bool next)
{
    // Replaces the default walk, which would take Tab to the widgets of the window behind the
    // viewer.
    return cycleFocusWithin(this, next);
}

// m_returnFocus is null when that widget has been destroyed meanwhile or endSession() cleared it;
// the focus is then not handed back from here.
void PictureViewer::closeEvent(QCloseEvent *event)
{
    // However it closes (Escape, the cross, a click beside the picture), the keyboard goes back
    // to what opened it.
    if (m_returnFocus)
        m_returnFocus->setFocus(Qt::PopupFocusReason);
    QWidget::closeEvent(event);
}

} // namespace veldra::media
