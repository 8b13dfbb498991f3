#include "app/app_shell.h"

#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "features/auth/auth_controller.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/veldra_logo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QToolButton>
#include <QVariantAnimation>

namespace veldra {

namespace {

// One row of the sidebar: icon, label, optional trailing mark; the whole row is one target.
class NavItem : public QWidget {
    Q_OBJECT
public:
    NavItem(const QString &label, const QString &icon, QWidget *trailing, QWidget *parent)
        : QWidget(parent), m_label(label), m_iconName(icon)
    {
        setObjectName(QStringLiteral("navItem"));
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(38);
        setFocusPolicy(Qt::TabFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 10, 0);
        row->setSpacing(12);
        m_icon = new QLabel(this);
        m_text = new QLabel(label, this);
        m_text->setFont(AppType::font(13.5, 600));
        row->addWidget(m_icon);
        row->addWidget(m_text, 1);
        if (trailing)
            row->addWidget(trailing);
        m_anim.setDuration(200);
        connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_bg = v.value<QColor>();
            update();
        });
        m_bg = Qt::transparent;
        paintColours();
    }

    QString label() const { return m_label; }
    bool isActive() const { return m_active; }

    void setActive(bool active)
    {
        if (m_active == active)
            return;
        m_active = active;
        m_anim.stop();
        m_anim.setStartValue(m_bg);
        m_anim.setEndValue(active ? palette::color(palette::brand) : QColor(Qt::transparent));
        m_anim.start();
        paintColours();
    }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor bg = m_bg;
        if (!m_active && underMouse())
            bg = palette::color(palette::neutralTint);
        if (bg.alpha() == 0)
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, bg);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            emit clicked();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
            emit clicked();
        else
            QWidget::keyPressEvent(e);
    }

private:
    void paintColours()
    {
        const QColor iconColour = m_active ? QColor(Qt::white) : palette::color(palette::muted);
        m_icon->setPixmap(Icons::pixmap(m_iconName, 19, iconColour));
        QPalette pal = m_text->palette();
        pal.setColor(QPalette::WindowText, m_active ? QColor(Qt::white) : palette::color(palette::ink));
        m_text->setPalette(pal);
    }

    QString m_label;
    QString m_iconName;
    QLabel *m_icon;
    QLabel *m_text;
    bool m_active = false;
    QColor m_bg;
    QVariantAnimation m_anim;
};

QLabel *label(const QString &text, const QFont &font, QRgb colour, QWidget *parent)
{
    return textLabel(text, font, palette::color(colour), parent);
}

