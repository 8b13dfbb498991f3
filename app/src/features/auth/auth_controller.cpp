#include "features/auth/auth_controller.h"

#include "core/graph/async.h"
#include "models/json_read.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QTimer>

namespace veldra {

namespace {

QCoro::Task<std::optional<AuthController::KeptUser>> readKeptUser(std::shared_ptr<store::LocalCopy> copy)
{
    const std::optional<qint64> id = co_await copy->keptUser();
    if (!id)
        co_return std::nullopt;
    const std::shared_ptr<store::LocalStore> kept = co_await copy->openFor(*id);
    if (!kept)
        co_return std::nullopt;
    const std::optional<store::StoredRecord> record = co_await kept->read(QStringLiteral("user"), QStringLiteral("me"));
    if (!record)
        co_return std::nullopt;
    try {
        User user = User::fromJson(json::Value::parse(record->value));
        if (user.id == *id)
            co_return AuthController::KeptUser{std::move(user), record->value};
    } catch (const std::exception &) {
        // A record of an older shape: the service's answer will do.
    }
    co_return std::nullopt;
}

} // namespace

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

std::function<QCoro::Task<std::optional<AuthController::KeptUser>>()> keptUserReader(std::shared_ptr<store::LocalCopy> copy)
{
    return [copy]() -> QCoro::Task<std::optional<AuthController::KeptUser>> { return readKeptUser(copy); };
}

namespace {
// Equal records, whatever the order of their keys.
bool sameRecord(const QByteArray &a, const QByteArray &b)
{
    return !a.isEmpty() && QJsonDocument::fromJson(a).object() == QJsonDocument::fromJson(b).object();
}
} // namespace

void AuthController::set(AuthState next)
{
    if (next.sameAs(state()))
        return;
    if (next.kind != AuthState::Kind::authenticated)
        m_unconfirmed = false;
    const bool sessionEnds = state().kind == AuthState::Kind::authenticated
                             && next.kind == AuthState::Kind::unauthenticated;
    setState(std::move(next));
    if (sessionEnds && onSessionEnded)
        onSessionEnded();
}

QCoro::Task<> AuthController::bootstrap()
{
    std::weak_ptr<bool> alive = m_alive;
    const int sessions = m_sessions;
    // Held locally: after a wait only these copies and the liveness check are used.
    auto tokens = m_tokens;
    // What was kept is asked of the secure store together with the token, not after it.
    auto kept = std::make_shared<KeptRead>();
    if (keptUser) {
        m_keptPending = true;
        spawn(readKept(kept));
    }
    const auto token = co_await tokens->load();
    if (!alive.lock())
        co_return;
    if (!token) {
        m_keptPending = false;
        set(AuthState::unauthenticated());
        co_return;
    }
    // The service is asked at once; what was kept is shown if it comes first.
    if (keptUser) {
        if (kept->done) {
            openOnKeptUser(sessions, std::move(kept->user));
        } else {
            kept->then = [this, alive, sessions, kept] {
                if (alive.lock())
                    openOnKeptUser(sessions, std::move(kept->user));
            };
        }
    }
    co_await confirmStoredSession();
}

QCoro::Task<> AuthController::readKept(std::shared_ptr<KeptRead> kept)
{
    std::weak_ptr<bool> alive = m_alive;
    auto reader = keptUser;
    std::optional<KeptUser> user = co_await reader();
    if (!alive.lock())
        co_return;
    kept->user = std::move(user);
    kept->done = true;
    if (auto then = std::exchange(kept->then, nullptr))
        then();
}

void AuthController::openOnKeptUser(int sessions, std::optional<KeptUser> kept)
{
    m_keptPending = false;
    const bool unanswered = std::exchange(m_unansweredWhileKept, false);
    if (sessions != m_sessions || state().kind != AuthState::Kind::unknown)
        return;
    if (!kept) {
        // Nothing kept: the service's silence shows as it would have.
        if (unanswered)
            set(AuthState::serviceUnreachable());
        return;
    }
    // Before the service's answer, or after it said nothing: the session opens on what was kept.
    m_unconfirmed = true;
    m_userJson = kept->json;
    set(AuthState::authenticated(std::move(kept->user)));
}

QCoro::Task<> AuthController::confirmStoredSession()
{
    if (m_confirming)
        co_return;
    m_confirming = true;
    const int attempt = ++m_attempt;
    std::weak_ptr<bool> alive = m_alive;
    auto api = m_api;
    auto tokens = m_tokens;
    enum class Outcome { confirmed, refused, unanswered } outcome = Outcome::confirmed;
    std::optional<User> user;
    QByteArray userJson;
    try {
        const json::Value body = co_await api->get(QStringLiteral("/me"));
        const json::Value data = dataObject(body);
        user = User::fromJson(data);
        userJson = QJsonDocument(data.toQt().toObject()).toJson(QJsonDocument::Compact);
    } catch (const ApiException &e) {
        // Only the service saying no to the token ends the session; silence, a time-out or the
        // service failing says nothing about it.
        outcome = e.statusCode() == 401 ? Outcome::refused : Outcome::unanswered;
    } catch (...) {
        // An answer that is not a user.
        outcome = Outcome::refused;
    }
    if (!alive.lock())
        co_return;
    m_confirming = false;
    // A sign-in, a sign-out or another account chosen meanwhile: this answer is no longer asked for.
    if (attempt != m_attempt)
        co_return;
    switch (outcome) {
    case Outcome::confirmed: {
        m_failedTries = 0;
        if (m_retryTimer)
            m_retryTimer->stop();
        const bool same = m_unconfirmed && state().kind == AuthState::Kind::authenticated && sameRecord(userJson, m_userJson);
        m_unconfirmed = false;
        m_userJson = userJson;
        // The same user as kept: nothing on screen changes.
        if (!same)
            set(AuthState::authenticated(std::move(*user)));
        break;
    }
    case Outcome::refused:
        co_await tokens->clear();
        if (alive.lock() && attempt == m_attempt)
            set(AuthState::unauthenticated());
        break;
    case Outcome::unanswered:
        // Opened on what was kept, the session stays as it is while the service is away; with
        // the kept user still being read, that read decides.
        if (m_unconfirmed && state().kind == AuthState::Kind::authenticated) {
        } else if (m_keptPending && state().kind == AuthState::Kind::unknown) {
            m_unansweredWhileKept = true;
        } else {
            set(AuthState::serviceUnreachable());
        }
        scheduleRetry();
        followNetworkChanges();
        break;
    }
}

void AuthController::scheduleRetry()
{
    if (!m_retryTimer) {
        m_retryTimer = std::make_unique<QTimer>();
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer.get(), &QTimer::timeout, m_retryTimer.get(), [this] {
            if (waitsForTheService())
                spawn(confirmStoredSession());
        });
    }
    if (m_retryDelaysMs.isEmpty())
        return;
    m_retryTimer->start(m_retryDelaysMs.at(std::min<qsizetype>(m_failedTries, m_retryDelaysMs.size() - 1)));
    ++m_failedTries;
}

