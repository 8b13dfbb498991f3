/*
 * Builds the sign-in form and runs one sign-in attempt at a time. A press on the button or Enter
 * in the password field leads to submit(), which validates, enters the busy state and spawns the
 * signIn() coroutine; that reports a failure in the banner, leaves the busy state and begins
 * following the service's state. Reset instructions go through a separate dialog with its own busy
 * flag. Both coroutines hold a QPointer to their widget, because it may be destroyed while they
 * are suspended, and touch members after the wait once that pointer has been checked.
 */
#include "features/auth/login_screen.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/graph/async.h"
#include "core/providers.h"
#include "features/auth/auth_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"
#include "widgets/veldra_logo.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veldra {

namespace {

const QString kEmailHint = QStringLiteral("name@orvanta.example");
// Twelve bullets that look like a masked password. As placeholder text they are not part of
// text(), so validate() still sees an untouched field as empty.
const QString kPasswordHint = QString(12, QChar(0x2022));
const QString kCopyright = QStringLiteral("\u00a9 2026 Orvanta Ltd. All rights reserved.");

// Sets both text roles, since widgets differ in which one they paint with: a QLabel uses
// WindowText, an editor Text. The palette is copied, changed and set back, so its other colours
// stay as they were.
void setTextColor(QWidget *w, QRgb rgb)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, palette::color(rgb));
    p.setColor(QPalette::Text, palette::color(rgb));
    w->setPalette(p);
}

QLabel *label(const QString &text, const QFont &font, QRgb color, QWidget *parent = nullptr)
{
    return textLabel(text, font, palette::color(color), parent);
}

// A filled circle whose diameter is the given size. setColor() schedules a repaint, so the colour
// can change while the dot is on screen. The screen keeps it as a plain QWidget pointer and casts
// it back in showServiceState().
class Dot : public QWidget {
public:
    Dot(int size, QRgb color) : m_color(color)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(QRgb color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(m_color));
        p.drawEllipse(rect());
    }

private:
    QRgb m_color;
};

// The small red text a validator puts under its field; hidden while the field is valid.
QLabel *fieldErrorLabel()
{
    // Created without a parent; the layout it is added to adopts it. Hidden widgets take no room
    // in a layout, so a valid field leaves just the fixed gaps around the label.
    auto *l = label(QString(), AppType::font(12), palette::danger);
    l->setWordWrap(true);
    l->hide();
    return l;
}

// Keeps the message, its visibility, the field's error style and its accessible description in
// step. An empty error is the valid state and clears all four, so calling this after each
// validation also removes an old message.
void showFieldError(QLineEdit *field, QLabel *text, const QString &error)
{
    text->setText(error);
    text->setVisible(!error.isEmpty());
    AppTheme::setError(field, !error.isEmpty());
    // Read with the field when it gets focus again.
    field->setAccessibleDescription(error);
}


