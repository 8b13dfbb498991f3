#pragma once

#include <QStringList>

namespace veldra {

// The app library's entry. Installs the error handlers, creates the provider graph and shows the
// root view; returns at once, the app then runs in the toolkit's event loop. The arguments the host
// passes on are not read.
void appMain(const QStringList &arguments = {});

} // namespace veldra
