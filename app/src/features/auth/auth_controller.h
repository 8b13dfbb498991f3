#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "core/token_store.h"
#include "models/user.h"

#include <memory>
#include <optional>

namespace veldra {

// Who is signed in, if anyone.
struct AuthState {
    enum class Kind { unknown, loading, authenticated, unauthenticated };

    static AuthState authUnknown() { return {Kind::unknown, nullptr, std::nullopt}; }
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

    QCoro::Task<> bootstrap();
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> logout();
    QCoro::Task<> sendPasswordReset(QString email);

    // What a failed sign-in says: the first e-mail error of a 422, else the message.
    static QString signInFailureText(const ApiException &e);
    // What a sign-in that failed for any other reason (a reply that is not a session) says.
    static inline const QString kSignInFailed = QStringLiteral("Unable to sign in. Please try again.");

    // Called after a session has ended, once the signed-out state is out.
    std::function<void()> onSessionEnded;

private:
    void set(AuthState next);

    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The session controller; ending a session discards every per-session cell.
inline const graph::ControllerProvider<AuthController> authControllerProvider{
    [](graph::Ref &ref) {
        auto controller = std::make_shared<AuthController>(ref.watch(apiClientProvider), ref.watch(tokenStoreProvider));
        graph::ProviderContainer *container = &ref.container();
        controller->onSessionEnded = [container] { container->discardSession(); };
        return controller;
    },
    {"authControllerProvider"}};

// The signed-in user, or none.
inline const graph::Provider<std::shared_ptr<const User>> currentUserProvider{
    [](graph::Ref &ref) { return ref.watch(authControllerProvider).user; }, {"currentUserProvider"}};

} // namespace veldra
