// The ledger as the client port uses it: taking requests in. In steps, so that the gateway checks
// passwords away from its event thread and commits the requests of one turn of its event loop
// together.
#pragma once

#include "connection.h"

#include "auth/passwords.h"
#include "model/charge.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace server {

class Intake
{
public:
    explicit Intake(Connection &connection)
        : m_connection(connection)
    {
    }

    // 1. the account's stored password hash;
    enum class Lookup { Found, Missing, Failed };
    [[nodiscard]] Lookup passwordHash(const QString &name, QByteArray *hash);
    // 2. the password checked against it (passwords(), or the slow part on any thread);
    [[nodiscard]] PasswordCheck &passwords() { return m_passwords; }
    // 3. the request planned and priced (wire/pricing.h);
    // 4. every charge still Accepted debited and queued (its opted-out numbers left out first; a staged
    // one, staging.h, accepted instead), in one transaction with one commit; each
    // verdict says what became of its charge. One that cannot be made (credits, a password changed
    // meanwhile, a statement that fails) is undone alone and debits nothing; when the commit fails,
    // none is made. Commit::SyncedByCaller (a store with a write-ahead log only): the commit reaches
    // the system but not the disk; the caller syncs the log before it tells anyone.
    enum class Commit { Durable, SyncedByCaller };
    void debitAndQueue(QList<Charge> &charges, Commit commit = Commit::Durable);

    // Once the connection is open: how hard the password hashes are.
    void setHashCost(HashCost cost) { m_passwords.setCost(cost); }

private:
    // One charge inside the transaction under way; false when a statement failed.
    bool debitAndQueueOne(Charge &charge, qint64 now);
    // Takes the numbers whose owners asked this account (or every account) for no more messages out of
    // the charge, with a progress line, and prices it again; NoRecipient when none is left.
    bool leaveOutOptedOut(Charge &charge);
    bool accept(qint64 staged, qint64 now);

    Connection &m_connection;
    PasswordCheck m_passwords;
};

} // namespace server
