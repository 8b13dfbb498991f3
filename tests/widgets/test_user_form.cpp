/*
 * Drives the user form as a person would, by typing and clicking, against a scripted server, then
 * checks both what the dialog shows and which requests it sent. The server, the harness and a
 * visible host widget are built afresh for each test, and the dialog's widgets are found below
 * that host by object name. Tests steer the service by changing two stored replies, which the
 * handler reads when a request arrives. Replies come through the event loop, so their effects are
 * awaited and not checked straight after a click.
 */
#include "features/directory/directory_repository.h"
#include "features/settings/user_form.h"
#include "theme/app_theme.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

QByteArray bodyOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// One record serves both as the service's reply and as the user to edit, so its numbers must agree
// with init(): id 5 is the PATCH path the handler accepts, and department 2 is the Finance entry
// of the departments reply.
QJsonObject dana()
{
    return {{"id", 5},
            {"name", "Dana Reyes"},
            {"email", "dana@orvanta.example"},
            {"role", "manager"},
            {"department_id", 2},
            {"department", QJsonObject{{"id", 2}, {"name", "Finance"}}}};
}

} // namespace

class UserFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // The harness takes the server's address and the form takes the harness's graph, so these
    // three are built from top to bottom and taken down in reverse.
    std::unique_ptr<test::Harness> h;
    std::unique_ptr<QWidget> host;
    // The handler copies this when a save arrives, so a test may replace it after init(), or even
    // between two presses of the button.
    ScriptedServer::Response saveReply;
    ScriptedServer::Response departmentsReply;

    // Looked up again on each call: a destroyed dialog is no longer a child of the host, so this
    // then gives null.
    QDialog *dialog() const { return host->findChild<QDialog *>("userFormDialog"); }
    template <class W>
    W *field(const char *name) const
    {
        return dialog() ? dialog()->findChild<W *>(name) : nullptr;
    }
    QPushButton *submit() const { return field<QPushButton>("userFormSubmit"); }
    // The path is given without the "/api/v1" prefix and must match in full, so "/users" does not
    // count a request for "/users/5".
    QList<ScriptedServer::Request> requests(const QByteArray &method, const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == "/api/v1" + path)
                out << r;
        return out;
    }
    void open(const User *user = nullptr)
    {
        showUserForm(*h->graph, host.get(), user);
        QVERIFY(dialog());
    }
    // Clearing first matters in edit mode, where the fields start filled. Typing an empty text
    // leaves the field empty.
    void type(const char *name, const QString &text)
    {
        auto *e = field<QLineEdit>(name);
        e->clear();
        QTest::keyClicks(e, text);
    }
    // Tests use the visible box as the sign that the departments have arrived; isVisible() also
    // needs the host to be shown, which init() does.
    bool departmentsShown() const
    {
        auto *box = field<QComboBox>("userDepartment");
        return box && box->isVisible();
    }
    // The users list is on screen, so a reload after a save shows as a request.
    void watchUsers()
    {
        // The listener makes the graph load the users. Waiting for that first request fixes the
        // count at 1, so a count of 2 later can only mean a reload.
        h->graph->listen(usersProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == 1; }));
    }