// Asks the service to e-mail reset instructions; stays open after each send.
class ForgotDialog : public QDialog {
public:
    // Builds the dialog and wires its two buttons. The graph is kept by reference and must outlive
    // the dialog.
    ForgotDialog(graph::ProviderContainer &graph, QWidget *parent) : QDialog(parent), m_graph(graph)
    {
        setObjectName(QStringLiteral("forgotDialog"));
        setWindowTitle(QStringLiteral("Reset password"));
        // Closing destroys the dialog even while a request is under way, which is why send()
        // checks a QPointer when it resumes.
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(420);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(0);

        auto *title = styledLabel(QStringLiteral("Reset password"), TextRole::headlineSmall);
        title->setObjectName(QStringLiteral("title"));
        column->addWidget(title);
        column->addSpacing(16);

        auto *text = styledLabel(QStringLiteral("Enter your email and we'll send you reset instructions."),
                               TextRole::bodyMedium);
        text->setObjectName(QStringLiteral("message"));
        text->setWordWrap(true);
        column->addWidget(text);
        column->addSpacing(12);

        m_email = new QLineEdit;
        m_email->setObjectName(QStringLiteral("resetEmail"));
        m_email->setPlaceholderText(QStringLiteral("Email address"));
        m_email->setAccessibleName(QStringLiteral("Email address"));
        m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        column->addWidget(m_email);

        m_status = label(QString(), AppType::font(13, 500), palette::success);
        m_status->setObjectName(QStringLiteral("status"));
        m_status->setWordWrap(true);
        m_status->hide();
        column->addSpacing(8);
        column->addWidget(m_status);
        column->addSpacing(20);

        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        m_close = new QPushButton(QStringLiteral("Close"));
        m_close->setObjectName(QStringLiteral("closeButton"));
        // The variant is a theme property: "text" for the quieter button here, "filled" for the
        // main action below.
        AppTheme::setVariant(m_close, QStringLiteral("text"));
        m_send = new QPushButton(QStringLiteral("Send"));
        m_send->setObjectName(QStringLiteral("sendButton"));
        AppTheme::setVariant(m_send, QStringLiteral("filled"));
        // Enter in the field must not press either button.
        for (QPushButton *b : {m_close, m_send}) {
            b->setAutoDefault(false);
            b->setDefault(false);
            b->setCursor(Qt::PointingHandCursor);
            actions->addWidget(b);
        }
        column->addLayout(actions);

        connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
        connect(m_send, &QPushButton::clicked, this, [this] {
            // One request at a time: the flag is set before the task is spawned and cleared by
            // send() when its request ends, whether it succeeded or failed.
            if (m_sending)
                return;
            m_sending = true;
            // A disabled button hands focus on with a tab reason, which would select the field's text.
            if (m_send->hasFocus())
                m_email->setFocus(Qt::OtherFocusReason);
            m_send->setEnabled(false);
            // Spaces around the address are dropped here, so " a@b " is sent as "a@b". The address
            // is not validated in this dialog.
            spawn(send(m_email->text().trimmed()));
        });
    }

private:
    // Takes the address by value: the coroutine's frame then owns it across the suspension,
    // whereas a reference to the caller's temporary would dangle.
    QCoro::Task<> send(QString email)
    {
        QPointer<ForgotDialog> self = this;
        QString status;
        try {
            co_await m_graph.controller(authControllerProvider).sendPasswordReset(email);
            // Reached when the call returns without throwing. The wording does not confirm that
            // the account exists.
            status = QStringLiteral("If that account exists, instructions were sent.");
        } catch (...) {
            // Catching everything keeps a failure inside the task and lets the code below run, so
            // the button comes back and the user can try again.
            status = QStringLiteral("Something went wrong. Please try again.");
        }
        // The result is held in a local until this check, because after the wait no member may be
        // touched if the dialog was closed.
        if (!self)
            co_return;
        m_status->setText(status);
        m_status->show();
        a11y::announce(m_status, status);
        m_sending = false;
        m_send->setEnabled(true);
    }

    graph::ProviderContainer &m_graph;
    QLineEdit *m_email;
    QLabel *m_status;
    QPushButton *m_close;
    QPushButton *m_send;
    bool m_sending = false;
};

} // namespace

