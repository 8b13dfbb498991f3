/*
 * Turns one attachment of a message into the widget its bubble shows. A picture starts as a blank
 * box and asks the loader for its image; the answer either sizes the box to the image or puts a
 * file card inside it. The downloads object comes from the loader and is withheld from an
 * attachment that has no address yet, which leaves its card or voice note with nothing to fetch.
 * Opening a picture hands the viewer a function that fetches the image through the loader, so the
 * viewer can outlive it.
 */
#include "features/chat/message_attachments.h"

#include "core/format.h"
#include "features/chat/chat_images.h"
#include "features/chat/voice_note.h"
#include "features/media/attachment_download.h"
#include "features/media/picture_viewer.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veldra::chat {

QColor ownMuted() { return palette::color(palette::white, 0.7); }

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = textLabel(text, font, color, parent);
    // QLabel guesses the format by default, so a file or sender name such as "<b>x</b>" would
    // otherwise be shown as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

namespace {

// A file on its way to the service has no address yet: nothing to save until it is stored.
std::shared_ptr<Downloads> downloadsFor(const MessageAttachment &a, const std::shared_ptr<Downloads> &downloads)
{
    return a.url.isEmpty() ? nullptr : downloads;
}

// Builds the card in one of three forms: with downloads it gets an indicator and saves on
// activation, without an address it gets only its accessible name, and with an address but no
// downloads it gets a still icon.
QWidget *fileCard(const MessageAttachment &a, bool mine, const std::shared_ptr<Downloads> &offered, QWidget *parent)
{
    const std::shared_ptr<Downloads> downloads = downloadsFor(a, offered);
    auto *card = new TintBox(mine ? palette::color(palette::white, 0.14) : palette::color(palette::neutralTint), 6, parent);
    card->setObjectName(QStringLiteral("fileCard"));
    // Only a card with something to save takes the button role.
    if (downloads)
        a11y::setRole(card, QAccessible::Button);
    card->setFixedWidth(kCardWidth);
    const QColor tone = mine ? palette::color(palette::white) : palette::color(palette::ink);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(iconLabel(QStringLiteral("outlined/insert_drive_file"), 20, tone, card));
    auto *col = new QVBoxLayout;
    col->setSpacing(1);
    auto *name = elidedLabel(a.fileName.value_or(QStringLiteral("faili")), AppType::font(12, 600), tone, card);
    name->setObjectName(QStringLiteral("fileName"));
    col->addWidget(name);
    auto *size = plainLabel(Fmt::fileSize(a.fileSize), AppType::font(10.5),
                            mine ? ownMuted() : palette::color(palette::subtle), card);
    size->setObjectName(QStringLiteral("fileSize"));
    col->addWidget(size);
    // The text column takes the spare width, which keeps the indicator or icon at the right edge.
    row->addLayout(col, 1);
    if (downloads) {
        row->addWidget(new media::DownloadIndicator(downloads, a.url, 16, tone, card));
        media::makeDownloadable(card, downloads, {.url = a.url, .fileName = a.fileName, .mimeType = a.fileType, .size = a.fileSize});
    } else if (a.url.isEmpty()) {
        card->setAccessibleName(a.fileName.value_or(QStringLiteral("faili")));
    } else {
        row->addWidget(iconLabel(QStringLiteral("round/download"), 16, tone, card));
    }
    return card;
}

// A picture from the network, clipped at radius 6; the file card takes its place if it fails.
class NetworkImage : public QWidget {
public:
    NetworkImage(ChatImageLoader &loader, const MessageAttachment &a, bool mine, const AttachmentContext &context, QWidget *parent)
        : QWidget(parent), m_attachment(a), m_mine(mine), m_downloads(loader.downloads()), m_loader(&loader), m_context(context)
    {
        // The role before the name, which makes the interface.
        a11y::setRole(this, QAccessible::Button);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Open picture %1").arg(a.fileName.value_or(QStringLiteral("attachment"))));
        setObjectName(QStringLiteral("messageImage"));
        setProperty("state", QStringLiteral("loading"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        setFixedSize(kCardWidth, 150);
        // Asked for last, because show() needs m_layout and replaces the placeholder's size.
        loader.load(a.url, this, [this](const QImage &image) { show(image); });
        // Failed for want of the service: asked for again once it answers, and shown if it comes.
        connect(&loader, &ChatImageLoader::askAgain, this, [this](const QString &url) {
            // The signal carries one address to every picture of this loader, so each checks that
            // it is its own and has failed. A second null image is dropped: the file card is
            // already in the layout, and show() would add another.
            if (m_failed && m_loader && url == m_attachment.url) {
                m_loader->load(url, this, [this](const QImage &image) {
                    if (!image.isNull())
                        show(image);
                });
            }
        });
    }

    void openViewer()
    {
        // After a failure the file card inside handles activation. A picture still loading may be
        // opened, since the viewer fetches for itself.
        if (m_failed || !m_loader)
            return;
        openPicture(this, *m_loader, m_attachment, m_context);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must fall inside the picture, so dragging off it before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openViewer();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            openViewer();
        else
            QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        // The file card paints itself, so nothing is drawn beneath it.
        if (m_failed)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        if (m_image.isNull()) {
            p.fillPath(clip, m_mine ? palette::color(palette::white, 0.14) : palette::color(palette::neutralTint));
            return;
        }
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), m_image);
    }

private:
    // Takes the loader's answer, a null image meaning failure. It can run again with a real image
    // after a failure, so each branch sets the cursor, focus and size that the other one changed.
    void show(const QImage &image)
    {
        if (image.isNull()) {
            m_failed = true;
            setProperty("state", QStringLiteral("failed"));
            setCursor(Qt::ArrowCursor);
            setFocusPolicy(Qt::NoFocus);
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            QWidget *card = fileCard(m_attachment, m_mine, m_downloads, this);
            m_layout->addWidget(card);
            // A child added to a parent already on screen stays hidden until it is shown.
            card->show();
            // The hint is held between the card's own limits. The card's width is fixed at 240, so
            // a hint of 180 or of 300 both give 240.
            setFixedSize(card->sizeHint().expandedTo(card->minimumSize()).boundedTo(card->maximumSize()));
        } else {
            // Reads the old flag and clears it in one step; only a picture that had failed has a
            // card to remove.
            if (std::exchange(m_failed, false)) {
                clearLayout(m_layout);
                setCursor(Qt::PointingHandCursor);
                setFocusPolicy(Qt::StrongFocus);
            }
            m_image = image;
            setProperty("state", QStringLiteral("loaded"));
            // Sizes are in logical pixels: an 800 by 400 image with a device pixel ratio of 2
            // takes 400 by 200. The width stops at 460 - 2 * 12 = 436, the room inside the
            // bubble's padding.
            const QSize size = image.deviceIndependentSize().toSize();
            setFixedSize(size.boundedTo(QSize(kBubbleMaxWidth - 2 * kBubblePadH, 4096)));
        }
        // Arrived on screen: the bubble, its row and the thread make room before the next frame,
        // which would otherwise draw the caption over the grown picture.
        if (isVisible())
            settleLayouts(this);
        update();
    }

