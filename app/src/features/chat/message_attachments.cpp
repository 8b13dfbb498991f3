#include "features/chat/message_attachments.h"

#include "core/format.h"
#include "features/chat/chat_images.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veldra::chat {

QColor ownMuted() { return palette::color(palette::white, 0.7); }

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = textLabel(text, font, color, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

RoundedBox::RoundedBox(const QColor &fill, std::optional<QColor> border, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_border(border), m_radius(radius)
{
}

void RoundedBox::paintEvent(QPaintEvent *)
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

namespace {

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

} // namespace

QWidget *attachmentWidget(ChatImageLoader &loader, const MessageAttachment &a, bool mine, QWidget *parent)
{
    if (a.isImage())
        return new NetworkImage(loader, a, mine, parent);
    if (a.isVoice())
        return voiceNote(a, mine, parent);
    return fileCard(a, mine, parent);
}

} // namespace veldra::chat
