#pragma once

#include "core/graph/provider_container.h"

class QWidget;

namespace veldra {

// Gives the service's status pill a quiet note while a section shows what was kept on this
// computer: "Updated 3 min ago" in its tooltip, the age reckoned when the tooltip opens.
void showKeptNote(graph::ProviderContainer &graph, QWidget *pill);

} // namespace veldra
