/*
 * Drives the sign-in screen as a user would, with key presses and mouse clicks, then checks what
 * it shows, which session state results and which requests went out. Before each test, init starts
 * a scripted server, builds a harness whose provider graph uses that server's address, and puts a
 * screen on that graph; cleanup takes them down in reverse. A typical test routes a canned reply,
 * fills the fields, clicks submit and waits, because the answer arrives through the event loop.
 * Things decided at once, such as field errors and the busy state, are checked straight after the
 * click. The password reset dialog is tested the same way, and one test builds its own graph
 * around a refused address.
 */
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "theme/app_theme.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

using namespace veldra;
using test::ScriptedServer;
using Kind = AuthState::Kind;

namespace {

// Spliced unquoted into login replies as the value of "user", so it has to stay a complete JSON
// object. The success test reads the name back from currentUserProvider.
const QByteArray kUser = R"({"id":3,"name":"Ann Lee","email":"ann@orvanta.example","role":"staff"})";
// The two texts the reset dialog can show: this one after a 200, the next one after a 422 or 500,
// whatever message the server sent.
const QString kSent = QStringLiteral("If that account exists, instructions were sent.");
const QString kWrong = QStringLiteral("Something went wrong. Please try again.");

// Builds a canned answer. The content type follows from the first character: "<html>oops</html>"
// goes out as text/html, while "{}" or an empty body goes out as JSON. A delay above zero holds
// the answer back, so a test can look at the screen while the request is under way.
ScriptedServer::Response reply(int status, QByteArray body, int delayMs = 0)
{
    ScriptedServer::Response r;
    r.status = status;
    // Must come before the move below, which may leave body empty.
    r.contentType = body.startsWith('<') ? "text/html" : "application/json";
    r.body = std::move(body);
    r.delayMs = delayMs;
    return r;
}

// QIcon has no equality operator, so icons are compared as pixels rendered at one fixed size.
QImage iconImage(const QIcon &icon) { return icon.pixmap(QSize(20, 20)).toImage(); }

} // namespace

// Qt Test runs the private slots as tests, except initTestCase, init, cleanup and the slots ending
// in _data, which supply rows to the slot they are named after. init and cleanup run around every
// row, so rows share neither a server nor typed text.
class LoginScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Owns the provider graph that the screen is built on, so it has to outlive the screen.
    std::unique_ptr<test::Harness> harness;
    // A QPointer turns null when the screen is destroyed. A test may therefore delete the screen
    // itself, and the later delete in cleanup does nothing.
    QPointer<LoginScreen> screen;

    // Replaces the harness and the screen but leaves the server running. init calls it with the
    // server's address, and a test can call it again to start over with another one.
    void open(const QUrl &base, QSize size = {1280, 720})
    {
        // The old screen goes first because assigning the new harness destroys the graph it was
        // built on. On the first call the pointer is null and the delete has no effect.
        delete screen;
        harness = std::make_unique<test::Harness>(base);
        screen = new LoginScreen(*harness->graph);
        screen->resize(size);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
    }
    // Types at the cursor without clearing, so a second call would add to the text already there.
    void fill(const QString &email, const QString &password)
    {
        QTest::keyClicks(screen->emailField(), email);
        QTest::keyClicks(screen->passwordField(), password);
    }
    Kind authKind() { return harness->graph->read(authControllerProvider).kind; }
    // Matches the path exactly and ignores the HTTP method. The result is a copy in the order the
    // server recorded the requests, and is empty when none match.
    QList<ScriptedServer::Request> requestsTo(const QString &path)
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.path == path)
                out << r;
        return out;
    }
    // isVisible is true only when the banner and every parent up to the window are shown, so this
    // needs the screen itself to be showing.
    bool bannerShown() { return screen->errorBanner()->isVisible(); }
    // Clicks the forgot button and looks the dialog up by object name among the screen's children.
    // The lookup follows the click directly, so the dialog has to exist by the time the click
    // returns; it may take longer to appear, and the wait covers that.
    QDialog *openDialog()
    {
        QTest::mouseClick(screen->forgotButton(), Qt::LeftButton);
        auto *dialog = screen->findChild<QDialog *>(QStringLiteral("forgotDialog"));
        // A dialog that never shows is as good as none to the callers, which check for one.
        return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
    }
    // Finds a child of the dialog by type and object name. A mismatch in either gives null.
    template <class W>
    static W *part(QDialog *dialog, const char *name)
    {
        return dialog->findChild<W *>(QLatin1String(name));
    }

