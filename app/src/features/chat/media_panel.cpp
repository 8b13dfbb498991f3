/*
 * Shows the pictures and files shared in a conversation as a panel of fixed width. `setMessages`
 * gathers the attachments, compares them with those on show and calls `rebuild` only when they
 * differ. `rebuild` empties the content and fills it with a grid of thumbnails and a list of file
 * rows, or switches the stack to the empty state. Both kinds of entry share a base class that runs
 * a callback on a click or key, and the callbacks emit the panel's signals with the item.
 * Thumbnails fetch their pictures through the loader given to the panel.
 */
#include "features/chat/media_panel.h"

#include "core/format.h"
#include "features/chat/chat_images.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace veldra::chat {

// Walks the messages from last to first but keeps the order within each one: a first message with
// a and b and a second with c give c, a, b.
SharedMedia sharedMedia(const QList<Message> &messages)
{
    SharedMedia media;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->pending)
            continue;
        // A message without a sender gets an empty name, which the labels later leave out.
        const QString sender = it->sender ? it->sender->name : QString();
        for (const MessageAttachment &a : it->attachments) {
            SharedItem item{a, sender, it->createdAt};
            (a.isImage() ? media.pictures : media.files).append(item);
        }
    }
    return media;
}

namespace {

constexpr int kThumb = 84;

// One activatable entry of the panel: a click, Enter or Space runs it.
class Entry : public QWidget {
public:
    Entry(std::function<void()> activate, QWidget *parent) : QWidget(parent), m_activate(std::move(activate))
    {
        // Pressed like a button: the picture opens, the file downloads. Given before the name.
        a11y::setRole(this, QAccessible::Button);
        // Without a focus policy the widget would get no key events, and Enter and Space would do
        // nothing.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release must fall inside the entry, so a press can be called off by dragging away.
        if (rect().contains(e->position().toPoint()))
            m_activate();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
            m_activate();
        else
            QWidget::keyPressEvent(e);
    }
    // Hover and focus are read at paint time in `paintFrame`, so each change of either has to ask
    // for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }
    void paintFrame(QPainter &p, qreal radius)
    {
        if (underMouse())
            p.fillRect(rect(), palette::color(palette::neutralTint));
        if (hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(palette::color(palette::brand), 2));
            // A pen 2 wide is centred on its path, so the inset of 1 keeps the whole ring inside
            // the widget.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
        }
    }

private:
    std::function<void()> m_activate;
};

class Thumbnail : public Entry {
public:
    Thumbnail(ChatImageLoader &loader, const QString &url, std::function<void()> activate, QWidget *parent)
        : Entry(std::move(activate), parent)
    {
        setObjectName(QStringLiteral("mediaPicture"));
        setFixedSize(kThumb, kThumb);
        // Kept as a value because the first load and a later retry both need it.
        const auto shown = [this](const QImage &image) {
            m_image = image;
            update();
        };
        loader.load(url, this, shown);
        // With `this` as context the connection ends with the thumbnail. The signal reaches every
        // thumbnail of the loader, so each one answers only for its own address, and only while it
        // still has no picture.
        connect(&loader, &ChatImageLoader::askAgain, this, [this, &loader, url, shown](const QString &again) {
            if (again == url && m_image.isNull())
                loader.load(url, this, shown);
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(clip, palette::color(palette::neutralTint));
        if (!m_image.isNull()) {
            // Cropped to a square from the middle.
            const QSize s = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            // The scaled picture covers the square and the overhang is split evenly. A 400 by 200
            // picture becomes 168 by 84 and starts at x = (84 - 168) / 2 = -42, losing 42 pixels
            // on each side.
            const QRect target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
            // Saved and restored so that the rounded clip does not also cut the focus ring painted
            // afterwards.
            p.save();
            p.setClipPath(clip);
            p.drawImage(target, m_image);
            p.restore();
        } else {
            // Insets of 28 on an 84 pixel square leave 28 by 28 for the icon.
            Icons::icon(QStringLiteral("outlined/image"), palette::color(palette::subtle)).paint(&p, rect().adjusted(28, 28, -28, -28));
        }
        paintFrame(p, 6);
    }

private:
    QImage m_image;
};

class FileRow : public Entry {
public:
    FileRow(const SharedItem &item, std::function<void()> activate, QWidget *parent) : Entry(std::move(activate), parent)
    {
        setObjectName(QStringLiteral("mediaFile"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(10);
        const bool voice = item.attachment.isVoice();
        row->addWidget(iconLabel(voice ? QStringLiteral("outlined/play_circle") : QStringLiteral("outlined/insert_drive_file"), 20,
                                 palette::color(palette::brand), this));
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        const QString name = item.attachment.fileName.value_or(QStringLiteral("faili"));
        auto *title = elidedLabel(name, AppType::font(12, 600), palette::color(palette::ink), this);
        title->setObjectName(QStringLiteral("mediaFileName"));
        column->addWidget(title);
        // Only parts that have text are added, so no separator stands next to a gap. The same list
        // serves the visible line and, joined with commas, the accessible name.
        QStringList meta;
        if (const QString size = Fmt::fileSize(item.attachment.fileSize); !size.isEmpty())
            meta << size;
        if (!item.sender.isEmpty())
            meta << item.sender;
        if (const QString when = Fmt::relative(item.sentAt); !when.isEmpty())
            meta << when;
        auto *line = elidedLabel(meta.join(QStringLiteral(" · ")), AppType::font(10.5), palette::color(palette::subtle), this);
        line->setObjectName(QStringLiteral("mediaFileMeta"));
        column->addWidget(line);
        row->addLayout(column, 1);
        setAccessibleName(QStringLiteral("%1, %2").arg(name, meta.join(QStringLiteral(", "))));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintFrame(p, 6);
    }
};

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(AppType::font(11, 600));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, palette::color(palette::muted));
    l->setPalette(p);
    return l;
}

} // namespace

MediaPanel::MediaPanel(ChatImageLoader &loader, QWidget *parent) : QWidget(parent), m_loader(loader)
{
    setObjectName(QStringLiteral("mediaPanel"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    // The same palette is given to the scroll content further down, so both fill their background
    // with one colour.
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::color(palette::surface));
    setPalette(p);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new Divider(Qt::Vertical, this));
    auto *root = new QVBoxLayout;
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    outer->addLayout(root, 1);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 10, 12);
    auto *title = elidedLabel(QStringLiteral("Shared files"), AppType::font(TextRole::titleMedium), AppType::color(TextRole::titleMedium), this);
    title->setObjectName(QStringLiteral("mediaTitle"));
    header->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("mediaClose"));
    close->setIcon(Icons::icon(QStringLiteral("round/close"), palette::color(palette::muted)));
    close->setIconSize(QSize(18, 18));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("Close shared files"));
    close->setAccessibleName(QStringLiteral("Close shared files"));
    connect(close, &QToolButton::clicked, this, &MediaPanel::closed);
    header->addWidget(close);
    root->addLayout(header);
    root->addWidget(new Divider(Qt::Horizontal, this));

    m_stack = new QStackedWidget(this);
    m_empty = new EmptyState(QStringLiteral("outlined/perm_media"), QStringLiteral("No shared files yet"), QString(), m_stack);
    m_empty->setObjectName(QStringLiteral("mediaEmpty"));
    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("mediaList"));
    // Not a stop of its own: its entries take the keyboard.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the width of the viewport; with the horizontal bar off, anything wider
    // could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = scrollContent(scroll);
    m_content->setAutoFillBackground(true);
    m_content->setPalette(p);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(16, 12, 16, 12);
    m_contentLayout->setSpacing(8);
    scroll->setWidget(m_content);
    // The order matters: `rebuild` picks the empty state as index 0 and the list as index 1.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(scroll);
    root->addWidget(m_stack, 1);
}

