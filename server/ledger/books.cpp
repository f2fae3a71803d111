/*
 * Carries out the operator's account commands and reads the report, running its statements through
 * the Connection, which keeps the error text when one fails. addAccount() needs two statements and
 * so opens a transaction; the other changes are single statements that take effect by themselves.
 * The readers loop over next() and then ask endOfRows(), because next() gives false for a failure
 * as well as for the end. report() is eachReportRow() with a callback that gathers the rows.
 */
#include "books.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>

namespace server {

Books::Change Books::addAccount(const QString &name, const QByteArray &passwordHash, qint64 credits)
{
    // The look-up and the insert share one transaction, so each way out from here has to end it:
    // rollback() on the early returns, commit() at the end.
    if (!m_connection.begin())
        return Change::Failed;
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query, QStringLiteral("SELECT 1 FROM accounts WHERE name = :name"),
                          {{":name", storedText(name)}})) {
        m_connection.rollback();
        return Change::Failed;
    }
    if (query.next()) {
        // Lets go of the SELECT before the transaction ends, so that no statement is still reading
        // when ROLLBACK runs.
        query.finish();
        m_connection.rollback();
        return Change::Exists;
    }
    query.finish();
    if (!m_connection.run(
            query,
            QStringLiteral(
                "INSERT INTO accounts (name, password_hash, credits, created) VALUES (:name, :hash, :credits, :now)"),
            {{":name", storedText(name)},
             {":hash", QString::fromLatin1(passwordHash)},
             {":credits", credits},
             {":now", nowMs()}})) {
        m_connection.rollback();
        return Change::Failed;
    }
    // A commit() that fails has already rolled back, so nothing is left open here.
    return m_connection.commit() ? Change::Done : Change::Failed;
}

std::optional<qint64> Books::addCredits(const QString &name, qint64 delta, Change *change)
{
    *change = Change::Failed;
    QSqlQuery query(m_connection.database());
    // The sum, the floor and the new balance come from one statement, so no other change can slip
    // in between a read and a write. With 30 credits, a delta of -10 leaves 20 and one of -50
    // leaves 0, not -20.
    if (!m_connection.run(
            query,
            QStringLiteral(
                "UPDATE accounts SET credits = CASE WHEN credits + :delta1 < 0 THEN 0 ELSE credits + :delta2 END"
                " WHERE name = :name RETURNING credits"),
            {{":delta1", delta}, {":delta2", delta}, {":name", storedText(name)}}))
        return std::nullopt;
    if (!query.next()) {
        *change = Change::Missing;
        return std::nullopt;
    }
    *change = Change::Done;
    return query.value(0).toLongLong();
}

Books::Change Books::removeAccount(const QString &name)
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query, QStringLiteral("DELETE FROM accounts WHERE name = :name"),
                          {{":name", storedText(name)}}))
        return Change::Failed;
    // A DELETE that matches no row still succeeds; the row count is what tells a missing account
    // from a removed one.
    return query.numRowsAffected() > 0 ? Change::Done : Change::Missing;
}

std::optional<QList<AccountEntry>> Books::accounts()
{
    QSqlQuery query(m_connection.database());
    // Has to be set before the query runs to take effect; the rows are then read once, in order,
    // and not cached.
    query.setForwardOnly(true);
    if (!m_connection.run(query, QStringLiteral("SELECT name, credits FROM accounts ORDER BY name"), {}))
        return std::nullopt;
    QList<AccountEntry> entries;
    while (query.next())
        entries.append({query.value(0).toString(), query.value(1).toLongLong()});
    // Without this a read that broke off halfway would pass for a complete, shorter list.
    if (!m_connection.endOfRows(query))
        return std::nullopt;
    return entries;
}

std::optional<QList<ReportRow>> Books::report(const QString &account, const QDateTime &since,
                                              std::optional<RowState> state)
{
    QList<ReportRow> rows;
    if (!eachReportRow(account, since, state, [&rows](const ReportRow &row) {
            rows.append(row);
            return true;
        }))
        return std::nullopt;
    return rows;
}

bool Books::eachReportRow(const QString &account, const QDateTime &since, std::optional<RowState> state,
                          const EachRow &each)
{
    QString sql
        // A message not yet accepted is not shown; the rows of one accepted are queued while they
        // join the queue (staging.h).
        = withStates(u"SELECT m.accepted, m.account, r.recipient, m.kind, m.coding, m.parts, r.credits,"
                     " CASE WHEN r.state = {staged} THEN {queued} ELSE r.state END, r.reason, r.updated, r.resent,"
                     " m.id, m.sender, m.body FROM recipients r JOIN messages m ON m.id = r.message_id"
                     " WHERE m.accepted > 0");
    // Each optional condition added here has its bindValue() below under the same test; change the
    // two together, or a placeholder stays unbound. A null account adds no condition, while an
    // empty one that is not null still does.
    if (!account.isNull())
        sql += QStringLiteral(" AND m.account = :account");
    if (since.isValid())
        sql += QStringLiteral(" AND m.accepted >= :since");
    // Staged rows are shown as queued by the CASE above, so the filter for queued must match both
    // names. It takes them as literals, which is why :state is not bound in this case.
    if (state == RowState::Queued)
        sql += withStates(u" AND r.state IN ({queued}, {staged})");
    else if (state)
        sql += QStringLiteral(" AND r.state = :state");
    sql += QStringLiteral(" ORDER BY r.id");
    QSqlQuery query(m_connection.database());
    // Forward only: each row is let go once read.
    query.setForwardOnly(true);
    // The statement is prepared here and not by run(), so the connection has to be checked, and
    // made again if lost, before prepare().
    if (!m_connection.ready())
        return false;
    if (!query.prepare(sql)) {
        m_connection.setError(query.lastError().text());
        return false;
    }
    if (!account.isNull())
        query.bindValue(QStringLiteral(":account"), account);
    if (since.isValid())
        query.bindValue(QStringLiteral(":since"), since.toMSecsSinceEpoch());
    if (state && state != RowState::Queued)
        query.bindValue(QStringLiteral(":state"), rowStateName(*state));
    // The values are bound already, so this runs the prepared statement with no further binds.
    if (!m_connection.run(query, {}))
        return false;
    // One object is filled again for each row; a callback that wants to keep a row must copy it,
    // as report() does.
    ReportRow row;
    while (query.next()) {
        row.accepted = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        row.account = query.value(1).toString();
        row.recipient = query.value(2).toString();
        row.kind = query.value(3).toString();
        row.coding = query.value(4).toString();
        row.parts = query.value(5).toInt();
        row.credits = query.value(6).toLongLong();
        // A state name this program does not know is shown as Unknown and does not end the report.
        row.state = rowStateFromName(query.value(7).toString()).value_or(RowState::Unknown);
        row.reason = query.value(8).toString();
        row.updated = QDateTime::fromMSecsSinceEpoch(query.value(9).toLongLong(), Qt::UTC);
        row.resent = query.value(10).toLongLong() != 0;
        row.message = query.value(11).toLongLong();
        row.sender = query.value(12).toString();
        row.text = query.value(13).toString();
        // Stopping at the callback's wish counts as success; false is kept for a failed read.
        if (!each(row))
            return true;
    }
    return m_connection.endOfRows(query);
}

} // namespace server
