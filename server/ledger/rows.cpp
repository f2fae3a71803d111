/*
 * Runs the statements on messages, recipients and opt-outs through queries obtained from the
 * connection, without opening or ending a transaction. A message goes in first, because its
 * returned id ties the recipient rows to it. Failure comes back as an empty optional or false, and
 * undoing earlier inserts is left to the caller.
 */
#include "rows.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace server {

std::optional<qint64> insertMessage(Connection &connection, const Charge &charge, qint64 accepted)
{
    QSqlQuery *message = connection.kept(
        QStringLiteral("INSERT INTO messages (account, sender, kind, body, coding, parts, accepted)"
                       " VALUES (:account, :sender, :kind, :body, :coding, :parts, :accepted) RETURNING id"));
    if (!message
        || !connection.run(*message,
                           {{":account", storedText(charge.verdict.account)},
                            {":sender", storedText(charge.sender)},
                            {":kind", kindName(charge.verdict.kind)},
                            {":body", storedText(charge.text)},
                            {":coding", codingName(charge.coding)},
                            {":parts", charge.parts},
                            {":accepted", accepted}}))
        return std::nullopt;
    // The id arrives as a result row of the insert, so it and any error text are read before
    // finish() ends the result.
    const bool inserted = message->next();
    const qint64 id = inserted ? message->value(0).toLongLong() : 0;
    if (!inserted)
        connection.setError(message->lastError().text());
    message->finish();
    if (!inserted)
        return std::nullopt;
    return id;
}

bool insertRecipient(Connection &connection, qint64 message, const QString &number, qint64 credits, qint64 now)
{
    // Built once, on the first call, and shared by all later rows; what differs between rows is
    // bound as parameters.
    static const QString sql
        = withStates(u"INSERT INTO recipients (message_id, recipient, credits, state, updated, next_try)"
                     " VALUES (:message, :recipient, :credits, {queued}, :updated, :next)");
    QSqlQuery *insert = connection.kept(sql);
    return insert
        && connection.run(*insert,
                          {{":message", message},
                           {":recipient", storedText(number)},
                           {":credits", credits},
                           {":updated", now},
                           {":next", now}});
}

std::optional<bool> isOptedOut(Connection &connection, const QString &number, const QString &account)
{
    // A number may have opted out of this account and of every account at once; one match settles
    // it, hence LIMIT 1. An empty optional means the lookup failed and must not be read as "not
    // opted out".
    QSqlQuery *find = connection.kept(
        QStringLiteral("SELECT 1 FROM optouts WHERE number = :number AND account IN (:account, '') LIMIT 1"));
    if (!find || !connection.run(*find, {{":number", storedText(number)}, {":account", storedText(account)}}))
        return std::nullopt;
    const bool found = find->next();
    find->finish();
    return found;
}

} // namespace server
