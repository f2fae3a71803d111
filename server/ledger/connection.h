// The one database connection a store works over: opened, set up and brought to the latest schema,
// with the transactions and statements every part of the ledger runs through it.
#pragma once

#include "dialect.h"
#include "storesettings.h"

#include "auth/passwords.h"
#include "model/rowstate.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace server {

// Text columns are NOT NULL: an empty field is stored as empty text, never as NULL.
inline QVariant storedText(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// SQL with the row states it names written as {queued}, {submitted}, …: each becomes the state's
// quoted name from RowState's table, so the statements and the enum cannot drift apart.
[[nodiscard]] QString withStates(QStringView sql);

class Connection
{
public:
    // How many numbered steps the schema has (ledger/schema/<database>/NNN-*.sql): a store has been
    // through some of them, and opening it runs the rest.
    static constexpr int schemaVersion = 11;

    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects, then creates the tables on first use or brings an older store up to date.
    [[nodiscard]] bool open(const StoreSettings &settings, QString *why);

    [[nodiscard]] const Dialect &dialect() const { return m_dialect; }
    [[nodiscard]] QSqlDatabase &database() { return m_db; }
    [[nodiscard]] QString lastError() const { return m_error; }
    void setError(const QString &error) { m_error = error; }
    // Minimal for the in-memory store, Interactive for every other.
    [[nodiscard]] HashCost hashCost() const { return m_hashCost; }
    // SQLite: the store's file; empty in memory and on PostgreSQL.
    [[nodiscard]] QString file() const { return m_file; }

    // Durability::Marks: the dispatcher's hand-over marks and what the backend and the reports said,
    // which a crash of the process never loses but a power cut may: a row then goes out again,
    // unmarked, or shows the state it had before its last report. Accepts, credits and anything else
    // wait for the disk.
    enum class Durability { Full, Marks };
    bool begin(Durability durability = Durability::Full);
    bool commit();
    void rollback();

    bool exec(const QString &sql);
    using Binds = std::initializer_list<std::pair<const char *, QVariant>>;
    // Binds the values to the prepared query and runs it; on failure keeps the error.
    bool run(QSqlQuery &query, Binds binds);
    // Prepares the query from sql first.
    bool run(QSqlQuery &query, const QString &sql, Binds binds);
    // The statement for sql, prepared the first time and kept for the connection's life: the ones
    // every request, turn or report runs. Whoever reads rows from it finishes it.
    QSqlQuery *kept(const QString &sql);

    // A statement that opens, closes or marks a transaction (BEGIN, SAVEPOINT, …), kept prepared where
    // parsing it again each time costs more than running it.
    bool control(const QString &sql);

private:
    void relax(bool on);
    bool createOrUpgrade(QString *why);

    QString m_name;
    QSqlDatabase m_db;
    Dialect m_dialect;
    QString m_file;
    bool m_relaxed = false; // SQLite: synchronous is NORMAL for the transaction under way
    QString m_error;
    QHash<QString, QSqlQuery> m_kept;
    HashCost m_hashCost = HashCost::Interactive;
};

} // namespace server
