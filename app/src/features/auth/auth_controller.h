#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "core/store/store_providers.h"
#include "core/token_store.h"
#include "models/user.h"

#include <QList>

#include <memory>
#include <optional>

class QTimer;

namespace veldra {

// Who is signed in, if anyone.
struct AuthState {
    // `unreachable`: a session is stored but the service has not answered to confirm it; the
    // token is kept and the controller keeps asking.
    enum class Kind { unknown, loading, authenticated, unauthenticated, unreachable };

    static AuthState authUnknown() { return {Kind::unknown, nullptr, std::nullopt}; }
    static AuthState serviceUnreachable() { return {Kind::unreachable, nullptr, std::nullopt}; }
    static AuthState authLoading() { return {Kind::loading, nullptr, std::nullopt}; }
    static AuthState authenticated(User user) { return {Kind::authenticated, std::make_shared<const User>(std::move(user)), std::nullopt}; }
    static AuthState unauthenticated(std::optional<QString> message = std::nullopt)
    {
        return {Kind::unauthenticated, nullptr, std::move(message)};
    }

    Kind kind;
    // Set only when authenticated; shared so every screen sees the same User.
    std::shared_ptr<const User> user;
    // Why the user was signed out, when there is something to say.
    std::optional<QString> message;

    bool sameAs(const AuthState &o) const { return kind == o.kind && user == o.user && message == o.message; }
};

class AuthController : public graph::Controller<AuthState> {
public:
    AuthController(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens);
    ~AuthController() override;

    // Reads the stored token and asks the service who it belongs to. Only a refused token (401)
    // or an answer that is not a user ends the session; when the service cannot be reached, times
    // out or fails (5xx), the token stays, the state is `unreachable`, and the question is asked
    // again by itself: after each delay of the back-off, and at once when the network changes.
    QCoro::Task<> bootstrap();
    // While unreachable: asks again now ("Try again"). Otherwise does nothing.
    QCoro::Task<> retry();
    // While unreachable: forgets the stored session so another account can sign in.
    QCoro::Task<> abandonStoredSession();
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> logout();
    QCoro::Task<> sendPasswordReset(QString email);

    // What a failed sign-in says: the first e-mail error of a 422, else the message.
    static QString signInFailureText(const ApiException &e);
    // What a sign-in that failed for any other reason (a reply that is not a session) says.
    static inline const QString kSignInFailed = QStringLiteral("Unable to sign in. Please try again.");

    // Called after a session has ended, once the signed-out state is out.
    std::function<void()> onSessionEnded;

    // What was kept of the signed-in user on this computer, asked before the service confirms a
    // stored session: the start then opens on it, and the answer replaces it when it differs.
    struct KeptUser {
        User user;
        QByteArray json;
    };
    std::function<QCoro::Task<std::optional<KeptUser>>()> keptUser;
    // The service's last answer for the signed-in user, as it came (compact JSON).
    const QByteArray &userJson() const { return m_userJson; }
    // Signed in on what was kept, the service not having confirmed the session yet.
    bool unconfirmed() const { return m_unconfirmed; }
    // The kept user is still being read from the local copy.
    bool readingKept() const { return m_keptPending; }

    // The waits between automatic tries while unreachable; the last one repeats.
    void setRetryDelays(QList<int> delaysMs) { m_retryDelaysMs = std::move(delaysMs); }
    static inline const QList<int> kRetryDelaysMs{2000, 4000, 8000, 16000, 32000, 60000};

private:
    void set(AuthState next);
    QCoro::Task<> confirmStoredSession();
    // The kept user, read while the token is: shown once the token is known to be there.
    struct KeptRead {
        bool done = false;
        std::optional<KeptUser> user;
        std::function<void()> then;
    };
    QCoro::Task<> readKept(std::shared_ptr<KeptRead> kept);
    void openOnKeptUser(int sessions, std::optional<KeptUser> kept);
    void scheduleRetry();
    bool waitsForTheService() const;
    void followNetworkChanges();

    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QList<int> m_retryDelaysMs = kRetryDelaysMs;
    int m_failedTries = 0;
    int m_attempt = 0;
    // Moved on by every sign-in, sign-out and account given up: what was kept of the one before is not shown.
    int m_sessions = 0;
    bool m_keptPending = false;
    bool m_unansweredWhileKept = false;
    QByteArray m_userJson;
    bool m_unconfirmed = false;
    bool m_confirming = false;
    std::unique_ptr<QTimer> m_retryTimer;
    bool m_followsNetwork = false;
};

// Reads the user record kept in the local copy, opening it.
std::function<QCoro::Task<std::optional<AuthController::KeptUser>>()> keptUserReader(std::shared_ptr<store::LocalCopy> copy);

// The session controller; ending a session discards every per-session cell.
inline const graph::ControllerProvider<AuthController> authControllerProvider{
    [](graph::Ref &ref) {
        auto controller = std::make_shared<AuthController>(ref.watch(apiClientProvider), ref.watch(tokenStoreProvider));
        controller->keptUser = keptUserReader(ref.watch(localCopyProvider));
        graph::ProviderContainer *container = &ref.container();
        controller->onSessionEnded = [container] { container->discardSession(); };
        return controller;
    },
    {"authControllerProvider"}};

// The signed-in user, or none.
inline const graph::Provider<std::shared_ptr<const User>> currentUserProvider{
    [](graph::Ref &ref) { return ref.watch(authControllerProvider).user; }, {"currentUserProvider"}};

} // namespace veldra