private slots:
    // Runs once, before the first test, so the screens in every test are built under the applied
    // theme.
    void initTestCase() { AppTheme::apply(*qApp); }

    void init()
    {
        server = std::make_unique<ScriptedServer>();
        open(server->baseUrl());
    }

    // Order matters: the screen uses the graph in the harness, and the harness talks to the
    // server, so users go before what they use. This also runs after a failed test.
    void cleanup()
    {
        delete screen;
        harness.reset();
        server.reset();
    }

    void startsFresh()
    {
        QCOMPARE(screen->emailField()->text(), QString());
        QCOMPARE(screen->emailField()->placeholderText(), QStringLiteral("name@orvanta.example"));
        QCOMPARE(screen->passwordField()->text(), QString());
        // The placeholder is twelve bullet characters, not typed text; the field itself is empty.
        QCOMPARE(screen->passwordField()->placeholderText(), QString(12, QChar(0x2022)));
        QCOMPARE(screen->passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(screen->rememberBox()->isChecked());
        QVERIFY(screen->remember());
        QVERIFY(!bannerShown());
        QVERIFY(!screen->error());
        QCOMPARE(screen->submitButton()->text(), QStringLiteral("Sign in"));
        QVERIFY(screen->submitButton()->isEnabled());
        QCOMPARE(screen->submitButton()->height(), 46);

        // Unticking is shown and remembered on the screen only.
        QTest::mouseClick(screen->rememberBox(), Qt::LeftButton);
        QVERIFY(!screen->remember());
    }

    void cardIsCentredAndScrollsWhenShort()
    {
        auto *card = screen->findChild<AppCard *>(QStringLiteral("loginCard"));
        QVERIFY(card);
        QCOMPARE(card->width(), 380);
        const QPoint topLeft = card->mapTo(screen, QPoint(0, 0));
        // At a width of 1280 the 380 wide card should start at 450, since 450 + 190 = 640, half
        // the screen. One pixel of slack allows for integer rounding.
        QVERIFY(qAbs(topLeft.x() + card->width() / 2 - screen->width() / 2) <= 1);

        auto *scroll = screen->findChild<QScrollArea *>();
        // A maximum of 0 means the content fits and there is nothing to scroll at 720 high. At 360
        // high it no longer fits, so the maximum rises above 0.
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        screen->resize(1280, 360);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // 340 is narrower than the card's usual 380, so the card has to shrink instead of keeping
        // a fixed width.
        screen->resize(340, 720);
        QTRY_VERIFY(card->width() < 380);
    }

    // An empty string in an error column means that field must show no error. A row with both
    // columns empty counts as valid input and is expected to reach the server.
    void validation_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        const QString badEmail = QStringLiteral("Enter a valid email address");
        const QString noPassword = QStringLiteral("Enter your password");
        QTest::newRow("both empty") << "" << "" << badEmail << noPassword;
        QTest::newRow("no @") << "ann.orvanta.example" << "pw" << badEmail << "";
        QTest::newRow("only spaces") << "   " << "pw" << badEmail << "";
        QTest::newRow("empty password") << "ann@orvanta.example" << "" << "" << noPassword;
        // The password is not trimmed before the check, so one space counts as filled in, while an
        // email of three spaces is rejected. The row also shows that "a@b" is enough of an
        // address.
        QTest::newRow("spaces-only password is typed text") << "a@b" << " " << "" << "";
    }

    void validation()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        // Only the valid row gets this far. The 422 gives it a visible end, the banner, without
        // signing anyone in.
        server->route("POST", "/api/v1/auth/login", reply(422, R"({"message":"No."})"));
        fill(email, password);
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);

        QCOMPARE(screen->emailError(), emailError);
        QCOMPARE(screen->passwordError(), passwordError);
        // The dynamic property is read as text: "true" marks an error, and anything else,
        // including a property never set, reads as no error.
        QCOMPARE(screen->emailField()->property("error").toString() == "true", !emailError.isEmpty());
        QCOMPARE(screen->passwordField()->property("error").toString() == "true", !passwordError.isEmpty());
        QCOMPARE(screen->findChild<QLabel *>("emailError")->isVisible(), !emailError.isEmpty());
        QCOMPARE(screen->findChild<QLabel *>("passwordError")->isVisible(), !passwordError.isEmpty());

        const bool valid = emailError.isEmpty() && passwordError.isEmpty();
        if (valid) {
            QVERIFY(test::waitFor([&] { return bannerShown(); }));
            QCOMPARE(requestsTo("/api/v1/auth/login").size(), 1);
            return;
        }
        // Nothing started: the session never left its first state and nothing reached the service.
        QCOMPARE(authKind(), Kind::unknown);
        QVERIFY(!screen->isSubmitting());
        // Absence can't be waited for, so this gives a stray request 100 ms to reach the server
        // before the list is checked.
        QTest::qWait(100);
        QVERIFY(server->requests().isEmpty());
    }

    void validatorsRunOnlyOnSubmit()
    {
        server->route("POST", "/api/v1/auth/login", reply(422, R"({"message":"Wrong password."})"));
        QTest::keyClicks(screen->emailField(), "x");
        QCOMPARE(screen->emailError(), QString());

        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QCOMPARE(screen->emailError(), QStringLiteral("Enter a valid email address"));
        // Typing a fix does not clear the text; the next submit does.
        QTest::keyClicks(screen->emailField(), "@orvanta.example");
        QCOMPARE(screen->emailError(), QStringLiteral("Enter a valid email address"));
        QTest::keyClicks(screen->passwordField(), "pw");
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QCOMPARE(screen->emailError(), QString());
        QCOMPARE(screen->emailField()->property("error").toString(), QStringLiteral("false"));
        QVERIFY(test::waitFor([&] { return bannerShown(); }));

        // A later invalid submit keeps the previous attempt's banner.
        screen->passwordField()->clear();
        // Validation stops this submit before a new attempt begins, and it is the start of an
        // attempt that clears the banner.
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QCOMPARE(screen->passwordError(), QStringLiteral("Enter your password"));
        QVERIFY(bannerShown());
        QCOMPARE(*screen->error(), QStringLiteral("Wrong password."));
    }

    void sendsTrimmedEmailAndPasswordAsTyped()
    {
        server->route("POST", "/api/v1/auth/login",
                      reply(200, R"({"token":"tok-1","user":)" + kUser + "}"));
        // Whitespace around the email is dropped before sending, but the password's leading, inner
        // and trailing spaces are part of it and must arrive unchanged.
        fill(QStringLiteral("  ann@orvanta.example \t"), QStringLiteral(" s3cret pass "));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);

        QVERIFY(test::waitFor([&] { return authKind() == Kind::authenticated; }));
        const auto sent = requestsTo("/api/v1/auth/login");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
        QCOMPARE(body.value("email").toString(), QStringLiteral("ann@orvanta.example"));
        QCOMPARE(body.value("password").toString(), QStringLiteral(" s3cret pass "));
        QCOMPARE(harness->graph->read(currentUserProvider)->name, QStringLiteral("Ann Lee"));
        // The session can become authenticated before the screen has finished its own handling of
        // the result, so the end of submitting is awaited separately.
        QVERIFY(test::waitFor([&] { return !screen->isSubmitting(); }));
        QVERIFY(!bannerShown());
        QCOMPARE(screen->submitButton()->text(), QStringLiteral("Sign in"));
    }

    void enterSubmitsOnlyFromPassword()
    {
        server->route("POST", "/api/v1/auth/login",
                      reply(200, R"({"token":"tok-1","user":)" + kUser + "}"));
        fill(QStringLiteral("ann@orvanta.example"), QStringLiteral("pw"));

        screen->emailField()->setFocus();
        // Key_Return is the main key and Key_Enter the one on the keypad; neither may submit from
        // the email field. Both fields are filled in validly, so validation can't be what holds
        // the request back.
        QTest::keyClick(screen->emailField(), Qt::Key_Return);
        QTest::keyClick(screen->emailField(), Qt::Key_Enter);
        QCOMPARE(authKind(), Kind::unknown);
        QTest::qWait(100);
        QVERIFY(server->requests().isEmpty());

        screen->passwordField()->setFocus();
        QTest::keyClick(screen->passwordField(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return authKind() == Kind::authenticated; }));
        QCOMPARE(requestsTo("/api/v1/auth/login").size(), 1);
    }

    // Each row pairs a server answer with the exact banner text. For a 422 the first message under
    // errors.email wins, then the top-level message; a 429 uses its message even when email errors
    // are present.
    void failureBanner_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("banner");
        QTest::newRow("422 first email error")
            << false << 422
            << QByteArray(R"({"message":"The given data was invalid.","errors":{"email":["These credentials do not match our records.","Second."]}})")
            << "These credentials do not match our records.";
        QTest::newRow("422 errors for another field")
            << false << 422 << QByteArray(R"({"message":"The given data was invalid.","errors":{"password":["Too short."]}})")
            << "The given data was invalid.";
        QTest::newRow("422 without errors")
            << false << 422 << QByteArray(R"({"message":"Invalid credentials."})") << "Invalid credentials.";
        QTest::newRow("429 ignores field errors")
            << false << 429 << QByteArray(R"({"message":"Too many attempts.","errors":{"email":["Locked."]}})")
            << "Too many attempts.";
        // The body isn't JSON and offers no message, so the text is built from the status code.
        QTest::newRow("500 html") << false << 500 << QByteArray("<html>oops</html>") << "Something went wrong (500).";
        // A 200 status alone is not a sign-in: without a token the attempt ends as a failure.
        QTest::newRow("reply without token")
            << false << 200 << QByteArray(R"({"user":)" + kUser + "}") << "Unable to sign in. Please try again.";
        // Status and body are placeholders here, as the test routes no reply when unreachable is
        // true.
        QTest::newRow("service unreachable")
            << true << 0 << QByteArray() << "Cannot reach the Veldra server. Check your connection.";
    }

    void failureBanner()
    {
        QFETCH(bool, unreachable);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, banner);
        if (unreachable)
            open(ScriptedServer::unreachableUrl());
        else
            server->route("POST", "/api/v1/auth/login", reply(status, body));

        fill(QStringLiteral("ann@orvanta.example"), QStringLiteral("wrong"));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return bannerShown(); }));
        QCOMPARE(screen->errorLabel()->text(), banner);
        QCOMPARE(screen->errorLabel()->palette().color(QPalette::WindowText), palette::color(palette::danger));
        QVERIFY(!screen->isSubmitting());
        QVERIFY(screen->submitButton()->isEnabled());
        QCOMPARE(screen->submitButton()->text(), QStringLiteral("Sign in"));
        // The fields keep what was typed for another try.
        QCOMPARE(screen->passwordField()->text(), QStringLiteral("wrong"));
    }

    // The status line claims nothing before a request; a sign-in that cannot reach the service
    // turns it to "Service unreachable" in the danger colour, until a request gets an answer.
    void statusLine_followsWhatTheLastRequestFound()
    {
        auto *text = screen->findChild<QLabel *>(QStringLiteral("statusText"));
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("All systems operational"));
        QCOMPARE(text->palette().color(QPalette::WindowText), palette::color(palette::success));
        // The success text above is therefore the starting state and not the result of a check
        // with the server.
        QVERIFY(server->requests().isEmpty());

        server->route("POST", "/api/v1/auth/login",
                      reply(422, R"({"message":"The given data was invalid.","errors":{"email":["These credentials do not match our records."]}})"));
        // The route is set before the server stops answering, and the same reply is served after
        // resume, so only reachability changes between the two attempts.
        server->suspend();
        fill(QStringLiteral("ann@orvanta.example"), QStringLiteral("secret"));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return bannerShown(); }));
        QCOMPARE(screen->errorLabel()->text(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QCOMPARE(text->text(), QStringLiteral("Service unreachable"));
        QCOMPARE(text->palette().color(QPalette::WindowText), palette::color(palette::danger));
        // The dot is found by position: 7 pixels left of the label, at its vertical centre, in the
        // parent's coordinates. With the label's left edge at 20, the point looked up has x = 13.
        // Changing the spacing or the dot's size can make this miss.
        QWidget *dot = text->parentWidget()->childAt(text->geometry().left() - 7, text->geometry().center().y());
        QVERIFY(dot);
        // Samples the rendered centre pixel, so it checks what is painted and stays clear of the
        // edges.
        QCOMPARE(dot->grab().toImage().pixelColor(dot->width() / 2, dot->height() / 2), palette::color(palette::danger));

        QVERIFY(server->resume());
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        // Waits for the new text and not just for a banner, since the first attempt had already
        // shown one. A 422 is a refusal but still an answer, which is enough to turn the status
        // line back.
        QVERIFY(test::waitFor([&] { return screen->errorLabel()->text() == QStringLiteral("These credentials do not match our records."); }));
        QCOMPARE(text->text(), QStringLiteral("All systems operational"));
        QCOMPARE(text->palette().color(QPalette::WindowText), palette::color(palette::success));
    }

    void busyWhileSigningIn()
    {
        // A first failure is needed so that there is a banner for the second attempt to clear.
        server->route("POST", "/api/v1/auth/login", reply(422, R"({"message":"First failure."})"));
        fill(QStringLiteral("ann@orvanta.example"), QStringLiteral("pw"));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return bannerShown(); }));
        // Drops the first attempt from the record, so the count of 1 at the end covers the second
        // attempt alone.
        server->clearRequests();

        // The 1200 ms delay keeps the request open while the busy state is checked and more
        // submits are tried.
        server->route("POST", "/api/v1/auth/login", reply(422, R"({"message":"Second failure."})", 1200));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        // The new attempt clears the old failure and shows only the spinner on a disabled button.
        QVERIFY(screen->isSubmitting());
        QVERIFY(!bannerShown());
        QVERIFY(!screen->submitButton()->isEnabled());
        QCOMPARE(screen->submitButton()->text(), QString());
        QVERIFY(screen->submitSpinner()->isVisible());
        QCOMPARE(authKind(), Kind::loading);

        // Neither the click on the disabled button nor Return in the password field, which
        // normally submits, may start another request while one is running.
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        QTest::keyClick(screen->passwordField(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return bannerShown(); }));
        QCOMPARE(screen->errorLabel()->text(), QStringLiteral("Second failure."));
        QCOMPARE(requestsTo("/api/v1/auth/login").size(), 1);
        QVERIFY(screen->submitButton()->isEnabled());
        QVERIFY(!screen->submitSpinner()->isVisible());
    }

    // The sign-in belongs to the session controller in the graph, not to the screen, so it runs to
    // its end and leaves the session unauthenticated after the screen is deleted.
    void screenGoneBeforeReply()
    {
        server->route("POST", "/api/v1/auth/login", reply(422, R"({"message":"Late."})", 300));
        fill(QStringLiteral("ann@orvanta.example"), QStringLiteral("pw"));
        QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
        delete screen;
        QVERIFY(test::waitFor([&] { return authKind() == Kind::unauthenticated; }));
        // Lets the event loop run a little longer, so a late callback into the deleted screen
        // would surface inside this test.
        QTest::qWait(50);
    }

    // A refused workspace address: the banner names it, the form stays disabled, and neither the
    // start nor a submit reads a stored token or sends anything.
    void refusedAddressSendsNothing()
    {
        ServiceConfigSources sources = ServiceConfigSources::builtIn();
        sources.environment.insert(QStringLiteral("VELDRA_SERVER"), QStringLiteral("http://example.com"));
        const ServiceConfig refused = resolveServiceConfig(sources);
        // Shared with the token store below, so the test can inspect the entries and the write
        // count afterwards. The entry is put straight into the map and does not count as a write.
        auto store = std::make_shared<test::MemoryStore>();
        store->entries.insert(QString::fromLatin1(TokenStore::key), QStringLiteral("stored"));
        // A graph separate from the harness, whose own screen from init stays untouched. The
        // overrides are installed before the first read.
        graph::ProviderContainer graph;
        graph::overrideProvider<ServiceConfig>(graph, serviceConfigProvider, [refused](graph::Ref &) { return refused; });
        // Watches the overridden config, so the item the token store looks up comes from the
        // refused address.
        graph::overrideProvider<std::shared_ptr<TokenStore>>(graph, tokenStoreProvider, [store](graph::Ref &ref) {
            return std::make_shared<TokenStore>(store, TokenStore::itemFor(ref.watch(serviceConfigProvider)));
        });

        test::await(graph.controller(authControllerProvider).bootstrap());
        QCOMPARE(graph.read(authControllerProvider).kind, Kind::unauthenticated);
        // The store does hold an entry, yet the token reads as absent.
        QCOMPARE(graph.read(tokenStoreProvider)->token(), std::nullopt);

        // Declared after the graph, so it is destroyed before it when the test ends.
        LoginScreen refusedScreen(graph);
        refusedScreen.resize(1280, 720);
        refusedScreen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&refusedScreen));
        QCOMPARE(refusedScreen.error(), std::optional<QString>("This workspace address cannot be used: http://example.com"));
        QVERIFY(refusedScreen.errorBanner()->isVisible());
        for (QWidget *w : std::initializer_list<QWidget *>{refusedScreen.emailField(), refusedScreen.passwordField(),
                                                           refusedScreen.rememberBox(), refusedScreen.forgotButton(),
                                                           refusedScreen.submitButton()})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));

        // The fields are disabled and don't take typed keys, so the text is set directly. With
        // valid values in place, validation can't be the reason that submit does nothing.
        refusedScreen.emailField()->setText(QStringLiteral("ann@orvanta.example"));
        refusedScreen.passwordField()->setText(QStringLiteral("pw"));
        // Called directly because clicks on the disabled button would never get this far.
        refusedScreen.submit();
        QVERIFY(!refusedScreen.isSubmitting());
        QCOMPARE(graph.read(authControllerProvider).kind, Kind::unauthenticated);
        // Even asked directly, the client has nowhere to send to.
        QVERIFY(graph.read(apiClientProvider)->baseUrl().isEmpty());
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(graph.read(apiClientProvider)->get(QStringLiteral("/me"))));
        // The saved token survives a refused address: it is neither removed nor rewritten.
        QCOMPARE(store->entries, (QMap<QString, QString>{{QString::fromLatin1(TokenStore::key), QStringLiteral("stored")}}));
        QCOMPARE(store->writes, 0);
    }

    void eyeTogglesPassword()
    {
        const QColor subtle = palette::color(palette::subtle);
        // Drawn in the same colour as the button's icon, otherwise the pixel comparison would fail
        // for the right shape.
        const QImage openEye = iconImage(Icons::icon("outlined/visibility", subtle));
        const QImage crossedEye = iconImage(Icons::icon("outlined/visibility_off", subtle));
        // If both images were the same, blank ones for instance, the icon checks below would prove
        // nothing.
        QVERIFY(openEye != crossedEye);
        QToolButton *eye = screen->eyeButton();
        QVERIFY(eye);
        QTest::keyClicks(screen->passwordField(), "pw");

        // The icon shows what a click will do: an open eye while the password is hidden, a crossed
        // one while it is readable.
        QCOMPARE(iconImage(eye->icon()), openEye);
        QTest::mouseClick(eye, Qt::LeftButton);
        QVERIFY(!screen->isObscured());
        QCOMPARE(screen->passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(iconImage(eye->icon()), crossedEye);
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(screen->passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(iconImage(eye->icon()), openEye);
        QCOMPARE(screen->passwordField()->text(), QStringLiteral("pw"));
    }

    void resetDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("accepted, trimmed") << "  ann@orvanta.example " << 200 << "ann@orvanta.example" << kSent;
        // The dialog does not validate the address: an empty one is sent and the server's refusal
        // gives the generic text. "bob" is sent as typed in the same way.
        QTest::newRow("empty field still asks") << "" << 422 << "" << kWrong;
        QTest::newRow("server error") << "bob" << 500 << "bob" << kWrong;
    }

    void resetDialog()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        server->route("POST", "/api/v1/auth/password/forgot",
                      reply(status, status == 200 ? QByteArray("{}") : QByteArray(R"({"message":"The email field is required."})")));
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        auto *status_ = part<QLabel>(dialog, "status");
        QVERIFY(!status_->isVisible());

        QTest::keyClicks(part<QLineEdit>(dialog, "resetEmail"), typed);
        QTest::mouseClick(part<QPushButton>(dialog, "sendButton"), Qt::LeftButton);
        // The status label is hidden until an answer has come, so its appearance marks the end of
        // the request.
        QVERIFY(test::waitFor([&] { return status_->isVisible(); }));
        QCOMPARE(status_->text(), shown);
        // Checked for every row, so the failure text uses this colour too.
        QCOMPARE(status_->palette().color(QPalette::WindowText), palette::color(palette::success));
        const auto requests = requestsTo("/api/v1/auth/password/forgot");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(requests[0].body).object().value("email").toString(), sent);
        QVERIFY(dialog->isVisible());
        QVERIFY(part<QPushButton>(dialog, "sendButton")->isEnabled());
        // Asking for a reset must not touch the session, which is still in its first state.
        QCOMPARE(authKind(), Kind::unknown);
    }

    void resetDialogLayoutAndLifecycle()
    {
        // 800 ms leaves time to check the disabled button, click it again and, later, close the
        // dialog before the answer arrives.
        server->route("POST", "/api/v1/auth/password/forgot", reply(200, "{}", 800));
        QDialog *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Reset password"));
        QCOMPARE(part<QLabel>(dialog, "title")->text(), QStringLiteral("Reset password"));
        QCOMPARE(part<QLabel>(dialog, "message")->text(),
                 QStringLiteral("Enter your email and we'll send you reset instructions."));
        auto *field = part<QLineEdit>(dialog, "resetEmail");
        QCOMPARE(field->placeholderText(), QStringLiteral("Email address"));
        auto *send = part<QPushButton>(dialog, "sendButton");
        auto *close = part<QPushButton>(dialog, "closeButton");
        QCOMPARE(send->text(), QStringLiteral("Send"));
        QCOMPARE(close->text(), QStringLiteral("Close"));

        // Enter in the field sends nothing and keeps the dialog open.
        QTest::keyClicks(field, "ann@orvanta.example");
        // QDialog passes a Return that the field leaves unhandled to its default button, so this
        // catches either button taking that role.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(server->requests().isEmpty());

        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(!send->isEnabled());
        QVERIFY(close->isEnabled());
        // Lands on the disabled button and is ignored, which the request count of 1 confirms
        // below.
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return send->isEnabled(); }));
        QCOMPARE(requestsTo("/api/v1/auth/password/forgot").size(), 1);
        QCOMPARE(part<QLabel>(dialog, "status")->text(), kSent);

        // The status stays while the next send is under way.
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(part<QLabel>(dialog, "status")->text(), kSent);
        QVERIFY(part<QLabel>(dialog, "status")->isVisible());

        // Closing mid-send: the late answer changes nothing and the next opening starts empty.
        QPointer<QDialog> gone = dialog;
        QTest::mouseClick(close, Qt::LeftButton);
        // Closing has to destroy the dialog and not just hide it. openDialog searches by name, so
        // a leftover one could be found in place of the new one.
        QTRY_VERIFY(!gone);
        // Closing does not take the request back; the second one still reaches the server.
        QVERIFY(test::waitFor([&] { return requestsTo("/api/v1/auth/password/forgot").size() == 2; }));
        // Longer than the 800 ms delay, so the late answer arrives while no dialog exists.
        QTest::qWait(900);
        QDialog *again = openDialog();
        QVERIFY(again);
        QCOMPARE(part<QLineEdit>(again, "resetEmail")->text(), QString());
        QVERIFY(!part<QLabel>(again, "status")->isVisible());
        again->close();
    }
};

// Supplies a main that creates the QApplication and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(LoginScreenTest)
#include "test_login_screen.moc"
