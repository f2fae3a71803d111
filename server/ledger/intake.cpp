/*
 * Looks up login hashes and turns a batch of priced requests into debited, queued messages. The
 * batch shares one transaction: each charge still Accepted first loses its opted-out numbers
 * unless it is staged, then pays through a conditional update, then gets its message and recipient
 * rows or has its staged message accepted. Results go back in the verdicts of the caller's list.
 * The helpers return false when a step failed, but true with a changed verdict code for a refusal
 * such as too few credits; the batch loop undoes both.
 */
#include "intake.h"

#include "rows.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>

namespace server {
namespace {

// Worded as the screening at accept words it (wire/screening.h).
QString optedOutLine(qsizetype leftOut, qsizetype offered)
{
    // A single offered number is tested first because leftOut is then 1 too: 1 of 1 gives "number
    // was", 1 of 3 "numbers was", 2 of 3 "numbers were".
    return QStringLiteral("Progress: %1 of %2 %3 left out: they asked to receive no more messages")
        .arg(leftOut)
        .arg(offered)
        .arg(offered == 1       ? QStringLiteral("number was")
                 : leftOut == 1 ? QStringLiteral("numbers was")
                                : QStringLiteral("numbers were"));
}

} // namespace

// The hash is written only when the account is found, and a failed query stays distinct from an
// unknown name.
Intake::Lookup Intake::passwordHash(const QString &name, QByteArray *hash)
{
    QSqlQuery *find = m_connection.kept(QStringLiteral("SELECT password_hash FROM accounts WHERE name = :name"));
    if (!find || !m_connection.run(*find, {{":name", name}}))
        return Lookup::Failed;
    const bool found = find->next();
    if (found)
        *hash = find->value(0).toString().toLatin1();
    find->finish();
    return found ? Lookup::Found : Lookup::Missing;
}

void Intake::debitAndQueue(QList<Charge> &charges, Commit durability)
{
    // These point into the caller's list, so it must not grow or shrink until the verdicts are
    // settled.
    QList<Charge *> due;
    for (Charge &charge : charges) {
        if (charge.verdict.code == Result::Accepted)
            due.append(&charge);
    }
    if (due.isEmpty())
        return;
    // Only charges still Accepted are turned, so one already refused with NoCredits or BadLogin
    // keeps that answer when the whole transaction is lost. The balance is zeroed because the
    // debit behind it is undone.
    const auto notStored = [&] {
        for (Charge *charge : std::as_const(due)) {
            if (charge->verdict.code == Result::Accepted) {
                charge->verdict.code = Result::NotStored;
                charge->verdict.creditsLeft = 0;
            }
        }
    };
    // The weaker durability needs a database file name as well as the caller's promise to sync;
    // otherwise it is Full.
    if (!m_connection.begin(durability == Commit::SyncedByCaller && !m_connection.file().isEmpty()
                                ? Connection::Durability::Marks
                                : Connection::Durability::Full)) {
        notStored();
        return;
    }
    // Alone, a charge that cannot be made undoes the whole transaction; among others, only its own
    // part of it, back to the savepoint taken before it.
    const bool alone = due.size() == 1;
    const qint64 now = nowMs();
    bool made = false;
    for (Charge *charge : std::as_const(due)) {
        if (!alone && !m_connection.control(QStringLiteral("SAVEPOINT charge"))) {
            m_connection.rollback();
            notStored();
            return;
        }
        if (!debitAndQueueOne(*charge, now)) {
            charge->verdict.code = Result::NotStored;
            charge->verdict.creditsLeft = 0;
        }
        const bool kept = charge->verdict.code == Result::Accepted;
        made = made || kept;
        // ROLLBACK TO leaves the savepoint open, so RELEASE follows whether or not the charge was
        // kept. If the second of three charges lacks credits, the first and third still commit
        // together.
        if (alone) {
            if (!kept) {
                m_connection.rollback();
                return;
            }
        } else if ((!kept && !m_connection.control(QStringLiteral("ROLLBACK TO SAVEPOINT charge")))
                   || !m_connection.control(QStringLiteral("RELEASE SAVEPOINT charge"))) {
            m_connection.rollback();
            notStored();
            return;
        }
    }
    if (!made) {
        m_connection.rollback();
        return;
    }
    if (!m_connection.commit())
        notStored();
}

// Inside the transaction, so an opt-out stored after the request was screened is still honoured.
bool Intake::leaveOutOptedOut(Charge &charge)
{
    Verdict &verdict = charge.verdict;
    QStringList kept;
    kept.reserve(verdict.recipients.size());
    for (const QString &number : std::as_const(verdict.recipients)) {
        const std::optional<bool> optedOut = isOptedOut(m_connection, number, verdict.account);
        if (!optedOut)
            return false;
        if (!*optedOut)
            kept.append(number);
    }
    const qsizetype leftOut = verdict.recipients.size() - kept.size();
    if (leftOut == 0)
        return true;
    // Having no number left is an answer, not a failure: true goes back, and the changed code
    // stops the debit.
    if (kept.isEmpty()) {
        verdict.code = Result::NoRecipient;
        verdict.reason = verdict.recipients.size() == 1
            ? QStringLiteral("the number asked to receive no more messages, no credits taken")
            : QStringLiteral("every number asked to receive no more messages, no credits taken");
        verdict.cost = 0;
        return true;
    }
    // The progress line needs the count offered, so it is built before the list is replaced. At 2
    // credits each, three numbers with one left out cost 2 * 2 = 4.
    verdict.progress.append(optedOutLine(leftOut, verdict.recipients.size()));
    verdict.recipients = kept;
    verdict.cost = qint64(charge.perRecipient) * kept.size();
    return true;
}

bool Intake::debitAndQueueOne(Charge &charge, qint64 now)
{
    Verdict &verdict = charge.verdict;
    if (!charge.staged && !leaveOutOptedOut(charge))
        return false;
    if (verdict.code != Result::Accepted)
        return true;
    // One conditional update: under concurrent sends the balance is checked and debited at once.
    // The hash must still be the one the password was checked against.
    QSqlQuery *debit = m_connection.kept(
        QStringLiteral("UPDATE accounts SET credits = credits - :cost"
                       " WHERE name = :name AND password_hash = :hash AND credits >= :enough RETURNING credits"));
    if (!debit
        || !m_connection.run(*debit,
                             {{":cost", verdict.cost},
                              {":name", verdict.account},
                              {":hash", QString::fromLatin1(charge.hash)},
                              {":enough", verdict.cost}}))
        return false;
    // No row comes back when the name, hash or balance did not match, and then nothing was
    // debited. A balance of 5 against a cost of 6 ends as NoCredits with 5 left; a changed hash
    // ends as BadLogin with 0.
    const bool debited = debit->next();
    if (debited)
        verdict.creditsLeft = debit->value(0).toLongLong();
    debit->finish();
    if (!debited) {
        QSqlQuery why(m_connection.database());
        if (!m_connection.run(why, QStringLiteral("SELECT credits, password_hash FROM accounts WHERE name = :name"),
                              {{":name", verdict.account}}))
            return false;
        const bool known = why.next() && why.value(1).toString().toLatin1() == charge.hash;
        verdict.code = known ? Result::NoCredits : Result::BadLogin;
        verdict.creditsLeft = known ? why.value(0).toLongLong() : 0;
        return true;
    }

    // The debit is already made here, so a false from any later step relies on the caller to undo
    // it along with the rows inserted so far.
    if (charge.staged)
        return accept(charge.staged, now);
    const std::optional<qint64> id = insertMessage(m_connection, charge, now);
    if (!id)
        return false;
    for (const QString &number : std::as_const(verdict.recipients)) {
        if (!insertRecipient(m_connection, *id, number, charge.perRecipient, now))
            return false;
    }
    return true;
}

// A staged message becomes an accepted one; its rows join the queue afterwards (Staging::release).
bool Intake::accept(qint64 staged, qint64 now)
{
    QSqlQuery *accept
        = m_connection.kept(QStringLiteral("UPDATE messages SET accepted = :now WHERE id = :id AND accepted < 0"));
    if (!accept || !m_connection.run(*accept, {{":now", now}, {":id", staged}}))
        return false;
    // An update that matches no row still succeeds, so the count is what catches a message already
    // accepted or gone. The error text is set by hand because no statement failed.
    if (accept->numRowsAffected() != 1) {
        m_connection.setError(QStringLiteral("message %1 was no longer waiting to be accepted").arg(staged));
        return false;
    }
    return true;
}

} // namespace server
