/*
 * Moves recipient rows through the database as they are taken, handed on, answered, expired or
 * given up. takeDue() marks rows in flight and commits before it returns them; applyChanges()
 * clears the mark with each outcome, and requeueInterrupted() clears those that a stopped process
 * left behind. Each UPDATE that settles a row names the state it expects, so a late or repeated
 * change matches nothing and gives no credits back. Steps that belong together share one
 * transaction, and a failure in it rolls all of them back.
 */
#include "queue.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>

namespace server {

// Needs no transaction of its own, being one statement. It clears every mark in the table,
// whichever process set it, and sets resent because such a row may already have reached the
// backend. Returns the number of rows put back, or -1 when the statement failed.
int Queue::requeueInterrupted()
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query, QStringLiteral("UPDATE recipients SET in_flight = 0, resent = 1 WHERE in_flight = 1"),
                          {}))
        return -1;
    return query.numRowsAffected();
}

// Selects and marks in one transaction, so a row is returned only once its mark is committed. A
// crash after that leaves in_flight = 1, which requeueInterrupted() looks for. Nothing due, a
// limit of zero or less, and a failure all give an empty result with more left false.
DueRows Queue::takeDue(int limit, qint64 now)
{
    DueRows due;
    if (limit <= 0 || !m_connection.begin(Connection::Durability::Marks))
        return due;
    // In the order of the due index (due time, then row), so taking a few rows never sorts every
    // queued one. PostgreSQL: gateways sharing the queue each take rows no other one holds.
    static const QString sql = withStates(u"SELECT r.id, r.message_id, m.account, m.sender, r.recipient, m.kind,"
                                          " m.body, m.accepted, m.coding, m.parts"
                                          " FROM recipients r JOIN messages m ON m.id = r.message_id"
                                          " WHERE r.state = {queued} AND r.in_flight = 0 AND r.next_try <= :now"
                                          " ORDER BY r.next_try, r.id LIMIT :limit");
    // One row beyond the limit is asked for, only to learn whether more are due: with limit 10, up
    // to 11 rows come back, and the eleventh sets more without being returned or marked.
    QSqlQuery *select = m_connection.kept(sql + m_connection.dialect().lockRowsForUpdate());
    if (!select || !m_connection.run(*select, {{":now", now}, {":limit", limit + 1}})) {
        m_connection.rollback();
        return due;
    }
    QSqlQuery &query = *select;
    while (query.next()) {
        if (due.rows.size() == limit) {
            due.more = true;
            break;
        }
        Outgoing row;
        row.id = query.value(0).toLongLong();
        row.message = query.value(1).toLongLong();
        row.account = query.value(2).toString();
        row.sender = query.value(3).toString();
        row.recipient = query.value(4).toString();
        // A kind name that the table does not know is sent as Text, and an unknown coding below as
        // Gsm7, so one odd row does not hold up the batch.
        row.kind = kindFromName(query.value(5).toString()).value_or(MessageKind::Text);
        row.text = query.value(6).toString();
        row.accepted = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), Qt::UTC);
        row.coding = codingFromName(query.value(8).toString()).value_or(Coding::Gsm7);
        row.parts = query.value(9).toInt();
        due.rows.append(row);
    }
    // next() returns false both at the end and on an error, so a loop that ran out must be checked
    // before its rows count as complete. After the early break there is no end to check.
    if (!due.more && !m_connection.endOfRows(query)) {
        m_connection.rollback();
        return {};
    }
    // The select is closed before the same rows are updated; everything needed from it has been
    // copied into due.
    query.finish();
    // The attempt is counted here, when the row is taken, so one that is interrupted before any
    // answer counts too.
    QSqlQuery *mark = m_connection.kept(
        QStringLiteral("UPDATE recipients SET in_flight = 1, attempts = attempts + 1 WHERE id = :id"));
    if (!mark) {
        m_connection.rollback();
        return {};
    }
    for (const Outgoing &row : std::as_const(due.rows)) {
        if (!m_connection.run(*mark, {{":id", row.id}})) {
            m_connection.rollback();
            return {};
        }
    }
    // A failed commit leaves no marks, so the collected rows are dropped rather than returned;
    // handing them on would let them be taken a second time.
    if (!m_connection.commit())
        return {};
    return due;
}

// The result is a point in time, not a delay, and may already have passed. MIN over no rows still
// yields one row holding NULL, hence the isNull() test. An empty queue and a failed query both
// give nullopt.
std::optional<qint64> Queue::nextDueMs()
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(
            query, withStates(u"SELECT MIN(next_try) FROM recipients WHERE state = {queued} AND in_flight = 0"), {})
        || !query.next() || query.isNull(0))
        return std::nullopt;
    return query.value(0).toLongLong();
}

