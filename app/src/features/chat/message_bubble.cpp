/*
 * Draws one message of a thread: an optional day divider, the sender's name, and a bubble with
 * attachments, text, time and status. lookOf() reduces the message to plain values, and
 * MessageItem::set() compares them with the last ones to decide between doing nothing, changing
 * the upload label and rebuilding the row. The body is laid out and painted by ChatText, which
 * caches its measurements because layouts ask for them repeatedly. Search marks are kept in the
 * item as well as in the body, so they survive a rebuild.
 */
#include "features/chat/message_bubble.h"

#include "widgets/accessibility.h"

#include "core/format.h"
#include "features/chat/message_attachments.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"
#include "widgets/tint_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace veldra::chat {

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
        // Painted here, so read out from here.
        a11y::setRole(this, QAccessible::StaticText);
        setAccessibleName(text);
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }

    QString text() const { return m_text; }
    // Found text, as (start, length) in the text; `current` is the one the reader is at, or -1.
    void setMarks(const QList<std::pair<int, int>> &marks, int current)
    {
        if (marks == m_marks && current == m_current)
            return;
        m_marks = marks;
        m_current = current;
        // Marks change only colours, so the kept lines stay valid and a repaint is enough.
        update();
    }
    // Where the mark at `index` is drawn: the line it starts on, from its first character on.
    QRect markRect(int index) const
    {
        if (index < 0 || index >= m_marks.size())
            return rect();
        // The kept lines may belong to another width that a layout asked about, so they are laid
        // out again for the real one.
        layOut(width());
        int at = m_marks.at(index).first;
        for (const auto &layout : m_layouts) {
            const int length = int(layout->text().size());
            // Walks the paragraphs, taking each length and its line break off the position. In
            // "ab\ncd" a mark at 4 is past the first paragraph's 2, so it becomes 4 - 3 = 1, the
            // "d" of the second. A position on the break itself counts as the end of its
            // paragraph.
            if (at <= length) {
                const QTextLine line = layout->lineForTextPosition(at);
                if (!line.isValid())
                    break;
                const int x = int(line.cursorToX(at));
                return QRect(x, int(line.y()), qMax(1, width() - x), int(std::ceil(line.height())));
            }
            at -= length + 1;
        }
        return rect();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        if (const auto it = m_heights.constFind(w); it != m_heights.cend())
            return *it;
        // Rounded up so the last line is not cut: three lines at a step of 19.6 make 58.8, so 59.
        const int h = int(std::ceil(layOut(w) * lineStep()));
        m_heights.insert(w, h);
        return h;
    }
    QSize sizeHint() const override
    {
        // Short text gives a narrow bubble; long text stops at 460 - 2 * 12 = 436 and wraps.
        const int w = qMin(naturalWidth(), kBubbleMaxWidth - 2 * kBubblePadH);
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {qMin(naturalWidth(), 40), int(std::ceil(lineStep()))}; }

protected:
    void changeEvent(QEvent *e) override
    {
        // Every kept measurement depends on the font, so all of them go together. A laid width of
        // -1 matches no real width and forces the next layOut() to run.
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
        // heightForWidth() may have left lines for a different width, and painting those would
        // wrap the text wrongly.
        layOut(width());
        int start = 0;
        for (const auto &layout : m_layouts) {
            const int length = int(layout->text().size());
            QList<QTextLayout::FormatRange> found;
            for (qsizetype i = 0; i < m_marks.size(); ++i) {
                const auto [at, n] = m_marks.at(i);
                // Cuts the mark to this paragraph, since one mark may cross a line break. In
                // "ab\ncd" the mark (1, 3) covers 1 to 4: the first paragraph gets its "b", the
                // second, starting at 3, gets its "c".
                const int from = qMax(at, start), to = qMin(at + n, start + length);
                if (from >= to)
                    continue;
                QTextLayout::FormatRange range;
                range.start = from - start;
                range.length = to - from;
                range.format.setBackground(i == m_current ? palette::color(palette::warning) : palette::color(palette::warning, 0.35));
                // Marked text is always ink, replacing the white used on one's own bubble.
                range.format.setForeground(palette::color(palette::ink));
                found << range;
            }
            // Each line already holds its position within the whole widget, so every paragraph is
            // drawn from the same origin.
            layout->draw(&p, QPointF(0, 0), found);
            start += length + 1;
        }
    }

