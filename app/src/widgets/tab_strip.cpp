/*
 * Lays out flat push buttons as tabs and reports the index of a clicked one through the callback.
 * A click does not move the selection: that happens when setSelected() is called, which restyles
 * every button and updates its accessible state without calling back. The strip paints the rule
 * beneath the tabs itself.
 */
#include "widgets/tab_strip.h"

#include "theme/palette.h"
#include "widgets/accessibility.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace veldra {

TabStrip::TabStrip(const QStringList &labels, int selected, std::function<void(int)> onChange, QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    for (int i = 0; i < labels.size(); ++i) {
        // The role before the text: setting a text makes the button's interface, after which
        // Qt's own (a push button's) would be kept.
        auto *b = new QPushButton(this);
        a11y::setRole(b, QAccessible::PageTab);
        // A label's "&" is text, not a mnemonic.
        b->setText(QString(labels[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
        b->setCursor(Qt::PointingHandCursor);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, [this, i] { m_onChange(i); });
        row->addWidget(b);
        m_buttons << b;
    }
    // The spare width goes after the last tab, keeping the tabs at the left.
    row->addStretch(1);
    a11y::setRole(this, QAccessible::PageTabList);
    setSelected(selected);
}

void TabStrip::setSelected(int index)
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        // An index outside the list, such as -1, leaves no tab selected.
        const bool on = i == index;
        m_buttons[i]->setProperty("selected", on);
        a11y::setSelected(m_buttons[i], on);
        // Unselected tabs keep a transparent 2 px border, so the text does not shift when the
        // selection moves.
        m_buttons[i]->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 0;"
                           " border-bottom: 2px solid %1; color: %2; font-size: 13px; font-weight: 600;"
                           " padding: 10px 0; min-height: 0; }")
                .arg(on ? palette::color(palette::brand).name() : QStringLiteral("transparent"),
                     palette::color(on ? palette::brand : palette::muted).name()));
    }
}

void TabStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Children paint after their parent, so an underline reaching this last pixel row covers the
    // rule.
    p.fillRect(QRect(0, height() - 1, width(), 1), palette::color(palette::border));
}

} // namespace veldra