// Builds the form from top to bottom. Some calls depend on that order: setObscure() needs the eye
// action and its button, and the address check at the end needs the banner and every control it
// disables.
LoginScreen::LoginScreen(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setObjectName(QStringLiteral("loginScreen"));
    setAutoFillBackground(true);
    // palette() is QWidget's method, while palette:: names the colour namespace; a name before ::
    // is looked up without regard to functions, so the two do not clash.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::color(palette::canvas));
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    // The form's fields are the stops, not the page that scrolls them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow to the size of the viewport. Without it the page would keep its own
    // preferred size and the stretches below would have no spare height to centre the card with.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(24, 24, 24, 24);
    pageColumn->addStretch(1);
    auto *pageRow = new QHBoxLayout;
    pageColumn->addLayout(pageRow);
    pageColumn->addStretch(1);

    auto *card = new AppCard(nullptr, 32);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setMaximumWidth(380);
    // Maximum keeps the card from growing taller than its size hint, so spare height goes to the
    // stretches above and below it.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The card takes every pixel up to its cap; the stretches share what is left, centring it.
    pageRow->addStretch(1);
    // In a row 852 pixels wide, a stretch of 1000 out of 1002 would give the card about 850; the
    // cap holds it at 380 and the two stretches share the other 472, about 236 each. In a row of
    // 252 it gets nearly all the width.
    pageRow->addWidget(card, 1000);
    pageRow->addStretch(1);

    QVBoxLayout *form = card->contentLayout();
    form->setSpacing(0);

    // 1. Brand row
    auto *brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addWidget(new VeldraLogo(40));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // This stretch and its twin below centre the two names vertically beside the logo.
    names->addStretch(1);
    auto *product = label(QStringLiteral("Veldra"), AppType::font(18, 600), palette::ink);
    product->setObjectName(QStringLiteral("productName"));
    names->addWidget(product);
    auto *org = new ElidedLabel(QStringLiteral("Orvanta Workspace"));
    org->setObjectName(QStringLiteral("orgName"));
    org->setFont(AppType::font(11));
    setTextColor(org, palette::muted);
    // Ignored drops the label's width hint, so a long name is shortened to the room there is and
    // cannot force the card wider.
    org->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(org);
    names->addStretch(1);
    brand->addLayout(names, 1);
    form->addLayout(brand);
    form->addSpacing(28);

    // 2. Heading
    auto *heading = styledLabel(QStringLiteral("Sign in"), TextRole::headlineSmall);
    heading->setObjectName(QStringLiteral("heading"));
    form->addWidget(heading);
    form->addSpacing(6);
    auto *intro = label(QStringLiteral("Sign in to the Orvanta communication and task workspace."),
                        AppType::font(TextRole::bodyMedium), palette::muted);
    intro->setObjectName(QStringLiteral("intro"));
    intro->setWordWrap(true);
    form->addWidget(intro);
    form->addSpacing(24);

    // 3. E-mail
    form->addWidget(styledLabel(QStringLiteral("Email"), TextRole::labelLarge));
    form->addSpacing(6);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setPlaceholderText(kEmailHint);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setAccessibleName(QStringLiteral("Email"));
    a11y::setDecorative(m_email->addAction(Icons::icon(QStringLiteral("outlined/mail"), palette::color(palette::subtle)),
                                  QLineEdit::LeadingPosition));
    form->addWidget(m_email);
    m_emailError = fieldErrorLabel();
    m_emailError->setObjectName(QStringLiteral("emailError"));
    // With the error hidden, the gap to the next label is 4 + 12 = 16 pixels; with it shown, the
    // label's height is added between the two parts.
    form->addSpacing(4);
    form->addWidget(m_emailError);
    form->addSpacing(12);

    // 4. Password
    form->addWidget(styledLabel(QStringLiteral("Password"), TextRole::labelLarge));
    form->addSpacing(6);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(kPasswordHint);
    m_password->setAccessibleName(QStringLiteral("Password"));
    a11y::setDecorative(m_password->addAction(Icons::icon(QStringLiteral("outlined/lock"), palette::color(palette::subtle)),
                                     QLineEdit::LeadingPosition));
    // The icon is left empty here; setObscure() below supplies it together with the tool tip.
    m_eye = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    // QLineEdit makes a tool button for the action but does not return it, so it is looked up
    // among the objects the action is attached to. If none is found, m_eyeButton stays null; its
    // uses here and in setObscure() test for that.
    for (QObject *o : m_eye->associatedObjects()) {
        if (auto *b = qobject_cast<QToolButton *>(o))
            m_eyeButton = b;
    }
    if (m_eyeButton) {
        m_eyeButton->setObjectName(QStringLiteral("eyeButton"));
        m_eyeButton->setCursor(Qt::PointingHandCursor);
        // Reachable by Tab right after the field it belongs to.
        m_eyeButton->setFocusPolicy(Qt::TabFocus);
    }
    connect(m_eye, &QAction::triggered, this, [this] { setObscure(!m_obscure); });
    // Enter takes the same path as the button, so submit()'s guards apply to both.
    connect(m_password, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    form->addWidget(m_password);
    m_passwordError = fieldErrorLabel();
    m_passwordError->setObjectName(QStringLiteral("passwordError"));
    form->addSpacing(4);
    form->addWidget(m_passwordError);
    form->addSpacing(10);
    // m_obscure already starts true, but the call is still needed: it puts the field into password
    // echo mode and gives the eye its first icon, tool tip and accessible name.
    setObscure(true);

    // 5. Remember me / Forgot password?
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_rememberBox = new QCheckBox(QStringLiteral("Remember me"));
    m_rememberBox->setObjectName(QStringLiteral("rememberBox"));
    // Checked before the signal is connected, so the handler does not run for it. m_remember
    // starts true in the header; the two starting values must be kept equal.
    m_rememberBox->setChecked(true);
    connect(m_rememberBox, &QCheckBox::toggled, this, [this](bool on) { m_remember = on; });
    row->addWidget(m_rememberBox);
    row->addStretch(1);
    m_forgot = new QPushButton(QStringLiteral("Forgot password?"));
    m_forgot->setObjectName(QStringLiteral("forgotButton"));
    m_forgot->setCursor(Qt::PointingHandCursor);
    AppTheme::setVariant(m_forgot, QStringLiteral("text"));
    connect(m_forgot, &QPushButton::clicked, this, [this] { openForgotDialog(); });
    row->addWidget(m_forgot);
    form->addLayout(row);
    form->addSpacing(16);

    // 6. Error banner
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("errorBanner"));
    // The rule is tied to the object name because QLabel derives from QFrame: a plain QFrame rule
    // would also draw the border around the icon and text labels inside. Renaming the banner means
    // changing the selector too.
    m_banner->setStyleSheet(QStringLiteral("QFrame#errorBanner { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                .arg(palette::color(palette::dangerTint).name(), palette::color(palette::danger).name()));
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 10, 12, 10);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(iconLabel(QStringLiteral("round/error_outline"), 18, palette::color(palette::danger)), 0, Qt::AlignTop);
    m_bannerText = label(QString(), AppType::font(13, 500), palette::danger);
    m_bannerText->setObjectName(QStringLiteral("errorText"));
    m_bannerText->setWordWrap(true);
    bannerRow->addWidget(m_bannerText, 1);
    // The holder carries the gap to the button, so both go when there is no error.
    m_bannerHolder = new QWidget;
    auto *holderColumn = new QVBoxLayout(m_bannerHolder);
    holderColumn->setContentsMargins(0, 0, 0, 16);
    holderColumn->addWidget(m_banner);
    // Showing and hiding is done on the holder. The banner has no hidden flag of its own and is
    // visible when its holder is.
    m_bannerHolder->hide();
    form->addWidget(m_bannerHolder);

    // 7. Submit: "Sign in" with the arrow after it, or only a spinner while busy.
    m_submit = new QPushButton(QStringLiteral("Sign in"));
    m_submit->setObjectName(QStringLiteral("submitButton"));
    AppTheme::setVariant(m_submit, QStringLiteral("filled"));
    m_submit->setIcon(Icons::icon(QStringLiteral("round/arrow_forward"), palette::color(palette::white)));
    m_submit->setIconSize(QSize(18, 18));
    // Right-to-left puts the icon after the text.
    m_submit->setLayoutDirection(Qt::RightToLeft);
    m_submit->setFixedHeight(46);
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_submit->setCursor(Qt::PointingHandCursor);
    // Set explicitly because setSubmitting() empties the button's text while busy; the name keeps
    // the button identifiable to assistive tools.
    m_submit->setAccessibleName(QStringLiteral("Sign in"));
    // A layout on the button itself centres the spinner over the spot where the text and icon are
    // painted, so setSubmitting() clears those before showing it.
    auto *busy = new QHBoxLayout(m_submit);
    busy->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(18, palette::color(palette::white));
    m_spinner->hide();
    busy->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_submit, &QPushButton::clicked, this, &LoginScreen::submit);
    form->addWidget(m_submit);
    form->addSpacing(20);

    // 8. Status line: nothing is asked for it; it says what the last request found, once there is one.
    auto *status = new QHBoxLayout;
    status->setSpacing(6);
    status->addStretch(1);
    m_statusDot = new Dot(8, palette::success);
    status->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_statusText = label(QStringLiteral("All systems operational"), AppType::font(12, 500), palette::success);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    status->addWidget(m_statusText);
    status->addStretch(1);
    form->addLayout(status);
    form->addSpacing(8);

    // 9. Copyright
    auto *copyright = label(kCopyright, AppType::font(11), palette::subtle);
    copyright->setObjectName(QStringLiteral("copyright"));
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setWordWrap(true);
    form->addWidget(copyright);

    // An address that may not be used: say which, and offer nothing that would send.
    const ServiceConfig service = m_graph.read(serviceConfigProvider);
    if (!service.usable()) {
        // Disabling the controls stops the user, while this flag stops submit() when it is called
        // directly. Nothing in this class resets it, so the refusal lasts as long as the screen.
        m_addressRefused = true;
        setError(QStringLiteral("This workspace address cannot be used: %1").arg(service.refusedAddress));
        for (QWidget *w : std::initializer_list<QWidget *>{m_email, m_password, m_rememberBox, m_forgot, m_submit})
            w->setEnabled(false);
    }
}

