#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace veldra {

struct User;

// A circle of the colour at 14 % with the initials in the colour; an optional presence dot.
class AppAvatar : public QWidget {
    Q_OBJECT
public:
    // No colour means brand; no online flag means no presence dot at all.
    explicit AppAvatar(const QString &initials, int size = 32,
                       std::optional<QColor> color = std::nullopt,
                       std::optional<bool> online = std::nullopt, QWidget *parent = nullptr);

    // Initials and colour (by id) of the user; the dot shows the user's presence when asked for.
    static AppAvatar *forUser(const User &user, int size = 32, bool showPresence = false,
                              QWidget *parent = nullptr);
    // The avatar colour list entry at id modulo 6, taken non-negative.
    static QColor colorForId(qint64 id);

    QString initials() const { return m_initials; }
    int avatarSize() const { return m_size; }
    QColor color() const;
    std::optional<bool> online() const { return m_online; }

    void setInitials(const QString &initials);
    void setColor(std::optional<QColor> color);
    void setOnline(std::optional<bool> online);
    void setAvatarSize(int size);
    // Takes initials, colour and (if showPresence) presence from the user.
    void setUser(const User &user, bool showPresence = false);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void describe();

    QString m_name;
    QString m_initials;
    int m_size;
    std::optional<QColor> m_color;
    std::optional<bool> m_online;
};

} // namespace veldra
