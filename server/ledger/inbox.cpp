/*
 * Records messages that customers send in, keeps the list of opted-out numbers, and withdraws
 * queued rows to a number that opts out. An inbound message runs through one transaction: the
 * number's last send decides the account, the message is stored, the opt-out or opt-in takes
 * effect, a confirmation may be queued, and the stored row is then completed with the outcome. An
 * operator's new opt-out uses the same two steps, suppress() and optOut(), as a customer's. These
 * helpers open no transaction of their own: they report failure by an empty optional or false, and
 * the caller rolls back. Everything works over one shared Connection, which also holds the error
 * text and the kept statements.
 */
#include "inbox.h"

#include "rows.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace server {
namespace {

// A sliding window of 86,400,000 ms, not a calendar day: answeredToday() subtracts it from the
// current time.
constexpr qint64 dayMs = 24 * 3600 * 1000LL;

// One opt-out, unless the number has one for the account already (which keeps its time and message).
QString insertOptOut()
{
    // The conflict is on number and account together, so one number can hold an entry for each of
    // several accounts. An insert that meets an existing entry succeeds with no row affected,
    // which addOptOutsInForm() relies on for its count.
    return QStringLiteral("INSERT INTO optouts (number, account, since, inbound_id) VALUES (:number, :account, :since,"
                          " :message) ON CONFLICT (number, account) DO NOTHING");
}

} // namespace

// suppress() writes this text as the reason of each row it takes out of the queue.
QString suppressedReason()
{
    return QStringLiteral("the number asked to receive no more messages, credits returned");
}

// Stores one inbound message with all its effects, or none of them: an empty result from a failed
// step means that the message row, the opt-out, the refunds and the confirmation were rolled back
// together. attribute is called inside the open transaction, with an empty optional when the
// number has no earlier send, so it should be quick and must not open a transaction on this
// connection.
std::optional<InboundOutcome> Inbox::take(const InboundMessage &message, InboundAction action,
                                          const Attribute &attribute, const std::optional<Confirmation> &confirmation)
{
    if (!m_connection.begin())
        return std::nullopt;
    // For failures between begin() and commit(): every early exit there has to go through this, or
    // the transaction would stay open.
    const auto failed = [this]() -> std::optional<InboundOutcome> {
        m_connection.rollback();
        return std::nullopt;
    };
    const qint64 now = nowMs();
    InboundOutcome outcome;
    const std::optional<LastSend> last = lastSend(message.from);
    // An empty last has two meanings: nobody sent to the number, or the query failed. lastSend()
    // clears the error before it starts, so error text left behind marks the failure.
    if (!m_connection.lastError().isEmpty() && !last)
        return failed();
    outcome.account = attribute(last);
    // The row goes in first because the opt-out refers to its id. It starts with answered and
    // suppressed at 0, as neither is known yet; the update at the end fills them in.
    QSqlQuery *insert = m_connection.kept(
        QStringLiteral("INSERT INTO inbound (received, sender, receiver, body, sent, action, account, answered,"
                       " suppressed) VALUES (:received, :sender, :receiver, :body, :sent, :action, :account, 0, 0)"
                       " RETURNING id"));
    if (!insert
        || !m_connection.run(*insert,
                             {{":received", now},
                              {":sender", storedText(message.from)},
                              {":receiver", storedText(message.to)},
                              {":body", storedText(message.text)},
                              {":sent", message.sentMs},
                              {":action", inboundActionName(action)},
                              {":account", storedText(outcome.account)}})
        || !insert->next())
        return failed();
    outcome.id = insert->value(0).toLongLong();
    // Kept statements are shared and reused, so one that returned a row is finished as soon as its
    // value is read.
    insert->finish();

    if (action == InboundAction::OptOut) {
        // The optional itself is tested, not its number: 0 rows suppressed is a success, and only
        // an empty optional fails the whole take.
        const std::optional<int> suppressed = suppress(message.from, outcome.account, now);
        if (!suppressed || !optOut(message.from, outcome.account, outcome.id, now))
            return failed();
        outcome.suppressed = *suppressed;
    } else if (action == InboundAction::OptIn && !optIn(message.from, outcome.account)) {
        return failed();
    }
    if (confirmation && !confirmation->text.isEmpty()) {
        // The message's own row is already in the table, but with answered still 0, so it cannot
        // count as its own earlier answer.
        const std::optional<bool> already = answeredToday(message.from, action, now);
        if (!already)
            return failed();
        if (!*already) {
            if (!queueConfirmation(message, *confirmation, now))
                return failed();
            outcome.answered = true;
        }
    }
    QSqlQuery *mark = m_connection.kept(
        QStringLiteral("UPDATE inbound SET answered = :answered, suppressed = :suppressed WHERE id = :id"));
    if (!mark
        || !m_connection.run(
            *mark, {{":answered", outcome.answered ? 1 : 0}, {":suppressed", outcome.suppressed}, {":id", outcome.id}}))
        return failed();
    if (!m_connection.commit())
        return std::nullopt;
    return outcome;
}

