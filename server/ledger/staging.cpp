#include "staging.h"

#include "inbox.h"
#include "rows.h"

#include "model/rowstate.h"

#include <QList>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace server {

std::optional<qint64> Staging::begin(const Charge &charge, qint64 now)
{
    // Marks: what is staged counts only once a later transaction accepts it, and that one waits for
    // the disk, with everything committed before it.
    if (!m_connection.begin(Connection::Durability::Marks))
        return std::nullopt;
    const std::optional<qint64> id = insertMessage(m_connection, charge, -now);
    if (!id) {
        m_connection.rollback();
        return std::nullopt;
    }
    if (!m_connection.commit())
        return std::nullopt;
    return id;
}

namespace {

// Numbers stored by one statement: one round trip for many rows, which PostgreSQL needs.
constexpr qsizetype rowsPerStatement = 250;

// Stores the numbers as staged rows, but for those that asked the account for no more messages: one
// statement, which gives back the numbers it stored.
QString stageStatement(qsizetype numbers)
{
    QStringList values(numbers, QStringLiteral("(?)"));
    return withStates(u"INSERT INTO recipients (message_id, recipient, credits, state, updated, next_try)"
                      " SELECT CAST(? AS BIGINT), n.column1, CAST(? AS BIGINT), {staged}, CAST(? AS BIGINT),"
                      " CAST(? AS BIGINT) FROM (VALUES %1) AS n WHERE NOT EXISTS (SELECT 1 FROM optouts o"
                      " WHERE o.number = n.column1 AND o.account IN (?, '')) RETURNING recipient")
        .arg(values.join(u','));
}

} // namespace

bool Staging::add(qint64 message, const Charge &charge, const QStringList &numbers, qint64 now, QStringList *optedOut)
{
    if (!m_connection.begin(Connection::Durability::Marks))
        return false;
    QStringList left;
    for (qsizetype first = 0; first < numbers.size(); first += rowsPerStatement) {
        const QStringList some = numbers.mid(first, rowsPerStatement);
        QSqlQuery once(m_connection.database());
        QSqlQuery *stage = some.size() == rowsPerStatement ? m_connection.kept(stageStatement(some.size())) : &once;
        if (!stage || (stage == &once && !once.prepare(stageStatement(some.size())))) {
            if (stage == &once)
                m_connection.setError(once.lastError().text());
            m_connection.rollback();
            return false;
        }
        int at = 0;
        for (const QVariant &value :
             {QVariant(message), QVariant(qint64(charge.perRecipient)), QVariant(now), QVariant(now)})
            stage->bindValue(at++, value);
        for (const QString &number : some)
            stage->bindValue(at++, storedText(number));
        stage->bindValue(at, storedText(charge.verdict.account));
        if (!m_connection.run(*stage, {})) {
            m_connection.rollback();
            return false;
        }
        QSet<QString> stored;
        while (stage->next())
            stored.insert(stage->value(0).toString());
        if (!m_connection.endOfRows(*stage)) {
            m_connection.rollback();
            return false;
        }
        stage->finish();
        for (const QString &number : some) {
            if (!stored.contains(number))
                left.append(number);
        }
    }
    if (!m_connection.commit())
        return false;
    *optedOut += left;
    return true;
}

bool Staging::abandon(qint64 message)
{
    // Staged at the very start of time: stale to every drop() from now on.
    QSqlQuery query(m_connection.database());
    return m_connection.run(query, QStringLiteral("UPDATE messages SET accepted = -1 WHERE id = :id AND accepted < 0"),
                            {{":id", message}});
}

std::optional<int> Staging::release(int limit, qint64 now)
{
    if (!m_connection.begin(Connection::Durability::Marks))
        return std::nullopt;
    const auto failed = [this]() -> std::optional<int> {
        m_connection.rollback();
        return std::nullopt;
    };
    // One statement for the whole slice, taken in the due index's order (every staged row is idle,
    // due from when it was staged) so that no slice sorts every staged row. A row whose number asked
    // for no more messages after it was staged is suppressed instead.
    static const QString optedOut = QStringLiteral(
        "EXISTS (SELECT 1 FROM optouts o WHERE o.number = slice.recipient AND o.account IN (slice.account, ''))");
    const QString sql
        = withStates(u"WITH slice AS (SELECT r.id, r.recipient, m.account FROM recipients r JOIN messages m"
                     " ON m.id = r.message_id WHERE r.state = {staged} AND m.accepted > 0"
                     " ORDER BY r.in_flight, r.next_try, r.id LIMIT :limit")
        + m_connection.dialect().lockRowsForUpdate()
        + withStates(u") UPDATE recipients SET state = CASE WHEN %1 THEN {suppressed} ELSE {queued} END,"
                     " reason = CASE WHEN %1 THEN :reason ELSE recipients.reason END, updated = :now"
                     " FROM slice WHERE recipients.id = slice.id AND recipients.state = {staged}"
                     " RETURNING recipients.state, recipients.credits, recipients.message_id")
              .arg(optedOut);
    QSqlQuery *release = m_connection.kept(sql);
    if (!release || !m_connection.run(*release, {{":limit", limit}, {":reason", suppressedReason()}, {":now", now}}))
        return failed();
    struct Refund {
        qint64 message;
        qint64 credits;
    };
    QList<Refund> refunds;
    int moved = 0;
    const QString suppressed = rowStateName(RowState::Suppressed);
    while (release->next()) {
        ++moved;
        if (release->value(0).toString() == suppressed && release->value(1).toLongLong() > 0)
            refunds.append({release->value(2).toLongLong(), release->value(1).toLongLong()});
    }
    if (!m_connection.endOfRows(*release))
        return failed();
    release->finish();
    QSqlQuery *refund = m_connection.kept(QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name "
                                                         "= (SELECT account FROM messages WHERE id = :message)"));
    for (const Refund &each : std::as_const(refunds)) {
        if (!refund || !m_connection.run(*refund, {{":credits", each.credits}, {":message", each.message}}))
            return failed();
    }
    if (!m_connection.commit())
        return std::nullopt;
    return moved;
}

std::optional<int> Staging::drop(int limit, qint64 now)
{
    if (!m_connection.begin(Connection::Durability::Marks))
        return std::nullopt;
    // Stale: staged (accepted is minus the time) before now - staleAfterMs.
    const qint64 staleAbove = -(now - staleAfterMs);
    QSqlQuery rows(m_connection.database());
    QSqlQuery messages(m_connection.database());
    if (!m_connection.run(
            rows,
            withStates(u"DELETE FROM recipients WHERE id IN (SELECT r.id FROM recipients r JOIN messages m"
                       " ON m.id = r.message_id WHERE r.state = {staged} AND m.accepted < 0"
                       " AND m.accepted > :stale LIMIT :limit)"),
            {{":stale", staleAbove}, {":limit", limit}})) {
        m_connection.rollback();
        return std::nullopt;
    }
    const int dropped = rows.numRowsAffected();
    if (dropped < limit
        && !m_connection.run(
            messages,
            QStringLiteral("DELETE FROM messages WHERE accepted < 0 AND accepted > :stale AND NOT EXISTS"
                           " (SELECT 1 FROM recipients r WHERE r.message_id = messages.id)"),
            {{":stale", staleAbove}})) {
        m_connection.rollback();
        return std::nullopt;
    }
    if (!m_connection.commit())
        return std::nullopt;
    return dropped;
}

} // namespace server
