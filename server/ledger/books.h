// The ledger as the operator's commands use it: accounts and their credits, and the report of every
// message and recipient.
#pragma once

#include "connection.h"

#include "model/rowstate.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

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
    RowState state = RowState::Queued;
    QString reason;
    QDateTime updated;
    bool resent = false; // handed on again after a gateway stopped mid hand-over
    qint64 message = 0;  // the message's number, the same for each of its recipients
    QString sender;
    QString text;
};

class Books
{
public:
    explicit Books(Connection &connection)
        : m_connection(connection)
    {
    }

    // Names are exact; credits never go below 0.
    enum class Change { Done, Missing, Exists, Failed };
    [[nodiscard]] Change addAccount(const QString &name, const QByteArray &passwordHash, qint64 credits);
    // Adds delta (may be negative; the balance stops at 0). The new balance, or nothing.
    [[nodiscard]] std::optional<qint64> addCredits(const QString &name, qint64 delta, Change *change);
    [[nodiscard]] Change removeAccount(const QString &name);
    [[nodiscard]] std::optional<QList<AccountEntry>> accounts();

    // Every recipient row, in the order accepted; account null: every account; since invalid: all;
    // state: only the rows in it.
    [[nodiscard]] std::optional<QList<ReportRow>> report(const QString &account, const QDateTime &since,
                                                         std::optional<RowState> state = std::nullopt);
    // The same rows one at a time, as they are read, so that no report holds every row at once; each
    // returns false to stop. False when reading failed (the error kept), even after some rows.
    using EachRow = std::function<bool(const ReportRow &)>;
    [[nodiscard]] bool eachReportRow(const QString &account, const QDateTime &since, std::optional<RowState> state,
                                     const EachRow &each);

private:
    Connection &m_connection;
};

} // namespace server
