#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace veldra {

// A rounded box in one colour, optionally with a 1-pixel outline and an icon centred in it.
class TintBox : public QWidget {
public:
    // Negative radius: a capsule, rounded by half its height.
    TintBox(const QColor &fill, int radius, QWidget *parent = nullptr);
    void setBorder(std::optional<QColor> border);
    void setIcon(const QString &icon, int size, const QColor &color);
    void setFill(const QColor &fill);
    QString icon() const { return m_icon; }
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_fill;
    int m_radius;
    std::optional<QColor> m_border;
    QString m_icon;
    int m_iconSize = 0;
    QColor m_iconColor;
};

} // namespace veldra
