#pragma once

#include "theme/palette.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include "theme/app_type.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QMargins>
#include <QStaticText>
#include <QWidget>

class QLayout;
class QPushButton;
class QVBoxLayout;
class QBoxLayout;
class QDialog;
class QPushButton;
class QTimer;

namespace veldra {

// Labels made here show their text as plain text: service and user text never turns into markup.

// A QLabel that measures its text once per change. QLabel measures a label three times for its
// size hints (unbounded, at no width and at the widest) and again for every width asked of a
// wrapping one; shaping the text is the costly part of that. Sizes are the same as QLabel's.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    explicit PlainLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags f = {});
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

private:
    // Forgets the sizes kept when anything they follow has changed since.
    void check() const;

    struct Kept {
        QString text;
        QFont font;
        Qt::TextFormat format = Qt::PlainText;
        int frame = 0;
        Qt::Alignment alignment;
        bool wordWrap = false;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        QSize minimum;
        QSize maximum;
    };
    mutable Kept m_for;
    mutable bool m_valid = false;
    mutable QSize m_size;
    mutable QSize m_minimum;
    mutable QHash<int, int> m_heights;
};

// A label in the given font and colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// A fixed-size label showing an icon tinted in the given colour.
QLabel *iconLabel(const QString &icon, int size, const QColor &color, QWidget *parent = nullptr);
// A label in one role of the type scale.
QLabel *styledLabel(const QString &text, TextRole role, QWidget *parent = nullptr);
// A form dialog's last row: "Cancel" (rejects the dialog) and a filled submit button at the
// right, named <prefix>Cancel and <prefix>Submit. Returns the submit button, text left to the caller.
QPushButton *addFormButtons(QDialog *dialog, QBoxLayout *layout, const QString &namePrefix);
// Deletes every item of a layout and the widgets they hold, those of nested layouts too.
void clearLayout(QLayout *layout);
// Lays out at once the layouts from a widget's parent up to its window, after a change of its
// size made them stale. Left to the event loop, each level waits for a pass of its own, and a
// frame between paints the widget at its new size over neighbours still where they were.
void settleLayouts(QWidget *widget);
// A new content widget for the scroll area, made inside its viewport. Made elsewhere and handed
// over, it and everything in it would take the app's style sheet a second time when it moves.
QWidget *scrollContent(QAbstractScrollArea *area);
// A tooltip that shows text from the service or the user as it stands, never as markup.
QString plainToolTip(const QString &text);

// One line of plain text cut with an ellipsis when the width runs out; text() stays whole. Its
// glyphs are laid out once per text, font and width rather than on every paint. Without eliding
// it keeps the whole line's width as its minimum.
class ElidedLabel : public PlainLabel {
public:
    explicit ElidedLabel(QWidget *parent = nullptr, Qt::WindowFlags f = {});
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags f = {});
    void setElides(bool elides);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_elides = true;
    QStaticText m_static;
    QString m_forText;
    QFont m_forFont;
    int m_forWidth = -1;
};

// An elided line in the given font and colour that gives up its width first in a row.
ElidedLabel *elidedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A 1 px line in the border colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Qt::Orientation m_orientation;
};

// A small circular indeterminate progress indicator; it turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 24, const QColor &color = palette::color(palette::brand),
                     QWidget *parent = nullptr);
    void setColor(const QColor &color);
    bool isSpinning() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_size;
    QColor m_color;
    int m_angle = 0;
    QTimer *m_timer;
};

// The row at the end of a list that pages: a spinner while a further page loads, and "Try again"
// (with the error, when asked for) when it could not. Everything starts hidden.
struct PageFoot {
    QWidget *row = nullptr;
    Spinner *spinner = nullptr;
    QPushButton *retry = nullptr;
    QLabel *error = nullptr; // only with errorName
};
struct PageFootNames {
    QString row;
    QString spinner;
    QString spinnerAccessibleName;
    QString retry;
    QString error; // empty: no error text in the row
};
PageFoot makePageFoot(QWidget *parent, const PageFootNames &names, const QMargins &margins);

