// The sign-in throttle's rules, with the clock passed in.

#include "login_throttle.h"
#include "server_harness.h"

#include <QTest>

using namespace veldra::devserver;
using namespace veldra::devserver::testing;

namespace {

using Verdict = LoginThrottle::Verdict;
using Outcome = LoginThrottle::Outcome;

const QString kSam = QStringLiteral("sam@orvanta.example");
const QString kHere = QStringLiteral("10.0.0.1");
// Times are in milliseconds, as the 60'000 step below shows against a retry time given in seconds.
// The tests add offsets to this start, so no real waiting is needed.
constexpr qint64 kT0 = 1'000'000;

} // namespace

// Each admitted attempt holds a place until settle() reports its outcome. The tests show a limit
// of 5 for an account and 20 for an address, where failures and attempts in flight count together.
class LoginThrottleTest : public QObject {
    Q_OBJECT

private slots:
    // Walks one account from five attempts in flight to five failures. While at least one attempt
    // is open, the next caller is told to wait, because that attempt may still succeed; once all
    // five have failed, it is refused.
    void attemptsInFlightMakeOthersWaitAndFailuresRefuse()
    {
        LoginThrottle throttle;
        for (int i = 0; i < 5; ++i)
            QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Admitted);
        // Only attempts still being checked fill the limit: wait, do not refuse.
        QCOMPARE(throttle.admit(QStringLiteral("SAM@orvanta.example"), kHere, kT0).verdict, Verdict::Waiting);
        // Each round turns one open attempt into a failure, so the sum stays at five: 1 + 4, 2 +
        // 3, 3 + 2, then 4 + 1. That is why the verdict remains Waiting.
        for (int i = 0; i < 4; ++i) {
            throttle.settle(kSam, kHere, Outcome::Failed, kT0 + 1000);
            QCOMPARE(throttle.admit(kSam, kHere, kT0 + 1000).verdict, Verdict::Waiting);
        }
        throttle.settle(kSam, kHere, Outcome::Failed, kT0 + 2000);
        const auto refused = throttle.admit(kSam, kHere, kT0 + 2000);
        QCOMPARE(refused.verdict, Verdict::Refused);
        // The oldest failures date from kT0 + 1000 and leave after 60 seconds, at kT0 + 61'000.
        // Seen from kT0 + 2000 that is 59'000 ms away, so 59 seconds.
        QCOMPARE(refused.retryAfterSeconds, 59);
        // Another account from the same address still gets in.
        QCOMPARE(throttle.admit(QStringLiteral("tia@orvanta.example"), kHere, kT0 + 2000).verdict, Verdict::Admitted);
        // Failures leave the window.
        QCOMPARE(throttle.admit(kSam, kHere, kT0 + 1000 + 59'999).verdict, Verdict::Refused);
        // At exactly 60'000 ms the four older failures no longer count; one millisecond earlier
        // they still did. Only the failure from kT0 + 2000 remains, so there is room again.
        QCOMPARE(throttle.admit(kSam, kHere, kT0 + 1000 + 60'000).verdict, Verdict::Admitted);
    }

    // The three outcomes start from the same state, so the difference in the next verdict comes
    // from settle() alone.
    void settlingTakesTheAttemptBack_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<Verdict>("next"); // after 4 failures and this outcome of the fifth
        QTest::newRow("succeeded: the account's failures are cleared") << Outcome::Succeeded << Verdict::Admitted;
        QTest::newRow("withdrawn: nothing counted") << Outcome::Withdrawn << Verdict::Admitted;
        QTest::newRow("failed: the limit is reached") << Outcome::Failed << Verdict::Refused;
    }
    // Four failures and one open attempt fill the account's limit. The open attempt is then
    // settled with the row's outcome, and the next admit() shows what was left behind.
    void settlingTakesTheAttemptBack()
    {
        QFETCH(Outcome, outcome);
        QFETCH(Verdict, next);
        LoginThrottle throttle;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Admitted);
            throttle.settle(kSam, kHere, Outcome::Failed, kT0);
        }
        QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Admitted);
        // Four failures plus one in flight make five, so the caller waits although the account has
        // not yet failed five times.
        QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Waiting);
        throttle.settle(kSam, kHere, outcome, kT0);
        QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, next);
        // Withdrawn also leads to Admitted but keeps the four earlier failures, so only a success
        // leaves room for the further attempts tried here.
        if (outcome == Outcome::Succeeded) {
            // Four more fit: the failures are gone, only the one just admitted counts.
            for (int i = 0; i < 4; ++i)
                QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Admitted);
            // The attempt admitted before the loop and the four inside it make five in flight with
            // no failures, so the sixth waits.
            QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Waiting);
        }
    }

    // Uses a different account for each failure so that only the address count grows. Success
    // clears an account's failures, but must leave those of the address standing.
    void addressLimitSpansAccountsAndOutlivesSuccess()
    {
        LoginThrottle throttle;
        for (int i = 0; i < 19; ++i) {
            const QString account = QStringLiteral("ghost%1@orvanta.example").arg(i);
            QCOMPARE(throttle.admit(account, kHere, kT0).verdict, Verdict::Admitted);
            throttle.settle(account, kHere, Outcome::Failed, kT0);
        }
        // Nineteen failures plus this open attempt reach 20 for the address. Tia is then told to
        // wait there, while the same account is admitted from a second address that has no
        // failures.
        QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Admitted);
        QCOMPARE(throttle.admit(QStringLiteral("tia@orvanta.example"), kHere, kT0).verdict, Verdict::Waiting);
        QCOMPARE(throttle.admit(kSam, QStringLiteral("10.0.0.2"), kT0).verdict, Verdict::Admitted);
        // Sam's success frees his place only: 19 failures remain, tia's attempt brings the sum to
        // 20, and her failure makes it 20 failures. Had the success cleared the address, the final
        // admit() would not be refused.
        throttle.settle(kSam, kHere, Outcome::Succeeded, kT0);
        QCOMPARE(throttle.admit(QStringLiteral("tia@orvanta.example"), kHere, kT0).verdict, Verdict::Admitted);
        throttle.settle(QStringLiteral("tia@orvanta.example"), kHere, Outcome::Failed, kT0);
        QCOMPARE(throttle.admit(kSam, kHere, kT0).verdict, Verdict::Refused);
    }
};

// The throttle is driven by direct calls with given times, so unlike the other test programs this
// one starts no service.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LoginThrottleTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_login_throttle.moc"
