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
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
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
// quoted name from RowState's table, so the statements and the enum cannot drift apart. {staged} is
// the ledger's own state of a row stored but not yet queued (staging.h), which nobody outside it sees.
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

    // ReadWrite connects, then creates the tables on first use or brings an older store up to date.
    // ReadOnly (the commands that only read) opens an existing store without writing anything, not even
    // the schema: a store of the latest schema, on a file or database it may not be allowed to change.
    // Checked: integrity checks the whole store (SQLite's quick_check) before it is used.
    enum class Access { ReadWrite, ReadOnly };
    enum class Check { Tables, Integrity };
    [[nodiscard]] bool open(const StoreSettings &settings, QString *why, Access access = Access::ReadWrite,
                            Check check = Check::Tables);

    // Where the connection says that it lost its server and when it is back.
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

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

    // False while the connection to the store is lost and not yet back (the error then says so): for
    // callers that run statements of their own.
    bool ready();
    // Whether the store's file failed as damaged (SQLite's "malformed" and "not a database").
    [[nodiscard]] bool damaged() const { return m_damaged; }
    [[nodiscard]] QString recoveryAdvice() const;

    bool exec(const QString &sql);
    using Binds = std::initializer_list<std::pair<const char *, QVariant>>;
    // Binds the values to the prepared query and runs it; on failure keeps the error.
    bool run(QSqlQuery &query, Binds binds);
    // Prepares the query from sql first.
    bool run(QSqlQuery &query, const QString &sql, Binds binds);
    // After next() returned false: true when the rows simply ended, false (error kept) when reading
    // them failed.
    bool endOfRows(const QSqlQuery &query);
    // The statement for sql, prepared the first time and kept for the connection's life: the ones
    // every request, turn or report runs. Whoever reads rows from it finishes it.
    QSqlQuery *kept(const QString &sql);

    // A statement that opens, closes or marks a transaction (BEGIN, SAVEPOINT, …), kept prepared where
    // parsing it again each time costs more than running it.
    bool control(const QString &sql);

    // A PostgreSQL server that went away (restarted, or the link broke) is connected to again when the
    // store is next used, at most once per back-off step: 100 ms after the loss, doubling to 1 s. Until
    // then every use fails at once, as it would against the absent server.
    static constexpr qint64 firstRetryMs = 100;
    static constexpr qint64 retryCapMs = 1000;
    [[nodiscard]] bool isLost() const { return m_lost; }

private:
    void relax(bool on);
    void fail(const QSqlError &error);
    bool setUp(QString *why);
    bool createOrUpgrade(QString *why);
    bool readSchemaVersion(QString *why);
    bool checkStore(Check check, QString *why);
    // After a failed statement: a connection whose server is gone is marked lost.
    void noticeFailure();
    // False while the connection is lost and not yet back.
    bool available();
    void forgetKept();

    QString m_name;
    QSqlDatabase m_db;
    Dialect m_dialect;
    QString m_file;
    bool m_relaxed = false; // SQLite: synchronous is NORMAL for the transaction under way
    QString m_error;
    QHash<QString, QSqlQuery> m_kept;
    HashCost m_hashCost = HashCost::Interactive;
    bool m_readOnly = false;
    bool m_inTransaction = false;
    bool m_failed = false; // a statement of the transaction under way failed
    bool m_damaged = false;
    bool m_lost = false;
    bool m_probing = false;
    qint64 m_retryAtMs = 0;
    qint64 m_retryWaitMs = firstRetryMs;
    QString m_lostWhy;
    std::function<void(const QString &)> m_log;
};

} // namespace server
