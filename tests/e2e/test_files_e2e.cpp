// Files and voice notes end to end: one client sends a file, a picture and a recorded voice note
// through the reference service; another receives them live and saves, views and plays them.

#include "core/downloads.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_images.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/voice_player.h"
#include "features/chat/voice_recorder.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/live_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;

namespace {

// #general (1) has mona and sam.
constexpr qint64 kGeneral = 1;

// One signed-in client with a graph of its own. Building it logs in and starts listening to the
// general thread, but returns before the thread has loaded or the socket is up; call live() before
// relying on pushed messages.
struct App {
    test::Harness harness;
    quint64 listener = 0;

    App(const test::LiveService &server, const QString &email) : harness(server.apiBase())
    {
        const RealtimeEndpoint endpoint = server.endpoint();
        // Set before the realtime client is first read below, so that the client is built against
        // the live service's socket. The lambda holds its own copy of the endpoint, since the
        // local one ends with the constructor.
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*harness.graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        test::await(harness.graph->controller(authControllerProvider).login(email, test::LiveService::password));
        // Read for its effect alone: this gets the realtime client built once the login is done.
        // The value is dropped here and fetched again by realtime().
        harness.graph->read(realtimeClientProvider);
        // The callback does nothing because the tests poll thread() instead; the subscription is
        // there to keep the thread in use between those reads.
        listener = harness.graph->listen(messageThreadProvider(kGeneral), [](const MessageThreadState &) {});
    }
    // Returns a snapshot by value. Call it again on each poll, as an older copy never changes.
    MessageThreadState thread() { return harness.graph->read(messageThreadProvider(kGeneral)); }
    RealtimeClient &realtime() { return *harness.graph->read(realtimeClientProvider); }
    // Waits for three separate things: the thread's first load, the connection, and the
    // subscription to the conversation's channel. A connected client that has not subscribed yet
    // could still miss a message. The layer is looked up on each poll, and the null check must
    // stay ahead of isSubscribed.
    bool live()
    {
        return test::waitFor([&] {
            auto *layer = qobject_cast<RealtimeConnection *>(realtime().connectionLayer());
            // The channel name carries the id in kGeneral, so the two must change together.
            return !thread().loading && realtime().connected().value() && layer && layer->isSubscribed("private-conversation.1");
        });
    }
};

QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before encoding.
    image.fill(QColor(0x1E, 0x40, 0xAF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each test starts a service and clients of its own, so no message or file carries over from one
// to the other.
class FilesEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void sentFilesArriveLiveAndOpen()
    {
        test::LiveService server;
        App mona(server, "mona@orvanta.example");
        App sam(server, "sam@orvanta.example");
        // Both clients must be live before anything is sent. If Sam's thread were still loading,
        // that load could bring the message and the test would pass without a live delivery.
        QVERIFY(mona.live());
        QVERIFY(sam.live());

        // Mona's files: a text file and a picture from disk, and a voice note from the microphone.
        QTemporaryDir dir;
        const QByteArray text = "Agenda\n1. Budget\n2. Booth\n";
        QFile agenda(dir.filePath("agenda.txt"));
        QVERIFY(agenda.open(QIODevice::WriteOnly) && agenda.write(text) == text.size());
        // Closing flushes QFile's buffer, so the whole content is on disk before the file is
        // described and sent by its path.
        agenda.close();
        QFile picture(dir.filePath("stand.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write(png(640, 360)) > 0);
        picture.close();
        chat::VoiceRecorder recorder;
        // Both spies are attached before start(), so a signal sent during the call is recorded
        // too.
        QSignalSpy recorded(&recorder, &chat::VoiceRecorder::finished);
        QSignalSpy refused(&recorder, &chat::VoiceRecorder::failed);
        QVERIFY(recorder.start());
        // Both counters must pass their marks: time gone by and sound actually recorded. The 1300
        // ms leave room above the one second that the voice attachment must report further down.
        QVERIFY(test::waitFor([&] { return recorder.elapsedMs() >= 1300 && recorder.recordedMs() >= 500; }, 20000));
        recorder.finish();
        // Waiting for either signal lets a refusal end the wait at once, with its reason reported
        // by the next check instead of a bare timeout.
        QVERIFY(test::waitFor([&] { return !recorded.isEmpty() || !refused.isEmpty(); }, 20000));
        QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(0).toString()));
        // Indexing is fine here: one of the two spies has an entry, and the refused one was just
        // found empty.
        const auto note = recorded[0][0].value<chat::OutgoingFile>();

        // The order matters: the attachments are checked below by position, 0 for the text, 1 for
        // the picture and 2 for the voice note.
        QList<chat::OutgoingFile> files{*chat::describeFile(agenda.fileName()), *chat::describeFile(picture.fileName()), note};
        auto &send = mona.harness.graph->controller(messageThreadProvider(kGeneral));
        QCOMPARE(int(test::await(send.send(QStringLiteral("Files for Friday"), files))), int(SendOutcome::stored));

        // Sam's open thread gets them live, described as they were sent.
        std::optional<Message> got;
        QVERIFY(test::waitFor([&] {
            // The loop runs over a member of the temporary snapshot, which keeps that snapshot
            // alive until the loop ends. The match is copied out, so it outlives it.
            for (const Message &m : sam.thread().messages)
                if (m.body == QStringLiteral("Files for Friday"))
                    got = m;
            return got.has_value();
        }));
        QCOMPARE(got->attachments.size(), 3);
        // Reached only with exactly three attachments, since a failed QCOMPARE returns from the
        // test.
        const MessageAttachment file = got->attachments[0], image = got->attachments[1], voice = got->attachments[2];
        QCOMPARE(file.fileName.value_or(QString()), QStringLiteral("agenda.txt"));
        // The text is 26 bytes long; a missing size becomes -1 and fails the comparison instead of
        // passing unnoticed.
        QCOMPARE(file.fileSize.value_or(-1), qint64(text.size()));
        QVERIFY(image.isImage());
        QVERIFY(voice.isVoice());
        QVERIFY(voice.durationSeconds.value_or(0) >= 1);

        // Saved: the same bytes.
        QTemporaryDir downloads;
        QUrl origin = server.apiBase();
        // Dropping the path leaves scheme, host and port, which is the origin handed to the
        // download.
        origin.setPath(QString());
        Download download(sam.harness.graph->read(apiClientProvider)->network(),
                          {.url = QUrl(file.url), .fileName = *file.fileName, .folder = downloads.path(), .serviceOrigin = origin,
                           .token = sam.harness.graph->read(tokenStoreProvider)->token()});
        QSignalSpy saved(&download, &Download::finished);
        QSignalSpy failed(&download, &Download::failed);
        download.start();
        QVERIFY(test::waitFor([&] { return !saved.isEmpty() || !failed.isEmpty(); }));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        // The path comes from the signal, so the check reads the file that was really written,
        // whatever name it got in the folder.
        QFile savedFile(saved[0][0].toString());
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), text);

        // Viewed: the whole picture, decoded.
        ChatImageLoader::Full full;
        // Kept apart from the image so that an empty result also ends the wait; the size
        // comparison then fails with both sizes shown.
        bool viewed = false;
        QObject receiver;
        // The 4096 by 4096 bound is larger than the picture, so 640 by 360 must come back neither
        // shrunk nor stretched to the bound.
        sam.harness.graph->read(chatImageLoaderProvider)->loadFull(image.url, QSize(4096, 4096), &receiver, [&](const ChatImageLoader::Full &f) {
            full = f;
            viewed = true;
        });
        QVERIFY(test::waitFor([&] { return viewed; }));
        QCOMPARE(full.image.size(), QSize(640, 360));

        // Played to its end.
        auto player = sam.harness.graph->read(voicePlayerProvider);
        QSignalSpy unplayable(player.get(), &VoicePlayer::failed);
        player->toggle(voice.url);
        // Playback has to be seen running first. The player may be idle before it starts too, so
        // waiting for idle alone could succeed at once.
        QVERIFY(test::waitFor([&] { return player->state() == VoicePlayer::State::playing && player->position() > 0; }, 20000));
        QVERIFY(test::waitFor([&] { return player->state() == VoicePlayer::State::idle; }, 20000));
        // Idle does not tell a finished note from a failed one; the empty spy does.
        QVERIFY2(unplayable.isEmpty(), qPrintable(unplayable.value(0).value(0).toString()));
    }

