// The gateway's store: accounts and credits, accepted messages and one row per recipient, in SQLite
// (one file, the default) or PostgreSQL (shared by several gateways), through Qt SQL.
#pragma once

#include "storesettings.h"

#include "auth/passwords.h"
#include "model/charge.h"
#include "model/outgoing.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <optional>
#include <utility>

namespace server {

struct AccountEntry {
    QString name;
    qint64 credits = 0;

    friend bool operator==(const AccountEntry &a, const AccountEntry &b)
    {
        return a.name == b.name && a.credits == b.credits;
    }
};

// One recipient of one message, as `report` shows it.
struct ReportRow {
    QDateTime accepted;
    QString account;
    QString recipient;
    QString kind;
    QString coding;
    int parts = 0;
    qint64 credits = 0;
    QString state;
    QString reason;
    QDateTime updated;
    bool resent = false;        // handed on again after a gateway stopped mid hand-over
};

struct DueRows {
    QList<Outgoing> rows;
    bool more = false;          // more rows were due than were taken
};

// What the backend or a delivery report said about one row that was handed on.
struct StateChange {
    enum class Kind { Submitted, Rejected, Deferred, Reported };
    Kind kind = Kind::Submitted;
    qint64 id = 0;
    QString text;               // Submitted: the backend's reference; otherwise the reason
    ReportState report = ReportState::Delivered;   // Reported
    qint64 nextTryMs = 0;       // Deferred
};

class Store
{
public:
    // The schema's version: how many of the upgrade steps a store has been through.
    static constexpr int schemaVersion = 7;

    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Connects, then creates the tables on first use or brings an older store up to date.
    [[nodiscard]] bool open(const StoreSettings &settings, QString *why);
    [[nodiscard]] QString lastError() const { return m_error; }
    // Minimal for the in-memory store, Interactive for every other.
    [[nodiscard]] HashCost hashCost() const { return m_hashCost; }

    // Accounts. Names are exact; credits never go below 0.
    enum class Change { Done, Missing, Exists, Failed };
    [[nodiscard]] Change addAccount(const QString &name, const QByteArray &passwordHash, qint64 credits);
    // Adds delta (may be negative; the balance stops at 0). The new balance, or nothing.
    [[nodiscard]] std::optional<qint64> addCredits(const QString &name, qint64 delta, Change *change);
    [[nodiscard]] Change removeAccount(const QString &name);
    [[nodiscard]] std::optional<QList<AccountEntry>> accounts();

    // Taking a request in, in steps, so that a gateway checks passwords away from its event thread and
    // commits the requests of one turn of its event loop together:
    // 1. the account's stored password hash;
    enum class Lookup { Found, Missing, Failed };
    [[nodiscard]] Lookup passwordHash(const QString &name, QByteArray *hash);
    // 2. the password checked against it (passwords(), or the slow part on any thread);
    [[nodiscard]] PasswordCheck &passwords() { return m_passwords; }
    // 3. the request planned and priced (wire/pricing.h);
    // 4. every charge still Accepted debited and queued, in one transaction with one commit; each
    // verdict says what became of its charge. One that cannot be made (credits, a password changed
    // meanwhile, a statement that fails) is undone alone and debits nothing; when the commit fails,
    // none is made. Commit::SyncedByCaller (a store with a write-ahead log only): the commit reaches
    // the system but not the disk; the caller syncs writeAheadLog() before it tells anyone.
    enum class Commit { Durable, SyncedByCaller };
    void debitAndQueue(QList<Charge> &charges, Commit commit = Commit::Durable);
    // A SQLite file's write-ahead log and the file itself; empty for any other store.
    [[nodiscard]] QString writeAheadLog() const;
    [[nodiscard]] QString databaseFile() const;

    // The dispatcher's side. Rows being handed on carry a mark that survives a crash.
    int requeueInterrupted();   // at start: rows caught mid hand-over go back to the queue, marked
    [[nodiscard]] DueRows takeDue(int limit, qint64 nowMs);
    [[nodiscard]] std::optional<qint64> nextDueMs();
    // Applies the changes in their order, in one transaction: for each, whether it changed its row
    // (false for a row that is unknown or no longer waiting for it, which stays as it is). Nothing
    // when the transaction failed; then none was applied. Only credits given back wait for the disk;
    // the rest is kept like the hand-over marks.
    [[nodiscard]] std::optional<QList<bool>> applyChanges(const QList<StateChange> &changes);
    // Queued rows accepted before the cutoff expire and their credits go back. How many did.
    int expire(qint64 cutoffMs);

    // The secret that the delivery-report URL carries, made once per store: reports that Kannel holds
    // for earlier submissions still come back with it after a restart, to any gateway on the store.
    [[nodiscard]] std::optional<QByteArray> reportToken();

    [[nodiscard]] std::optional<QList<ReportRow>> report(const QString &account, const QDateTime &since);

private:
    // Durability::Marks: the dispatcher's hand-over marks and what the backend and the reports said,
    // which a crash of the process never loses but a power cut may: a row then goes out again,
    // unmarked, or shows the state it had before its last report. Accepts, credits and anything else
    // wait for the disk.
    enum class Durability { Full, Marks };
    bool begin(Durability durability = Durability::Full);
    bool commit();
    void rollback();
    void relax(bool on);
    bool exec(const QString &sql);
    bool control(const QString &sql);
    using Binds = std::initializer_list<std::pair<const char *, QVariant>>;
    // Binds the values to the prepared query and runs it; on failure keeps the error.
    bool run(QSqlQuery &query, Binds binds);
    // Prepares the query from sql first.
    bool run(QSqlQuery &query, const QString &sql, Binds binds);
    bool createOrUpgrade(QString *why);
    bool refund(const QString &account, qint64 credits);
    // One charge inside the transaction under way; false when a statement failed.
    bool debitAndQueueOne(Charge &charge, qint64 now);
    // The statement for sql, prepared the first time and kept for the connection's life: the ones
    // every request, turn or report runs. Whoever reads rows from it finishes it.
    QSqlQuery *kept(const QString &sql);

    QString m_connection;
    QSqlDatabase m_db;
    bool m_postgres = false;
    QString m_file;             // SQLite: the store's file, empty in memory
    bool m_relaxed = false;     // SQLite: synchronous is NORMAL for the transaction under way
    QString m_error;
    QHash<QString, QSqlQuery> m_kept;
    HashCost m_hashCost = HashCost::Interactive;
    PasswordCheck m_passwords;
};

} // namespace server
