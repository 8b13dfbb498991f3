#include "features/chat/thread_pane.h"

#include "core/format.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "features/auth/kept_typing.h"
#include "features/chat/chat_images.h"
#include "features/chat/chat_repository.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace veldra {

namespace {

constexpr int kBubbleMaxWidth = 460;
constexpr int kBubblePadH = 12;
constexpr int kBubblePadV = 9;
constexpr int kCardWidth = 240;
constexpr int kComposerMaxLines = 5;

QColor ownMuted() { return palette::color(palette::white, 0.7); }

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = textLabel(text, font, color, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Wrapped plain text with a fixed line height; it keeps the user's line breaks and asks for no
// more width than its longest line. Shaping the text is the costly part and the layouts around ask
// for sizes many times, so the widest line and the height per width are kept, and the lines laid
// out at the last width are the ones painted.
class ChatText : public QWidget {
public:
    ChatText(const QString &text, const QFont &font, const QColor &color, qreal lineHeight, QWidget *parent)
        : QWidget(parent), m_text(text), m_color(color), m_lineHeight(lineHeight)
    {
        setObjectName(QStringLiteral("messageBody"));
        setFont(font);
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }

    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        if (const auto it = m_heights.constFind(w); it != m_heights.cend())
            return *it;
        const int h = int(std::ceil(layOut(w) * lineStep()));
        m_heights.insert(w, h);
        return h;
    }
    QSize sizeHint() const override
    {
        const int w = qMin(naturalWidth(), kBubbleMaxWidth - 2 * kBubblePadH);
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {qMin(naturalWidth(), 40), int(std::ceil(lineStep()))}; }

protected:
    void changeEvent(QEvent *e) override
    {
        if (e->type() == QEvent::FontChange) {
            m_widest = -1;
            m_heights.clear();
            m_laidWidth = -1;
            m_layouts.clear();
        }
        QWidget::changeEvent(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(m_color);
        layOut(width());
        for (const auto &layout : m_layouts)
            layout->draw(&p, QPointF(0, 0));
    }

private:
    qreal lineStep() const { return font().pixelSize() > 0 ? font().pixelSize() * m_lineHeight : QFontMetricsF(font()).height(); }

    int naturalWidth() const
    {
        if (m_widest < 0) {
            const QFontMetricsF fm(font());
            m_widest = 0;
            for (const QString &line : m_text.split(QLatin1Char('\n')))
                m_widest = qMax(m_widest, fm.horizontalAdvance(line));
        }
        return int(std::ceil(m_widest)) + 1;
    }

    // Lays the text out at width w (kept for painting); returns the line count.
    int layOut(int w) const
    {
        if (w <= 0)
            return 1;
        if (w == m_laidWidth)
            return m_laidLines;
        const QFontMetricsF fm(font());
        const qreal step = lineStep();
        const qreal inset = (step - fm.height()) / 2;
        int lines = 0;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
        m_layouts.clear();
        m_layouts.reserve(paragraphs.size());
        for (const QString &paragraph : paragraphs) {
            auto layout = std::make_unique<QTextLayout>(paragraph, font());
            layout->setTextOption(option);
            layout->beginLayout();
            bool any = false;
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(w);
                line.setPosition(QPointF(0, lines * step + inset));
                ++lines;
                any = true;
            }
            layout->endLayout();
            if (!any)
                ++lines;
            m_layouts.push_back(std::move(layout));
        }
        m_laidWidth = w;
        m_laidLines = qMax(1, lines);
        return m_laidLines;
    }

    QString m_text;
    QColor m_color;
    qreal m_lineHeight;
    mutable qreal m_widest = -1;
    mutable QHash<int, int> m_heights;
    mutable int m_laidWidth = -1;
    mutable int m_laidLines = 1;
    mutable std::vector<std::unique_ptr<QTextLayout>> m_layouts;
};

// The bubble's outline: corners of 12 but 3 at the lower corner on the sender's side.
QPainterPath bubblePath(const QRectF &r, bool mine)
{
    const qreal big = 12, small = 3;
    const qreal tl = big, tr = big, br = mine ? small : big, bl = mine ? big : small;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

class Bubble : public QWidget {
public:
    Bubble(bool mine, QWidget *parent) : QWidget(parent), m_mine(mine)
    {
        setObjectName(QStringLiteral("messageBubble"));
        setProperty("mine", mine);
        setMaximumWidth(kBubbleMaxWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        if (m_mine) {
            p.fillPath(bubblePath(r, true), palette::color(palette::brand));
            return;
        }
        p.fillPath(bubblePath(r.translated(0, 1), false), palette::color(palette::cardShadow));
        const QPainterPath path = bubblePath(r, false);
        p.fillPath(path, palette::color(palette::surface));
        p.setPen(QPen(palette::color(palette::border), 1));
        p.drawPath(path);
    }

private:
    bool m_mine;
};

// A rounded box in one colour (file cards, the day capsule).
class RoundedBox : public QWidget {
public:
    RoundedBox(const QColor &fill, std::optional<QColor> border, qreal radius, QWidget *parent)
        : QWidget(parent), m_fill(fill), m_border(border), m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const qreal radius = m_radius < 0 ? height() / 2.0 : m_radius;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.fillPath(path, m_fill);
        if (m_border) {
            p.setPen(QPen(*m_border, 1));
            p.drawPath(path);
        }
    }

private:
    QColor m_fill;
    std::optional<QColor> m_border;
    qreal m_radius; // negative: a capsule
};

QWidget *fileCard(const MessageAttachment &a, bool mine, QWidget *parent)
{
    auto *card = new RoundedBox(mine ? palette::color(palette::white, 0.14) : palette::color(palette::neutralTint),
                                std::nullopt, 6, parent);
    card->setObjectName(QStringLiteral("fileCard"));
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
    row->addLayout(col, 1);
    row->addWidget(iconLabel(QStringLiteral("round/download"), 16, tone, card));
    return card;
}

// 22 bars over a strip 22 high; the same for every voice note.
class Waveform : public QWidget {
public:
    static constexpr int kBars = 22;

    Waveform(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setObjectName(QStringLiteral("waveform"));
        setFixedHeight(22);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    static qreal barHeight(int k) { return 4 + 3.5 * ((k % 5) + 1); }
    static qreal barOpacity(int k) { return k % 2 == 0 ? 0.9 : 0.45; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const qreal barWidth = 2.5;
        const qreal gap = kBars > 1 ? (width() - kBars * barWidth) / (kBars - 1) : 0;
        for (int k = 0; k < kBars; ++k) {
            const qreal h = barHeight(k);
            QColor c = m_color;
            c.setAlphaF(c.alphaF() * barOpacity(k));
            p.setBrush(c);
            p.drawRoundedRect(QRectF(k * (barWidth + gap), (height() - h) / 2, barWidth, h), 2, 2);
        }
    }

private:
    QColor m_color;
};

QWidget *voiceNote(const MessageAttachment &a, bool mine, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("voiceNote"));
    box->setFixedWidth(kCardWidth);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor tone = mine ? palette::color(palette::white) : palette::color(palette::brand);
    row->addWidget(iconLabel(QStringLiteral("round/play_circle"), 30, tone, box));
    row->addWidget(new Waveform(tone, box), 1);
    auto *duration = plainLabel(Fmt::duration(a.durationSeconds.value_or(0)), AppType::font(11),
                                mine ? ownMuted() : palette::color(palette::muted), box);
    duration->setObjectName(QStringLiteral("voiceDuration"));
    row->addWidget(duration);
    return box;
}

// A picture from the network, clipped at radius 6; the file card takes its place if it fails.
class NetworkImage : public QWidget {
public:
    NetworkImage(ChatImageLoader &loader, const MessageAttachment &a, bool mine, QWidget *parent)
        : QWidget(parent), m_attachment(a), m_mine(mine)
    {
        setObjectName(QStringLiteral("messageImage"));
        setProperty("state", QStringLiteral("loading"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        setFixedSize(kCardWidth, 150);
        loader.load(a.url, this, [this](const QImage &image) { show(image); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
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
    void show(const QImage &image)
    {
        if (image.isNull()) {
            m_failed = true;
            setProperty("state", QStringLiteral("failed"));
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            QWidget *card = fileCard(m_attachment, m_mine, this);
            m_layout->addWidget(card);
            card->show();
            setFixedSize(card->sizeHint().expandedTo(card->minimumSize()).boundedTo(card->maximumSize()));
        } else {
            m_image = image;
            setProperty("state", QStringLiteral("loaded"));
            const QSize size = image.deviceIndependentSize().toSize();
            setFixedSize(size.boundedTo(QSize(kBubbleMaxWidth - 2 * kBubblePadH, 4096)));
        }
        update();
    }

    MessageAttachment m_attachment;
    bool m_mine;
    bool m_failed = false;
    QImage m_image;
    QVBoxLayout *m_layout;
};

QWidget *attachmentWidget(ChatImageLoader &loader, const MessageAttachment &a, bool mine, QWidget *parent)
{
    if (a.isImage())
        return new NetworkImage(loader, a, mine, parent);
    if (a.isVoice())
        return voiceNote(a, mine, parent);
    return fileCard(a, mine, parent);
}

QString statusOf(const Message &m)
{
    if (m.pending)
        return QStringLiteral("pending");
    return m.readBy.size() >= 2 ? QStringLiteral("read") : QStringLiteral("sent");
}

// What a row draws, so a row is rebuilt only when that changes.
struct ItemLook {
    QString body;
    QStringList attachments;
    QString time;
    QString status;
    QString sender;
    bool mine = false;
    bool showSender = false;
    QString day; // empty: no divider above
    bool operator==(const ItemLook &) const = default;
};

ItemLook lookOf(const Message &m, bool mine, bool showSender, bool divider)
{
    ItemLook look;
    look.body = m.body.value_or(QString());
    for (const MessageAttachment &a : m.attachments)
        look.attachments << a.url + QChar(0x1f) + a.fileName.value_or(QString()) + QChar(0x1f) + a.fileType.value_or(QString())
                                + QChar(0x1f) + QString::number(a.fileSize.value_or(-1)) + QChar(0x1f)
                                + QString::number(a.durationSeconds.value_or(-1));
    look.time = Fmt::time(m.createdAt);
    look.status = mine ? statusOf(m) : QString();
    look.sender = showSender && m.sender ? m.sender->name : QString();
    look.mine = mine;
    look.showSender = showSender;
    look.day = divider ? Fmt::dayHeading(m.createdAt) : QString();
    return look;
}

// One message: the day divider when it starts a day, the sender's name, the bubble.
class MessageItem : public QWidget {
public:
    MessageItem(qint64 id, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("messageItem"));
        setProperty("messageId", id);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }

    void set(ChatImageLoader &loader, const Message &m, const ItemLook &look)
    {
        if (m_built && look == m_look)
            return;
        m_built = true;
        m_look = look;
        clearLayout(m_layout);
        setProperty("mine", look.mine);

        if (!look.day.isEmpty()) {
            m_layout->addSpacing(14);
            auto *capsule = new RoundedBox(palette::color(palette::surface), palette::color(palette::border), -1, this);
            capsule->setObjectName(QStringLiteral("dayDivider"));
            auto *cl = new QHBoxLayout(capsule);
            cl->setContentsMargins(12, 4, 12, 4);
            auto *day = plainLabel(look.day, AppType::font(11), AppType::color(TextRole::bodySmall), capsule);
            day->setObjectName(QStringLiteral("dayText"));
            cl->addWidget(day);
            m_layout->addWidget(capsule, 0, Qt::AlignHCenter);
            m_layout->addSpacing(14);
        }

        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        if (look.mine)
            row->addStretch(1);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        if (!look.sender.isEmpty()) {
            auto *name = plainLabel(look.sender, AppType::font(11, 600), palette::color(palette::muted), this);
            name->setObjectName(QStringLiteral("messageSender"));
            column->addWidget(name, 0, look.mine ? Qt::AlignRight : Qt::AlignLeft);
        }
        auto *bubble = new Bubble(look.mine, this);
        auto *content = new QVBoxLayout(bubble);
        content->setContentsMargins(kBubblePadH, kBubblePadV, kBubblePadH, kBubblePadV);
        content->setSpacing(0);
        for (const MessageAttachment &a : m.attachments) {
            content->addWidget(attachmentWidget(loader, a, look.mine, bubble), 0, Qt::AlignLeft);
            content->addSpacing(6);
        }
        if (!look.body.isEmpty())
            content->addWidget(new ChatText(look.body, AppType::font(13.5),
                                            look.mine ? palette::color(palette::white) : palette::color(palette::ink),
                                            1.4, bubble));
        content->addSpacing(3);
        auto *meta = new QHBoxLayout;
        meta->setSpacing(0);
        meta->addStretch(1);
        auto *time = plainLabel(look.time, AppType::font(10), look.mine ? ownMuted() : palette::color(palette::subtle), bubble);
        time->setObjectName(QStringLiteral("messageTime"));
        meta->addWidget(time);
        if (look.mine) {
            meta->addSpacing(3);
            QString icon = QStringLiteral("round/done");
            QColor tone = ownMuted();
            if (look.status == QLatin1String("pending")) {
                icon = QStringLiteral("round/schedule");
            } else if (look.status == QLatin1String("read")) {
                icon = QStringLiteral("round/done_all");
                tone = palette::color(palette::white);
            }
            auto *status = iconLabel(icon, 13, tone, bubble);
            status->setObjectName(QStringLiteral("messageStatus"));
            status->setProperty("status", look.status);
            meta->addWidget(status);
        }
        content->addLayout(meta);
        column->addWidget(bubble, 0, look.mine ? Qt::AlignRight : Qt::AlignLeft);
        row->addLayout(column);
        if (!look.mine)
            row->addStretch(1);
        m_layout->addLayout(row);
        m_layout->addSpacing(8);
    }

private:
    QVBoxLayout *m_layout;
    ItemLook m_look;
    bool m_built = false;
};

QToolButton *headerButton(const QString &icon, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(Icons::icon(icon, palette::color(palette::muted)));
    b->setIconSize(QSize(20, 20));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

bool sameDay(const QDateTime &a, const QDateTime &b)
{
    return a.date() == b.date();
}

QString channelTitle(const QString &title)
{
    QString out = title.toLower();
    for (QChar &c : out) {
        if (c.isSpace())
            c = QLatin1Char('-');
    }
    return QLatin1Char('#') + out;
}

ThreadPane::ThreadPane(graph::ProviderContainer &graph, qint64 conversationId, qint64 viewerId, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_conversationId(conversationId), m_viewerId(viewerId)
{
    setObjectName(QStringLiteral("threadPane"));
    setProperty("conversationId", conversationId);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("threadHeader"));
    header->setFixedHeight(60);
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, palette::color(palette::surface));
    header->setPalette(hp);
    auto *hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(20, 0, 14, 0);
    hrow->setSpacing(0);
    m_headerLeading = new QWidget(header);
    auto *leadingLayout = new QHBoxLayout(m_headerLeading);
    leadingLayout->setContentsMargins(0, 0, 12, 0);
    hrow->addWidget(m_headerLeading);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addStretch(1);
    m_title = elidedLabel(QStringLiteral("..."), AppType::font(TextRole::titleMedium), AppType::color(TextRole::titleMedium), header);
    m_title->setObjectName(QStringLiteral("threadTitle"));
    titles->addWidget(m_title);
    m_subtitle = plainLabel(QStringLiteral("offline"), AppType::font(11), palette::color(palette::muted), header);
    m_subtitle->setObjectName(QStringLiteral("threadSubtitle"));
    titles->addWidget(m_subtitle);
    titles->addStretch(1);
    hrow->addLayout(titles, 1);
    hrow->addWidget(headerButton(QStringLiteral("round/search"), QStringLiteral("threadSearch"), header));
    hrow->addWidget(headerButton(QStringLiteral("outlined/perm_media"), QStringLiteral("threadMedia"), header));
    hrow->addWidget(headerButton(QStringLiteral("round/more_vert"), QStringLiteral("threadMore"), header));
    root->addWidget(header);
    root->addWidget(new Divider(Qt::Horizontal, this));

    // Message area.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("threadBody"));
    m_body->setAutoFillBackground(true);
    QPalette bp = m_body->palette();
    bp.setColor(QPalette::Window, palette::color(palette::canvas));
    m_body->setPalette(bp);
    m_loading = new LoadingBlock(300, m_body);
    m_empty = new EmptyState(QStringLiteral("outlined/waving_hand"), QStringLiteral("Start the conversation"),
                             QStringLiteral("Send the first message here."), m_body);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("messageList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("messageListContent"));
    m_list->setAutoFillBackground(true);
    m_list->setPalette(bp);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 6, 20, 12);
    m_listLayout->setSpacing(0);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    m_body->addWidget(m_loading);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_scroll);
    root->addWidget(m_body, 1);

    // Error strip.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("threadError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(AppType::font(11));
    m_error->setContentsMargins(20, 6, 20, 6);
    m_error->setAutoFillBackground(true);
    QPalette ep = m_error->palette();
    ep.setColor(QPalette::Window, palette::color(palette::dangerTint));
    ep.setColor(QPalette::WindowText, palette::color(palette::danger));
    m_error->setPalette(ep);
    m_error->hide();
    root->addWidget(m_error);

    // Composer.
    auto *composer = new QWidget(this);
    composer->setObjectName(QStringLiteral("composer"));
    composer->setAutoFillBackground(true);
    composer->setPalette(hp);
    auto *cl = new QVBoxLayout(composer);
    cl->setContentsMargins(16, 12, 16, 10);
    cl->setSpacing(6);
    auto *crow = new QHBoxLayout;
    crow->setSpacing(4);
    auto *attach = headerButton(QStringLiteral("round/attach_file"), QStringLiteral("attachButton"), composer);
    auto *mic = headerButton(QStringLiteral("round/mic_none"), QStringLiteral("micButton"), composer);
    crow->addWidget(attach, 0, Qt::AlignBottom);
    crow->addWidget(mic, 0, Qt::AlignBottom);
    crow->addSpacing(4);
    m_field = new QPlainTextEdit(composer);
    m_field->setObjectName(QStringLiteral("composerField"));
    m_field->setPlaceholderText(QStringLiteral("Type a message..."));
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setFont(AppType::font(13));
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %1; border-radius: 8px; padding: 4px 8px; }"
                                          "QPlainTextEdit:focus { border: 1px solid %2; padding: 4px 8px; }")
                               .arg(palette::color(palette::neutralTint).name(), palette::color(palette::brand).name()));
    m_field->installEventFilter(this);
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitField(); });
    crow->addWidget(m_field, 1, Qt::AlignBottom);
    keepTypingAcrossSessions(m_graph, m_field, QStringLiteral("composer/%1").arg(conversationId));
    crow->addSpacing(8);
    m_sendButton = new QPushButton(composer);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(QStringLiteral("Send"));
    m_sendButton->setFixedSize(44, 44);
    m_sendButton->setIcon(Icons::icon(QStringLiteral("round/send"), palette::color(palette::white)));
    m_sendButton->setIconSize(QSize(20, 20));
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 22px; padding: 0; }"
                                               "QPushButton:hover { background: %2; }"
                                               "QPushButton:disabled { background: %3; }")
                                    .arg(palette::color(palette::brand).name(),
                                         palette::color(palette::brand).darker(115).name(),
                                         palette::color(palette::brand, 0.5).name(QColor::HexArgb)));
    connect(m_sendButton, &QPushButton::clicked, this, &ThreadPane::send);
    crow->addWidget(m_sendButton, 0, Qt::AlignBottom);
    cl->addLayout(crow);
    auto *hints = new QHBoxLayout;
    auto *hint = textLabel(QStringLiteral("Enter to send · Shift + Enter for a new line"), AppType::font(10.5),
                           AppType::color(TextRole::bodySmall), composer);
    hint->setObjectName(QStringLiteral("composerHint"));
    hints->addWidget(hint);
    hints->addStretch(1);
    auto *e2e = textLabel(QStringLiteral("Reverb E2E"), AppType::font(10.5), palette::color(palette::success), composer);
    e2e->setObjectName(QStringLiteral("composerE2e"));
    hints->addWidget(e2e);
    cl->addLayout(hints);
    root->addWidget(composer);
    fitField();

    graph::bind(m_graph, conversationsProvider, this, [this](const graph::AsyncValue<QList<Conversation>> &value) {
        std::optional<Conversation> found;
        if (value.hasValue() && !value.hasError() && (!value.isLoading() || value.isRefreshing())) {
            for (const Conversation &c : *value.value()) {
                if (c.id == m_conversationId) {
                    found = c;
                    break;
                }
            }
        }
        setConversation(found);
    });
    graph::bind(m_graph, messageThreadProvider(m_conversationId), this,
                [this](const MessageThreadState &state) { setThread(state); });
}