private:
    // pixelSize() is -1 for a font set in points; the font's own height then serves as the step.
    qreal lineStep() const { return font().pixelSize() > 0 ? font().pixelSize() * m_lineHeight : QFontMetricsF(font()).height(); }

    int naturalWidth() const
    {
        if (m_widest < 0) {
            const QFontMetricsF fm(font());
            m_widest = 0;
            for (const QString &line : m_text.split(QLatin1Char('\n')))
                m_widest = qMax(m_widest, fm.horizontalAdvance(line));
        }
        // The spare pixel keeps rounding from wrapping the longest line at its own width: 100.2
        // becomes 101, then 102.
        return int(std::ceil(m_widest)) + 1;
    }

    // Lays the text out at width w (kept for painting); returns the line count.
    int layOut(int w) const
    {
        // A widget without width yet counts as one line, and the lines kept from before are left
        // alone.
        if (w <= 0)
            return 1;
        if (w == m_laidWidth)
            return m_laidLines;
        const QFontMetricsF fm(font());
        const qreal step = lineStep();
        // Centres the font's height within the step: with a step of 19.6 and a height of 16, each
        // line starts 1.8 down.
        const qreal inset = (step - fm.height()) / 2;
        int lines = 0;
        QTextOption option;
        // A word longer than the line, such as a web address, is broken rather than running out of
        // the bubble.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // QTextLayout does not break lines at '\n', so each paragraph gets a layout of its own.
        // markRect() and paintEvent() rely on this split when they add 1 per paragraph for the
        // break.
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
                // The line number runs on across paragraphs, so the fourth line sits at 3 * 19.6
                // plus the inset, whichever paragraph it is in.
                line.setPosition(QPointF(0, lines * step + inset));
                ++lines;
                any = true;
            }
            layout->endLayout();
            // A paragraph that gave no line still takes up one, so blank lines keep their height.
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
    QList<std::pair<int, int>> m_marks;
    int m_current = -1;
    // The measurements are mutable because the const size queries fill them in; -1 means not
    // measured yet. The text never changes after construction, so only a new font makes them
    // stale.
    mutable qreal m_widest = -1;
    mutable QHash<int, int> m_heights;
    mutable int m_laidWidth = -1;
    mutable int m_laidLines = 1;
    mutable std::vector<std::unique_ptr<QTextLayout>> m_layouts;
};

namespace {

// The bubble's outline: corners of 12 but 3 at the lower corner on the sender's side.
QPainterPath bubblePath(const QRectF &r, bool mine)
{
    const qreal big = 12, small = 3;
    const qreal tl = big, tr = big, br = mine ? small : big, bl = mine ? big : small;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Angles count anticlockwise from three o'clock, so a start of 90 with a sweep of -90 runs
    // clockwise from the top to the right side. The other corners follow in the same direction.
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
        // The half pixel puts the one pixel border on whole pixels. The bottom gives up one more
        // for the shadow: in a height of 40 the outline ends at 38.5 and the shadow, one lower, at
        // 39.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        if (m_mine) {
            p.fillPath(bubblePath(r, true), palette::color(palette::brand));
            return;
        }
        // The shadow goes first, so the surface covers all of it but the strip below.
        p.fillPath(bubblePath(r.translated(0, 1), false), palette::color(palette::cardShadow));
        const QPainterPath path = bubblePath(r, false);
        p.fillPath(path, palette::color(palette::surface));
        p.setPen(QPen(palette::color(palette::border), 1));
        p.drawPath(path);
    }

private:
    bool m_mine;
};

QString uploadText(int percent)
{
    return QStringLiteral("Uploading %1%").arg(percent);
}