class UserCard : public QWidget {
public:
    UserCard(graph::ProviderContainer &graph, const User &user, QWidget *parent)
        : QWidget(parent), m_graph(graph), m_email(user.email)
    {
        setObjectName(QStringLiteral("userCard"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(10);
        row->addWidget(AppAvatar::forUser(user, 34, false, this));
        auto *text = new QVBoxLayout;
        text->setSpacing(1);
        auto *name = new ElidedLabel(user.name, this);
        name->setFont(AppType::font(TextRole::titleSmall));
        text->addWidget(name);
        text->addWidget(label(roleLabel(user.role), AppType::font(11, 600), palette::warning, this));
        row->addLayout(text, 1);
        auto *chevron = new QLabel(this);
        chevron->setPixmap(Icons::pixmap(QStringLiteral("round/unfold_more"), 18, palette::color(palette::muted)));
        row->addWidget(chevron);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(m_email)->setEnabled(false);
        menu->addSeparator();
        QAction *signOut = menu->addAction(QStringLiteral("Sign out"));
        graph::ProviderContainer *g = &m_graph;
        connect(signOut, &QAction::triggered, menu, [g] { spawn(g->controller(authControllerProvider).logout()); });
        // Over the card, raised by 8.
        const QSize hint = menu->sizeHint();
        menu->popup(mapToGlobal(QPoint(0, -hint.height() - 8)));
    }

private:
    graph::ProviderContainer &m_graph;
    QString m_email;
};

QWidget *topBar(const User &user, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(60);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, palette::color(palette::surface));
    bar->setPalette(pal);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    auto *title = new ElidedLabel(QStringLiteral("Orvanta Enterprise Network"), bar);
    title->setFont(AppType::font(TextRole::titleLarge));
    title->setMinimumWidth(40);
    row->addWidget(title, 0);
    row->addSpacing(12);
    row->addWidget(new StatusPill(QStringLiteral("Operational"), palette::color(palette::success),
                                  palette::color(palette::successTint), QString(), true, false, bar));
    row->addStretch(1);

    auto *search = new QLineEdit(bar);
    search->setObjectName(QStringLiteral("workspaceSearch"));
    search->setPlaceholderText(QStringLiteral("Search workspace..."));
    search->setFixedWidth(240);
    search->setFont(AppType::font(13));
    search->addAction(Icons::icon(QStringLiteral("round/search"), palette::color(palette::subtle)),
                      QLineEdit::LeadingPosition);
    search->setStyleSheet(QStringLiteral("QLineEdit { background: #%1; border: 1px solid #%2; border-radius: 6px;"
                                         " padding: 7px 10px; }"
                                         "QLineEdit:focus { padding: 6px 9px; }")
                              .arg(palette::neutralTint & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                              .arg(palette::border & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    row->addWidget(search);
    row->addSpacing(12);

    auto *bell = new QToolButton(bar);
    bell->setObjectName(QStringLiteral("bellButton"));
    bell->setIcon(Icons::icon(QStringLiteral("round/notifications_none"), palette::color(palette::ink)));
    bell->setIconSize(QSize(21, 21));
    bell->setFixedSize(38, 38);
    bell->setToolTip(QStringLiteral("Notifications"));
    bell->setStyleSheet(QStringLiteral("QToolButton { background: #%1; border: none; border-radius: 6px; }")
                            .arg(palette::neutralTint & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    row->addWidget(bell);
    row->addSpacing(8);
    row->addWidget(AppAvatar::forUser(user, 30, false, bar));
    return bar;
}

} // namespace

AppShell::AppShell(graph::ProviderContainer &graph, QWidget *content, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_content(content), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("appShell"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::color(palette::canvas));
    setPalette(pal);

    m_progress = new QWidget(this);
    auto *centre = new QVBoxLayout(m_progress);
    centre->addStretch();
    centre->addWidget(new Spinner(36, palette::color(palette::brand), m_progress), 0, Qt::AlignCenter);
    centre->addStretch();
    m_stack->addWidget(m_progress);
    m_content->setParent(this);
    m_content->hide();

    graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &u) { showUser(u); });
    connect(graph.read(routerProvider).get(), &routing::Router::locationChanged, this, [this] { updateActive(); });
}

void AppShell::showUser(const std::shared_ptr<const User> &user)
{
    if (user == m_user && (user || !m_main))
        return;
    m_user = user;
    if (m_main) {
        m_content->setParent(this);
        m_content->hide();
        m_stack->removeWidget(m_main);
        m_main->deleteLater();
        m_main = nullptr;
    }
    if (!user) {
        m_stack->setCurrentWidget(m_progress);
        return;
    }

    auto *main = new QWidget(this);
    m_main = main;
    auto *row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *sidebar = new QWidget(main);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(232);
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    sidebar->setStyleSheet(QStringLiteral("#sidebar { background: #ffffff; border-right: 1px solid #%1; }")
                               .arg(palette::border & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 18, 14, 14);
    side->setSpacing(2);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new VeldraLogo(34, sidebar));
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(label(QStringLiteral("Veldra"), AppType::font(15, 600), palette::ink, sidebar));
    names->addWidget(label(QStringLiteral("Orvanta Work"), AppType::font(11, 600, 0.2), palette::subtle, sidebar));
    brand->addLayout(names, 1);
    side->addLayout(brand);
    side->addSpacing(22);
    auto *section = label(QStringLiteral("WORKSPACE"), AppType::font(TextRole::labelSmall), palette::subtle, sidebar);
    section->setContentsMargins(12, 0, 0, 6);
    side->addWidget(section);

    auto router = m_graph.read(routerProvider);
    auto addItem = [&](const QString &text, const QString &icon, const QString &location, QWidget *trailing = nullptr) {
        auto *item = new NavItem(text, icon, trailing, sidebar);
        item->setProperty("location", location);
        std::weak_ptr<routing::Router> weak = router;
        connect(item, &NavItem::clicked, item, [weak, location] {
            if (!location.isEmpty())
                if (auto r = weak.lock())
                    r->go(location);
        });
        side->addWidget(item);
        return item;
    };
    addItem(QStringLiteral("Chats"), QStringLiteral("outlined/forum"), QStringLiteral("/chats"));
    addItem(QStringLiteral("Tasks"), QStringLiteral("round/checklist"), QStringLiteral("/tasks"));
    if (leadsTeams(user->role))
        addItem(QStringLiteral("Dashboard"), QStringLiteral("outlined/dashboard"), QStringLiteral("/dashboard"));
    side->addSpacing(6);
    side->addWidget(new Divider(Qt::Horizontal, sidebar));
    side->addSpacing(6);
    addItem(QStringLiteral("Notifications"), QStringLiteral("round/notifications_none"), QString());
    if (user->role == UserRole::admin)
        addItem(QStringLiteral("Settings"), QStringLiteral("outlined/settings"), QStringLiteral("/settings"));
    side->addStretch(1);
    side->addWidget(new Divider(Qt::Horizontal, sidebar));
    side->addSpacing(6);
    side->addWidget(new UserCard(m_graph, *user, sidebar));
    row->addWidget(sidebar);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(topBar(*user, main));
    column->addWidget(new Divider(Qt::Horizontal, main));
    m_content->setParent(main);
    column->addWidget(m_content, 1);
    m_content->show();
    row->addLayout(column, 1);

    m_stack->addWidget(main);
    m_stack->setCurrentWidget(main);
    updateActive();
}

void AppShell::updateActive()
{
    if (!m_main)
        return;
    auto router = m_graph.read(routerProvider);
    const QString path = router->shellPath();
    for (NavItem *item : m_main->findChildren<NavItem *>()) {
        const QString loc = item->property("location").toString();
        item->setActive(!loc.isEmpty() && path.startsWith(loc));
    }
}

QStringList AppShell::navigationLabels() const
{
    QStringList out;
    if (m_main) {
        for (NavItem *item : m_main->findChildren<NavItem *>())
            out << item->label();
    }
    return out;
}

QString AppShell::activeItem() const
{
    if (m_main) {
        for (NavItem *item : m_main->findChildren<NavItem *>()) {
            if (item->isActive())
                return item->label();
        }
    }
    return {};
}

} // namespace veldra

#include "app_shell.moc"
