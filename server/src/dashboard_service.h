#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;

// Figures over the tasks a manager or administrator oversees.
class DashboardService {
public:
    explicit DashboardService(Database &db) : m_db(db) {}
    void registerRoutes(Router &router);

    static constexpr qint64 kPeriodDays = 30;

private:
    Response summary(Request &request);
    Response activity(Request &request);
    // SQL condition on alias t for the tasks the figures cover.
    QString scope(const Request &request, QVariantList &binds);

    Database &m_db;
};

} // namespace veldra::devserver
