/*
 * Builds two kinds of statistic card on top of AppCard: a tall one with header, figure and footer
 * rows, and a compact one with an icon tile beside two lines of text. Both keep their text in
 * labels and give assistive technology a single accessible name for the whole card. describe()
 * rebuilds that name from the current contents, so each setter changes its widget first and calls
 * describe() last. The tall card also has two optional slots, a badge and a footer control, which
 * replace() fills and empties.
 */
#include "widgets/stat_card.h"

#include "widgets/accessibility.h"

#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace veldra {

namespace {

// A rounded square in brand tint with the icon centred in brand.
class IconTile : public QWidget {
public:
    IconTile(const QString &icon, QWidget *parent) : QWidget(parent), m_icon(icon)
    {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(palette::brandTint));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        const int s = 18;
        // The 18 px icon in the 36 px tile starts at (36 - 18) / 2 = 9 on both axes.
        p.drawPixmap((width() - s) / 2, (height() - s) / 2,
                     Icons::pixmap(m_icon, s, palette::color(palette::brand)));
    }

private:
    QString m_icon;
};

} // namespace

StatCard::StatCard(const QString &label, const QString &value, const QString &unit,
                   const QString &footerLabel, QWidget *parent)
    : AppCard(nullptr, 18, parent)
{
    QVBoxLayout *col = contentLayout();

    // Kept as a member, like the footer row, because setBadge() later appends to it; the label's
    // stretch of 1 pushes what is appended to the right end.
    m_header = new QHBoxLayout;
    m_header->setSpacing(8);
    m_label = new Eyebrow(label, this);
    m_header->addWidget(m_label, 1);
    col->addLayout(m_header);
    col->addSpacing(10);

    auto *figure = new QHBoxLayout;
    figure->setSpacing(6);
    m_value = new QLabel(value, this);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(AppType::font(28, 700, -0.4));
    QPalette vp = m_value->palette();
    vp.setColor(QPalette::WindowText, palette::color(palette::ink));
    m_value->setPalette(vp);
    m_unit = new QLabel(unit, this);
    m_unit->setTextFormat(Qt::PlainText);
    AppType::apply(m_unit, TextRole::bodySmall);
    // Aligned on the baseline so the large figure and the smaller unit stand on one line of text;
    // the stretch after them keeps the pair at the left.
    figure->addWidget(m_value, 0, Qt::AlignBaseline);
    figure->addWidget(m_unit, 0, Qt::AlignBaseline);
    figure->addStretch(1);
    col->addLayout(figure);
    col->addSpacing(14);
    col->addWidget(new Divider(Qt::Horizontal, this));
    col->addSpacing(12);

    m_footer = new QHBoxLayout;
    m_footer->setSpacing(8);
    m_footerLabel = new QLabel(footerLabel, this);
    m_footerLabel->setTextFormat(Qt::PlainText);
    AppType::apply(m_footerLabel, TextRole::bodySmall);
    m_footer->addWidget(m_footerLabel, 1);
    col->addLayout(m_footer);
    a11y::setRole(this, QAccessible::Grouping);
    // The label as the caller passed it, kept because describe() reads this and not the text of
    // the Eyebrow.
    m_labelText = label;
    // Has to come after all the labels are created, since describe() reads their text.
    describe();
}

// One sentence for the card as it reads on screen: label, figure with unit, badge, footer.
void StatCard::describe()
{
    // With value "72" and unit "kg" the figure part is "72 kg". The names of the badge and the
    // footer control are read at this moment, so they should be set before the widget is handed
    // over; a later change shows up only at the next describe().
    a11y::setName(this, a11y::joined({m_labelText, a11y::joined({m_value->text() + QLatin1Char(' ') + m_unit->text()}),
                                      m_badge ? m_badge->accessibleName() : QString(), m_footerLabel->text(),
                                      m_footerTrailing ? m_footerTrailing->accessibleName() : QString()}));
}

void StatCard::setLabel(const QString &label)
{
    m_labelText = label;
    m_label->setEyebrowText(label);
    describe();
}
void StatCard::setValue(const QString &value)
{
    m_value->setText(value);
    describe();
}
void StatCard::setUnit(const QString &unit)
{
    m_unit->setText(unit);
    describe();
}
void StatCard::setFooterLabel(const QString &text)
{
    m_footerLabel->setText(text);
    describe();
}
QString StatCard::value() const { return m_value->text(); }
QString StatCard::unit() const { return m_unit->text(); }

// The slot is a reference to the member, so the card's pointer changes together with the row. The
// card takes ownership of the widget, and the one it replaces is deleted; nullptr just empties the
// slot.
void StatCard::replace(QHBoxLayout *row, QWidget *&slot, QWidget *widget)
{
    // Without this check, passing the current widget again would schedule it for deletion and then
    // put it back in the row.
    if (slot == widget)
        return;
    if (slot) {
        // Deletion waits for the event loop, so the old widget is taken out of the row now and
        // does not share it with the new one.
        row->removeWidget(slot);
        slot->deleteLater();
    }
    slot = widget;
    if (widget)
        row->addWidget(widget, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void StatCard::setBadge(QWidget *badge)
{
    replace(m_header, m_badge, badge);
    // Runs even when the same badge is passed again, which picks up a changed accessible name.
    describe();
}

void StatCard::setFooterTrailing(QWidget *trailing)
{
    replace(m_footer, m_footerTrailing, trailing);
    describe();
}

StatChip::StatChip(const QString &icon, const QString &value, const QString &label, QWidget *parent)
    : AppCard(nullptr, 14, parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new IconTile(icon, this), 0, Qt::AlignVCenter);
    auto *col = new QVBoxLayout;
    col->setSpacing(2);
    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    AppType::apply(m_label, TextRole::labelSmall);
    m_value = new QLabel(value, this);
    m_value->setTextFormat(Qt::PlainText);
    AppType::apply(m_value, TextRole::titleMedium);
    col->addWidget(m_label);
    col->addWidget(m_value);
    row->addLayout(col);
    row->addStretch(1);
    contentLayout()->addLayout(row);
    // The size hint is the greatest width, so a chip does not stretch to fill a wide row, and its
    // height stays at the hint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    a11y::setRole(this, QAccessible::Grouping);
    describe();
}

void StatChip::describe() { a11y::setName(this, a11y::joined({m_label->text(), m_value->text()})); }

void StatChip::setValue(const QString &value)
{
    m_value->setText(value);
    describe();
}
void StatChip::setLabel(const QString &label)
{
    m_label->setText(label);
    describe();
}
QString StatChip::value() const { return m_value->text(); }
QString StatChip::label() const { return m_label->text(); }

} // namespace veldra
