/*
 * Opens the connection that the store's parts share, then hands its hash cost to the intake.
 */
#include "store.h"

namespace server {

bool Store::open(const StoreSettings &settings, QString *why, Access access, Check check)
{
    if (!m_connection.open(settings, why, access, check))
        return false;
    m_intake.setHashCost(m_connection.hashCost());
    return true;
}

// SQLite names the log after its database: ledger.db gives ledger.db-wal.
QString Store::writeAheadLog() const
{
    return m_connection.file().isEmpty() ? QString() : m_connection.file() + QStringLiteral("-wal");
}

} // namespace server