void AuthController::followNetworkChanges()
{
    if (m_followsNetwork)
        return;
    m_followsNetwork = true;
    auto askNow = [this] {
        if (!waitsForTheService())
            return;
        m_retryTimer->stop();
        spawn(confirmStoredSession());
    };
    // Another request that got through says the service is back.
    QObject::connect(m_api.get(), &ApiClient::reachableChanged, m_retryTimer.get(), [askNow](bool reachable) {
        if (reachable)
            askNow();
    });
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, m_retryTimer.get(),
                         [askNow](QNetworkInformation::Reachability r) {
                             if (r != QNetworkInformation::Reachability::Disconnected)
                                 askNow();
                         });
    }
}

bool AuthController::waitsForTheService() const
{
    return state().kind == AuthState::Kind::unreachable
           || (m_unconfirmed && state().kind == AuthState::Kind::authenticated)
           || (m_unansweredWhileKept && state().kind == AuthState::Kind::unknown);
}

QCoro::Task<> AuthController::retry()
{
    if (!waitsForTheService())
        co_return;
    if (m_retryTimer)
        m_retryTimer->stop();
    co_await confirmStoredSession();
}

QCoro::Task<> AuthController::abandonStoredSession()
{
    if (state().kind != AuthState::Kind::unreachable)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    auto tokens = m_tokens;
    ++m_attempt;
    ++m_sessions;
    m_confirming = false;
    if (m_retryTimer)
        m_retryTimer->stop();
    co_await tokens->clear();
    if (alive.lock())
        set(AuthState::unauthenticated());
}

QCoro::Task<> AuthController::login(QString email, QString password)
{
    std::weak_ptr<bool> alive = m_alive;
    auto api = m_api;
    auto tokens = m_tokens;
    ++m_attempt;
    ++m_sessions;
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
        QByteArray keptJson;
        {
            const json::Record record("sign-in reply");
            const json::Value reply = json::object(body, "body");
            token = json::requiredString(json::Object(reply), "token");
            const json::Value userJson = json::object(reply.value("user"), "user");
            user = User::fromJson(userJson);
            keptJson = QJsonDocument(userJson.toQt().toObject()).toJson(QJsonDocument::Compact);
        }
        co_await tokens->save(token);
        if (alive.lock()) {
            m_unconfirmed = false;
            m_userJson = keptJson;
            set(AuthState::authenticated(std::move(*user)));
        }
    } catch (const ApiException &e) {
        if (alive.lock())
            set(AuthState::unauthenticated(signInFailureText(e)));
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
    ++m_attempt;
    ++m_sessions;
    try {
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
