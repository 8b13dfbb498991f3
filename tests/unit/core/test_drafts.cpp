// The drafts a session that expired leaves behind: only their own user gets them, and once.

#include "core/drafts.h"

#include <QTest>

using namespace veldra;

class TestDrafts : public QObject {
    Q_OBJECT
private slots:
    void handedToTheirUserOnce()
    {
        DraftStore store;
        store.keep(7, "task-form/0", {{"title", "Half a thought"}});
        store.keep(7, "task-form/12", {{"title", "An edit"}});
        QCOMPARE(store.take(7, "task-form/0"), std::optional<QVariantMap>(QVariantMap{{"title", "Half a thought"}}));
        QCOMPARE(store.take(7, "task-form/0"), std::nullopt);
        QVERIFY(store.take(7, "task-form/12").has_value());
    }

    void anotherUserGetsNoneAndTheyGo()
    {
        DraftStore store;
        store.keep(7, "task-form/0", {{"title", "Private"}});
        QCOMPARE(store.take(8, "task-form/0"), std::nullopt);
        QCOMPARE(store.take(7, "task-form/0"), std::nullopt);
        // A draft kept for someone else replaces the first user's.
        store.keep(7, "task-form/0", {{"title", "Private"}});
        store.keep(8, "task-form/5", {{"title", "Theirs"}});
        QCOMPARE(store.take(7, "task-form/0"), std::nullopt);
    }

    // Text kept for a form goes after the text it already keeps, on a line of its own.
    void keptTextFollowsWhatIsKept()
    {
        DraftStore store;
        store.keepText(7, "composer/4", "Sent when the session ended");
        store.keepText(7, "composer/4", "typed after it");
        QCOMPARE(store.take(7, "composer/4"),
                 std::optional<QVariantMap>(QVariantMap{{"text", "Sent when the session ended\ntyped after it"}}));
        store.keepText(7, "composer/4", "Mine");
        store.keepText(8, "composer/4", "Theirs");
        QCOMPARE(store.take(8, "composer/4"), std::optional<QVariantMap>(QVariantMap{{"text", "Theirs"}}));
    }
};

QTEST_MAIN(TestDrafts)
#include "test_drafts.moc"