QString statusOf(const Message &m)
{
    // The outbox is tested before the pending flag, so a message with both is shown as waiting.
    if (m.outboxSeq > 0)
        return QStringLiteral("waiting");
    if (m.pending)
        return QStringLiteral("pending");
    // One entry in readBy still means sent; it takes two to count as read.
    return m.readBy.size() >= 2 ? QStringLiteral("read") : QStringLiteral("sent");
}

} // namespace

// Gathers the values the row is drawn from, so that set() can compare them with the last ones. A
// new visible detail needs a place here too, or a change to it alone will not redraw the row. The
// upload percentage is not filled in here.
ItemLook lookOf(const Message &m, bool mine, bool showSender, bool divider)
{
    ItemLook look;
    look.body = m.body.value_or(QString());
    // The separator keeps neighbouring fields apart: without it "ab" and "c" would equal "a" and
    // "bc". A missing size or duration becomes -1, which differs from a real 0.
    for (const MessageAttachment &a : m.attachments)
        look.attachments << a.url + QChar(0x1f) + a.fileName.value_or(QString()) + QChar(0x1f) + a.fileType.value_or(QString())
                                + QChar(0x1f) + QString::number(a.fileSize.value_or(-1)) + QChar(0x1f)
                                + QString::number(a.durationSeconds.value_or(-1));
    look.time = m.outboxSeq > 0 ? QStringLiteral("Waiting for connection") : Fmt::time(m.createdAt);
    look.outboxSeq = m.outboxSeq;
    look.status = mine ? statusOf(m) : QString();
    look.sender = showSender && m.sender ? m.sender->name : QString();
    look.mine = mine;
    look.showSender = showSender;
    look.day = divider ? Fmt::dayHeading(m.createdAt) : QString();
    return look;
}

// The message as a screen reader reads it: who, when, the text, the files, and for one's own
// whether it was sent or read.
void MessageItem::describe(const Message &m, const ItemLook &look)
{
    QStringList files;
    for (const MessageAttachment &a : m.attachments)
        files << (a.durationSeconds ? QStringLiteral("voice note %1").arg(Fmt::duration(a.durationSeconds))
                                    : a.fileName.value_or(QStringLiteral("attachment")));
    // Taken from the message rather than from look.sender, which is empty when the row does not
    // show the name.
    const QString who = look.mine ? QStringLiteral("You") : m.sender ? m.sender->name : QString();
    a11y::setName(this, a11y::joined({who, look.time, look.body,
                                      files.isEmpty() ? QString()
                                                      : a11y::counted(files.size(), QStringLiteral("attachment"), QStringLiteral("attachments"))
                                                            + QStringLiteral(": ") + files.join(QStringLiteral(", ")),
                                      look.status}));
}

