/*
 * Drives the sign-in state from the API client and the token store. Starting up tries the stored
 * token, login trades credentials for a new one, and logout or an unauthorized signal drops it;
 * their outcomes pass through one setter that also detects the end of a session. The coroutines
 * may outlive the controller, so those that touch its state after a wait hold their own shared
 * copies and test a weak liveness pointer first.
 */
#include "features/auth/auth_controller.h"

#include "core/graph/async.h"
#include "models/json_read.h"

namespace veldra {

AuthController::AuthController(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens)
    : graph::Controller<AuthState>(AuthState::authUnknown()), m_api(std::move(api)), m_tokens(std::move(tokens))
{
    std::weak_ptr<bool> alive = m_alive;
    std::shared_ptr<TokenStore> tokenStore = m_tokens;
    // The API client is the connection's context, so the connection can outlive this controller;
    // the liveness check guards the captured `this`.
    QObject::connect(m_api.get(), &ApiClient::unauthorized, m_api.get(), [this, alive, tokenStore] {
        // The token goes at once; its storage work finishes in the background.
        if (!alive.lock())
            return;
        spawn(tokenStore->clear());
        set(AuthState::unauthenticated(QStringLiteral("Your session has expired.")));
    });
}

AuthController::~AuthController() = default;

void AuthController::set(AuthState next)
{
    if (next.sameAs(state()))
        return;
    // Worked out before the state is replaced and `next` is moved from. Going from loading to
    // unauthenticated, as after a failed login, does not count as a session's end.
    const bool sessionEnds = state().kind == AuthState::Kind::authenticated
                             && next.kind == AuthState::Kind::unauthenticated;
    setState(std::move(next));
    if (sessionEnds && onSessionEnded)
        onSessionEnded();
}

QCoro::Task<> AuthController::bootstrap()
{
    std::weak_ptr<bool> alive = m_alive;
    // Held locally: after a wait only these copies and the liveness check are used.
    auto api = m_api;
    auto tokens = m_tokens;
    const auto token = co_await tokens->load();
    if (!alive.lock())
        co_return;
    if (!token) {
        set(AuthState::unauthenticated());
        co_return;
    }
    bool failed = false;
    try {
        const json::Value body = co_await api->get(QStringLiteral("/me"));
        User user = User::fromJson(dataObject(body));
        if (alive.lock())
            set(AuthState::authenticated(std::move(user)));
    } catch (...) {
        // A handler cannot contain co_await, so the failure is noted here and the token cleared
        // below. Any exception counts, from the request or from reading the user.
        failed = true;
    }
    if (!failed || !alive.lock())
        co_return;
    // The service could not confirm the token: drop it and sign in afresh.
    co_await tokens->clear();
    if (alive.lock())
        set(AuthState::unauthenticated());
}

QCoro::Task<> AuthController::login(QString email, QString password)
{
    std::weak_ptr<bool> alive = m_alive;
    auto api = m_api;
    auto tokens = m_tokens;
    set(AuthState::authLoading());
    try {
        JsonFields credentials;
        credentials.fields = {{QStringLiteral("email"), email},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("device_name"), QStringLiteral("Veldra Desktop")}};
        const json::Value body = co_await api->post(QStringLiteral("/auth/login"), std::move(credentials));
        // The whole reply is read before anything is kept: a reply that is not a session stores nothing.
        QString token;
        std::optional<User> user;
        {
            const json::Record record("sign-in reply");
            const json::Value reply = json::object(body, "body");
            token = json::requiredString(json::Object(reply), "token");
            const json::Value userJson = json::object(reply.value("user"), "user");
            user = User::fromJson(userJson);
        }
        // Saved before the state changes, so requests started by listeners already find the token.
        // A failing store does not fail the login.
        co_await tokens->save(token);
        if (alive.lock())
            set(AuthState::authenticated(std::move(*user)));
    } catch (const ApiException &e) {
        if (alive.lock())
            set(AuthState::unauthenticated(signInFailureText(e)));
        // The state carries the text to show, and the caller still gets the exception.
        throw;
    } catch (...) {
        if (alive.lock())
            set(AuthState::unauthenticated(kSignInFailed));
        throw;
    }
}

QString AuthController::signInFailureText(const ApiException &e)
{
    // For 422 the first error on the email field is preferred; without one the general message
    // stands.
    if (e.statusCode() == 422)
        return e.firstErrorFor(QStringLiteral("email")).value_or(e.message());
    return e.message();
}

QCoro::Task<> AuthController::logout()
{
    std::weak_ptr<bool> alive = m_alive;
    auto api = m_api;
    auto tokens = m_tokens;
    try {
        // Sent before the token is cleared, because requests read it at send time.
        co_await api->post(QStringLiteral("/auth/logout"));
    } catch (...) {
        // Signed out locally whatever the service says.
    }
    co_await tokens->clear();
    if (alive.lock())
        set(AuthState::unauthenticated());
}

QCoro::Task<> AuthController::sendPasswordReset(QString email)
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    // Leaves the sign-in state alone and lets failures reach the caller; no member is used after
    // the wait, so no liveness check is needed.
    co_await m_api->post(QStringLiteral("/auth/password/forgot"), std::move(body));
}

} // namespace veldra
