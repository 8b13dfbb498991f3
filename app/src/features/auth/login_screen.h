#pragma once

#include "core/graph/provider_container.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QAction;
class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veldra {

class Spinner;

// The sign-in form: e-mail and password, the failure of its own attempt, and the reset dialog.
// The route guard moves a signed-in user away; this screen never navigates itself.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(graph::ProviderContainer &graph, QWidget *parent = nullptr);
    ~LoginScreen() override;

    // Validates both fields, then signs in; ignored while an attempt is under way or when the
    // workspace address was refused.
    void submit();
    // Opens the modal reset dialog (a QDialog child named "forgotDialog", deleted on close).
    QDialog *openForgotDialog();

    bool isSubmitting() const { return m_submitting; }
    bool isObscured() const { return m_obscure; }
    bool remember() const { return m_remember; }
    // The banner's text, or none when no attempt has failed.
    std::optional<QString> error() const { return m_error; }
    // The validator texts under the fields ("" when valid or not yet validated).
    QString emailError() const;
    QString passwordError() const;

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QToolButton *eyeButton() const { return m_eyeButton; }
    QCheckBox *rememberBox() const { return m_rememberBox; }
    QPushButton *forgotButton() const { return m_forgot; }
    QPushButton *submitButton() const { return m_submit; }
    Spinner *submitSpinner() const { return m_spinner; }
    QFrame *errorBanner() const { return m_banner; }
    QLabel *errorLabel() const { return m_bannerText; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool validate();
    void setObscure(bool obscure);
    void setSubmitting(bool submitting);
    void setError(std::optional<QString> error);
    QCoro::Task<> signIn(QString email, QString password);
    // From the first attempt on, the status line follows whether the service answers.
    void followService();
    void showServiceState(bool reachable);

    graph::ProviderContainer &m_graph;
    bool m_obscure = true;
    bool m_remember = true;
    bool m_submitting = false;
    // The configured workspace address was refused: the form stays disabled.
    bool m_addressRefused = false;
    std::optional<QString> m_error;

    QLineEdit *m_email = nullptr;
    QLabel *m_emailError = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_passwordError = nullptr;
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
    QCheckBox *m_rememberBox = nullptr;
    QPushButton *m_forgot = nullptr;
    QWidget *m_bannerHolder = nullptr;
    QFrame *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QPushButton *m_submit = nullptr;
    Spinner *m_spinner = nullptr;
    QWidget *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    bool m_followingService = false;
};

} // namespace veldra