// The confirmations the gateway sends (stored under no account) are nobody's last send.
std::optional<LastSend> Inbox::lastSend(const QString &number)
{
    // Without this, an error left by earlier work would make take() read "no last send" as a
    // failure.
    m_connection.setError({});
    // The newest recipient row by id wins, whatever its state. For example, rows 10 from account A
    // and 12 from account B give B, even if row 10 was updated later.
    QSqlQuery *find = m_connection.kept(
        QStringLiteral("SELECT m.account, m.accepted FROM recipients r JOIN messages m ON m.id = r.message_id"
                       " WHERE r.recipient = :number AND m.account <> '' AND m.accepted > 0"
                       " ORDER BY r.id DESC LIMIT 1"));
    if (!find || !m_connection.run(*find, {{":number", storedText(number)}}))
        return std::nullopt;
    std::optional<LastSend> last;
    if (find->next())
        last = LastSend{find->value(0).toString(), find->value(1).toLongLong()};
    find->finish();
    return last;
}

// Returns true as well when the entry was there before; false means only that the statement
// failed. message is the inbound row's id, or 0 when an operator added the opt-out.
bool Inbox::optOut(const QString &number, const QString &account, qint64 message, qint64 now)
{
    // A second STOP keeps the first one's time and message: the opt-out dates from when it was asked.
    QSqlQuery *insert = m_connection.kept(insertOptOut());
    return insert
        && m_connection.run(*insert,
                            {{":number", storedText(number)},
                             {":account", storedText(account)},
                             {":since", now},
                             {":message", message}});
}

// An opt-in lifts what kept the account from the number: its own opt-out, one for every account, and
// the number's latest one (the STOP it answers, whoever sent to the number since); one that concerns
// no account in particular lifts every opt-out of the number.
bool Inbox::optIn(const QString &number, const QString &account)
{
    // Deleting nothing is a success too, so an opt-in from a number that never opted out is simply
    // stored.
    QSqlQuery query(m_connection.database());
    if (account.isEmpty())
        return m_connection.run(query, QStringLiteral("DELETE FROM optouts WHERE number = :number"),
                                {{":number", storedText(number)}});
    // Example: the number has opt-outs for A since 100, for every account since 200, for B since
    // 300 and for C since 50. An opt-in attributed to A removes those of A, of every account and
    // of B, the latest; C's stays. Entries that share the latest time all go.
    return m_connection.run(query,
                            QStringLiteral("DELETE FROM optouts WHERE number = :number AND (account IN (:account, '')"
                                           " OR since = (SELECT MAX(since) FROM optouts WHERE number = :latest))"),
                            {{":number", storedText(number)}, {":account", account}, {":latest", storedText(number)}});
}

