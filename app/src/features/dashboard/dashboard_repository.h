#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "models/dashboard.h"

#include <memory>
#include <optional>

namespace veldra {

// The dashboard's read-only way to the service; caching is the cells' job.
class DashboardRepository {
public:
    static constexpr int kActivityLimit = 30;

    explicit DashboardRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    // "department_id" only when a department is chosen; never sent empty.
    static Query summaryQuery(std::optional<qint64> departmentId);

    QCoro::Task<DashboardSummary> summary(std::optional<qint64> departmentId);
    QCoro::Task<QList<ActivityEvent>> activity();

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const graph::Provider<std::shared_ptr<DashboardRepository>> dashboardRepositoryProvider{
    [](graph::Ref &ref) { return std::make_shared<DashboardRepository>(ref.watch(apiClientProvider)); },
    {.name = "dashboardRepositoryProvider"}};

// The department the figures are filtered to; none is all departments.
inline const graph::StateProvider<std::optional<qint64>> dashboardDepartmentProvider{
    [](graph::Ref &) { return std::optional<qint64>(); },
    {.name = "dashboardDepartmentProvider", .perSession = true}};

QCoro::Task<DashboardSummary> keptDashboardSummary(graph::Ref &ref, std::optional<qint64> departmentId);
QCoro::Task<QList<ActivityEvent>> keptDashboardActivity(graph::Ref &ref);

// Both kept in the local copy while the service is away (kept_dashboard.h).
inline const graph::FutureProvider<DashboardSummary> dashboardSummaryProvider{
    [](graph::Ref ref) -> QCoro::Task<DashboardSummary> {
        const std::optional<qint64> department = ref.watch(dashboardDepartmentProvider);
        ref.watch(dashboardRepositoryProvider);
        co_return co_await keptDashboardSummary(ref, department);
    },
    {.name = "dashboardSummaryProvider", .perSession = true}};

// Loaded once per session; nothing refreshes it.
inline const graph::FutureProvider<QList<ActivityEvent>> dashboardActivityProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<ActivityEvent>> {
        ref.watch(dashboardRepositoryProvider);
        co_return co_await keptDashboardActivity(ref);
    },
    {.name = "dashboardActivityProvider", .perSession = true}};

} // namespace veldra