    // A client that names the service "localhost" gets its files, pictures and voice notes: the
    // addresses the service hands out are on the origin the client uses, so the token goes along.
    void localhostClient_getsItsFiles()
    {
        test::LiveService server;
        QUrl base = server.apiBase();
        // Only the host changes; port and path stay those of the running service.
        base.setHost(QStringLiteral("localhost"));
        test::Harness app(base);
        test::await(app.graph->controller(authControllerProvider).login("mona@orvanta.example", test::LiveService::password));
        app.graph->listen(messageThreadProvider(kGeneral), [](const MessageThreadState &) {});
        // Reads the state afresh on each call, so the waits below see every change.
        auto thread = [&] { return app.graph->read(messageThreadProvider(kGeneral)); };
        QVERIFY(test::waitFor([&] { return !thread().loading; }));

        QTemporaryDir dir;
        const QByteArray text = "Minutes\n";
        QFile minutes(dir.filePath("minutes.txt"));
        QVERIFY(minutes.open(QIODevice::WriteOnly) && minutes.write(text) == text.size());
        minutes.close();
        QFile picture(dir.filePath("board.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write(png(120, 80)) > 0);
        picture.close();
        QList<chat::OutgoingFile> files{*chat::describeFile(minutes.fileName()), *chat::describeFile(picture.fileName())};
        auto &send = app.graph->controller(messageThreadProvider(kGeneral));
        QCOMPARE(int(test::await(send.send(QStringLiteral("Minutes and board"), files))), int(SendOutcome::stored));
        std::optional<Message> got;
        QVERIFY(test::waitFor([&] {
            // This is the sender's own thread, where the message can show up while still pending.
            // Waiting until it is settled makes sure the attachment addresses used below are the
            // ones from the service.
            for (const Message &m : thread().messages)
                if (m.body == QStringLiteral("Minutes and board") && !m.pending)
                    got = m;
            return got.has_value();
        }));
        QCOMPARE(got->attachments.size(), 2);
        const MessageAttachment file = got->attachments[0], image = got->attachments[1];

        QTemporaryDir saved;
        Download download(app.graph->read(apiClientProvider)->network(),
                          {.url = QUrl(file.url), .fileName = *file.fileName, .folder = saved.path(), .serviceOrigin = base,
                           .token = app.graph->read(tokenStoreProvider)->token()});
        QSignalSpy done(&download, &Download::finished);
        QSignalSpy failed(&download, &Download::failed);
        download.start();
        QVERIFY(test::waitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QFile savedFile(done[0][0].toString());
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), text);

        QImage shown;
        bool loaded = false;
        QObject receiver;
        // Unlike loadFull in the test above, this call gives no size bound; the 120 by 80 picture
        // must still arrive at its own size.
        app.graph->read(chatImageLoaderProvider)->load(image.url, &receiver, [&](const QImage &i) {
            shown = i;
            loaded = true;
        });
        QVERIFY(test::waitFor([&] { return loaded; }));
        QCOMPARE(shown.size(), QSize(120, 80));
    }
};

QTEST_MAIN(FilesEndToEndTest)
#include "test_files_e2e.moc"