LoginScreen::~LoginScreen() = default;

// The label's text is the stored state. showFieldError() empties it for a valid field, so this
// does not depend on whether the label is visible.
QString LoginScreen::emailError() const { return m_emailError->text(); }
QString LoginScreen::passwordError() const { return m_passwordError->text(); }

QDialog *LoginScreen::openForgotDialog()
{
    // The screen is the parent, so a dialog still open goes away with it. open() returns at once
    // without a nested event loop; a caller who keeps the pointer must expect it to dangle once
    // the dialog has closed.
    auto *dialog = new ForgotDialog(m_graph, this);
    dialog->open();
    return dialog;
}

void LoginScreen::showEvent(QShowEvent *event)
{
    // Runs on every show, not just the first. With no focus widget at all, isAncestorOf() gets
    // null and returns false, so the field takes the focus; a disabled field, as after a refused
    // address, is left alone.
    QWidget::showEvent(event);
    // The screen starts where the user starts: in the e-mail field (unless the user is already elsewhere on it).
    if (m_email->isEnabled() && !isAncestorOf(QApplication::focusWidget()))
        m_email->setFocus(Qt::OtherFocusReason);
}

// Checks both fields before returning, so two mistakes are shown together, and clears the messages
// of fields that have become valid. The address check is loose: "a@" passes and "ann" does not. A
// password made of spaces counts as entered.
bool LoginScreen::validate()
{
    // Checked on the text as typed: surrounding spaces do not hide a missing "@".
    const QString email = m_email->text();
    const QString emailText = (email.isEmpty() || !email.contains(QLatin1Char('@')))
                                  ? QStringLiteral("Enter a valid email address")
                                  : QString();
    const QString passwordText = m_password->text().isEmpty() ? QStringLiteral("Enter your password") : QString();
    showFieldError(m_email, m_emailError, emailText);
    showFieldError(m_password, m_passwordError, passwordText);
    return emailText.isEmpty() && passwordText.isEmpty();
}

