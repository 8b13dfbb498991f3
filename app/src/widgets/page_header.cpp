/*
 * Builds a page heading: eyebrow, title and subtitle in a column, with a row of action widgets
 * beside it that drops below when the header is narrow. The constructor and resizeEvent() pass the
 * width to arrange(), which switches the layout's direction, alignment and size policy together.
 * Empty eyebrows and subtitles are hidden, and the actions row stays hidden until addAction() gets
 * its first widget.
 */
#include "widgets/page_header.h"

#include "theme/app_type.h"
#include "widgets/flow_layout.h"
#include "widgets/primitives.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace veldra {

namespace {
constexpr int kGap = 16; // between the titles and the actions, either way
}

PageHeader::PageHeader(const QString &eyebrow, const QString &title, const QString &subtitle,
                       const QList<QWidget *> &actions, QWidget *parent)
    : QWidget(parent)
{
    auto *titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    m_eyebrow = new Eyebrow(eyebrow, this);
    m_eyebrow->setVisible(!eyebrow.isEmpty());
    m_title = new QLabel(title, this);
    // Keeps Qt from reading a title that contains markup as rich text.
    m_title->setTextFormat(Qt::PlainText);
    AppType::apply(m_title, TextRole::displaySmall);
    m_title->setWordWrap(true);
    m_title->setContentsMargins(0, 6, 0, 0);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    AppType::apply(m_subtitle, TextRole::bodyMedium);
    m_subtitle->setWordWrap(true);
    m_subtitle->setMaximumWidth(640);
    m_subtitle->setContentsMargins(0, 6, 0, 0);
    m_subtitle->setVisible(!subtitle.isEmpty());
    titles->addWidget(m_eyebrow);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    // Takes up spare height, so the titles stay together at the top when the actions beside them
    // are taller.
    titles->addStretch(1);

    m_actionsRow = new QWidget(this);
    m_flow = new FlowLayout(m_actionsRow, 8, 8);
    // A hidden widget takes no part in the layout, so without actions no gap is left beside the
    // titles.
    m_actionsRow->setVisible(false);

    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kGap);
    m_layout->addLayout(titles, 1);
    m_layout->addWidget(m_actionsRow, 0, Qt::AlignTop);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    for (QWidget *a : actions)
        addAction(a);
    arrange(width());
}

void PageHeader::setEyebrow(const QString &eyebrow)
{
    m_eyebrow->setEyebrowText(eyebrow);
    m_eyebrow->setVisible(!eyebrow.isEmpty());
}

void PageHeader::setTitle(const QString &title) { m_title->setText(title); }

void PageHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void PageHeader::addAction(QWidget *action)
{
    m_actions.append(action);
    // Adding it to the flow makes the action a child of m_actionsRow, which then deletes it along
    // with the header.
    m_flow->addWidget(action);
    m_actionsRow->setVisible(true);
    updateGeometry();
}

void PageHeader::resizeEvent(QResizeEvent *e)
{
    arrange(e->size().width());
    QWidget::resizeEvent(e);
}

void PageHeader::arrange(int width)
{
    // A width of exactly kStackWidth already stacks.
    const bool below = width <= kStackWidth;
    // A resize that stays on the same side of the limit ends here and leaves the layout untouched.
    if (below == m_below && m_layout->direction() == (below ? QBoxLayout::TopToBottom
                                                               : QBoxLayout::LeftToRight))
        return;
    m_below = below;
    m_layout->setDirection(below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setAlignment(m_actionsRow, below ? Qt::AlignLeft | Qt::AlignTop
                                               : Qt::AlignRight | Qt::AlignTop);
    m_actionsRow->setSizePolicy(below ? QSizePolicy::Preferred : QSizePolicy::Maximum,
                                QSizePolicy::Preferred);
}

} // namespace veldra