ThreadPane::~ThreadPane() = default;

QWidget *ThreadPane::currentBody() const { return m_body->currentWidget(); }

void ThreadPane::setConversation(const std::optional<Conversation> &conversation)
{
    m_conversation = conversation;
    const bool channel = conversation && !conversation->isDirect();
    const auto other = conversation ? conversation->otherParticipant(m_viewerId) : std::nullopt;

    // The leading picture is rebuilt only when what it shows changes.
    QString key;
    if (channel)
        key = QStringLiteral("channel");
    else if (other)
        key = QStringLiteral("user:%1:%2:%3").arg(other->id).arg(other->name).arg(other->isOnline());
    if (key != m_headerLeadingKey || m_headerLeading->layout()->count() == 0) {
        m_headerLeadingKey = key;
        clearLayout(m_headerLeading->layout());
        QWidget *picture = nullptr;
        if (channel)
            picture = iconLabel(QStringLiteral("round/tag"), 20, palette::color(palette::brand), m_headerLeading);
        else if (other)
            picture = AppAvatar::forUser(*other, 32, true, m_headerLeading);
        if (picture) {
            picture->setObjectName(QStringLiteral("threadPicture"));
            m_headerLeading->layout()->addWidget(picture);
        }
        m_headerLeading->setVisible(picture != nullptr);
    }

    if (!conversation)
        m_title->setText(QStringLiteral("..."));
    else if (channel)
        m_title->setText(channelTitle(conversation->titleFor(m_viewerId)));
    else
        m_title->setText(conversation->titleFor(m_viewerId));
    if (channel)
        m_subtitle->setText(QStringLiteral("%1 members").arg(conversation->participants.size()));
    else
        m_subtitle->setText(other && other->isOnline() ? QStringLiteral("online") : QStringLiteral("offline"));

    // Sender names depend on whether this is a channel.
    if (!m_state.loading || !m_state.messages.isEmpty())
        syncMessages(m_state.messages);
}