void LoginScreen::submit()
{
    // The order matters: during an attempt, or with a refused address, validate() is not reached
    // and the field messages stay as they are.
    if (m_submitting || m_addressRefused || !validate())
        return;
    setError(std::nullopt);
    // Must come before signIn() is called: a QCoro task starts running at the call, and if it
    // finished without suspending, its setSubmitting(false) would be overwritten by a later true
    // and the form would stay busy.
    setSubmitting(true);
    // The address is trimmed but the password is passed on as typed, since spaces may belong to
    // it.
    spawn(signIn(m_email->text().trimmed(), m_password->text()));
}

// Both strings are taken by value so that they live in the coroutine's frame while login() is
// awaited.
QCoro::Task<> LoginScreen::signIn(QString email, QString password)
{
    QPointer<LoginScreen> self = this;
    // Stays empty when the login succeeds. The outcome is gathered in this local so that no member
    // is needed until the screen is known to exist.
    std::optional<QString> failure;
    try {
        co_await m_graph.controller(authControllerProvider).login(email, password);
    } catch (const ApiException &e) {
        failure = AuthController::signInFailureText(e);
    } catch (...) {
        failure = AuthController::kSignInFailed;
    }
    // A successful login may already have led to this screen being replaced, so every member is
    // off limits until this check has passed.
    if (!self)
        co_return;
    if (failure)
        setError(failure);
    setSubmitting(false);
    // Called after success and failure alike; either way the attempt may have changed whether the
    // service counts as reachable.
    followService();
}