// An empty list gives an empty result without opening a transaction, while nullopt means failure.
// Results stand at the same index as their changes, so each pass of the loop appends exactly one.
// Of two Rejected changes for the same row, the first gives true and refunds; the second finds the
// row no longer queued and gives false.
std::optional<QList<bool>> Queue::applyChanges(const QList<StateChange> &changes)
{
    using Kind = StateChange::Kind;
    QList<bool> applied;
    if (changes.isEmpty())
        return applied;
    // Decides both which statement runs and whether credits are returned, so the two cannot
    // disagree. A rejection always refunds; a report does so only when it says Failed and the
    // setting is on.
    const auto refunds = [this](const StateChange &change) {
        return change.kind == Kind::Rejected
            || (change.kind == Kind::Reported && m_refundFailedReports && change.report == ReportState::Failed);
    };
    // Durability is chosen for the whole transaction: nine Submitted changes and one Rejected are
    // all committed with Full.
    const bool givesBack = std::any_of(changes.cbegin(), changes.cend(), refunds);
    if (!m_connection.begin(givesBack ? Connection::Durability::Full : Connection::Durability::Marks))
        return std::nullopt;
    // One statement per kind, kept once prepared; a row changes only while it waits for the
    // change: handed on (in flight), or, for a report, submitted. A report may overtake the backend's
    // own answer.
    static const QString sql[] = {
        withStates(u"UPDATE recipients SET state = {submitted}, in_flight = 0, reason = '', reference = :text,"
                   " updated = :now WHERE id = :id AND state = {queued} AND in_flight = 1"),
        withStates(u"UPDATE recipients SET state = {failed}, in_flight = 0, reason = :text, updated = :now"
                   " WHERE id = :id AND state = {queued} AND in_flight = 1 RETURNING credits, message_id"),
        withStates(u"UPDATE recipients SET in_flight = 0, reason = :text, next_try = :next, updated = :now"
                   " WHERE id = :id AND state = {queued} AND in_flight = 1"),
        withStates(u"UPDATE recipients SET state = :state, in_flight = 0, reason = :text, updated = :now"
                   " WHERE id = :id AND (state IN ({submitted}, {unknown}) OR (state = {queued} AND in_flight = 1))"),
        // A report of failure where failed reports give the credits back.
        withStates(u"UPDATE recipients SET state = :state, in_flight = 0, reason = :text, updated = :now"
                   " WHERE id = :id AND (state IN ({submitted}, {unknown}) OR (state = {queued} AND in_flight = 1))"
                   " RETURNING credits, message_id"),
    };
    const qint64 now = nowMs();
    for (const StateChange &change : changes) {
        const bool refunded = refunds(change);
        // The first four statements stand in the order of Kind's values, which serve as the index:
        // Rejected is 1, Reported is 3. A refunding report takes the last entry, index 4, which
        // differs only in its RETURNING clause. A new Kind or a reordering must keep the two in
        // step.
        QSqlQuery *statement = m_connection.kept(
            sql[change.kind == Kind::Reported && refunded ? std::size(sql) - 1 : std::size_t(change.kind)]);
        if (!statement) {
            m_connection.rollback();
            return std::nullopt;
        }
        QSqlQuery &query = *statement;
        bool ran = false;
        switch (change.kind) {
        case Kind::Submitted:
        case Kind::Rejected:
            ran = m_connection.run(query, {{":text", storedText(change.text)}, {":now", now}, {":id", change.id}});
            break;
        case Kind::Deferred:
            ran = m_connection.run(
                query,
                {{":text", storedText(change.text)}, {":next", change.nextTryMs}, {":now", now}, {":id", change.id}});
            break;
        case Kind::Reported:
            ran = m_connection.run(query,
                                   {{":state", rowStateName(rowStateOf(change.report))},
                                    {":text", storedText(change.text)},
                                    {":now", now},
                                    {":id", change.id}});
            break;
        }
        // RETURNING yields a row only if the UPDATE matched, so next() tells whether the change
        // applied. Credits and message are read before finish() discards them, and the refund then
        // runs in the same transaction as the state change.
        if (ran && refunded) {
            // A permanent refusal gives the row's credits back, and so does a failure report where
            // the operator does not charge for those.
            const bool refused = query.next();
            const qint64 credits = refused ? query.value(0).toLongLong() : 0;
            const qint64 message = refused ? query.value(1).toLongLong() : 0;
            query.finish();
            applied.append(refused);
            QSqlQuery *refund = refused
                ? m_connection.kept(QStringLiteral("UPDATE accounts SET credits = credits + :credits"
                                                   " WHERE name = (SELECT account FROM messages WHERE id = :message)"))
                : nullptr;
            if (refused)
                ran = refund && m_connection.run(*refund, {{":credits", credits}, {":message", message}});
        } else if (ran) {
            applied.append(query.numRowsAffected() == 1);
        }
        // One failed statement undoes the changes before it as well, so the results gathered so
        // far are discarded.
        if (!ran) {
            m_connection.rollback();
            return std::nullopt;
        }
    }
    if (!m_connection.commit())
        return std::nullopt;
    return applied;
}

