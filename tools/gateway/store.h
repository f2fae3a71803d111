// The gateway's store: accounts and credits, accepted messages and one row per recipient, in SQLite
// (one file, the default) or PostgreSQL (shared by several gateways), through Qt SQL.
#pragma once

#include "accounts.h"
#include "config.h"
#include "delivery.h"
#include "passwords.h"
#include "request.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace gatewaytool {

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

    // Checks the password, prices the message, debits the credits and queues one row per recipient,
    // all in one transaction. The verdict says what happened; nothing is debited unless Accepted.
    [[nodiscard]] Verdict accept(const Request &request);

    // The dispatcher's side. Rows being handed on carry a mark that survives a crash.
    int requeueInterrupted();   // at start: rows caught mid hand-over go back to the queue, marked
    [[nodiscard]] DueRows takeDue(int limit, qint64 nowMs);
    [[nodiscard]] std::optional<qint64> nextDueMs();
    bool markSubmitted(const QList<std::pair<qint64, QString>> &rows);
    bool markRejected(qint64 id, const QString &reason);   // failed, credits back
    bool markDeferred(qint64 id, const QString &reason, qint64 nextTryMs);
    // Applies a delivery report; false when the row is unknown or not waiting for one.
    bool applyReport(qint64 id, ReportState state, const QString &reason);
    // Queued rows accepted before the cutoff expire and their credits go back. How many did.
    int expire(qint64 cutoffMs);

    // The secret that the delivery-report URL carries, made once per store: reports that Kannel holds
    // for earlier submissions still come back with it after a restart, to any gateway on the store.
    [[nodiscard]] std::optional<QByteArray> reportToken();

    [[nodiscard]] std::optional<QList<ReportRow>> report(const QString &account, const QDateTime &since);

private:
    // Durability::Marks: the dispatcher's hand-over marks, which a crash of the process never loses
    // but a power cut may (the row then goes out again, unmarked); everything else waits for the disk.
    enum class Durability { Full, Marks };
    bool begin(Durability durability = Durability::Full);
    bool commit();
    void rollback();
    void relax(bool on);
    bool exec(const QString &sql);
    bool createOrUpgrade(QString *why);
    bool refund(const QString &account, qint64 credits);
    Verdict debitAndQueue(const Request &request, Verdict verdict, const QByteArray &hash, const QString &coding,
                          int parts, int perRecipient);

    QString m_connection;
    QSqlDatabase m_db;
    bool m_postgres = false;
    bool m_relaxed = false;     // SQLite: synchronous is NORMAL for the transaction under way
    QString m_error;
    HashCost m_hashCost = HashCost::Interactive;
    PasswordCheck m_passwords;
};

} // namespace gatewaytool
