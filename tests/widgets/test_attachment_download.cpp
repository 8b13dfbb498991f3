// Saving attachments from the task detail's rows and the chat's file cards: progress on the row,
// a second click cancels, the outcome in a snack bar with "Open" and "Show in folder", and the
// snack bar still told after the card that started it was rebuilt.

#include "core/format.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_images.h"
#include "features/chat/message_attachments.h"
#include "features/media/attachment_download.h"
#include "features/media/picture_viewer.h"
#include "features/tasks/task_detail_screen.h"
#include "widgets/snack_bar.h"

#include "support/await.h"
#include "support/downloads_folder.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace veldra;
using test::ScriptedServer;

namespace {

// The e-mail is derived from the name, "Sam" giving a local part of "sam", so pass a single word.
QJsonObject user(int id, const QString &name, const QString &role)
{
    return {{"id", id}, {"name", name}, {"email", name.toLower() + "@orvanta.example"}, {"role", role}, {"department_id", 3}};
}

ScriptedServer::Response jsonReply(int status, const QJsonObject &body)
{
    return ScriptedServer::reply(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The bar's action buttons share one object name, so the label tells them apart. Null means no bar
// in this window or no such button; the failure test relies on that, while a caller about to click
// has to know that the button is there.
QPushButton *snackButton(QWidget *window, const QString &text)
{
    SnackBar *bar = SnackBar::current(window);
    if (!bar)
        return nullptr;
    for (auto *b : bar->findChildren<QPushButton *>(QStringLiteral("snackAction")))
        if (b->text() == text)
            return b;
    return nullptr;
}

// Clicks at the widget's centre. w is dereferenced for its rectangle, so it must not be null.
void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// One even grey compresses to very little: 8000 x 8000 pixels are 64,000,000 bytes in Grayscale8,
// but the PNG the server has to send is a small part of that.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(120);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// at is in w's own coordinates, and a dy of 120 is one notch of a usual wheel. sendEvent()
// delivers at once, so the viewer can be checked on the next line.
void wheel(QWidget *w, QPoint at, int dy)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Each test gets a new server and a newly signed-in harness from init(), while the temporary
// Downloads folder is set up once for the run and emptied between tests. The tests build their
// windows on the stack, so these are gone before cleanup() drops the graph they use.
class AttachmentDownloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Declared after m_home, whose path it is given, so it is destroyed while that directory still
    // exists.
    std::unique_ptr<test::DownloadsFolder> m_downloads;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<test::Harness> m_h;
    // Keys are full request paths with the /api/v1 prefix. The handler looks here at each request,
    // so a test can add or replace an answer after init().
    QMap<QString, ScriptedServer::Response> m_files; // path -> answer
    // URLs the app asked to open. The opener set in init() records them instead of handing them to
    // the desktop.
    QList<QUrl> m_opened;

    QString folder() const { return m_home.filePath(QStringLiteral("Downloads")); }
    QStringList leftInFolder() const
    {
        // Hidden files count as well, so a partial download kept under a dot name would be found.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // baseUrl() brings the /api/v1 prefix, so notes.txt is requested as /api/v1/files/notes.txt,
    // the key it has in m_files.
    QString fileUrl(const QString &name) const { return m_server->baseUrl().toString() + "/files/" + name; }

    // Four attachments with ids 1 to 4. Each claims 2048 bytes whatever the server sends: the
    // rows' accessible names are checked against that figure, while the 50% of big.bin has to come
    // from the transfer itself.
    QJsonObject task() const
    {
        QJsonArray attachments;
        int id = 1;
        for (const char *name : {"notes.txt", "setup.sh", "big.bin", "gone.txt"})
            attachments.append(QJsonObject{{"id", id++}, {"url", fileUrl(QString::fromLatin1(name))}, {"file_name", QString::fromLatin1(name)},
                                           {"file_type", "text/plain"}, {"file_size", 2048}});
        return {{"id", 7}, {"title", "Ship the release"}, {"status", "in_progress"}, {"priority", "high"},
                {"attachments", attachments}, {"comments", QJsonArray{}}, {"status_history", QJsonArray{}}};
    }

    // Read from the graph the widgets are built on, so the opener set through it and the
    // isActive() asked of it concern the downloads they start.
    std::shared_ptr<Downloads> downloads() { return m_h->graph->read(downloadsProvider); }

    // Rows share an object name and are told apart by title. The result is null until the task has
    // loaded, so tests wait for the row before they click it.
    QWidget *row(QWidget *screen, const QString &name)
    {
        for (auto *r : screen->findChildren<QWidget *>(QStringLiteral("attachmentRow"))) {
            auto *title = r->findChild<QLabel *>(QStringLiteral("attachmentTitle"));
            if (title && title->text() == name)
                return r;
        }
        return nullptr;
    }

    // An attachment of a message, served by the scripted server under its name.
    MessageAttachment attachment(const QString &name, const QString &type, std::optional<qint64> size = std::nullopt)
    {
        // Without a size the attachment stands for one whose size the message does not tell, as in
        // servedPicture().
        MessageAttachment a;
        a.url = fileUrl(name);
        a.fileName = name;
        a.fileType = type;
        a.fileSize = size;
        return a;
    }

    // A picture the scripted server serves under name, shown as a message shows it in window.
    QWidget *servedPicture(QWidget &window, const QString &name, const QByteArray &bytes)
    {
        // The answer goes into m_files before the widget exists, so that its first request finds
        // the picture rather than the 404 fallback.
        ScriptedServer::Response r = ScriptedServer::reply(200, bytes);
        r.contentType = "image/png";
        m_files.insert("/api/v1/files/" + name, r);
        // The first call gives the window its layout; a later call for the same window adds to it.
        QLayout *layout = window.layout() ? window.layout() : new QVBoxLayout(&window);
        QWidget *picture = chat::attachmentWidget(*m_h->graph->read(chatImageLoaderProvider),
                                                  attachment(name, QStringLiteral("image/png")), false, &window);
        layout->addWidget(picture);
        return picture;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The user's Downloads folder is a temporary one for this run.
        m_downloads = std::make_unique<test::DownloadsFolder>(m_home.path());
        // If this fails, Qt Test runs none of the tests, so no download lands in the user's real
        // folder.
        QCOMPARE(Downloads::folder(), folder());
    }

    void init()
    {
        // Emptied before each test, because a name already taken changes the next one: with a
        // notes.txt left behind, the next would be saved as "notes (1).txt" and the expected texts
        // would not match.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        m_opened.clear();
        m_files.clear();
        m_files.insert("/api/v1/files/notes.txt", ScriptedServer::reply(200, "the notes", 0));
        m_files.insert("/api/v1/files/setup.sh", ScriptedServer::reply(200, "#!/bin/sh\necho hi\n"));
        // Of 409,600 bytes 204,800 arrive and the transfer then stalls, so the progress rests at
        // 50% and a waiting test cannot miss it.
        ScriptedServer::Response big = ScriptedServer::reply(200, QByteArray(400 * 1024, 'b'));
        big.partial = true; // half of it, then silence
        m_files.insert("/api/v1/files/big.bin", big);
        // The message is what the user has to read in the snack bar, word for word.
        m_files.insert("/api/v1/files/gone.txt", jsonReply(404, {{"message", "File not found."}}));
        // Static, so the PNG is encoded once for the run and not again before each test.
        static const QByteArray small = png(400, 300);
        ScriptedServer::Response picture = ScriptedServer::reply(200, small);
        picture.contentType = "image/png";
        m_files.insert("/api/v1/files/pic.png", picture);
        m_server = std::make_unique<ScriptedServer>();
        // Sign-in and the task come first, then m_files, and what is left gets 404. The task is
        // built when its request arrives, so its file URLs point to the server of the current
        // test.
        m_server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return jsonReply(200, {{"token", "tok"}, {"user", user(5, "Sam", "staff")}});
            if (r.path == "/api/v1/tasks/7")
                return jsonReply(200, {{"data", task()}});
            if (m_files.contains(r.path))
                return m_files.value(r.path);
            return jsonReply(404, {{"message", "Not found."}});
        });
        m_h = std::make_unique<test::Harness>(m_server->baseUrl());
        // Waits until the sign-in is done, so that the token "tok" is there for the downloads. The
        // handler does not look at the password.
        test::await(m_h->graph->controller(authControllerProvider).login("sam@orvanta.example", "pw"));
        // The download service comes from this test's graph, so the opener has to be set again for
        // each test. Returning true reports the URL as opened.
        downloads()->setOpener([this](const QUrl &u) {
            m_opened << u;
            return true;
        });
    }

    void cleanup()
    {
        // The harness goes first, as it was built on the server's address.
        m_h.reset();
        m_server.reset();
    }

    void taskRow_click_savesAndOffersOpen()
    {
        TaskDetailScreen screen(*m_h->graph, 7);
        screen.resize(1280, 800);
        screen.show();
        QTRY_VERIFY(row(&screen, "notes.txt"));
        QWidget *notes = row(&screen, "notes.txt");
        QCOMPARE(notes->accessibleName(), QStringLiteral("Download notes.txt, ") + Fmt::fileSize(2048));
        QCOMPARE(notes->focusPolicy(), Qt::StrongFocus);

        click(notes);
        QTRY_VERIFY(SnackBar::current(&screen) && SnackBar::current(&screen)->text() == QStringLiteral("Saved notes.txt"));
        // The request for the file, the last one so far, must carry the session's token just as an
        // API call does.
        QCOMPARE(m_server->requests().last().headers.value("authorization"), QByteArray("Bearer tok"));
        const QString saved = QDir(folder()).filePath(QStringLiteral("notes.txt"));
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the notes"));
        QVERIFY(snackButton(&screen, "Show in folder"));
        // Pictures for the eye, saved when VELDRA_SHOTS is set; no check depends on them.
        if (qEnvironmentVariableIsSet("VELDRA_SHOTS"))
            screen.grab().save(qEnvironmentVariable("VELDRA_SHOTS") + "/saved.png");
        click(snackButton(&screen, "Open"));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(saved)});