// Scrolls a list the least that brings the span [top, bottom) of its content into view.
void revealSpan(QAbstractScrollArea *area, int top, int bottom);

// A white box outlined in the border colour, radius 8, over the soft card shadow.
// Clickable cards show hover and press feedback and emit clicked() on a click or Enter/Space.
class AppCard : public QWidget {
    Q_OBJECT
public:
    explicit AppCard(QWidget *child = nullptr, int padding = 16, QWidget *parent = nullptr);

    // The layout inside the padding; add any number of widgets to it.
    QVBoxLayout *contentLayout() const { return m_content; }
    // Replaces the content with one child (owned by the card).
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }
    void setPadding(int padding) { setPadding(QMargins(padding, padding, padding, padding)); }
    void setPadding(const QMargins &padding);
    QMargins padding() const { return m_padding; }

    void setClickable(bool clickable);
    bool isClickable() const { return m_clickable; }
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    QVBoxLayout *m_content;
    QWidget *m_child = nullptr;
    QMargins m_padding;
    bool m_clickable = false;
    bool m_hovered = false;
    bool m_pressed = false;
};

// A card with a header (title, optional subtitle, optional trailing control), a body and an
// optional footer under a divider.
class SectionCard : public AppCard {
    Q_OBJECT
public:
    explicit SectionCard(const QString &title, const QString &subtitle = QString(),
                         QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // Replaces the trailing control; nullptr removes it.
    void setTrailing(QWidget *trailing);
    // Replaces the body with one widget.
    void setBody(QWidget *body);
    QVBoxLayout *bodyLayout() const { return m_body; }
    // Replaces the footer; nullptr removes it and its divider.
    void setFooter(QWidget *footer);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *trailing() const { return m_trailing; }
    QWidget *footer() const { return m_footer; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    QVBoxLayout *m_trailingSlot;
    QWidget *m_trailing = nullptr;
    QVBoxLayout *m_body;
    QWidget *m_footerBlock;
    QVBoxLayout *m_footerSlot;
    QWidget *m_footer = nullptr;
};

// A small upper-case label above titles: size 11, weight 600, spacing 0.8, muted.
class Eyebrow : public QLabel {
    Q_OBJECT
public:
    explicit Eyebrow(const QString &text = QString(), QWidget *parent = nullptr);
    void setEyebrowText(const QString &text);
};

// A thin rounded bar; the value is clamped to 0..1.
class AppProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit AppProgressBar(double value = 0, const QColor &color = palette::color(palette::brand),
                            QWidget *parent = nullptr);
    // The clamped value.
    double value() const { return m_value; }
    void setValue(double value);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {120, 6}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_value = 0;
    QColor m_color;
};

// A box of the given height with a spinner centred in it.
class LoadingBlock : public QWidget {
    Q_OBJECT
public:
    explicit LoadingBlock(int height = 240, QWidget *parent = nullptr);
    Spinner *spinner() const { return m_spinner; }

private:
    Spinner *m_spinner;
};

// The error icon, the message and, when offered, a "Try again" button that emits retry().
class ErrorBlock : public QWidget {
    Q_OBJECT
public:
    explicit ErrorBlock(const QString &message, bool withRetry = true, QWidget *parent = nullptr);
    QString message() const;
    void setMessage(const QString &message);
    // nullptr when no retry is offered.
    QPushButton *retryButton() const { return m_retry; }

signals:
    void retry();

protected:
    void showEvent(QShowEvent *) override;

private:
    QLabel *m_message;
    QPushButton *m_retry = nullptr;
};

// The icon in subtle, the title and, when given, a message; centred.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(const QString &icon, const QString &title,
                        const QString &message = QString(), QWidget *parent = nullptr);
    QString title() const { return m_title->text(); }
    QString message() const { return m_message->text(); }
    void setTitle(const QString &title);
    void setMessage(const QString &message);

private:
    QLabel *m_title;
    QLabel *m_message;
};

} // namespace veldra
