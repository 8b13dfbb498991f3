#pragma once

class QWidget;

namespace veldra {

namespace graph {
class ProviderContainer;
}

struct User;

// Opens the modal dialog that invites a new user (none given) or edits the given one, and returns
// at once; the dialog deletes itself when it closes. A save reloads the users list even when the
// dialog was closed meanwhile; a refusal shows the service's text and keeps every field.
void showUserForm(graph::ProviderContainer &graph, QWidget *parent, const User *user = nullptr);

} // namespace veldra
