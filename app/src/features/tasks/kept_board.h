#pragma once

#include "core/graph/providers.h"
#include "features/tasks/task_repository.h"

namespace veldra {

// The board's page for a filter. The default filter's answer is kept in the local copy, and
// shown from there when the service cannot be reached (or fails); the board then loads again by
// itself once the service answers. A session's first board comes from the copy at once, before
// the service answers; the answer then replaces it, unless it is the same board.
QCoro::Task<Paginated<Task>> keptBoard(graph::Ref &ref, TaskFilter filter);

} // namespace veldra
