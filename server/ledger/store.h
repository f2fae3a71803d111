// The gateway's store: accounts and credits, accepted messages and one row per recipient, in SQLite
// (one file, the default) or PostgreSQL (shared by several gateways), through Qt SQL. One connection,
// seen by each caller through the part it needs: the client port takes requests in (intake()), the
// dispatcher drains the queue (queue()), the operator's commands keep the books (books()); the
// incoming messages have their own (inbox()), and so do requests too big for one go (staging()).
#pragma once

#include "books.h"
#include "connection.h"
#include "inbox.h"
#include "intake.h"
#include "queue.h"
#include "staging.h"
#include "storesettings.h"

#include "auth/passwords.h"

#include <QString>

namespace server {

class Store
{
public:
    static constexpr int schemaVersion = Connection::schemaVersion;

    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Connects, then creates the tables on first use or brings an older store up to date; see
    // Connection::open for the read-only and checked forms.
    using Access = Connection::Access;
    using Check = Connection::Check;
    [[nodiscard]] bool open(const StoreSettings &settings, QString *why, Access access = Access::ReadWrite,
                            Check check = Check::Tables);
    // Where the store says that it lost its server and when it is back.
    void setLog(std::function<void(const QString &)> log) { m_connection.setLog(std::move(log)); }
    [[nodiscard]] bool damaged() const { return m_connection.damaged(); }
    [[nodiscard]] QString recoveryAdvice() const { return m_connection.recoveryAdvice(); }
    [[nodiscard]] QString lastError() const { return m_connection.lastError(); }
    // Minimal for the in-memory store, Interactive for every other.
    [[nodiscard]] HashCost hashCost() const { return m_connection.hashCost(); }
    // A SQLite file's write-ahead log and the file itself; empty for any other store.
    [[nodiscard]] QString writeAheadLog() const;
    [[nodiscard]] QString databaseFile() const { return m_connection.file(); }

    [[nodiscard]] Intake &intake() { return m_intake; }
    [[nodiscard]] Queue &queue() { return m_queue; }
    [[nodiscard]] Books &books() { return m_books; }
    [[nodiscard]] Inbox &inbox() { return m_inbox; }
    [[nodiscard]] Staging &staging() { return m_staging; }

private:
    Connection m_connection;
    Intake m_intake{m_connection};
    Queue m_queue{m_connection};
    Books m_books{m_connection};
    Inbox m_inbox{m_connection};
    Staging m_staging{m_connection};
};

} // namespace server
