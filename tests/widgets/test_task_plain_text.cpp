// Service and user text is shown as the characters it holds, never as markup, on every screen of
// the tasks section and sign-in; line breaks stay where the label shows more than one line.
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/tasks_screen.h"
#include "features/tasks/workflow_bar.h"
#include "widgets/clamped_label.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

using namespace veldra;
using test::ScriptedServer;

namespace {

QByteArray jsonBytes(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The labels under root that hold text, by whether they show it as plain text.
struct Found {
    QStringList plain; // object names
    QStringList markup;
};
// The match is by substring, so a label that puts its own words around the text counts too. Only
// an explicit Qt::PlainText goes into plain: a label left at QLabel's default, Qt::AutoText, lands
// in markup even when its text has no tags.
Found labelsHolding(const QWidget *root, const QString &text)
{
    Found f;
    for (const QLabel *l : root->findChildren<QLabel *>()) {
        if (!l->text().contains(text))
            continue;
        (l->textFormat() == Qt::PlainText ? f.plain : f.markup) << l->objectName();
    }
    return f;
}

// How many lines a wrapping label needs at a generous width.
int linesOf(const QLabel *l)
{
    // Margins come off first so that only the height of the text is divided, and rounding absorbs
    // small differences in leading. With a line spacing of 20 and margins of 4 above and below, a
    // height of 48 gives (48 - 8) / 20 = 2 lines.
    return qRound(double(l->heightForWidth(600) - l->contentsMargins().top() - l->contentsMargins().bottom())
                  / l->fontMetrics().lineSpacing());
}

} // namespace

// Each data row stores its text, has serve build a server that returns it in titles, names, notes
// and messages, then walks sign-in, the board, the detail and a failed load, asking labelsHolding
// which labels carry it and in which format.
class TaskPlainTextTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    QString text; // the service's text for this row

