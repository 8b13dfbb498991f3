#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace veldra {

// A strip or row whose bottom edge is a 1 px line in the border colour; optionally filled.
class RuledRow : public QWidget {
public:
    explicit RuledRow(std::optional<QColor> fill, bool rule, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<QColor> m_fill;
    bool m_rule;
};

} // namespace veldra
