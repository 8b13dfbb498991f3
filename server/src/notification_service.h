#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;
class Records;

// The signed-in user's notifications, and the one place that creates them.
class NotificationService {
public:
    NotificationService(Database &db, Records &records) : m_db(db), m_records(records) {}
    void registerRoutes(Router &router);

    // referenceType "task" or "conversation"; data then carries task_id or conversation_id.
    static void notify(Database &db, qint64 userId, const QString &type, const QString &title, const QString &body,
                       const QString &referenceType, qint64 referenceId, qint64 at = 0);

private:
    Response list(Request &request);
    Response markRead(Request &request);
    Response markAllRead(Request &request);

    Database &m_db;
    Records &m_records;
};

} // namespace veldra::devserver