// The account's rows to the number still waiting in the queue (not those being handed on right now)
// are not sent, and their credits go back. The gateway's own confirmations (under no account) still go.
std::optional<int> Inbox::suppress(const QString &number, const QString &account, qint64 now)
{
    // Must run inside the caller's transaction: a failure part way leaves some rows already marked
    // or refunded, and only the caller's rollback undoes that. An empty account means the rows of
    // every account, and each refund then goes to the account that row belongs to.
    QSqlQuery query(m_connection.database());
    const QString which = account.isEmpty() ? QString() : QStringLiteral(" AND m.account = :account");
    // The account filter is part of the WHERE clause and the locking clause has to end the
    // statement, so they are appended in this order.
    query.prepare(withStates(u"SELECT r.id, r.credits, m.account FROM recipients r JOIN messages m"
                             " ON m.id = r.message_id WHERE r.recipient = :number AND r.state = {queued}"
                             " AND r.in_flight = 0 AND m.account <> ''")
                  + which + m_connection.dialect().lockRowsForUpdate());
    query.bindValue(QStringLiteral(":number"), storedText(number));
    if (!account.isEmpty())
        query.bindValue(QStringLiteral(":account"), account);
    if (!query.exec()) {
        m_connection.setError(query.lastError().text());
        return std::nullopt;
    }
    struct Row {
        qint64 id;
        qint64 credits;
        QString account;
    };
    // The rows are read out completely and the query finished before the first update, so no
    // SELECT is open on the table while its rows change.
    QList<Row> rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString()});
    query.finish();
    // The conditions of the SELECT are repeated here, so a row that is no longer queued, or is
    // being handed on, is left as it is.
    QSqlQuery *mark
        = m_connection.kept(withStates(u"UPDATE recipients SET state = {suppressed}, reason = :reason, updated = :now"
                                       " WHERE id = :id AND state = {queued} AND in_flight = 0"));
    QSqlQuery *refund
        = m_connection.kept(QStringLiteral("UPDATE accounts SET credits = credits + :credits WHERE name = :name"));
    if (!mark || !refund)
        return std::nullopt;
    int suppressed = 0;
    for (const Row &row : std::as_const(rows)) {
        if (!m_connection.run(*mark, {{":reason", suppressedReason()}, {":now", now}, {":id", row.id}}))
            return std::nullopt;
        // Only a row this update really changed is counted and refunded, so credits cannot go back
        // for a row that stays in the queue. Example: of three rows with 2, 0 and 1 credits, all
        // marked, the result is 3 and 3 credits return in two refunds.
        if (mark->numRowsAffected() != 1)
            continue;
        ++suppressed;
        if (row.credits > 0 && !m_connection.run(*refund, {{":credits", row.credits}, {":name", row.account}}))
            return std::nullopt;
    }
    return suppressed;
}

// Limits confirmations to one per number and action in 24 hours, so a STOP does not use up the
// answer to a later START. After an answered STOP at 10:00, another at 09:59 the next day gets
// none, and one at 10:01 does. Unanswered messages do not extend the window.
std::optional<bool> Inbox::answeredToday(const QString &number, InboundAction action, qint64 now)
{
    QSqlQuery *find = m_connection.kept(
        QStringLiteral("SELECT 1 FROM inbound WHERE sender = :number AND action = :action AND received >= :since"
                       " AND answered = 1 LIMIT 1"));
    if (!find
        || !m_connection.run(
            *find, {{":number", storedText(number)}, {":action", inboundActionName(action)}, {":since", now - dayMs}}))
        return std::nullopt;
    const bool found = find->next();
    find->finish();
    return found;
}

// Free of charge: stored under no account, with no credits, from the number the customer wrote to.
bool Inbox::queueConfirmation(const InboundMessage &message, const Confirmation &confirmation, qint64 now)
{
    // Sender and recipient swap roles: the confirmation goes from message.to back to message.from.
    // The empty account keeps it out of lastSend() and out of suppress(), so the STOP it confirms
    // cannot withdraw it.
    QSqlQuery *insert = m_connection.kept(
        QStringLiteral("INSERT INTO messages (account, sender, kind, body, coding, parts, accepted)"
                       " VALUES ('', :sender, :kind, :body, :coding, :parts, :accepted) RETURNING id"));
    if (!insert
        || !m_connection.run(*insert,
                             {{":sender", storedText(message.to)},
                              {":kind", kindName(MessageKind::Text)},
                              {":body", storedText(confirmation.text)},
                              {":coding", codingName(confirmation.coding)},
                              {":parts", confirmation.parts},
                              {":accepted", now}})
        || !insert->next())
        return false;
    const qint64 id = insert->value(0).toLongLong();
    insert->finish();
    // Built once, since the state names do not change while the program runs; the text is also the
    // key under which the connection keeps the statement.
    static const QString sql
        = withStates(u"INSERT INTO recipients (message_id, recipient, credits, state, updated, next_try)"
                     " VALUES (:message, :recipient, 0, {queued}, :updated, :next)");
    QSqlQuery *recipient = m_connection.kept(sql);
    return recipient
        && m_connection.run(
            *recipient,
            {{":message", id}, {":recipient", storedText(message.from)}, {":updated", now}, {":next", now}});
}