void ThreadPane::setThread(const MessageThreadState &state)
{
    m_state = state;
    if (state.loading) {
        m_body->setCurrentWidget(m_loading);
    } else if (state.messages.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
    } else {
        syncMessages(state.messages);
        m_body->setCurrentWidget(m_scroll);
    }
    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    m_sendButton->setEnabled(!state.sending);
}

void ThreadPane::syncMessages(const QList<Message> &messages)
{
    auto &loader = *m_graph.read(chatImageLoaderProvider);
    const bool channel = m_conversation && !m_conversation->isDirect();
    QHash<qint64, QWidget *> keep;
    QList<QWidget *> order;
    order.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message &m = messages.at(i);
        const Message *previous = i > 0 ? &messages.at(i - 1) : nullptr;
        const bool mine = m.senderId && *m.senderId == m_viewerId;
        const bool showSender = channel && !mine && (!previous || previous->senderId != m.senderId);
        const bool divider = !previous || !sameDay(previous->createdAt, m.createdAt);
        auto *item = static_cast<MessageItem *>(m_items.take(m.id));
        if (!item)
            item = new MessageItem(m.id, m_list);
        item->set(loader, m, lookOf(m, mine, showSender, divider));
        keep.insert(m.id, item);
        order.append(item);
    }
    for (QWidget *gone : std::as_const(m_items))
        delete gone;
    m_items = std::move(keep);
    if (order != m_order) {
        // Rows stay; only their places in the layout change.
        for (QWidget *w : std::as_const(order))
            m_listLayout->removeWidget(w);
        for (qsizetype i = 0; i < order.size(); ++i)
            m_listLayout->insertWidget(int(i), order.at(i));
        m_order = std::move(order);
    }
}

