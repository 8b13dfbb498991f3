#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;
class Records;

// Tasks: lists with filters, detail, create, edit, the workflow and comments.
class TaskService {
public:
    TaskService(Database &db, Records &records) : m_db(db), m_records(records) {}
    void registerRoutes(Router &router);

    // Records a status change, as the workflow and the seed both do.
    static void recordStatus(Database &db, qint64 taskId, const QVariant &oldStatus, const QString &newStatus,
                             const QVariant &note, const QVariant &actorId, qint64 at);

private:
    Response list(Request &request);
    Response show(Request &request);
    Response create(Request &request);
    Response update(Request &request);
    Response transition(Request &request);
    Response comment(Request &request);

    QVariantMap visibleTask(const Request &request);

    Database &m_db;
    Records &m_records;
};

} // namespace veldra::devserver
