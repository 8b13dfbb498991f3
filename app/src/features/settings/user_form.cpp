/*
 * Builds the modal form that either invites a user or edits an existing one, depending on whether
 * it was given a user. The constructor fills the inputs from a starting draft, then binds to the
 * directory state for the saving flag and to the departments for the second combo box. Role and
 * department picks are kept in members, so they hold whatever the boxes show. Submitting gathers a
 * draft, validates it, shows messages per field and, if there are none, awaits the controller's
 * save. The dialog may be gone by the time that save finishes, so nothing after the wait touches
 * it unchecked.
 */
#include "features/settings/user_form.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "features/directory/directory_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/primitives.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace veldra {

namespace {

// The toolkit's standard red (Material red 500), which the dialog's error line uses rather than
// the palette's danger colour.
constexpr QRgb kStandardRed = 0xFFF44336;

QLabel *caption(const QString &text, QWidget *parent)
{
    return textLabel(text, AppType::font(12, 500), palette::color(palette::muted), parent);
}

// Starts hidden, so an empty message takes no room in the layout until a caller shows it.
QLabel *redText(const QString &objectName, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(objectName);
    // Markup in a message is shown literally instead of being rendered.
    l->setTextFormat(Qt::PlainText);
    l->setFont(AppType::font(12, 400));
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->hide();
    return l;
}

// A caption above its control, with the control's message below when it has one.
struct Field {
    // Has no parent yet; the caller must add it to a layout of its own.
    QVBoxLayout *layout;
    QLabel *caption;
    // Null when labelled() got an empty errorName, so check before use.
    QLabel *error;
};

// The caption, control and error stack in that order. An accessible name already set on the
// control wins over the caption text.
Field labelled(const QString &text, QWidget *control, const QString &errorName, QWidget *parent)
{
    auto *l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    QLabel *title = caption(text, parent);
    l->addWidget(title);
    l->addWidget(control);
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(text);
    QLabel *error = nullptr;
    if (!errorName.isEmpty()) {
        error = redText(errorName, palette::color(palette::danger), parent);
        l->addWidget(error);
    }
    return {l, title, error};
}

// With an id it edits that user, without one it invites. The id is fixed in the constructor and
// also decides the title, button text, password caption and validation mode.
class UserForm : public QDialog {
public:
    UserForm(graph::ProviderContainer &graph, QWidget *parent, const User *user)
        : QDialog(parent), m_graph(graph)
    {
        // The user is read only here and copied into the draft, so the pointer need not outlive
        // the constructor.
        if (user) {
            m_editId = user->id;
            m_start = UserDraft::of(*user);
        }
        m_departmentId = m_start.departmentId;
        m_role = m_start.role;

        setObjectName(QStringLiteral("userFormDialog"));
        // The dialog frees itself on closing, which is why submit() has to guard its own pointer.
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        setFixedWidth(440);
        setWindowTitle(isEdit() ? QStringLiteral("Edit User") : QStringLiteral("Invite New User"));

        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(22, 22, 22, 22);
        l->setSpacing(0);

        auto *heading = new QLabel(windowTitle(), this);
        heading->setObjectName(QStringLiteral("userFormHeading"));
        AppType::apply(heading, TextRole::titleLarge);
        l->addWidget(heading);
        l->addSpacing(16);

        m_name = lineEdit(QStringLiteral("userName"), m_start.name);
        m_nameError = addField(l, QStringLiteral("Full name"), m_name, QStringLiteral("userNameError"));
        m_email = lineEdit(QStringLiteral("userEmail"), m_start.email);
        m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        m_emailError = addField(l, QStringLiteral("Email"), m_email, QStringLiteral("userEmailError"));
        m_phone = lineEdit(QStringLiteral("userPhone"), m_start.phone);
        m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        addField(l, QStringLiteral("Phone (optional)"), m_phone, QString());

        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        m_roleBox = new QComboBox(this);
        m_roleBox->setObjectName(QStringLiteral("userRole"));
        m_roleBox->setMinimumHeight(42);
        for (UserRole r : kUserRoles)
            m_roleBox->addItem(roleLabel(r), int(r));
        // Uses the role's numeric value as a row index, which holds only while kUserRoles lists
        // the roles in enum order from zero. The signal is connected afterwards because adding the
        // first item already selects row 0 and would overwrite m_role.
        m_roleBox->setCurrentIndex(int(m_role));
        connect(m_roleBox, &QComboBox::currentIndexChanged, this,
                [this](int index) { m_role = UserRole(m_roleBox->itemData(index).toInt()); });
        row->addLayout(labelled(QStringLiteral("Role"), m_roleBox, QString(), this).layout, 1);

        // Shown once the departments have come; until then the half stays empty.
        m_departmentHalf = new QWidget(this);
        m_departmentBox = new QComboBox(m_departmentHalf);
        m_departmentBox->setObjectName(QStringLiteral("userDepartment"));
        m_departmentBox->setMinimumHeight(42);
        auto *dl = new QVBoxLayout(m_departmentHalf);
        dl->setContentsMargins(0, 0, 0, 0);
        const Field department = labelled(QStringLiteral("Department"), m_departmentBox, QString(), m_departmentHalf);
        dl->addLayout(department.layout);
        m_departmentCaption = department.caption;
        m_departmentBox->hide();
        m_departmentCaption->hide();
        connect(m_departmentBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            const QVariant v = m_departmentBox->itemData(index);
            // The "None" row carries a null QVariant, which becomes an empty department rather
            // than id 0.
            m_departmentId = v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
        });
        // The holder stays visible while its contents are hidden, so the role box keeps its half
        // of the row when the departments appear.
        row->addWidget(m_departmentHalf, 1);
        l->addLayout(row);
        l->addSpacing(12);

