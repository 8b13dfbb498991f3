#pragma once

#include <QStringList>

class QWidget;

namespace veldra {

// The app library's entry: installs the error handlers, creates the provider graph and the root
// view, and returns the view for the host to show. The arguments the host passes are not read.
QWidget *appMain(const QStringList &arguments = {});

} // namespace veldra