    // Copies text into the replies, so text must be set before this call; changing it afterwards
    // does not reach the server.
    void serve()
    {
        const QJsonObject person{{"id", 5}, {"name", text}, {"role", "staff"}};
        // The signed-in user keeps an ordinary name, so labels showing that name are not counted
        // among those that hold the row's text.
        const QJsonObject me{{"id", 5}, {"name", "Sam"}, {"role", "staff"}};
        // The one allowed transition gives the detail screen its Mark Completed button, which the
        // test later presses to provoke a refusal.
        const QJsonObject task{
            {"id", 7},
            {"title", text},
            {"description", text},
            {"status", "in_progress"},
            {"creator", person},
            {"assignee", QJsonObject{{"id", 5}, {"name", text}}},
            {"allowed_transitions", QJsonArray{"completed"}},
            {"comments", QJsonArray{QJsonObject{{"id", 1}, {"comment", text}, {"user", person}}}},
            {"status_history", QJsonArray{QJsonObject{{"id", 1}, {"new_status", "in_progress"}, {"note", text},
                                                      {"changed_by", person}}}}};
        server = std::make_unique<ScriptedServer>();
        // Everything is captured by value because the locals are gone when requests arrive. The
        // refused sign-in is tested first: the next branch accepts any login, so swapping the two
        // would let the wrong password in.
        server->setHandler([text = text, me, task](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login" && r.body.contains("wrong"))
                return ScriptedServer::reply(422, jsonBytes({{"message", text}}));
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, jsonBytes({{"token", "tok"}, {"user", me}}));
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                return ScriptedServer::reply(200, jsonBytes({{"data", QJsonArray{task}}}));
            if (r.method == "GET" && r.path == "/api/v1/tasks/7")
                return ScriptedServer::reply(200, jsonBytes({{"data", task}}));
            if (r.method == "GET" && r.path == "/api/v1/tasks/8")
                return ScriptedServer::reply(500, jsonBytes({{"message", text}}));
            // Whatever is not matched above is refused with the text, including the request that
            // Mark Completed sends.
            return ScriptedServer::reply(422, jsonBytes({{"message", text}}));
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
    }

    // Pictures for a reviewer, when VELDRA_SHOT_DIR names a folder.
    static void shoot(QWidget *w, const char *what)
    {
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        // Spaces in the row's tag become underscores: the board picture for the row "tags over two
        // lines" is plain_board_tags_over_two_lines.png.
        if (!dir.isEmpty())
            w->grab().save(QStringLiteral("%1/plain_%2_%3.png").arg(dir, QLatin1String(what), QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    }

private slots:
    void cleanup()
    {
        // The harness was given the server's address, so it goes first and nothing of it is left
        // calling a server that is gone.
        h.reset();
        server.reset();
    }

    void serviceTextIsShownAsItIs_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("twoLines");
        QTest::newRow("tags") << "Wrap it in <b>bold</b>" << false;
        QTest::newRow("entity") << "a &lt; b" << false;
        QTest::newRow("image tag") << "<img src=\"x.png\"> looks fine" << false;
        QTest::newRow("tags over two lines") << "Wrap it in <b>bold</b>\nand keep this line" << true;
        QTest::newRow("plain two lines") << "Line one\nLine two" << true;
    }
    void serviceTextIsShownAsItIs()
    {
        QFETCH(QString, input);
        QFETCH(bool, twoLines);
        text = input;
        serve();

        // Sign-in: the refusal in the banner.
        {
            LoginScreen login(*h->graph);
            login.show();
            login.emailField()->setText("sam@orvanta.example");
            login.passwordField()->setText("wrong");
            login.submit();
            QTRY_VERIFY(login.error().has_value());
            const Found f = labelsHolding(&login, input);
            QCOMPARE(f.markup, QStringList());
            QCOMPARE(f.plain, QStringList{"errorText"});
            if (twoLines)
                QCOMPARE(linesOf(login.errorLabel()), 2);
        }
        // A login body without the word "wrong" gets the token, and the screens below are made on
        // the graph this leaves signed in.
        test::await(h->graph->controller(authControllerProvider).login("sam@orvanta.example", "pw"));

        // The board: card title, description and assignee, drawn as plain lines.
        {
            TasksScreen board(*h->graph);
            board.resize(1400, 800);
            board.show();
            QTRY_VERIFY(board.findChild<ClampedLabel *>("cardTitle"));
            const Found f = labelsHolding(&board, input);
            QCOMPARE(f.markup, QStringList());
            QCOMPARE(f.plain, (QStringList{"cardTitle", "cardDescription", "cardAssignee"}));
            auto *description = board.findChild<ClampedLabel *>("cardDescription");
            // The inputs are short enough to break only at their own newline, so "Line one\nLine
            // two" must come back as two entries and a one-line input as one.
            const QStringList lines = description->lines(272);
            QCOMPARE(lines, input.split('\n'));
            // The tooltip, which Qt reads as rich text, reads back as the text itself.
            QString tip = QTextDocumentFragment::fromHtml(description->toolTip()).toPlainText();
            // A line break in the tooltip may read back as the Unicode line separator; mapping it
            // to a newline lets the two-line rows compare equal to their input.
            tip.replace(QChar::LineSeparator, '\n');
            QCOMPARE(tip, input);
            shoot(&board, "board");
        }

        // The detail: title, description, names, comment, history note; a refusal's snack bar.
        {
            TaskDetailScreen detail(*h->graph, 7);
            detail.resize(1280, 900);
            detail.show();
            QTRY_VERIFY(detail.findChild<WorkflowBar *>());
            const Found f = labelsHolding(&detail, input);
            QCOMPARE(f.markup, QStringList());
            QStringList names = f.plain;
            // Sorted because the order of findChildren follows how the screen is built. personName
            // stands twice in the expected list, as two labels of that name must hold the text.
            names.sort();
            QCOMPARE(names, (QStringList{"commentAuthor", "commentText", "historyByline", "historyNote",
                                         "personName", "personName", "taskDescription", "taskTitle"}));
            if (twoLines) {
                QCOMPARE(linesOf(detail.findChild<QLabel *>("taskDescription")), 2);
                QCOMPARE(linesOf(detail.findChild<QLabel *>("commentText")), 2);
            }
            shoot(&detail, "detail");
            QPushButton *complete = nullptr;
            for (auto *b : detail.findChildren<QPushButton *>())
                if (b->text() == "Mark Completed")
                    complete = b;
            QVERIFY(complete);
            complete->click();
            QTRY_VERIFY(SnackBar::current(&detail));
            const Found s = labelsHolding(SnackBar::current(&detail), input);
            QCOMPARE(s.markup, QStringList());
            // The markup list is also empty when no label holds the text at all, so the count is
            // what proves that the refusal was shown.
            QCOMPARE(s.plain.size(), 1);
        }

        // A failed load: the error block's message.
        {
            TaskDetailScreen failed(*h->graph, 8);
            failed.show();
            // Looked up once and then polled for its message, so the block has to exist from the
            // start, before the failing reply arrives.
            auto *error = failed.findChild<ErrorBlock *>();
            QTRY_COMPARE(error->message(), input);
            const Found f = labelsHolding(error, input);
            QCOMPARE(f.markup, QStringList());
            QCOMPARE(f.plain.size(), 1);
        }
    }

    // The shared widgets that take text from their callers.
    void sharedWidgetsShowPlainText()
    {
        const QString input = QStringLiteral("a <i>b</i> &amp; c");
        QWidget root;
        new ErrorBlock(input, true, &root);
        new EmptyState(QStringLiteral("round/checklist"), input, input, &root);
        new SectionCard(input, input, &root);
        new Eyebrow(input, &root);
        new ElidedLabel(input, &root);
        textLabel(input, QFont(), Qt::black, &root);
        styledLabel(input, TextRole::bodySmall, &root);
        const Found f = labelsHolding(&root, input);
        QCOMPARE(f.markup, QStringList());
        QCOMPARE(f.plain.size(), 8);
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TaskPlainTextTest)
#include "test_task_plain_text.moc"
