#pragma once

#include <QLabel>
#include <QStringList>

#include <memory>

class QTextLayout;

namespace veldra {

// Plain text wrapped to at most maxLines lines, the last one cut with an ellipsis when more text
// follows. Line breaks in the text are kept. lineHeight is a multiple of the font's pixel size
// (0: the font's own line spacing).
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(const QString &text, const QFont &font, const QColor &color, int maxLines, qreal lineHeight,
                 QWidget *parent = nullptr);
    ~ClampedLabel() override;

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
    QStringList wrap(const QString &text, int width) const;
    QTextLayout &shaped(const QString &text) const;
    void releaseShaped() const;

    int m_maxLines;
    qreal m_lineHeight;
    // Shaping the text is the costly part, and layouts ask for the same few widths over and over:
    // the last widths' lines, for the text and font they were made with.
    struct Wrapped {
        int width;
        QStringList lines;
    };
    mutable QList<Wrapped> m_wrapped;
    mutable qreal m_naturalWidth = -1; // of a text without line breaks; very large with them
    mutable std::unique_ptr<QTextLayout> m_shaped;
    mutable QString m_wrappedText;
    mutable QFont m_wrappedFont;
};

} // namespace veldra