        m_password = lineEdit(QStringLiteral("userPassword"), QString());
        m_password->setEchoMode(QLineEdit::Password);
        m_passwordError = addField(l, isEdit() ? QStringLiteral("New password (optional)") : QStringLiteral("Initial password"),
                                   m_password, QStringLiteral("userPasswordError"), 0);

        // A widget rather than layout spacing, because the gap has to appear and vanish together
        // with the error line.
        m_errorGap = new QWidget(this);
        m_errorGap->setFixedHeight(12);
        m_errorGap->hide();
        l->addWidget(m_errorGap);
        m_error = redText(QStringLiteral("userFormError"), palette::color(kStandardRed), this);
        l->addWidget(m_error);
        l->addSpacing(24);

        m_submit = addFormButtons(this, l, QStringLiteral("userForm"));
        connect(m_submit, &QPushButton::clicked, this, [this] { spawn(submit()); });
        showSaving(false);

        // An invite has no id and is looked up under 0; an edit of user 7 reacts only to 7 being
        // in the saving set.
        graph::bind(m_graph, directoryControllerProvider, this, [this](const DirectoryAdminState &s) {
            showSaving(s.saving.contains(m_editId.value_or(0)));
        });
        // Loading and error states change nothing: the box stays as it was, and the draft still
        // carries the department the user started with.
        graph::bind(m_graph, departmentsProvider, this, [this](const graph::AsyncValue<QList<Department>> &v) {
            if (v.kind() == graph::AsyncValue<QList<Department>>::Kind::data)
                showDepartments(*v.value());
        });
    }

private:
    bool isEdit() const { return m_editId.has_value(); }
    UserFormMode mode() const { return isEdit() ? UserFormMode::edit : UserFormMode::invite; }

    QLineEdit *lineEdit(const QString &objectName, const QString &text)
    {
        auto *e = new QLineEdit(text, this);
        e->setObjectName(objectName);
        return e;
    }

    QLabel *addField(QVBoxLayout *l, const QString &label, QWidget *control, const QString &errorName, int gapAfter = 12)
    {
        const Field f = labelled(label, control, errorName, this);
        l->addLayout(f.layout);
        if (gapAfter)
            l->addSpacing(gapAfter);
        return f.error;
    }

