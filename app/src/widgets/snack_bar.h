#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace veldra {

// A short message in a dark rounded toast at the bottom of a window; it goes by itself, but
// not while the pointer is over it or one of its buttons has the keyboard: its time starts
// again when they leave.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    // Shows text at the bottom of anchor's window, replacing a snack bar already shown there.
    static SnackBar *show(QWidget *anchor, const QString &text, int durationMs = kDefaultDurationMs);

    // A text button at the right end; pressing it runs `run` and closes the bar.
    struct Action {
        QString label;
        std::function<void()> run;
    };
    static constexpr int kActionsDurationMs = 8000;
    // The same with actions, left longer on screen so there is time to reach them.
    static SnackBar *show(QWidget *anchor, const QString &text, const QList<Action> &actions,
                          int durationMs = kActionsDurationMs);
    // The snack bar currently shown on anchor's window, or nullptr.
    static SnackBar *current(QWidget *anchor);

    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    SnackBar(QWidget *host, const QString &text, int durationMs);
    void place();
    void addButtons(const QList<Action> &actions);
    void holdOrRun();
    void closeEvent(QCloseEvent *event) override;

    QLabel *m_label;
    QTimer *m_timer;
    int m_durationMs;
    bool m_hovered = false;
    QPointer<QWidget> m_focusBefore; // where the keyboard was before it came to a button here
};

} // namespace veldra