// Returns the subset of numbers that may not be written to for this account. One failed lookup
// gives an empty optional rather than a partial set, so a caller cannot mistake an unchecked
// number for one that did not opt out. An empty list gives an empty set without touching the
// store.
std::optional<QSet<QString>> Inbox::optedOut(const QString &account, const QStringList &numbers)
{
    QSet<QString> found;
    for (const QString &number : numbers) {
        const std::optional<bool> optedOut = isOptedOut(m_connection, number, account);
        if (!optedOut)
            return std::nullopt;
        if (*optedOut)
            found.insert(number);
    }
    return found;
}

// Lists stored messages in the order they were stored, from since onwards and including that
// instant. An invalid since becomes 0, which lists them from the start of the epoch.
std::optional<QList<InboundRow>> Inbox::inbound(const QDateTime &since)
{
    QSqlQuery query(m_connection.database());
    // The rows are read once from first to last, so Qt need not cache them for moving back.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, received, sender, receiver, body, sent, action, account, answered,"
                                 " suppressed FROM inbound WHERE received >= :since ORDER BY id"));
    query.bindValue(QStringLiteral(":since"), since.isValid() ? since.toMSecsSinceEpoch() : qint64(0));
    if (!query.exec()) {
        m_connection.setError(query.lastError().text());
        return std::nullopt;
    }
    QList<InboundRow> rows;
    while (query.next()) {
        InboundRow row;
        row.id = query.value(0).toLongLong();
        row.received = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
        row.from = query.value(2).toString();
        row.to = query.value(3).toString();
        row.text = query.value(4).toString();
        const qint64 sent = query.value(5).toLongLong();
        // A time of 0 or less stands for none given, and row.sent is then not set, rather than
        // showing 1970.
        if (sent > 0)
            row.sent = QDateTime::fromMSecsSinceEpoch(sent, Qt::UTC);
        // A stored name that no longer matches an action is shown as a plain reply, so one odd row
        // does not fail the whole list.
        row.action = inboundActionFromName(query.value(6).toString()).value_or(InboundAction::Reply);
        row.account = query.value(7).toString();
        row.answered = query.value(8).toLongLong() != 0;
        row.suppressed = query.value(9).toInt();
        rows.append(row);
    }
    return rows;
}

// A null argument means no filter, while an empty one is a filter of its own: a null account lists
// the entries of all accounts, an empty one only those stored under no account. Callers must
// therefore keep null and empty apart.
std::optional<QList<OptOutEntry>> Inbox::optOuts(const QString &number, const QString &account)
{
    // The condition that is always true lets each optional filter be added as a plain AND. The
    // same null checks guard the binding below, so a value is bound only if its placeholder is in
    // the text.
    QString sql = QStringLiteral("SELECT number, account, since, inbound_id FROM optouts WHERE 1 = 1");
    if (!number.isNull())
        sql += QStringLiteral(" AND number = :number");
    if (!account.isNull())
        sql += QStringLiteral(" AND account = :account");
    sql += QStringLiteral(" ORDER BY number, account");
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    query.prepare(sql);
    if (!number.isNull())
        query.bindValue(QStringLiteral(":number"), number);
    if (!account.isNull())
        query.bindValue(QStringLiteral(":account"), account);
    if (!query.exec()) {
        m_connection.setError(query.lastError().text());
        return std::nullopt;
    }
    QList<OptOutEntry> entries;
    while (query.next())
        entries.append({query.value(0).toString(), query.value(1).toString(),
                        QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC),
                        query.value(3).toLongLong()});
    return entries;
}

