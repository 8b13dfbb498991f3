#pragma once

#include <QWidget>

class QSvgRenderer;

namespace veldra {

// The brand mark on a white rounded square outlined in the border colour.
class VeldraLogo : public QWidget {
    Q_OBJECT
public:
    explicit VeldraLogo(int size = 34, QWidget *parent = nullptr);
    int logoSize() const { return m_size; }
    void setLogoSize(int size);
    // Whether the mark's asset loaded.
    bool hasMark() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

    static QString markPath() { return QStringLiteral(":/branding/veldra_mark.svg"); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_size;
    QSvgRenderer *m_mark;
};

} // namespace veldra
