#include "staging.h"

#include "inbox.h"
#include "rows.h"

#include <QList>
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

bool Staging::add(qint64 message, const Charge &charge, const QStringList &numbers, qint64 now, QStringList *optedOut)
{
    if (!m_connection.begin(Connection::Durability::Marks))
        return false;
    QStringList left;
    for (const QString &number : numbers) {
        const std::optional<bool> out = isOptedOut(m_connection, number, charge.verdict.account);
        if (!out
            || (!*out && !insertRecipient(m_connection, NewRow::Staged, message, number, charge.perRecipient, now))) {
            m_connection.rollback();
            return false;
        }
        if (*out)
            left.append(number);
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
    static const QString sql = withStates(u"SELECT r.id, r.recipient, r.credits, m.account"
                                          " FROM recipients r JOIN messages m ON m.id = r.message_id"
                                          " WHERE r.state = {staged} AND m.accepted > 0 ORDER BY r.id LIMIT :limit");
    QSqlQuery *select = m_connection.kept(sql + m_connection.dialect().lockRowsForUpdate());
    if (!select || !m_connection.run(*select, {{":limit", limit}}))
        return failed();
    struct Row {
        qint64 id;
        QString number;
        qint64 credits;
        QString account;
    };
    QList<Row> rows;
    while (select->next())
        rows.append({select->value(0).toLongLong(), select->value(1).toString(), select->value(2).toLongLong(),
                     select->value(3).toString()});
    if (!m_connection.endOfRows(*select))
        return failed();
    select->finish();

    QSqlQuery *queue = m_connection.kept(
        withStates(u"UPDATE recipients SET state = {queued}, updated = :now WHERE id = :id AND state = {staged}"));
    QSqlQuery *suppress = m_connection.kept(withStates(u"UPDATE recipients SET state = {suppressed}, reason = :reason, "
                                                       u"updated = :now WHERE id = :id AND state = {staged}"));
    QSqlQuery *refund
        = m_connection.kept(QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name = :name"));
    if (!queue || !suppress || !refund)
        return failed();
    int moved = 0;
    for (const Row &row : std::as_const(rows)) {
        // A number that asked for no more messages after its row was staged.
        const std::optional<bool> out = isOptedOut(m_connection, row.number, row.account);
        if (!out)
            return failed();
        if (!*out) {
            if (!m_connection.run(*queue, {{":now", now}, {":id", row.id}}))
                return failed();
            moved += queue->numRowsAffected() == 1 ? 1 : 0;
            continue;
        }
        if (!m_connection.run(*suppress, {{":reason", suppressedReason()}, {":now", now}, {":id", row.id}}))
            return failed();
        if (suppress->numRowsAffected() != 1)
            continue;
        ++moved;
        if (row.credits > 0 && !m_connection.run(*refund, {{":credits", row.credits}, {":name", row.account}}))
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
