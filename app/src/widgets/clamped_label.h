#pragma once

#include <QLabel>
#include <QStringList>

namespace veldra {

// Plain text wrapped to at most maxLines lines, the last one cut with an ellipsis when more text
// follows. Line breaks in the text are kept. lineHeight is a multiple of the font's pixel size
// (0: the font's own line spacing).
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(const QString &text, const QFont &font, const QColor &color, int maxLines, qreal lineHeight,
                 QWidget *parent = nullptr);

    // The lines drawn at a width, as they read.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal lineStep() const;

    int m_maxLines;
    qreal m_lineHeight;
};

} // namespace veldra