void ThreadPane::send()
{
    const QString text = m_field->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    // While a send is in flight the text stays in the field for later.
    if (m_state.sending)
        return;
    m_field->clear();
    scrollToEndSoon();
    spawn(runSend(text));
}

QCoro::Task<> ThreadPane::runSend(QString text)
{
    QPointer<ThreadPane> self = this;
    auto &controller = m_graph.controller(messageThreadProvider(m_conversationId));
    const SendOutcome outcome = co_await controller.send(text);
    if (self && outcome == SendOutcome::failed)
        restoreText(text);
}

void ThreadPane::restoreText(const QString &text)
{
    // In front of what was typed since, on its own line.
    const QString typed = m_field->toPlainText();
    m_field->setPlainText(typed.isEmpty() ? text : text + QLatin1Char('\n') + typed);
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

void ThreadPane::scrollToEndSoon()
{
    // After the new row is laid out.
    QTimer::singleShot(0, this, [this] {
        if (m_body->currentWidget() != m_scroll)
            return;
        m_listLayout->activate();
        m_list->adjustSize();
        QScrollBar *bar = m_scroll->verticalScrollBar();
        if (!m_scrollAnimation) {
            m_scrollAnimation = new QPropertyAnimation(bar, "value", this);
            m_scrollAnimation->setDuration(200);
            m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
        }
        m_scrollAnimation->stop();
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(bar->maximum());
        m_scrollAnimation->start();
    });
}

// One line at first, growing with the text up to five lines, then it scrolls.
void ThreadPane::fitField()
{
    int lines = 0;
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next())
        lines += (b.layout() && b.layout()->lineCount() > 0) ? b.layout()->lineCount() : 1;
    lines = qBound(1, lines, kComposerMaxLines);
    const QFontMetrics fm(m_field->font());
    const int frame = 2 * 5 + 2 * int(m_field->document()->documentMargin());
    const int height = qMax(40, lines * fm.lineSpacing() + frame);
    if (m_field->height() != height)
        m_field->setFixedHeight(height);
}

bool ThreadPane::eventFilter(QObject *watched, QEvent *event)
{
    // Enter sends; Shift+Enter adds a line break.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veldra
