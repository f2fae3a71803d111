// Requests with more recipients than one turn of the event loop can store, taken in in slices so that
// other clients are served between them.
//
// The message and its rows are stored first, a slice per transaction, where nobody else sees them:
// the message is not accepted yet (its accepted time is minus the time its staging began) and its
// rows are "staged", a state the queue, the reports and the opt-out attribution pass over. The turn's
// ordinary transaction then debits the message and accepts it in one step (Intake::debitAndQueue, the
// charge naming its staged message). Its rows join the queue a slice at a time after that (release).
// The rows of a message that was never accepted are deleted once it is stale (drop). Either may be cut
// short by a crash; a restart finishes it, so the ledger ends as if the request had been taken in at
// once, or not at all.
#pragma once

#include "connection.h"

#include "model/charge.h"

#include <QStringList>

#include <optional>

namespace server {

class Staging
{
public:
    explicit Staging(Connection &connection)
        : m_connection(connection)
    {
    }

    // A message staged this long ago and still not accepted was left by a gateway that stopped.
    static constexpr qint64 staleAfterMs = 10 * 60 * 1000;

    // The charge's message, not yet accepted; its id.
    [[nodiscard]] std::optional<qint64> begin(const Charge &charge, qint64 now);
    // The numbers as staged rows of the message, in one transaction; those that asked the charge's
    // account (or every account) for no more messages are not stored but appended to optedOut.
    [[nodiscard]] bool add(qint64 message, const Charge &charge, const QStringList &numbers, qint64 now,
                           QStringList *optedOut);
    // A staged message that will not be accepted: the next drop() deletes it.
    [[nodiscard]] bool abandon(qint64 message);

    // Up to limit staged rows of accepted messages join the queue, in the order they were stored; a row
    // whose number asked for no more messages meanwhile is suppressed and its credits go back. The rows
    // moved, or nothing when the store failed.
    [[nodiscard]] std::optional<int> release(int limit, qint64 now);
    // Up to limit rows of messages never accepted and stale at now are deleted, and each such message
    // once it has no rows left. The rows deleted, or nothing when the store failed.
    [[nodiscard]] std::optional<int> drop(int limit, qint64 now);

private:
    Connection &m_connection;
};

} // namespace server