// Gives true when the opt-out is new, false when the pair was already listed, and an empty
// optional when the store failed. An entry for one account does not count as there when the call
// is for every account, or the other way round.
std::optional<bool> Inbox::addOptOut(const QString &number, const QString &account)
{
    if (!m_connection.begin())
        return std::nullopt;
    const qint64 now = nowMs();
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query, QStringLiteral("SELECT 1 FROM optouts WHERE number = :number AND account = :account"),
                          {{":number", storedText(number)}, {":account", storedText(account)}})) {
        m_connection.rollback();
        return std::nullopt;
    }
    // An existing entry skips both steps, so its time and message stay and no rows are suppressed
    // again; the transaction then commits without a change. For a new one, suppress() finding 0
    // rows still counts as success.
    const bool there = query.next();
    query.finish();
    // The operator's opt-out acts like a customer's: queued rows to the number are not sent.
    if (!there && (!suppress(number, account, now) || !optOut(number, account, 0, now))) {
        m_connection.rollback();
        return std::nullopt;
    }
    if (!m_connection.commit())
        return std::nullopt;
    return !there;
}

// Adds, for each opt-out whose number form() writes differently, a second entry under the new form
// with the same account, time and message. The old entry stays, so a repeated run finds it again
// but adds nothing and returns 0. Queued rows are not touched.
std::optional<int> Inbox::addOptOutsInForm(const std::function<QString(const QString &number)> &form)
{
    if (!m_connection.begin())
        return std::nullopt;
    QSqlQuery query(m_connection.database());
    // A number in E.164 already starts with "+": only the others are read, so a start with many
    // opt-outs reads few of them.
    if (!m_connection.run(
            query, QStringLiteral("SELECT number, account, since, inbound_id FROM optouts WHERE number NOT LIKE '+%'"),
            {})) {
        m_connection.rollback();
        return std::nullopt;
    }
    struct Entry {
        QString number;
        QString account;
        qint64 since;
        qint64 message;
    };
    // Collected first and inserted after the query is finished, so the new entries cannot turn up
    // in the rows being read.
    QList<Entry> moved;
    while (query.next()) {
        const QString number = query.value(0).toString();
        const QString formed = form(number);
        if (formed != number)
            moved.append({formed, query.value(1).toString(), query.value(2).toLongLong(), query.value(3).toLongLong()});
    }
    // next() returns false both at the end and on a read error. Without this check a broken read
    // would commit part of the entries as if they were all.
    if (!m_connection.endOfRows(query)) {
        m_connection.rollback();
        return std::nullopt;
    }
    query.finish();
    QSqlQuery *insert = m_connection.kept(insertOptOut());
    if (!insert) {
        m_connection.rollback();
        return std::nullopt;
    }
    int added = 0;
    for (const Entry &entry : std::as_const(moved)) {
        if (!m_connection.run(*insert,
                              {{":number", storedText(entry.number)},
                               {":account", entry.account},
                               {":since", entry.since},
                               {":message", entry.message}})) {
            m_connection.rollback();
            return std::nullopt;
        }
        // Counts entries really added. If "0044123" and "44123" both become "+44123" for one
        // account, the first insert adds a row, the second meets it and affects none, and the
        // result is 1.
        added += insert->numRowsAffected() > 0 ? 1 : 0;
    }
    if (!m_connection.commit())
        return std::nullopt;
    return added;
}

// Removes exactly the named pair, unlike optIn(): an empty account removes only the entry for
// every account and leaves those of single accounts. False means there was no such entry. A single
// statement needs no transaction around it.
std::optional<bool> Inbox::removeOptOut(const QString &number, const QString &account)
{
    QSqlQuery query(m_connection.database());
    if (!m_connection.run(query, QStringLiteral("DELETE FROM optouts WHERE number = :number AND account = :account"),
                          {{":number", storedText(number)}, {":account", storedText(account)}}))
        return std::nullopt;
    return query.numRowsAffected() > 0;
}

} // namespace server