    MessageAttachment m_attachment;
    bool m_mine;
    std::shared_ptr<Downloads> m_downloads;
    // Not owned; it turns null when the loader goes, so it is tested before each later use.
    QPointer<ChatImageLoader> m_loader;
    AttachmentContext m_context;
    bool m_failed = false;
    QImage m_image;
    QVBoxLayout *m_layout;
};

} // namespace

void openPicture(QWidget *anchor, ChatImageLoader &loader, const MessageAttachment &a, const AttachmentContext &context)
{
    QPointer<ChatImageLoader> guard = &loader;
    // Copied because the viewer asks for the image later, when the attachment behind the reference
    // may be gone.
    const QString url = a.url;
    media::PictureViewer::open(
        anchor,
        {.file = {.url = url, .fileName = a.fileName, .mimeType = a.fileType, .size = a.fileSize},
         .sender = context.sender,
         .sentAt = context.sentAt},
        [guard, url](QSize bound, QObject *receiver, std::function<void(const QImage &, QSize)> done) {
            // The viewer still gets its answer when the loader is gone: an empty image and an
            // invalid size.
            if (!guard) {
                done(QImage(), QSize());
                return;
            }
            guard->loadFull(url, bound, receiver, [done](const ChatImageLoader::Full &full) { done(full.image, full.original); });
        },
        loader.downloads());
}

// Pictures are tested first, then voice notes, and whatever is left becomes a file card. The voice
// note's downloads are filtered here, while fileCard() filters its own.
QWidget *attachmentWidget(ChatImageLoader &loader, const MessageAttachment &a, bool mine, QWidget *parent,
                          const AttachmentContext &context)
{
    if (a.isImage())
        return new NetworkImage(loader, a, mine, context, parent);
    if (a.isVoice())
        return new VoiceNote(context.voicePlayer, downloadsFor(a, loader.downloads()), a, mine, parent);
    return fileCard(a, mine, loader.downloads(), parent);
}

} // namespace veldra::chat
