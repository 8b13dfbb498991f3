#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace veldra {

// A row of text tabs over a 1 px rule; the selected one in the brand colour, underlined 2 px.
class TabStrip : public QWidget {
public:
    TabStrip(const QStringList &labels, int selected, std::function<void(int)> onChange, QWidget *parent = nullptr);

    void setSelected(int index);
    QList<QPushButton *> buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<void(int)> m_onChange;
    QList<QPushButton *> m_buttons;
};

} // namespace veldra