    // Can run again whenever new data comes; the rows are rebuilt and the pick is restored from
    // m_departmentId.
    void showDepartments(const QList<Department> &departments)
    {
        // Without the blocker, clear() and the first addItem() would fire the index handler and
        // reset m_departmentId to empty before it is looked up.
        const QSignalBlocker block(m_departmentBox);
        m_departmentBox->clear();
        m_departmentBox->addItem(QStringLiteral("None"), QVariant());
        // No department selects "None" at row 0. An id missing from the list leaves -1, a blank
        // box, while m_departmentId keeps its value. With id 7 and departments 3 and 7, count() is
        // 2 when 7 is reached, so row 2 is selected.
        int current = m_departmentId ? -1 : 0;
        for (const Department &d : departments) {
            if (m_departmentId && d.id == *m_departmentId)
                current = m_departmentBox->count();
            m_departmentBox->addItem(d.name, d.id);
        }
        m_departmentBox->setCurrentIndex(current);
        m_departmentBox->show();
        m_departmentCaption->show();
    }

    void showSaving(bool saving)
    {
        m_submit->setEnabled(!saving);
        m_submit->setText(saving ? QStringLiteral("Saving...") : isEdit() ? QStringLiteral("Save") : QStringLiteral("Invite"));
    }

    // Announces only text that differs from what is shown. submit() clears the line before saving,
    // so the same failure on a second try is announced again.
    void setErrorText(const std::optional<QString> &text)
    {
        if (text && m_error->text() != *text)
            a11y::announce(m_error, *text);
        m_error->setText(text.value_or(QString()));
        m_error->setVisible(text.has_value());
        m_errorGap->setVisible(text.has_value());
    }

    // The label must not be null, so this suits only fields created with an error name. An empty
    // message clears the text, the error style and the description together.
    static void showFieldError(QWidget *input, QLabel *label, const std::optional<QString> &message)
    {
        label->setText(message.value_or(QString()));
        label->setVisible(message.has_value());
        AppTheme::setError(input, message.has_value());
        // Read with the field when the user comes back to it.
        input->setAccessibleDescription(message.value_or(QString()));
    }

    // Texts are passed as typed; role and department come from the members, so the draft is
    // complete even before the departments have loaded.
    UserDraft draft() const
    {
        return UserDraft{m_name->text(), m_email->text(), m_phone->text(), m_role, m_departmentId, m_password->text()};
    }

    QCoro::Task<> submit()
    {
        auto &controller = m_graph.controller(directoryControllerProvider);
        // Stops a second save under the same id while one is running.
        if (controller.isSaving(m_editId))
            co_return;
        const UserDraft d = draft();
        const UserDraftErrors errors = validateUserDraft(d, mode());
        showFieldError(m_name, m_nameError, errors.name);
        showFieldError(m_email, m_emailError, errors.email);
        showFieldError(m_password, m_passwordError, errors.password);
        if (errors.any())
            co_return;
        setErrorText(std::nullopt);

        // The controller outlives the dialog: it reloads the list even if the dialog is closed.
        auto owner = controller.shared_from_this();
        // Becomes null if the dialog is destroyed during the wait. After co_await use self, not
        // this; the draft is a local of the coroutine and stays valid.
        QPointer<UserForm> self = this;
        try {
            co_await owner->save(m_editId, d);
            if (self)
                self->accept();
        } catch (const ApiException &e) {
            // The dialog stays open with its input intact, so the user can correct it and submit
            // again. Other exception types are not caught here.
            if (self)
                self->setErrorText(userSaveFailureText(e));
        }
    }

    graph::ProviderContainer &m_graph;
    // Empty for an invite.
    std::optional<qint64> m_editId;
    UserDraft m_start;
    UserRole m_role = UserRole::staff;
    std::optional<qint64> m_departmentId;

    QLineEdit *m_name;
    QLabel *m_nameError;
    QLineEdit *m_email;
    QLabel *m_emailError;
    QLineEdit *m_phone;
    QComboBox *m_roleBox;
    QWidget *m_departmentHalf;
    QLabel *m_departmentCaption;
    QComboBox *m_departmentBox;
    QLineEdit *m_password;
    QLabel *m_passwordError;
    QWidget *m_errorGap;
    QLabel *m_error;
    QPushButton *m_submit;
};

} // namespace

// Pass a null user to invite. open() returns at once, so the caller gets no result; the outcome
// reaches the rest of the program through the controller.
void showUserForm(graph::ProviderContainer &graph, QWidget *parent, const User *user)
{
    auto *dialog = new UserForm(graph, parent, user);
    dialog->open();
}

} // namespace veldra
