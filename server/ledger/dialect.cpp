/*
 * Turns the flag chosen at construction into the SQL and resource names one database needs.
 * Nothing here runs a statement: callers get text, and the lists must be run in the order given.
 * An empty string means that this database needs nothing at that point.
 */
#include "dialect.h"

namespace server {

QString Dialect::driver() const
{
    return m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString Dialect::name() const
{
    return m_postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

QString Dialect::schemaFolder() const
{
    return m_postgres ? QStringLiteral(":/velmora/ledger/schema/postgresql")
                      : QStringLiteral(":/velmora/ledger/schema/sqlite");
}

QStringList Dialect::setup(bool inMemory) const
{
    if (m_postgres)
        return {QStringLiteral("SET client_min_messages TO WARNING")};
    if (inMemory)
        return {synchronous(false)};
    return {QStringLiteral("PRAGMA journal_mode=WAL"), synchronous(false)};
}

QStringList Dialect::begin(bool relaxed) const
{
    // SET LOCAL lasts only until its transaction ends, so it has to follow BEGIN.
    if (m_postgres) {
        if (relaxed)
            return {QStringLiteral("BEGIN"), QStringLiteral("SET LOCAL synchronous_commit TO OFF")};
        return {QStringLiteral("BEGIN")};
    }
    // A relaxed commit is still written to the WAL before the next full one, which syncs both.
    if (relaxed)
        return {synchronous(true), QStringLiteral("BEGIN IMMEDIATE")};
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

QString Dialect::synchronous(bool relaxed) const
{
    if (m_postgres)
        return {};
    return relaxed ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=FULL");
}

QString Dialect::schemaLock() const
{
    return m_postgres ? QStringLiteral("SELECT pg_advisory_xact_lock(7430)") : QString();
}

QString Dialect::lockRowsForUpdate() const
{
    // The leading space lets callers append this directly to a SELECT.
    return m_postgres ? QStringLiteral(" FOR UPDATE OF r SKIP LOCKED") : QString();
}

} // namespace server