        // Enter on the focused row saves it again, beside the first.
        notes->setFocus();
        // The number goes before the extension: with notes.txt taken, the second copy is "notes
        // (1).txt".
        QTest::keyClick(notes, Qt::Key_Return);
        QTRY_VERIFY(SnackBar::current(&screen) && SnackBar::current(&screen)->text() == QStringLiteral("Saved notes (1).txt"));
        click(snackButton(&screen, "Show in folder"));
        QCOMPARE(m_opened.last(), QUrl::fromLocalFile(QFileInfo(saved).absolutePath()));
    }

    void taskRow_program_isOnlyShownInItsFolder()
    {
        TaskDetailScreen screen(*m_h->graph, 7);
        screen.show();
        QTRY_VERIFY(row(&screen, "setup.sh"));
        click(row(&screen, "setup.sh"));
        QTRY_VERIFY(snackButton(&screen, "Open"));
        click(snackButton(&screen, "Open"));
        // "Open" is offered for the script too, but what it opens is the folder that holds it, so
        // a click in the app does not run the program.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(QDir(folder()).filePath("setup.sh")).absolutePath())});
    }

    void taskRow_progress_secondClickCancels()
    {
        TaskDetailScreen screen(*m_h->graph, 7);
        screen.resize(1280, 800);
        screen.show();
        QTRY_VERIFY(row(&screen, "big.bin"));
        QWidget *big = row(&screen, "big.bin");
        auto *indicator = big->findChild<media::DownloadIndicator *>();
        QVERIFY(indicator);
        QVERIFY(!indicator->isRunning());
        click(big);
        QTRY_COMPARE(indicator->progressText(), QStringLiteral("50%"));
        if (qEnvironmentVariableIsSet("VELDRA_SHOTS"))
            screen.grab().save(qEnvironmentVariable("VELDRA_SHOTS") + "/progress.png");
        // While the download runs, the same row is the way to cancel it, and its accessible name
        // says so.
        QVERIFY(big->accessibleName().startsWith(QStringLiteral("Cancel download of big.bin")));
        click(indicator); // the icon itself takes the click too
        QTRY_VERIFY(!indicator->isRunning());
        // The row offers the download again, and the half that had arrived must be gone from the
        // folder.
        QCOMPARE(big->accessibleName(), QStringLiteral("Download big.bin, ") + Fmt::fileSize(2048));
        QCOMPARE(leftInFolder(), QStringList());
        // Cancelling is the user's own doing and gets no snack bar; the wait gives a late one time
        // to appear.
        QTest::qWait(50);
        QVERIFY(!SnackBar::current(&screen));
    }

    void taskRow_failure_isToldAndLeavesNothing()
    {
        TaskDetailScreen screen(*m_h->graph, 7);
        screen.show();
        QTRY_VERIFY(row(&screen, "gone.txt"));
        click(row(&screen, "gone.txt"));
        QTRY_VERIFY(SnackBar::current(&screen) && SnackBar::current(&screen)->text() == QStringLiteral("File not found."));
        // With nothing saved there is nothing to open, so the bar comes without that button.
        QVERIFY(!snackButton(&screen, "Open"));
        QCOMPARE(leftInFolder(), QStringList());
    }

    // The card that started it may be rebuilt meanwhile: the window still hears how it ended.
    void chatFileCard_outlivesItsCard()
    {
        // Takes the place of the answer from init(). The 300 ms leave time to delete the card
        // while the download is still under way.
        ScriptedServer::Response slow = ScriptedServer::reply(200, "slow notes");
        slow.delayMs = 300;
        m_files.insert("/api/v1/files/notes.txt", slow);
        QWidget window;
        window.resize(600, 400);
        auto *layout = new QVBoxLayout(&window);
        const MessageAttachment a = attachment(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), 2048);
        QWidget *card = chat::attachmentWidget(*m_h->graph->read(chatImageLoaderProvider), a, false, &window);
        layout->addWidget(card);
        window.show();
        QCOMPARE(card->objectName(), QStringLiteral("fileCard"));
        QCOMPARE(card->accessibleName(), QStringLiteral("Download notes.txt, ") + Fmt::fileSize(2048));
        click(card);
        // Makes sure the download is running at the moment the card goes; otherwise the test could
        // pass on a finished one.
        QVERIFY(downloads()->isActive(a.url));
        // Deleted outright, so nothing tied to the card's lifetime could still report the end. The
        // snack bar is therefore looked for on the window.
        delete card;
        QTRY_VERIFY(SnackBar::current(&window) && SnackBar::current(&window)->text() == QStringLiteral("Saved notes.txt"));
        QFile f(QDir(folder()).filePath(QStringLiteral("notes.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("slow notes"));
    }

    // A voice note can be kept as a file from its own small control, by click or keyboard.
    void voiceNote_savesAsAFile()
    {
        m_files.insert("/api/v1/files/memo.ogg", ScriptedServer::reply(200, "OggS voice", 0));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        MessageAttachment a = attachment(QStringLiteral("memo.ogg"), QStringLiteral("audio/ogg"), 2048);
        a.durationSeconds = 4;
        QWidget *note = chat::attachmentWidget(*m_h->graph->read(chatImageLoaderProvider), a, false, &window);
        layout->addWidget(note);
        window.show();
        QCOMPARE(note->objectName(), QStringLiteral("voiceNote"));
        // The indicator is itself the save control here, so it needs the accessible name, the
        // focus and the key handling that the whole row has in the task detail.
        auto *save = note->findChild<media::DownloadIndicator *>();
        QVERIFY(save);
        QCOMPARE(save->accessibleName(), QStringLiteral("Download memo.ogg, ") + Fmt::fileSize(2048));
        QCOMPARE(save->focusPolicy(), Qt::StrongFocus);
        save->setFocus();
        QTest::keyClick(save, Qt::Key_Space);
        QTRY_VERIFY(SnackBar::current(&window) && SnackBar::current(&window)->text() == QStringLiteral("Saved memo.ogg"));
        QFile f(QDir(folder()).filePath(QStringLiteral("memo.ogg")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("OggS voice"));
    }

    // Opened from the keyboard, the viewer keeps Tab inside and gives the focus back on closing,
    // however it closes.
    void viewer_keepsTheKeyboardInside()
    {
        QWidget window;
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        QWidget *picture = chat::attachmentWidget(*m_h->graph->read(chatImageLoaderProvider),
                                                  attachment(QStringLiteral("pic.png"), QStringLiteral("image/png")), false, &window);
        layout->addWidget(picture);
        // Another focus stop behind the viewer, where Tab could land if the viewer let it out.
        layout->addWidget(new QPushButton(QStringLiteral("Elsewhere"), &window));
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() speaks of the active window, so the window has to be active
        // before the focus can be checked.
        QApplication::setActiveWindow(&window);
        QTRY_COMPARE(picture->property("state").toString(), QStringLiteral("loaded"));
        // Two rounds: the first closes the viewer with Escape, the second with its close button.
        // Both must give the focus back to the picture.
        for (const bool byCross : {false, true}) {
            picture->setFocus(Qt::TabFocusReason);
            QTest::keyClick(picture, Qt::Key_Return);
            auto *viewer = media::PictureViewer::current(&window);
            QVERIFY(viewer);
            QCOMPARE(QApplication::focusWidget(), viewer);
            auto *download = viewer->findChild<QPushButton *>("viewerDownload");
            auto *close = viewer->findChild<QPushButton *>("viewerClose");
            // Starting on the viewer itself, four Tabs lead to the download button, the close
            // button, round to the viewer and to the download button again. From there one Backtab
            // leads back to the viewer.
            const QList<QWidget *> forward{download, close, viewer, download};
            for (QWidget *expected : forward) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), expected);
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), viewer);
            if (byCross) {
                close->setFocus(Qt::TabFocusReason);
                QTest::keyClick(close, Qt::Key_Space);
            } else {
                QTest::keyClick(viewer, Qt::Key_Escape);
            }
            QTRY_VERIFY(!media::PictureViewer::current(&window));
            QCOMPARE(QApplication::focusWidget(), picture);
        }
    }

    // A picture opens over the window: caption, fit and 100 %, "Download", and it closes.
    void picture_opensInTheViewer()
    {
        static const QByteArray huge = png(8000, 8000);
        ScriptedServer::Response big = ScriptedServer::reply(200, huge);
        big.contentType = "image/png";
        m_files.insert("/api/v1/files/huge.png", big);
        QWidget window;
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        // Sender and time are passed along because the viewer's caption shows them; its meta line
        // has to start with the sender.
        auto picture = [&](const QString &name) {
            return chat::attachmentWidget(*m_h->graph->read(chatImageLoaderProvider), attachment(name, QStringLiteral("image/png")), false, &window,
                                          {.sender = QStringLiteral("Priya Patel"), .sentAt = QDateTime::currentDateTime()});
        };
        QWidget *small = picture(QStringLiteral("pic.png"));
        QWidget *large = picture(QStringLiteral("huge.png"));
        layout->addWidget(small);
        layout->addWidget(large);
        window.show();
        QTRY_COMPARE(small->property("state").toString(), QStringLiteral("loaded"));
        // Decoding 64 million pixels can outlast the default wait of the QTRY macros, hence 20
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(large->property("state").toString(), QStringLiteral("loaded"), 20000);

        click(small);
        auto *viewer = media::PictureViewer::current(&window);
        QVERIFY(viewer);
        QCOMPARE(viewer->geometry(), window.rect());
        QCOMPARE(viewer->state(), media::PictureViewer::State::loading); // fetched and decoded later
        QTRY_COMPARE(viewer->state(), media::PictureViewer::State::shown);
        QCOMPARE(viewer->findChild<QLabel *>("viewerFileName")->text(), QStringLiteral("pic.png"));
        QVERIFY(viewer->findChild<QLabel *>("viewerMeta")->text().startsWith(QStringLiteral("Priya Patel · ")));
        QCOMPARE(viewer->pictureRect().size(), QSizeF(400, 300)); // small enough: its own size
        // A click beside the picture closes it.
        QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(5, 300));
        QTRY_VERIFY(!media::PictureViewer::current(&window));

        click(large);
        // Asked for again, because the first viewer has closed and its pointer must not be used
        // any more.
        viewer = media::PictureViewer::current(&window);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->state(), media::PictureViewer::State::shown, 20000);
        QVERIFY(viewer->isFitted());
        const QRectF fitted = viewer->pictureRect();
        // The window's height of 700 is the tighter limit, so a square picture scaled to fit stays
        // below 700 wide and keeps equal sides.
        QVERIFY(fitted.width() < 700 && qFuzzyCompare(fitted.width(), fitted.height()));
        QVERIFY(QRectF(viewer->rect()).contains(fitted));
        // One notch up goes straight from the fit to 100%, here 8000 x 8000, with no steps
        // between, and one notch down goes straight back.
        wheel(viewer, fitted.center().toPoint(), 120);
        QVERIFY(!viewer->isFitted());
        QCOMPARE(viewer->pictureRect().size(), QSizeF(8000, 8000));
        wheel(viewer, fitted.center().toPoint(), -120);
        QVERIFY(viewer->isFitted());
        // Unlike a click beside the picture, one on it switches between fit and 100% and leaves
        // the viewer open.
        QTest::mouseClick(viewer, Qt::LeftButton, {}, fitted.center().toPoint());
        QVERIFY(!viewer->isFitted());
        QTest::mouseClick(viewer, Qt::LeftButton, {}, fitted.center().toPoint());
        QVERIFY(viewer->isFitted());
        if (qEnvironmentVariableIsSet("VELDRA_SHOTS"))
            window.grab().save(qEnvironmentVariable("VELDRA_SHOTS") + "/viewer.png");

        click(viewer->findChild<QPushButton *>("viewerDownload"));
        QTRY_VERIFY(SnackBar::current(&window) && SnackBar::current(&window)->text() == QStringLiteral("Saved huge.png"));
        // The saved file is as long as the served PNG: the download keeps the file itself, not the
        // scaled picture on the screen.
        QCOMPARE(QFileInfo(QDir(folder()).filePath("huge.png")).size(), huge.size());
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(!media::PictureViewer::current(&window));
    }

    // A picture taller than a thumbnail may be keeps its shape there.
    void picture_tallThumbnailKeepsItsShape()
    {
        QWidget window;
        QWidget *picture = servedPicture(window, QStringLiteral("tall.png"), png(300, 6000));
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("state").toString(), QStringLiteral("loaded"), 20000);
        QCOMPARE(picture->height(), ChatImageLoader::kMaxHeight);
        // The height is cut to the limit and the width follows in whole pixels, a twentieth of it.
        // The multiplication has to come first, as 300 / 6000 in integers is 0.
        QCOMPARE(picture->width(), 300 * ChatImageLoader::kMaxHeight / 6000);
    }

    // At 100 % the viewer shows the picture itself, not the decode it fitted to the screen.
    void viewer_100PercentIsThePictureItself()
    {
        QWidget window;
        window.resize(900, 700);
        QWidget *picture = servedPicture(window, QStringLiteral("wide.png"), png(6000, 1000));
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("state").toString(), QStringLiteral("loaded"), 20000);
        click(picture);
        auto *viewer = media::PictureViewer::current(&window);
        QVERIFY(viewer);
        QTRY_COMPARE_WITH_TIMEOUT(viewer->state(), media::PictureViewer::State::shown, 20000);
        // The long side is held to 4096, and the short one follows: 1000 x 4096 / 6000 = 682.67,
        // cut to 682.
        QCOMPARE(viewer->decodedSize(), QSize(4096, 682));
        const QPointF centre = viewer->pictureRect().center();
        wheel(viewer, centre.toPoint(), 120);
        // The picture takes its full size on screen at once, while the full decode may arrive
        // later, so the next check waits for it.
        QCOMPARE(viewer->pictureRect().size(), QSizeF(6000, 1000));
        QTRY_COMPARE_WITH_TIMEOUT(viewer->decodedSize(), QSize(6000, 1000), 20000);
        // Fitted again, the fitted decode is drawn; 100 % again asks nothing more.
        const int requests = m_server->requests().size();
        wheel(viewer, centre.toPoint(), -120);
        // Checked without a wait, as is the switch back to 100%: both decodes have to be at hand
        // by now, and the zoom picks between them.
        QCOMPARE(viewer->decodedSize(), QSize(4096, 682));
        wheel(viewer, centre.toPoint(), 120);
        QCOMPARE(viewer->decodedSize(), QSize(6000, 1000));
        // A further request would reach the server once the event loop has run, so it gets 50 ms
        // to show before the count is compared.
        QTest::qWait(50);
        QCOMPARE(m_server->requests().size(), requests);
    }

    // The viewer's "Download" shows how far the file is and cancels it, as a file card does.
    void viewer_downloadShowsProgressAndCancels()
    {
        ScriptedServer::Response half = ScriptedServer::reply(200, QByteArray(400 * 1024, 'p'));
        half.partial = true; // half of it, then silence
        half.contentType = "image/png";
        m_files.insert("/api/v1/files/slow.png", half);
        QWidget window;
        window.resize(900, 700);
        window.show();
        const MessageAttachment a = attachment(QStringLiteral("slow.png"), QStringLiteral("image/png"), 400 * 1024);
        // Opened directly, without a thumbnail. The picture comes from the same stalled answer, so
        // the download has to work while the viewer is still waiting for it.
        chat::openPicture(&window, *m_h->graph->read(chatImageLoaderProvider), a, {});
        auto *viewer = media::PictureViewer::current(&window);
        QVERIFY(viewer);
        auto *button = viewer->findChild<QPushButton *>("viewerDownload");
        auto *progress = viewer->findChild<media::DownloadIndicator *>("viewerDownloadProgress");
        QVERIFY(button && progress);
        QVERIFY(progress->isHidden());
        QCOMPARE(button->accessibleName(), QStringLiteral("Download slow.png, ") + Fmt::fileSize(400 * 1024));
        click(button);
        QTRY_COMPARE(progress->progressText(), QStringLiteral("50%"));
        QVERIFY(progress->isVisible());
        // One button does both: its label turns to "Cancel" with the download and back to
        // "Download" when that ends, and the accessible name carries the percentage.
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Cancel download of slow.png, 50%"));
        if (qEnvironmentVariableIsSet("VELDRA_SHOTS"))
            window.grab().save(qEnvironmentVariable("VELDRA_SHOTS") + "/viewer-download.png");
        click(button);
        // The cancelled download may end a moment after the click. Once it has, the button, the
        // indicator and the folder must be back to their first state without another wait.
        QTRY_VERIFY(!downloads()->isActive(a.url));
        QVERIFY(progress->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Download"));
        QCOMPARE(leftInFolder(), QStringList());
        QTest::qWait(50);
        QVERIFY(!SnackBar::current(&window));
    }
};

QTEST_MAIN(AttachmentDownloadTest)
#include "test_attachment_download.moc"