// Makes an empty shell that set() fills. The role is given here, ahead of the name that describe()
// sets.
MessageItem::MessageItem(qint64 id, QWidget *parent) : QWidget(parent)
{
    a11y::setRole(this, QAccessible::ListItem);
    setObjectName(QStringLiteral("messageItem"));
    setProperty("messageId", id);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void MessageItem::setMarks(const QList<std::pair<int, int>> &marks, int current)
{
    // Kept even when there is no body, because set() hands them to the next one it builds.
    m_marks = marks;
    m_current = current;
    if (m_body)
        m_body->setMarks(marks, current);
}

QRect MessageItem::markRect(int index) const
{
    // A message without text, or an index with no mark, gives the whole item, so a caller still
    // has somewhere to scroll to.
    if (!m_body || index < 0 || index >= m_marks.size())
        return rect();
    // The body lies inside the bubble, so its rectangle is moved into this item's coordinates.
    return m_body->markRect(index).translated(m_body->mapTo(this, QPoint(0, 0)));
}

// Brings the row up to date at the least cost. An equal look changes nothing, a new percentage
// changes one label, and everything else clears the row and builds it again from m and look.
void MessageItem::set(ChatImageLoader &loader, VoicePlayer *voice, const Message &m, const ItemLook &look)
{
    if (m_built && look == m_look)
        return;
    // An upload moving on changes its percentage, nothing else.
    ItemLook sameUpload = look;
    // With the old percentage copied in, the comparison sees every other field: going from 40 to
    // 55 alone matches, while a changed status does not. A negative percentage fails the test, so
    // the rebuild removes the label when the upload ends.
    sameUpload.upload = m_look.upload;
    if (m_built && m_upload && look.upload >= 0 && sameUpload == m_look) {
        m_look = look;
        m_upload->setText(uploadText(look.upload));
        return;
    }
    m_built = true;
    m_look = look;
    clearLayout(m_layout);
    // The label went with the old row, and a null pointer is what tells the next call that there
    // is none to update.
    m_upload = nullptr;
    setProperty("mine", look.mine);
    describe(m, look);

    if (!look.day.isEmpty()) {
        m_layout->addSpacing(14);
        auto *capsule = new TintBox(palette::color(palette::surface), -1, this);
        capsule->setBorder(palette::color(palette::border));
        capsule->setObjectName(QStringLiteral("dayDivider"));
        a11y::setRole(capsule, QAccessible::Separator);
        capsule->setAccessibleName(look.day);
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
    // The stretch in front pushes one's own messages to the right; the others get theirs after the
    // column.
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
        const AttachmentContext context{.sender = m.sender ? m.sender->name : QString(), .sentAt = m.createdAt, .voicePlayer = voice};
        content->addWidget(attachmentWidget(loader, a, look.mine, bubble, context), 0, Qt::AlignLeft);
        content->addSpacing(6);
    }
    // Null when the message has no text, which setMarks() and markRect() test for.
    m_body = nullptr;
    if (!look.body.isEmpty()) {
        m_body = new ChatText(look.body, AppType::font(13.5),
                              look.mine ? palette::color(palette::white) : palette::color(palette::ink), 1.4, bubble);
        // The new body starts without marks, so those set earlier are passed on to it.
        m_body->setMarks(m_marks, m_current);
        content->addWidget(m_body);
    }
    content->addSpacing(3);
    auto *meta = new QHBoxLayout;
    meta->setSpacing(0);
    meta->addStretch(1);
    // Zero counts as a running upload and shows "Uploading 0%"; only a negative value leaves the
    // label out.
    if (look.upload >= 0) {
        m_upload = plainLabel(uploadText(look.upload), AppType::font(10), look.mine ? ownMuted() : palette::color(palette::subtle), bubble);
        m_upload->setObjectName(QStringLiteral("messageUpload"));
        meta->addWidget(m_upload);
        meta->addSpacing(6);
    }
    auto *time = plainLabel(look.time, AppType::font(10), look.mine ? ownMuted() : palette::color(palette::subtle), bubble);
    time->setObjectName(QStringLiteral("messageTime"));
    meta->addWidget(time);
    if (look.mine) {
        meta->addSpacing(3);
        // The single tick stands for sent and is the default. Waiting and pending share the clock,
        // and read gets the double tick in full white.
        QString icon = QStringLiteral("round/done");
        QColor tone = ownMuted();
        if (look.status == QLatin1String("pending") || look.status == QLatin1String("waiting")) {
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
    if (look.outboxSeq > 0) {
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("cancelWaitingMessage"));
        cancel->setAccessibleName(QStringLiteral("Cancel the waiting message"));
        AppTheme::setVariant(cancel, QStringLiteral("text"));
        cancel->setCursor(Qt::PointingHandCursor);
        // The number is copied into the handler, so the button cancels the message it was built
        // for. The callback is looked up at the click, so it may be set after the row is built,
        // and an unset one is skipped.
        QObject::connect(cancel, &QPushButton::clicked, this, [this, seq = look.outboxSeq] {
            if (onCancelWaiting)
                onCancelWaiting(seq);
        });
        column->addWidget(cancel, 0, Qt::AlignRight);
    }
    row->addLayout(column);
    if (!look.mine)
        row->addStretch(1);
    m_layout->addLayout(row);
    m_layout->addSpacing(8);
}

} // namespace veldra::chat
