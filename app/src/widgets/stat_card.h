#pragma once

#include "widgets/primitives.h"

class QHBoxLayout;
class QLabel;

namespace veldra {

// A figure card: eyebrow label (and badge), the value with its unit, a divider and a footer row.
class StatCard : public AppCard {
    Q_OBJECT
public:
    StatCard(const QString &label, const QString &value, const QString &unit = QString(),
             const QString &footerLabel = QString(), QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setValue(const QString &value);
    void setUnit(const QString &unit);
    void setFooterLabel(const QString &text);
    // Replace the badge at the header's right / the control at the footer's right; nullptr removes.
    void setBadge(QWidget *badge);
    void setFooterTrailing(QWidget *trailing);

    QString value() const;
    QString unit() const;
    QWidget *badge() const { return m_badge; }
    QWidget *footerTrailing() const { return m_footerTrailing; }

private:
    static void replace(QHBoxLayout *row, QWidget *&slot, QWidget *widget);
    void describe();
    QString m_labelText;

    Eyebrow *m_label;
    QLabel *m_value;
    QLabel *m_unit;
    QLabel *m_footerLabel;
    QHBoxLayout *m_header;
    QHBoxLayout *m_footer;
    QWidget *m_badge = nullptr;
    QWidget *m_footerTrailing = nullptr;
};

// A card with a brand-tint icon tile, the label (label small) above the value (title medium).
class StatChip : public AppCard {
    Q_OBJECT
public:
    StatChip(const QString &icon, const QString &value, const QString &label,
             QWidget *parent = nullptr);
    void setValue(const QString &value);
    void setLabel(const QString &label);
    QString value() const;
    QString label() const;

private:
    void describe();
    QLabel *m_value;
    QLabel *m_label;
};

} // namespace veldra
