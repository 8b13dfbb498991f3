#pragma once

#include <QList>
#include <QWidget>

class QBoxLayout;
class QLabel;

namespace veldra {

class Eyebrow;
class FlowLayout;

// Eyebrow, page title and subtitle, with an optional wrapping row of actions: to the right of
// the titles when the header is wider than 720, below them at 720 or less.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStackWidth = 720;

    explicit PageHeader(const QString &eyebrow, const QString &title,
                        const QString &subtitle = QString(), const QList<QWidget *> &actions = {},
                        QWidget *parent = nullptr);

    void setEyebrow(const QString &eyebrow);
    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // Appends a control to the actions row (the header takes ownership).
    void addAction(QWidget *action);
    QList<QWidget *> actions() const { return m_actions; }

    // Whether the actions stand below the titles (width 720 or less).
    bool actionsBelow() const { return m_below; }
    QLabel *titleLabel() const { return m_title; }
    QWidget *actionsRow() const { return m_actionsRow; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void arrange(int width);

    QBoxLayout *m_layout;
    Eyebrow *m_eyebrow;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_actionsRow;
    FlowLayout *m_flow;
    QList<QWidget *> m_actions;
    bool m_below = false;
};

} // namespace veldra