void MediaPanel::setMessages(const QList<Message> &messages)
{
    m_media = sharedMedia(messages);
    // One key per item, with an empty string closing each of the two lists. The closing mark tells
    // a picture from a file: item 5 gives "5:url", "", "" as a picture and "", "5:url", "" as a
    // file.
    QStringList keys;
    for (const auto *list : {&m_media.pictures, &m_media.files}) {
        for (const SharedItem &i : *list)
            keys << QString::number(i.attachment.id) + QLatin1Char(':') + i.attachment.url;
        keys << QString();
    }
    // Equal keys leave the widgets alone, so pictures are not loaded again and keyboard focus
    // stays put. While the layout holds nothing the rebuild still runs, which costs little.
    if (keys == m_shownKeys && m_contentLayout->count() > 0)
        return;
    m_shownKeys = keys;
    rebuild();
}

void MediaPanel::rebuild()
{
    // Cleared before the empty check, so entries from the previous messages do not linger behind
    // the empty state.
    clearLayout(m_contentLayout);
    const bool empty = m_media.pictures.isEmpty() && m_media.files.isEmpty();
    m_stack->setCurrentIndex(empty ? 0 : 1);
    if (empty)
        return;
    if (!m_media.pictures.isEmpty()) {
        m_contentLayout->addWidget(sectionTitle(QStringLiteral("Pictures"), m_content));
        auto *grid = new QGridLayout;
        grid->setSpacing(6);
        for (qsizetype i = 0; i < m_media.pictures.size(); ++i) {
            // A copy, because the callback below outlives this loop and `m_media` is replaced by
            // the next `setMessages`.
            const SharedItem item = m_media.pictures.at(i);
            auto *thumb = new Thumbnail(m_loader, item.attachment.url, [this, item] { emit pictureActivated(item); }, m_content);
            const QString name = item.attachment.fileName.value_or(QStringLiteral("Picture"));
            thumb->setAccessibleName(item.sender.isEmpty() ? name : QStringLiteral("%1, %2").arg(name, item.sender));
            // Three to a row: index 4 lands in row 1, column 1. Three thumbnails and two gaps take
            // 3 * 84 + 2 * 6 = 264 pixels.
            grid->addWidget(thumb, int(i / 3), int(i % 3));
        }
        m_contentLayout->addLayout(grid);
    }
    if (!m_media.files.isEmpty()) {
        // The extra gap only separates two sections; files on their own start at the top.
        if (!m_media.pictures.isEmpty())
            m_contentLayout->addSpacing(8);
        m_contentLayout->addWidget(sectionTitle(QStringLiteral("Files"), m_content));
        for (const SharedItem &item : std::as_const(m_media.files))
            m_contentLayout->addWidget(new FileRow(item, [this, item] { emit fileActivated(item); }, m_content));
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    m_contentLayout->addStretch(1);
}

} // namespace veldra::chat
