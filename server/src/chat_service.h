#pragma once

#include "router.h"

namespace veldra::devserver {

class Database;
class Records;

// Conversations the user takes part in, their messages and read marks.
class ChatService {
public:
    static constexpr int kMaxFiles = 10;
    static constexpr qint64 kMaxFileBytes = 20 * 1024 * 1024;

    ChatService(Database &db, Records &records) : m_db(db), m_records(records) {}
    void registerRoutes(Router &router);

private:
    Response conversations(Request &request);
    Response messages(Request &request);
    Response send(Request &request);
    Response markRead(Request &request);
    qint64 conversationOf(const Request &request);

    Database &m_db;
    Records &m_records;
};

} // namespace veldra::devserver