// Opens no transaction: expire() calls it inside its own, so the credits and the row's new state
// are committed or undone together.
bool Queue::refund(const QString &account, qint64 credits)
{
    QSqlQuery query(m_connection.database());
    return m_connection.run(query,
                            QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name = :name"),
                            {{":credits", credits}, {":name", account}});
}

// Collects the overdue rows first, then expires and refunds them one at a time, all in one
// transaction. Returns the number expired, 0 when none was overdue, or -1 on failure, when nothing
// has changed.
int Queue::expire(qint64 cutoffMs)
{
    if (!m_connection.begin())
        return -1;
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(
            query,
            withStates(u"SELECT r.id, r.credits, m.account FROM recipients r JOIN messages m ON m.id = r.message_id"
                       " WHERE r.state = {queued} AND r.in_flight = 0 AND m.accepted < :cutoff")
                + m_connection.dialect().lockRowsForUpdate(),
            {{":cutoff", cutoffMs}})) {
        m_connection.rollback();
        return -1;
    }
    struct Due {
        qint64 id;
        qint64 credits;
        QString account;
    };
    QList<Due> due;
    while (query.next())
        due.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString()});
    if (!m_connection.endOfRows(query)) {
        m_connection.rollback();
        return -1;
    }
    query.finish();
    // Nothing was written, so the rollback merely ends the transaction.
    if (due.isEmpty()) {
        m_connection.rollback();
        return 0;
    }
    if (!query.prepare(
            withStates(u"UPDATE recipients SET state = {expired}, reason = 'not handed on in time, credits returned',"
                       " updated = :now WHERE id = :id AND state = {queued} AND in_flight = 0"))) {
        m_connection.setError(query.lastError().text());
        m_connection.rollback();
        return -1;
    }
    const qint64 now = nowMs();
    int expired = 0;
    for (const Due &row : std::as_const(due)) {
        if (!m_connection.run(query, {{":now", now}, {":id", row.id}})) {
            m_connection.rollback();
            return -1;
        }
        // Credits go back only if this UPDATE changed the row; one that is no longer queued, or is
        // in flight by now, is skipped and not counted.
        if (query.numRowsAffected() == 1) {
            if (!refund(row.account, row.credits)) {
                m_connection.rollback();
                return -1;
            }
            ++expired;
        }
    }
    return m_connection.commit() ? expired : -1;
}

// The cutoff is compared with the time of the row's last change, not with when the message was
// accepted as in expire().
int Queue::giveUpWaiting(qint64 cutoffMs, const QString &reason)
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query,
                          withStates(u"UPDATE recipients SET state = {unknown}, reason = :reason, updated = :now"
                                     " WHERE state = {submitted} AND updated < :cutoff"),
                          {{":reason", storedText(reason)}, {":now", nowMs()}, {":cutoff", cutoffMs}}))
        return -1;
    return query.numRowsAffected();
}

// The first pass reads the secret and, if there is none, inserts a new one; the second reads back
// what the table holds. The token returned therefore always comes from the store, even when
// another gateway's insert came first and this one did nothing.
std::optional<QByteArray> Queue::reportToken()
{
    const QString name = QStringLiteral("report-token");
    QSqlQuery query(m_connection.database());
    // Made by the first gateway that needs it; one starting at the same moment keeps the first one's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_connection.run(query, QStringLiteral("SELECT value FROM secrets WHERE name = :name"), {{":name", name}}))
            return std::nullopt;
        if (query.next()) {
            const QByteArray token = query.value(0).toString().toLatin1();
            // An empty stored value is not replaced: the loop ends and the error below is set.
            if (token.isEmpty())
                break;
            return token;
        }
        query.finish();
        const QByteArray token = randomToken();
        if (token.isEmpty())
            break;
        if (!m_connection.run(
                query,
                QStringLiteral(
                    "INSERT INTO secrets (name, value) VALUES (:name, :value) ON CONFLICT (name) DO NOTHING"),
                {{":name", name}, {":value", QString::fromLatin1(token)}}))
            return std::nullopt;
    }
    m_connection.setError(QStringLiteral("no secret for the delivery-report URL could be made"));
    return std::nullopt;
}

} // namespace server
