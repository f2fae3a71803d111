// What differs between the two databases the store runs on: SQLite (one file, the default) and
// PostgreSQL (shared by several gateways). Every such difference is here; the rest of the ledger
// speaks SQL both understand.
#pragma once

#include <QString>
#include <QStringList>

namespace server {

class Dialect
{
public:
    explicit Dialect(bool postgres = false)
        : m_postgres(postgres)
    {
    }

    [[nodiscard]] bool isPostgres() const { return m_postgres; }
    [[nodiscard]] QString driver() const;       // the Qt SQL driver
    [[nodiscard]] QString name() const;         // for people
    [[nodiscard]] QString schemaFolder() const; // the numbered schema steps, as resources

    // Run once after connecting. SQLite: WAL, so readers never wait for the writer, and FULL, so a
    // commit is on disk before the client hears "00" (a store in memory has no WAL).
    [[nodiscard]] QStringList setup(bool inMemory) const;

    // Opening a transaction. SQLite takes the write lock at once, so two writers never both read a
    // balance and then debit it. relaxed: the commit need not wait for the disk.
    [[nodiscard]] QStringList begin(bool relaxed) const;
    // SQLite: how every commit waits for the disk, set per transaction (empty on PostgreSQL).
    [[nodiscard]] QString synchronous(bool relaxed) const;
    // SQLite parses the statements that open and close transactions anew each time unless they are
    // kept prepared; PostgreSQL prepares none of them.
    [[nodiscard]] bool keepsControlStatements() const { return !m_postgres; }

    // Held while the schema is created or brought up to date: gateways starting together on an empty
    // PostgreSQL database take turns (SQLite's write lock already does that). Empty when not needed.
    [[nodiscard]] QString schemaLock() const;

    // After a SELECT of recipient rows (as "r") that the transaction will change: PostgreSQL gateways
    // sharing the queue each take rows no other one holds.
    [[nodiscard]] QString lockRowsForUpdate() const;

private:
    bool m_postgres;
};

} // namespace server
