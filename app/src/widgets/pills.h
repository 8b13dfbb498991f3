#pragma once

#include "theme/palette.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace veldra {

// A fully rounded capsule: optional dot, optional icon, then the label, all in the tone.
// Without a background the capsule is the tone at 12 % opacity.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(const QString &label, const QColor &tone,
                        std::optional<QColor> background = std::nullopt,
                        const QString &icon = QString(), bool dot = false, bool compact = false,
                        QWidget *parent = nullptr);

    // "Revision" in warning on warning tint.
    static StatusPill *warning(QWidget *parent = nullptr);
    // `label` in danger on danger tint with the warning_amber icon.
    static StatusPill *danger(const QString &label, QWidget *parent = nullptr);
    // "In Action" in brand on brand tint with the bolt icon.
    static StatusPill *brand(QWidget *parent = nullptr);
    // `label` in success on success tint.
    static StatusPill *success(const QString &label, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QColor tone() const { return m_tone; }
    std::optional<QColor> background() const { return m_background; }
    // What the capsule is filled with.
    QColor fillColor() const;
    QString iconName() const { return m_icon; }
    bool hasDot() const { return m_dot; }
    bool isCompact() const { return m_compact; }

    void setLabel(const QString &label);
    void setTone(const QColor &tone);
    void setBackground(std::optional<QColor> background);
    void setIcon(const QString &icon);
    void setDot(bool dot);
    void setCompact(bool compact);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void changed();

private:
    QFont labelFont() const;

    QString m_label;
    QColor m_tone;
    std::optional<QColor> m_background;
    QString m_icon;
    bool m_dot = false;
    bool m_compact = false;
};

// The live/offline marker: the live label in success, or "Offline" in subtle.
class LivePill : public StatusPill {
    Q_OBJECT
public:
    explicit LivePill(bool live, const QString &liveLabel = QStringLiteral("Live"),
                      QWidget *parent = nullptr);
    bool isLive() const { return m_live; }
    void setLive(bool live);

private:
    void refresh();
    bool m_live;
    QString m_liveLabel;
};

// A compact trend: "+12%" up in success, "-3%" down in danger.
class TrendChip : public StatusPill {
    Q_OBJECT
public:
    explicit TrendChip(int value, const QString &suffix = QString(), QWidget *parent = nullptr);
    int value() const { return m_value; }
    void setValue(int value);

private:
    void refresh();
    int m_value;
    QString m_suffix;
};

// A small white-on-colour count; nothing at all (hidden, zero size) at 0 or less, "99+" from 100,
// and "n+" for a count that may be short.
// Its visibility follows the count.
class CountBadge : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(int count, const QColor &fill = palette::color(palette::brand),
                        QWidget *parent = nullptr);
    int count() const { return m_count; }
    // The text shown: "" when nothing is drawn.
    QString text() const;
    QColor fill() const { return m_fill; }
    // With more, the count may be short and reads "40+".
    void setCount(int count, bool more = false);
    bool more() const { return m_more; }
    void setFill(const QColor &fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_count;
    bool m_more = false;
    QColor m_fill;
    bool m_hiddenByCount = false;
};

} // namespace veldra
