#pragma once

#include "core/graph/providers.h"
#include "features/dashboard/dashboard_repository.h"

namespace veldra {

// The dashboard's summary (for all departments) and activity, kept in the local copy and shown
// from there while the service cannot be reached; each loads again once the service answers.
QCoro::Task<DashboardSummary> keptDashboardSummary(graph::Ref &ref, std::optional<qint64> departmentId);
QCoro::Task<QList<ActivityEvent>> keptDashboardActivity(graph::Ref &ref);

} // namespace veldra