private slots:
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        saveReply = ScriptedServer::reply(201, bodyOf({{"data", dana()}}));
        departmentsReply = ScriptedServer::reply(
            200, bodyOf({{"data", QJsonArray{QJsonObject{{"id", 1}, {"name", "Operations"}},
                                             QJsonObject{{"id", 2}, {"name", "Finance"}}}}}));
        // Both stored replies are read through the captured test object at request time. Any other
        // method or path gets a 404, so a wrong address in the form shows up as a failed save.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.method == "GET" && r.path == "/api/v1/users")
                return ScriptedServer::reply(200, R"({"data":[],"meta":{"total":0}})");
            if (r.method == "GET" && r.path == "/api/v1/departments")
                return departmentsReply;
            if ((r.method == "POST" && r.path == "/api/v1/users") || (r.method == "PATCH" && r.path == "/api/v1/users/5"))
                return saveReply;
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        host = std::make_unique<QWidget>();
        host->resize(800, 600);
        host->show();
    }
    // The widgets go first because they were built on the harness's graph, and the server goes
    // last because the harness was pointed at it.
    void cleanup()
    {
        host.reset();
        h.reset();
        server.reset();
    }

    void inviteNeedsEightCharactersAndSendsTheBodyInOrder()
    {
        watchUsers();
        open();
        QCOMPARE(field<QLabel>("userFormHeading")->text(), QStringLiteral("Invite New User"));
        QCOMPARE(submit()->text(), QStringLiteral("Invite"));
        QCOMPARE(field<QComboBox>("userRole")->currentText(), QStringLiteral("Staff"));
        QVERIFY(test::waitFor([&] { return departmentsShown(); }));
        auto *department = field<QComboBox>("userDepartment");
        QCOMPARE(department->currentText(), QStringLiteral("None"));

        type("userName", "  Lee Park  ");
        type("userEmail", " lee@orvanta.example ");
        // Seven characters with the leading space counted, one short of the minimum, so the form
        // must refuse. The name and email are padded with blanks to show later that those two are
        // trimmed.
        type("userPassword", " 234567");
        QTest::mouseClick(submit(), Qt::LeftButton);
        auto *passwordError = field<QLabel>("userPasswordError");
        QVERIFY(test::waitFor([&] { return passwordError->isVisible(); }));
        QCOMPARE(passwordError->text(), QStringLiteral("At least 8 characters"));
        QVERIFY(!field<QLabel>("userNameError")->isVisible());

        // Eight characters only if the leading space counts. The body below must carry that space,
        // so passwords are neither trimmed for the length check nor for sending.
        type("userPassword", " 2345678");
        // The entries are None, Operations, Finance. Picking Finance and going back must send
        // null, not the id 2 chosen in between.
        department->setCurrentIndex(2);
        department->setCurrentIndex(0); // "None" again
        // The guarded pointer turns null when the dialog is destroyed, so the wait below proves
        // that it was deleted and not merely hidden.
        QPointer<QDialog> d = dialog();
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return d.isNull(); }));
        const auto posts = requests("POST", "/users");
        QCOMPARE(posts.size(), 1);
        // Compared byte for byte, so key order, the empty phone and the null department all count.
        QCOMPARE(posts[0].body, QByteArray(R"({"name":"Lee Park","email":"lee@orvanta.example","phone":"","role":"staff",)"
                                           R"("department_id":null,"password":" 2345678","password_confirmation":" 2345678"})"));
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == 2; }));
    }

    // The tail is what follows department_id in the body. Without a password it is just the
    // closing brace; with "abc" both password keys follow, which also shows that the invite's
    // eight-character minimum does not hold for an edit.
    void editSendsPasswordKeysOnlyWhenGiven_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("none") << QString() << QByteArray("}");
        QTest::newRow("short") << "abc" << QByteArray(R"(,"password":"abc","password_confirmation":"abc"})");
    }
    void editSendsPasswordKeysOnlyWhenGiven()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, tail);
        saveReply = ScriptedServer::reply(200, bodyOf({{"data", dana()}}));
        const User u = User::fromJson(dana());
        open(&u);
        QCOMPARE(field<QLabel>("userFormHeading")->text(), QStringLiteral("Edit User"));
        QCOMPARE(submit()->text(), QStringLiteral("Save"));
        QCOMPARE(field<QLineEdit>("userName")->text(), QStringLiteral("Dana Reyes"));
        QCOMPARE(field<QLineEdit>("userPassword")->text(), QString());
        QCOMPARE(field<QComboBox>("userRole")->currentText(), QStringLiteral("Manager"));
        QVERIFY(test::waitFor([&] { return departmentsShown(); }));
        QCOMPARE(field<QComboBox>("userDepartment")->currentText(), QStringLiteral("Finance"));
        type("userPassword", password);
        QPointer<QDialog> d = dialog();
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return d.isNull(); }));
        const auto patches = requests("PATCH", "/users/5");
        QCOMPARE(patches.size(), 1);
        QCOMPARE(patches[0].body, QByteArray(R"({"name":"Dana Reyes","email":"dana@orvanta.example","phone":"",)"
                                             R"("role":"manager","department_id":2)") + tail);
    }

    void aRefusalShowsTheFirstMessageAndKeepsTheFields()
    {
        // The form should pick one text out of three. The email field comes first both in the body
        // and alphabetically, so this test does not settle which of the two orders counts.
        saveReply = ScriptedServer::reply(422, R"({"message":"The given data was invalid.","errors":{)"
                                               R"("email":["The email has already been taken.","Second."],"name":["Bad name."]}})");
        open();
        type("userName", "Lee Park");
        type("userEmail", "ada@orvanta.example");
        type("userPassword", "long enough");
        QTest::mouseClick(submit(), Qt::LeftButton);
        auto *error = field<QLabel>("userFormError");
        QVERIFY(test::waitFor([&] { return error->isVisible(); }));
        QCOMPARE(error->text(), QStringLiteral("The email has already been taken."));
        QCOMPARE(error->palette().color(QPalette::WindowText), QColor(0xF4, 0x43, 0x36));
        QCOMPARE(field<QLineEdit>("userEmail")->text(), QStringLiteral("ada@orvanta.example"));
        QCOMPARE(field<QLineEdit>("userPassword")->text(), QStringLiteral("long enough"));
        QVERIFY(submit()->isEnabled());
        QCOMPARE(submit()->text(), QStringLiteral("Invite"));

        // Without field errors the message itself is shown; a new press clears the old text first.
        saveReply = ScriptedServer::reply(500, "<html>oops</html>", 300);
        // A body that is not JSON has no message to show, so the form must make its own text from
        // the status code.
        saveReply.contentType = "text/html";
        // The first refusal is still on screen at this press, which is what gives the hidden-error
        // check below its meaning.
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return submit()->text() == QStringLiteral("Saving..."); }));
        QVERIFY(!submit()->isEnabled());
        QVERIFY(!error->isVisible());
        QVERIFY(test::waitFor([&] { return error->isVisible(); }));
        QCOMPARE(error->text(), QStringLiteral("Something went wrong (500)."));
    }

    void aSaveFinishedAfterCancelStillReloadsTheList()
    {
        watchUsers();
        // The late reply keeps the save under way while the dialog is cancelled.
        saveReply.delayMs = 300;
        open();
        type("userName", "Lee Park");
        type("userEmail", "lee@orvanta.example");
        type("userPassword", "12345678");
        QTest::mouseClick(submit(), Qt::LeftButton);
        // Cancelling before the request has reached the server would test a different case, so the
        // POST is awaited first.
        QVERIFY(test::waitFor([&] { return requests("POST", "/users").size() == 1; }));
        QPointer<QDialog> d = dialog();
        field<QPushButton>("userFormCancel")->click();
        QVERIFY(test::waitFor([&] { return d.isNull(); }));
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == 2; }));
    }

    void whileDepartmentsLoadTheStartingDepartmentIsSent()
    {
        // The department list does not arrive in this test, so the id 2 in the body can only come
        // from the user passed in.
        departmentsReply.hang = true;
        saveReply = ScriptedServer::reply(200, bodyOf({{"data", dana()}}));
        const User u = User::fromJson(dana());
        open(&u);
        QTest::qWait(50);
        QVERIFY(!departmentsShown());
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return requests("PATCH", "/users/5").size() == 1; }));
        QVERIFY(requests("PATCH", "/users/5")[0].body.contains(R"("department_id":2)"));
    }

    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELDRA_SHOT_DIR is not set");
        // The theme is set on the whole application. This is the last test to run, so the earlier
        // ones are not affected by it.
        AppTheme::apply(*qApp);
        open();
        QVERIFY(test::waitFor([&] { return departmentsShown(); }));
        type("userName", "   ");
        type("userEmail", "lee");
        QTest::mouseClick(submit(), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(dialog()->grab().save(QDir(dir).filePath("user_form_invite_errors.png")));
        dialog()->reject();
        // Both dialogs carry the same object name, so the first must be gone before dialog() can
        // be relied on to find the second.
        QVERIFY(test::waitFor([&] { return !dialog(); }));
        const User u = User::fromJson(dana());
        open(&u);
        QVERIFY(test::waitFor([&] { return departmentsShown(); }));
        QTest::qWait(50);
        QVERIFY(dialog()->grab().save(QDir(dir).filePath("user_form_edit.png")));
    }
};

QTEST_MAIN(UserFormTest)
#include "test_user_form.moc"