void LoginScreen::followService()
{
    const std::shared_ptr<ApiClient> api = m_graph.read(apiClientProvider);
    // Connects once. Without the flag, each further attempt would add another connection and
    // showServiceState() would run several times per change. Having this as the receiver ends the
    // connection when the screen is destroyed.
    if (!m_followingService) {
        m_followingService = true;
        connect(api.get(), &ApiClient::reachableChanged, this, &LoginScreen::showServiceState);
    }
    // Shows the present state at once, since the connection reports later changes only.
    showServiceState(api->reachable());
}

void LoginScreen::showServiceState(bool reachable)
{
    const QRgb tone = reachable ? palette::success : palette::danger;
    // The cast is valid because the constructor creates m_statusDot as a Dot; giving it another
    // type there would break this line.
    static_cast<Dot *>(m_statusDot)->setColor(tone);
    m_statusText->setText(reachable ? QStringLiteral("All systems operational") : QStringLiteral("Service unreachable"));
    setTextColor(m_statusText, tone);
}

// Keeps the flag, echo mode, icon, tool tip and accessible name together. The tool tip says what a
// press will do, not the current state: with obscure true the text is masked and the button reads
// "Show password". The typed text is unchanged.
void LoginScreen::setObscure(bool obscure)
{
    m_obscure = obscure;
    m_password->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    // The open eye offers to show the password; the crossed eye to hide it again.
    m_eye->setIcon(Icons::icon(obscure ? QStringLiteral("outlined/visibility") : QStringLiteral("outlined/visibility_off"),
                               palette::color(palette::subtle)));
    m_eye->setToolTip(obscure ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    if (m_eyeButton)
        a11y::setName(m_eyeButton, m_eye->toolTip());
}

// Switches the button between its two looks. The text and icon restored for false repeat those set
// in the constructor, so a change to one place must be made in the other. Focus moved to the
// password field is not given back afterwards.
void LoginScreen::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    // A disabled button hands focus on with a tab reason, which would select a field's text.
    if (submitting && m_submit->hasFocus())
        m_password->setFocus(Qt::OtherFocusReason);
    m_submit->setEnabled(!submitting);
    m_submit->setText(submitting ? QString() : QStringLiteral("Sign in"));
    m_submit->setIcon(submitting ? QIcon()
                                 : Icons::icon(QStringLiteral("round/arrow_forward"), palette::color(palette::white)));
    m_spinner->setVisible(submitting);
}

// Passing nullopt clears the banner. What decides is whether a value is present, so an empty
// string would still show it. The text is set before the holder becomes visible, so an earlier
// message does not reappear.
void LoginScreen::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_bannerText->setText(m_error.value_or(QString()));
    m_bannerHolder->setVisible(m_error.has_value());
    if (m_error)
        a11y::announce(m_banner, *m_error);
}

} // namespace veldra
